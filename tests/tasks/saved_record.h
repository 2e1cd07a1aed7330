#pragma once

// Records as the editor leaves them, for tests whose subject comes after the
// editor (synchronisation, bad answers), without running the editor.

#include "store/data_store.h"
#include "store/record_files.h"
#include "store/x_rec.h"
#include "store/x_sync_rec.h"

namespace zorv::test {

// After "Gravar": the row with the listing of its picture folder and one
// "changed" command, written in one transaction.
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

// A record as the editor's "Apagar" leaves it: the row gone and a "todelete" command.
inline void storeAsDeleted(TDataStore &tdb, const QString &id)
{
    auto rec = tdb.getObject<TXRec>(id);
    tdb.deleteObject(rec.get());
    TXSyncRec command;
    command.setXRec_id(id);
    command.setSyncStatus(QStringLiteral("todelete"));
    tdb.putObject(command);
}

} // namespace zorv::test
