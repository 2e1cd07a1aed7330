#pragma once

#include "foundation/json.h"

#include <QString>
#include <QStringList>
#include <functional>

namespace zorv {

class TAppCommon;
class TDataStore;
class TXRec;

// The lowest and highest label of a list and how many there are.
struct TLabelRange
{
    qint64 lowest = 0;
    qint64 highest = 0;
    int count = 0;
};

// What the editor window holds for a save besides the record itself.
struct TSaveInput
{
    // The number box of the label kind: the label of a single labelled record,
    // the copies of a multiple record without labels.
    double number = 0;
    // The audit strip ("Auditado?" and "Obs."); read in audit tasks only.
    bool audited = false;
    QString obs;
    // Writes every component of the form into the record's data.
    std::function<void()> putAllToXRec;
};

// The work behind the record editor that needs no window: the label kind of a
// record, its validations and the "save" transaction with the label
// bookkeeping and the synchronisation command, the delete, and the attachment
// summary of the record's picture folder.
class TEditorLogic
{
public:
    TEditorLogic(TAppCommon &app, TDataStore &tdb, bool audit);

    const char *className() const { return "TEditorLogic"; }

    bool audit() const { return m_audit; }
    TDataStore &tdb() const { return m_tdb; }

    // The record's labels being edited and as last loaded or saved.
    QStringList etiquetas;
    QStringList prevEtiquetas;
    bool isNew = false;
    // The record's picture folder; empty without a record.
    QString picFolder;

    // Takes the labels of a freshly loaded record.
    void loadLabels(const TXRec &rec);

    // Normalises the list, then its lowest, highest and count.
    static TLabelRange labelRange(QStringList &labels);
    // "marca", " modelo", " numSerie" (the last two when given), or "---".
    static QString recordName(const Json &json);
    // What the audit strip shows of the record's new label.
    static QString auditLabelText(const TXRec &rec);
    // The new label as the record list shows it: empty, "REMOVIDA" or the number.
    static QString newEtiqText(const TXRec &rec);

    // Recomputes the record's attachment summary from its picture folder;
    // true when it differs from what the record held.
    bool scanAttachments(TXRec &rec) const;

    // Validates and stores the record: the validations in their order (each
    // raises its message before anything is written), then one "save"
    // transaction with the label rows, the record and its "changed" command.
    // A failure inside the transaction rolls it all back and raises the
    // wrapped message; the record keeps what was set on it.
    void save(TXRec &rec, const TSaveInput &in);
    // The steps before the transaction (validations and derived fields).
    void prepareSave(TXRec &rec, const TSaveInput &in);
    // The "save" transaction alone.
    void storeRecord(TXRec &rec);

    // Deletes the record and queues its "todelete" command in one
    // transaction; only once that committed does the picture folder go to the
    // trash (removed where the system has none). A failure changes nothing.
    void deleteRecord(const TXRec &rec);

private:
    void giveUpLabels(const TXRec &rec);
    void keepLabels(const TXRec &rec);

    TAppCommon &m_app;
    TDataStore &m_tdb;
    bool m_audit;
};

// Moves a folder with its files to the system's trash; where there is none
// the folder is removed. False when the folder is still there.
bool moveFolderToTrash(const QString &folder);

} // namespace zorv
