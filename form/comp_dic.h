#pragma once

#include "form/base_component.h"

class QComboBox;
class QPushButton;
class QTableWidget;
class QToolButton;

namespace zorv {

// A drop-down list fed by the field's dictionary; the JSON value is the
// chosen or typed name. The field "modelo" lists only the models of the
// record's "marca".
class TCompDic : public TBaseComponent
{
    Q_OBJECT
public:
    explicit TCompDic(QWidget *parent = nullptr);
    const char *className() const override { return "TCompDic"; }

    QComboBox *xfield;
    // The list's place in xPanel; the list itself lies beside the caption.
    QWidget *inputSlot;

    void setEF(TEField *field) override;
    void putToXRec() override;
    void readFromXRec() override;
    void autoFillDics() override;
    void onFieldChanged(const QString &fn) override;
    void reLoadDic(bool forceLoad) override;
    void setTabStopFrom(int &tabCounter) override;
    bool commitEdit() override;
    QString pendingText() const override;
    QWidget *pendingControl() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void setListText(const QString &text);

private:
    QString m_lastText; // the text last read or stored
};

// The asset type list with its "Novo" button.
class TCompTipo : public TCompDic
{
    Q_OBJECT
public:
    explicit TCompTipo(QWidget *parent = nullptr);
    const char *className() const override { return "TCompTipo"; }

    QPushButton *newButton;

    void autoFillDics() override;
    void newTipo();
};

// A list of names, each chosen from the dictionary or typed; the JSON value is
// an array of the trimmed names without blanks or repeats, in grid order.
class TCompDicmulti : public TBaseComponent
{
    Q_OBJECT
public:
    explicit TCompDicmulti(QWidget *parent = nullptr);
    const char *className() const override { return "TCompDicmulti"; }

    QTableWidget *cxGrid1;
    QToolButton *insertButton;
    QToolButton *deleteButton;
    QToolButton *postButton;
    QToolButton *cancelButton;

    // The names to store; an open cell editor is stored first.
    QStringList valueList();
    // The names the grid's drop-down offers.
    const QStringList &dicItems() const { return m_items; }

    void setEF(TEField *field) override;
    void putToXRec() override;
    void readFromXRec() override;
    void autoFillDics() override;
    void reLoadDic(bool forceLoad) override;
    void setTabStopFrom(int &tabCounter) override;
    bool commitEdit() override;
    QString pendingText() const override;
    QWidget *pendingControl() const override;

    // The grid's navigator.
    void insertRow();
    void deleteRow();
    // Stores the open cell (post) or throws its text away (cancel).
    void postRow();
    void cancelRow();

    // The cell editor open in the grid, or nullptr.
    QComboBox *openCellEditor() const;
    // A closed list takes only its items: the item that text names (any
    // letter case) replaces it; false when there is none.
    bool acceptsName(QString &text) const;

private:
    QStringList m_items;
    bool m_editable = false;
    bool m_committing = false;
};

// A closed list takes empty text or one of its items, in the item's own
// spelling; an editable list takes any text. False when the text is refused.
bool acceptListText(const QStringList &items, bool editable, QString &text);

} // namespace zorv
