/*
 * Holds the record editor's save and delete work on the task database. The `etiquetas` list holds
 * the labels being edited and `prevEtiquetas` holds the labels as last loaded or stored. `save`
 * compares the two lists to free labels that were dropped and to claim labels that were added.
 * `loadLabels` must run before the first save so that the baseline matches the record. `save`
 * first checks and fills the record in `prepareSave`, then writes the record, its label rows, a
 * sync command and a journal entry inside one transaction; `deleteRecord` removes the record,
 * queues its deletion and trashes the picture folder.
 */
#include "editor/editor_logic.h"

#include "core/app_common.h"
#include "foundation/date_time.h"
#include "foundation/exception.h"
#include "foundation/int_text.h"
#include "foundation/log.h"
#include "store/data_store.h"
#include "store/record_files.h"
#include "store/task_copies.h"
#include "store/x_etiqueta.h"
#include "store/x_rec.h"
#include "store/x_sync_rec.h"
#include "ui/wait_panels.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace zorv {

namespace {

// Log category used by every workflow message in this file.
const QString kWorkflow = QStringLiteral("workflow");

// The four accepted values of the record's label kind; each one picks a branch of prepareSave, and
// any other value is refused.
const QString kSingleCom = QStringLiteral("single_com");
const QString kSingleSem = QStringLiteral("single_sem");
const QString kMultiCom = QStringLiteral("multi_com");
const QString kMultiSem = QStringLiteral("multi_sem");

// Gives an empty text when the JSON is not an object, so callers only need to test for emptiness.
QString member(const Json &json, const char *name)
{
    return json.is_object() ? jsonMemberText(json, name) : QString();
}

// The number box holds a whole number; a fraction is cut off.
qint64 wholeNumber(double value)
{
    // NaN and values outside the qint64 range give 0 instead of an undefined cast; otherwise the
    // cast truncates toward zero, so 12.9 gives 12 and -3.5 gives -3.
    if (!(value > -9.2e18 && value < 9.2e18))
        return 0;
    return static_cast<qint64>(value);
}

} // namespace

TEditorLogic::TEditorLogic(TAppCommon &app, TDataStore &tdb, bool audit) : m_app(app), m_tdb(tdb), m_audit(audit) {}

void TEditorLogic::loadLabels(const TXRec &rec)
{
    // An empty text gives an empty list, where split would give one empty label.
    etiquetas = rec.etiquetas().isEmpty() ? QStringList() : rec.etiquetas().split(QLatin1Char(','));
    prevEtiquetas = etiquetas;
}

// Normalises the labels in place, then finds their bounds; a label that does not parse counts as
// 0. While lowest is still 0, the next value replaces it. For example, "15","12","20" gives lowest
// 12, highest 20 and count 3, and an empty list gives 0, 0, 0.
TLabelRange TEditorLogic::labelRange(QStringList &labels)
{
    TAppCommon::fixEtiquetas(labels);
    TLabelRange range;
    for (const QString &label : std::as_const(labels)) {
        const qint64 value = parseInt64(label).value_or(0);
        if (range.lowest == 0 || value < range.lowest)
            range.lowest = value;
        if (value > range.highest)
            range.highest = value;
    }
    range.count = static_cast<int>(labels.size());
    return range;
}

QString TEditorLogic::recordName(const Json &json)
{
    // Joins marca, modelo and numSerie with spaces and skips empty parts; for example, marca "X"
    // with numSerie "7" gives "X 7", and all three empty gives "---".
    QString name = member(json, "marca");
    for (const char *part : {"modelo", "numSerie"}) {
        const QString text = member(json, part);
        if (!text.isEmpty())
            name += QLatin1Char(' ') + text;
    }
    return name.isEmpty() ? QStringLiteral("---") : name;
}

QString TEditorLogic::auditLabelText(const TXRec &rec)
{
    const QString text = newEtiqText(rec);
    return text.isEmpty() ? QStringLiteral("sem alterações") : text;
}

QString TEditorLogic::newEtiqText(const TXRec &rec)
{
    // "sem" means the label was removed and "com" shows the new number; any other audit kind gives
    // an empty text.
    if (rec.auditTipoEtiq() == QLatin1String("sem"))
        return QStringLiteral("REMOVIDA");
    if (rec.auditTipoEtiq() == QLatin1String("com"))
        return QString::number(rec.newEtiq());
    return QString();
}

bool TEditorLogic::scanAttachments(TXRec &rec) const
{
    // Without a picture folder, nothing is scanned and the record is left as it is.
    if (picFolder.isEmpty())
        return false;
    const QList<TAttachEntry> entries = listAttachFolder(picFolder);
    const QString summary = attachSummary(entries);
    const qint64 total = attachTotal(entries);
    // A change in either the summary or the byte total counts as a change; the new values are
    // stored in both cases.
    const bool changed = rec.attach() != summary || rec.attachSize() != total;
    if (changed)
        LogCat(kWorkflow, QStringLiteral("ATTACHMENTS CHANGED: [%1] (%2) -> [%3] (%4)")
                              .arg(rec.attach())
                              .arg(rec.attachSize())
                              .arg(summary)
                              .arg(total));
    rec.setAttach(summary);
    rec.setAttachSize(total);
    return changed;
}

void TEditorLogic::save(TXRec &rec, const TSaveInput &in)
{
    prepareSave(rec, in);
    const WaitPanelGuard wait(QStringLiteral("Aguarde, a gravar..."));
    storeRecord(rec);
}

void TEditorLogic::prepareSave(TXRec &rec, const TSaveInput &in)
{
    // Every throw below stops the save before anything is stored, but record fields already set,
    // such as numBens, stay modified.
    TAppCommon::fixEtiquetas(etiquetas);
    const QString kind = rec.tipoEtiq();
    QString labelText = QStringLiteral("-");
    if (kind == kSingleCom) {
        rec.setNumBens(1);
        // The label list is replaced by this one number before the check, so a value of 0 leaves
        // the list as {"0"} when the exception is thrown.
        const qint64 n = wholeNumber(in.number);
        etiquetas = QStringList{QString::number(n)};
        if (n <= 0)
            throw Exception(QStringLiteral("Introduza o número de etiqueta"));
        labelText = QString::number(n);
    } else if (kind == kSingleSem) {
        rec.setNumBens(1);
        etiquetas.clear();
    } else if (kind == kMultiCom) {
        // For labels 12..20 the stored etiq text is "12 - 20"; an empty list is refused after the
        // text is built.
        const TLabelRange range = labelRange(etiquetas);
        labelText = QString::number(range.lowest) + QStringLiteral(" - ") + QString::number(range.highest);
        if (etiquetas.isEmpty())
            throw Exception(QStringLiteral("Insira os números de etiqueta"));
        rec.setNumBens(range.count);
    } else if (kind == kMultiSem) {
        // Without labels, the copy count comes only from the number box and must be at least 1.
        rec.setNumBens_manual(wholeNumber(in.number));
        rec.setNumBens(rec.numBens_manual());
        if (rec.numBens() <= 0)
            throw Exception(QStringLiteral("Tem de especificar o número de bens (cópias) deste registo"));
    } else {
        throw Exception(QLatin1Char('[') + kind + QStringLiteral("] is invalid"));
    }
    rec.setEtiq(labelText);

    if (member(rec.json, "Tipo_id").isEmpty())
        throw Exception(QStringLiteral("O tipo de bem é obrigatório"));
    // When the app has flag 9000, the owner field is also required.
    if (m_app.hasFlag(9000) && member(rec.json, "ProprietBem").isEmpty())
        throw Exception(QStringLiteral("O Proprietário é obrigatório"));
    rec.setName(recordName(rec.json));
    // The result is ignored here; this call only refreshes the stored summary and size.
    scanAttachments(rec);
    // The optional callback runs after the name and the attachments are set and before the audit
    // fields.
    if (in.putAllToXRec)
        in.putAllToXRec();

    if (!m_audit)
        return;
    rec.setNewEtiqTxt(newEtiqText(rec));
    // The audit date and user are stamped only when the status goes from 0 to audited, so later
    // saves keep the first stamp.
    if (in.audited && rec.auditStatus() == 0) {
        rec.setAuditDate(NowDT());
        rec.setAuditUser(m_app.User_id());
    }
    rec.setAuditStatus(in.audited ? 1 : 0);
    rec.setAuditObs(in.obs.trimmed());
    // Obs is trimmed first, so an Obs made only of whitespace is refused.
    if (rec.auditObs().isEmpty())
        throw Exception(QStringLiteral("O campo \"Obs\" é obrigatório na auditoria (junto à \"Checkbox\" Auditado)"));
}

void TEditorLogic::storeRecord(TXRec &rec)
{
    try {
        // The labels are freed before they are claimed. Any failure inside this block is logged
        // and thrown again, with its message and exception class, as one user-facing error.
        TransactionGuard save(m_tdb, QStringLiteral("save"));
        giveUpLabels(rec);
        keepLabels(rec);
        rec.setDt_edit(NowDT());
        rec.setEtiquetas(etiquetas.join(QLatin1Char(',')));
        rec.setTipo(member(rec.json, "Tipo_id"));
        rec.setNameLocaliz(member(rec.json, "localizacao"));
        // A JSON value that is not an object is replaced by an empty object so that user_edit can
        // be written.
        if (!rec.json.is_object())
            rec.json = Json::object();
        rec.json["user_edit"] = m_app.User_id();
        m_tdb.putObject(rec, QString(), isNew);
        // Queues the record for sync as changed, in the same transaction as the record.
        TXSyncRec command;
        command.setXRec_id(rec.id());
        command.setSyncStatus(QStringLiteral("changed"));
        m_tdb.putObject(command);
        TJournalEntry entry;
        // The journal records the current row of every label in the union of the old and new
        // lists; for example, old {1,2} and new {2,3} give 1, 2, 3.
        if (taskJournalOf(m_tdb)) {
            QStringList labels = prevEtiquetas;
            for (const QString &label : std::as_const(etiquetas))
                if (!labels.contains(label))
                    labels << label;
            for (const QString &label : std::as_const(labels))
                entry.current(m_tdb, TXEtiqueta::staticClass(), label);
            entry.put(m_tdb, rec);
            entry.put(m_tdb, command);
        }
        // The journal write is built even when the task has no journal, and then it carries an
        // empty entry.
        JournalWrite journal(m_tdb, entry);
        save.commit();
        journal.done();
    } catch (const std::exception &e) {
        LogError(QStringLiteral("TEditorLogic.storeRecord"), e);
        throw Exception(QStringLiteral("Ocorreu um erro ao gravar este registo: ") + exceptionMessage(e) +
                        QStringLiteral(" (") + exceptionClassName(e) + QLatin1Char(')'));
    }
    // These run only after success, so a failed save keeps isNew and the old baseline for the next
    // try.
    isNew = false;
    prevEtiquetas = etiquetas;
}

// A label that was dropped loses its row only when that row points at this record; rows owned by
// other records are left alone.
void TEditorLogic::giveUpLabels(const TXRec &rec)
{
    for (const QString &label : std::as_const(prevEtiquetas)) {
        if (etiquetas.contains(label))
            continue;
        std::unique_ptr<TXEtiqueta> row = m_tdb.getObject<TXEtiqueta>(label);
        if (!row) {
            LogCat(kWorkflow, QStringLiteral("Label %1 given up: no row").arg(label));
        } else if (row->XRec_id() == rec.id()) {
            LogCat(kWorkflow, QStringLiteral("Label %1 given up: deleting its row").arg(label));
            m_tdb.deleteObject(row.get());
        } else {
            LogCat(kWorkflow, QStringLiteral("Label %1 given up: kept, it belongs to %2").arg(label, row->XRec_id()));
        }
    }
}

// A missing row is created, and an unparsable label gets id 0. A row owned by another existing
// record makes the save fail. A row whose owner record is gone is taken over by this record.
void TEditorLogic::keepLabels(const TXRec &rec)
{
    for (const QString &label : std::as_const(etiquetas)) {
        std::unique_ptr<TXEtiqueta> row = m_tdb.getObject<TXEtiqueta>(label);
        if (!row) {
            TXEtiqueta added;
            added.setId(parseInt64(label).value_or(0));
            added.setXRec_id(rec.id());
            m_tdb.putObject(added);
            LogCat(kWorkflow, QStringLiteral("Label %1 added").arg(label));
            continue;
        }
        if (row->XRec_id() == rec.id())
            continue;
        if (m_tdb.getObject<TXRec>(row->XRec_id()))
            throw Exception(QStringLiteral("A etiqueta [") + label + QStringLiteral("] já foi utilizada em outro bem"));
        LogCat(kWorkflow, QStringLiteral("Label %1 taken over from the deleted record %2").arg(label, row->XRec_id()));
        row->setXRec_id(rec.id());
        m_tdb.putObject(*row);
    }
}

// The inner block ends the transaction and the journal write before the folder is touched; a
// folder that cannot be removed is only logged.
void TEditorLogic::deleteRecord(const TXRec &rec)
{
    {
        TransactionGuard erase(m_tdb, QStringLiteral("delete"));
        m_tdb.deleteObject(&rec);
        TXSyncRec command;
        command.setXRec_id(rec.id());
        command.setSyncStatus(QStringLiteral("todelete"));
        m_tdb.putObject(command);
        TJournalEntry entry;
        entry.remove(TXRec::staticClass(), rec.id());
        entry.put(m_tdb, command);
        JournalWrite journal(m_tdb, entry);
        erase.commit();
        journal.done();
    }
    LogCat(kWorkflow, QStringLiteral("Record %1 deleted").arg(rec.id()));
    if (!picFolder.isEmpty() && QFileInfo::exists(picFolder) && !moveFolderToTrash(picFolder))
        LogCat(kWorkflow, QStringLiteral("Picture folder %1 could not be removed").arg(picFolder));
}

// A path that does not exist counts as removed. When the move to the trash fails, the folder is
// deleted for good, and the result says whether the path is gone.
bool moveFolderToTrash(const QString &folder)
{
    QString path = QDir::cleanPath(folder);
    if (!QFileInfo::exists(path))
        return true;
    if (QFile::moveToTrash(path))
        return true;
    // No trash on this system (or none for this disk): the files go for good.
    QDir(path).removeRecursively();
    return !QFileInfo::exists(path);
}

} // namespace zorv
