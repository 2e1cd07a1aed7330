#pragma once

#include "foundation/exception.h"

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

// A task database that cannot be used as it is: missing or empty although the
// task held work, damaged, or no database at all. The file is left untouched.
class ETaskDatabaseRefused : public Exception
{
public:
    using Exception::Exception;
    const char *className() const override { return "ETaskDatabaseRefused"; }
};

// Shows an error text to the user (a message box in the program).
using ShowMessage = std::function<void(const QString &message)>;

// Opens the global database (creating the folder).
std::unique_ptr<TDataStore> openGlobalDatabase(const QString &appFolder);
// Opens the entity database e<entity>/ent.zorvdb (creating the folders).
std::unique_ptr<TDataStore> openEntityDatabase(const QString &appFolder, qint64 entity);

// Opens t<task>/tdb.zorvdb below the entity folder, checks the task tables and
// applies the task schema versions. A failing version is rolled back and its
// message shown; opening then goes on. A file that is damaged, or missing or
// empty while the entity database knows the task held work, is refused with
// ETaskDatabaseRefused before anything is written.
std::unique_ptr<TDataStore> openTaskDatabase(const QString &entityFolder, qint64 taskId, TDataStore &entDB,
                                             const ShowMessage &showMessage);
// Notes in the entity database that the task's database holds work (records or
// commands), once it does: from then on a missing or empty file is refused
// instead of being made again, empty.
void noteTaskDatabaseWork(TDataStore &entDB, qint64 taskId, TDataStore &tdb);
// Forgets that note: the task's row is made anew (created or downloaded while
// this PC no longer knew it), so whatever was here before is not its work. The
// copies and journal kept of its database are set aside for the same reason.
void forgetTaskDatabaseWork(const QString &entityFolder, qint64 taskId, TDataStore &entDB);
// The table checks and schema versions of an already open task database.
void prepareTaskDatabase(TDataStore &tdb, TDataStore &entDB, const ShowMessage &showMessage);

// Makes sure the dictionary table exists with the entry columns and brings its
// indexes to the latest version. A failing version is rolled back silently and
// stops there, to be tried again at the next opening.
void prepareDictionaryTable(TDataStore &ds, const QString &table);

} // namespace zorv
