#pragma once

#include <memory>

class QWidget;

namespace zorv {

class TXRec;

// What the task workspace asks of the record editor that fills its "Edição" tab.
class TRecordEditor
{
public:
    virtual ~TRecordEditor() = default;
    // Whether the editor may leave its current record (it may ask the user).
    virtual bool CloseQuery() = 0;
    // The record shown, nullptr when none.
    virtual TXRec *record() const = 0;
    // Shows a record; a new one is marked changed.
    virtual void showRecord(std::unique_ptr<TXRec> rec, bool isNew) = 0;
    // Copies the fields that a duplicate takes over from the open record.
    virtual void copyCopiableFields(TXRec &target) const = 0;
    // The editor's content, placed into the "Edição" tab.
    virtual QWidget *contentPanel() = 0;
    // Stores what the user typed and the form has not stored yet (the
    // workspace calls it when the user leaves the "Edição" tab).
    virtual void commitEdits() = 0;
    // The task was synchronised: the server's ids of the record shown are
    // taken from the database, so that a later save does not undo them.
    virtual void recordSynchronised() = 0;
};

} // namespace zorv
