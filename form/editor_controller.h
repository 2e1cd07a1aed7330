#pragma once

#include <QHash>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class QWidget;

namespace zorv {

class TBaseComponent;
class TDicMan;
class MemTable;
class TDataStore;
class TEField;
class TEGroup;
class TXRec;

// Builds the form the server defines (groups and fields from the session
// tables GrupoCampos and CustomField) on a stage panel, decides what is shown
// for the record's form type and label kind, lays it out, and passes values
// and change notices between the components and the record.
class TEditorController
{
public:
    TEditorController(QWidget *stage, TDicMan *dicMan, TDataStore *dataStore, MemTable &grupoCampos,
                      MemTable &customField);
    // The same with the session tables of the application context.
    TEditorController(QWidget *stage, TDicMan *dicMan, TDataStore *dataStore);
    ~TEditorController();
    TEditorController(const TEditorController &) = delete;
    TEditorController &operator=(const TEditorController &) = delete;

    const char *className() const { return "TEditorController"; }

    QHash<QString, TEField *> fieldCol; // by field name
    QHash<qint64, TEGroup *> groupCol;  // by group id
    std::vector<TEGroup *> groupSorted;
    // All fields in the order of their rows (they own their components).
    const std::vector<std::unique_ptr<TEField>> &fields() const { return m_fields; }

    QWidget *stage() const { return m_stage; }
    TDicMan *dicMan;
    TDataStore *theDS;

    qint64 TipoFicha_id() const { return m_tipoFicha; }
    void setTipoFicha_id(qint64 value);

    // The record being edited; the controller owns it and frees the one it replaces.
    TXRec *XRec() const { return m_xrec.get(); }
    void setXRec(std::unique_ptr<TXRec> rec);
    // Hands the record back to the caller; the form keeps showing its values.
    std::unique_ptr<TXRec> takeXRec();

    bool Loading() const { return m_loading; }
    void setLoading(bool value);
    bool Changed() const { return m_changed; }
    void setChanged(bool value);
    std::function<void()> onChangedChanged;

    // The new-type dialog (asset types); without one, "Novo" shows the real dialog.
    std::function<QString(TDataStore *)> newTipoDialog;

    void prepareLayout();
    void doLayout();
    // Height and scroll range the last layout gave the stage.
    int stageHeight() const { return m_stageHeight; }
    int scrollRange() const { return m_scrollRange; }
    std::function<void(int range)> onScrollRange;

    void readAllFromXRec();
    void putAllToXRec();
    // Stores what every component holds typed but unstored (see
    // TBaseComponent::commitEdit); the first component whose text could not
    // be stored, or nullptr.
    TBaseComponent *commitEdits();
    // The first control of the form in the tab order, or nullptr.
    QWidget *firstTabStop() const;
    void fieldHasChanged(const QString &fieldname);
    void tipoChanged();
    void copyCopiable(TXRec &dest);
    void copySelected(TXRec &dest);
    void autoCreateDicValues();
    TEField &getField(const QString &fn) const;

private:
    void createGroupsAndFields(MemTable &grupoCampos, MemTable &customField);
    void doLayoutInner();
    void loadComponents();
    void applyTabOrder();
    // The shown fields' controls in tab order.
    std::vector<std::pair<int, QWidget *>> tabStops() const;
    void copyFields(TXRec &dest, const std::function<bool(TEField &)> &which, int *count);

    QPointer<QWidget> m_stage;
    std::vector<std::unique_ptr<TEGroup>> m_groups;
    std::vector<std::unique_ptr<TEField>> m_fields;
    std::unique_ptr<TXRec> m_xrec;
    qint64 m_tipoFicha = 1;
    bool m_loading = false;
    bool m_changed = false;
    int m_stageHeight = 0;
    int m_scrollRange = 0;
};

} // namespace zorv
