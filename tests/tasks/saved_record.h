#pragma once

// A record as the editor leaves it after "Gravar", without the editor: the row
// with the listing of its picture folder, and one "changed" command, written
// in one transaction. For tests whose subject comes after the save.

#include "store/data_store.h"
#include "store/record_files.h"
#include "store/x_rec.h"
#include "store/x_sync_rec.h"

namespace zorv::test {

inline QString storeAsSaved(TDataStore &tdb, TXRec &rec, const QString &pictureFolder)
{
    const QList<TAttachEntry> files = listAttachFolder(pictureFolder);
    rec.setAttach(attachSummary(files));
    rec.setAttachSize(attachTotal(files));
    TransactionGuard tr(tdb, QStringLiteral("save"));
    tdb.putObject(rec);
    TXSyncRec command;
    command.setXRec_id(rec.id());
    command.setSyncStatus(QStringLiteral("changed"));
    tdb.putObject(command);
    tr.commit();
    return rec.id();
}

} // namespace zorv::test
