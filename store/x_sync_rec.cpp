/*
 * Describes a synchronisation command to the persistence layer and keeps its id in step with its
 * record id and file name. The class table maps each property name and type string to its getter
 * and setter. Setting XRec_id or filename recomputes the id, and setting the status checks it
 * against a fixed list first.
 */
#include "store/x_sync_rec.h"

#include "foundation/exception.h"

namespace zorv {

const PersistentClass &TXSyncRec::staticClass()
{
    using T = TXSyncRec;
    // Built once on the first call and shared by every instance through persistentClass().
    static const PersistentClass cls =
        makePersistentClass<T>("TXSyncRec", {
                                                property<&T::id, &T::setId>("id", "string"),
                                                property<&T::XRec_id, &T::setXRec_id>("XRec_id", "string"),
                                                property<&T::filename, &T::setFilename>("filename", "string"),
                                                property<&T::fileDate, &T::setFileDate>("fileDate", "TDateTime"),
                                                property<&T::fileSize, &T::setFileSize>("fileSize", "Int64"),
                                                property<&T::syncStatus, &T::setSyncStatus>("syncStatus", "string"),
                                            });
    return cls;
}

const QStringList &TXSyncRec::validStatuses()
{
    static const QStringList statuses = {QStringLiteral("changed"),     QStringLiteral("sync"),
                                         QStringLiteral("todelete"),    QStringLiteral("file_sync"),
                                         QStringLiteral("file_delete"), QStringLiteral("file_changed")};
    return statuses;
}

void TXSyncRec::deriveId()
{
    // Record "R7" with file "a.pdf" gives "R7-a.pdf"; with no file name the id is just "R7", the
    // record's own command.
    Fid = Ffilename.isEmpty() ? FXRec_id : FXRec_id + QLatin1Char('-') + Ffilename;
}

void TXSyncRec::setXRec_id(const QString &value)
{
    FXRec_id = value;
    deriveId();
}

void TXSyncRec::setFilename(const QString &value)
{
    Ffilename = value;
    deriveId();
}

void TXSyncRec::setSyncStatus(const QString &value)
{
    // Checked before storing, so a refused value never reaches the object (or its row).
    if (!validStatuses().contains(value, Qt::CaseInsensitive))
        throw Exception(QStringLiteral("Invalid TXSyncRec status: [") + value + QStringLiteral("] must be [") +
                        validStatuses().join(QLatin1Char(',')) + QLatin1Char(']'));
    // Reached only for a listed status, and the value keeps the caller's letter case, so "Sync" is
    // stored as "Sync", not "sync".
    FsyncStatus = value;
}

} // namespace zorv
