#pragma once

#include <QString>
#include <functional>
#include <memory>

namespace zorv {

class TDataStore;

// Where the local databases lie and the schema versions that cannot be
// derived from the record classes (indexes, data moves, sync commands).
// Folders end with a separator.

QString globalDatabasePath(const QString &appFolder);
QString entityFolder(const QString &appFolder, qint64 entity);
QString entityDatabasePath(const QString &appFolder, qint64 entity);
QString taskFolder(const QString &entityFolder, qint64 taskId);
QString taskDatabasePath(const QString &entityFolder, qint64 taskId);

// Shows an error text to the user (a message box in the program).
using ShowMessage = std::function<void(const QString &message)>;

// Opens the global database (creating the folder).
std::unique_ptr<TDataStore> openGlobalDatabase(const QString &appFolder);
// Opens the entity database e<entity>/ent.zorvdb (creating the folders).
std::unique_ptr<TDataStore> openEntityDatabase(const QString &appFolder, qint64 entity);

// Opens t<task>/tdb.zorvdb below the entity folder, checks the task tables and
// applies the task schema versions. A failing version is rolled back and its
// message shown; opening then goes on.
std::unique_ptr<TDataStore> openTaskDatabase(const QString &entityFolder, qint64 taskId, TDataStore &entDB,
                                             const ShowMessage &showMessage);
// The table checks and schema versions of an already open task database.
void prepareTaskDatabase(TDataStore &tdb, TDataStore &entDB, const ShowMessage &showMessage);

// Makes sure the dictionary table exists with the entry columns and brings its
// indexes to the latest version. A failing version is rolled back silently and
// stops there, to be tried again at the next opening.
void prepareDictionaryTable(TDataStore &ds, const QString &table);

} // namespace zorv
