#pragma once

#include "form/form_layout.h"

#include <QPointer>
#include <QString>
#include <QStringList>

class QWidget;

namespace zorv {

class MemTable;
class TBaseComponent;
class TEditorController;
class TXRec;
class TDicMan;

// One field of the server-defined form, read from its CustomField row, with
// the component that shows it. The layout rectangle lives in LayoutField.
class TEField : public LayoutField
{
public:
    // `rec` is the CustomField table positioned on the field's row.
    TEField(TEditorController *parent, const QString &fieldName, MemTable &rec);
    ~TEField();
    TEField(const TEField &) = delete;
    TEField &operator=(const TEField &) = delete;

    const char *className() const { return "TEField"; }

    const QString &fieldName() const { return m_fieldName; }
    QString fieldType;
    int fieldSize = 0;
    int fieldPrecision = 0;
    QString caption;
    QString rightCaption;
    QString helpText;
    QString dic;
    QString dicDBField;
    qint64 GrupoCampos_id = 0;
    bool no_multi = false;
    bool is_copiable = false;
    bool is_headerfield = false;
    bool is_dic_editable = false;
    bool labelOnTop = false;
    int uiWidth = 0;
    QStringList tipos;
    QStringList tiposExclude;
    int Sorter = 0;

    void setToRender(bool value);

    TXRec *XRec = nullptr;
    TDicMan *DicMan = nullptr;
    bool Loading = false;
    TEditorController *parent;

    TBaseComponent *ctl() const;

    // Creates the component inside gb (nullptr for a header field, which the
    // editor window places itself).
    void initGUI(QWidget *gb);
    void prepareLayout();
    void applyPos(int &tabCounter);
    void fieldHasChanged();
    // The user is typing into the field: the record is changed, the value not yet stored.
    void fieldIsTyped();
    void onFieldChanged(const QString &fn);

private:
    QString m_fieldName;
    QPointer<TBaseComponent> m_ctl;
};

} // namespace zorv
