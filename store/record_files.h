#pragma once

#include <QChar>
#include <QList>
#include <QString>

namespace zorv {

// One entry of a record's picture folder: its file name and size in bytes
// (0 for a sub-folder, -1 when the size cannot be read).
struct TAttachEntry
{
    QString name;
    qint64 size = 0;
    bool operator==(const TAttachEntry &) const = default;
};

// The picture folder of a record: the task folder + "item" + the record's
// inventory number, ending with a separator.
QString pictureFolder(const QString &taskFolder, qint64 numeroInventario);

// Every entry of the folder, sorted by name ignoring case, without "Thumbs.db"
// (any case). A missing folder lists nothing.
QList<TAttachEntry> listAttachFolder(const QString &folder);

// The record's `attach` text: "name=size" entries joined with commas; an entry
// holding a blank, a comma or a double quote is quoted, inner quotes doubled.
QString attachSummary(const QList<TAttachEntry> &entries);
// The record's `attachSize`: the sum of the sizes.
qint64 attachTotal(const QList<TAttachEntry> &entries);
// Reads an `attach` text back. Entries without "=" or with a size that is not
// a number are skipped; the size is split off at the last "=".
QList<TAttachEntry> parseAttachSummary(const QString &summary);

// The sequence number of an attachment file: the digits that follow its first
// character ("B0007_x.jpg" is 7, "B10000_x.jpg" is 10000, "Bolt.jpg" is 0).
int attachSequence(const QString &fileName);
// The name a new file of the prefix `tipo` ('B' asset, 'S' room) gets in a
// folder holding `entries`: the prefix, one more than the highest sequence of
// that prefix (case ignored) with at least four digits, "_" and the source's
// file name without its folder.
QString nextAttachName(const QList<TAttachEntry> &entries, QChar tipo, const QString &sourceName);

} // namespace zorv
