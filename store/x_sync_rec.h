#pragma once

#include "foundation/date_time.h"
#include "store/persistent.h"

namespace zorv {

// One pending synchronisation command of a task. The id is derived from the
// record id and the file name, so a record has at most one record command
// and one command per attachment file.
class TXSyncRec : public TPersistent
{
public:
    static const PersistentClass &staticClass();
    const PersistentClass &persistentClass() const override { return staticClass(); }

    // The statuses a command may have, in the order the error message lists them.
    static const QStringList &validStatuses();

    QString id() const { return Fid; }
    // Stored as given; the next change of XRec_id or filename recomputes it.
    void setId(const QString &value) { Fid = value; }
    QString XRec_id() const { return FXRec_id; }
    void setXRec_id(const QString &value);
    QString filename() const { return Ffilename; }
    void setFilename(const QString &value);
    TDateTime fileDate() const { return FfileDate; }
    void setFileDate(TDateTime value) { FfileDate = value; }
    qint64 fileSize() const { return FfileSize; }
    void setFileSize(qint64 value) { FfileSize = value; }
    QString syncStatus() const { return FsyncStatus; }
    // Accepts the valid statuses in any letter case; raises otherwise.
    void setSyncStatus(const QString &value);

private:
    void deriveId();

    QString Fid;
    QString FXRec_id;
    QString Ffilename;
    TDateTime FfileDate = 0;
    qint64 FfileSize = 0;
    QString FsyncStatus;
};

} // namespace zorv
