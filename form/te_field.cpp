/*
 * Builds one form field from its CustomField row, creates the component that shows it, and decides
 * whether it is shown for the open record and form type. The constructor copies the row's columns
 * into members. initGUI makes the component through the registry, and prepareLayout sets toRender.
 * Once the layout has filled the pos* rectangle, applyPos moves the component there. Edits in the
 * component reach the editor controller through fieldHasChanged and fieldIsTyped, and changes to
 * other fields come back through onFieldChanged.
 */
#include "form/te_field.h"

#include "form/base_component.h"
#include "form/component_registry.h"
#include "form/editor_controller.h"
#include "foundation/exception.h"
#include "foundation/log.h"
#include "foundation/mem_table.h"
#include "store/x_rec.h"

namespace zorv {

namespace {

const QString kLayout = QStringLiteral("layout");

// A flag column counts only when it holds exactly 1.
bool flag(MemTable &rec, const char *column)
{
    // Only the value 1 counts as true: 0, 2 or -1 all give false.
    return rec.fieldByName(QLatin1String(column)).asLargeInt() == 1;
}

// Splits on commas, trims each part and drops empty ones, so " 2, ,3 " gives ["2","3"].
QStringList commaList(const QString &text)
{
    QStringList out;
    for (const QString &part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString t = part.trimmed();
        if (!t.isEmpty())
            out << t;
    }
    return out;
}

bool recordIsMulti(const TXRec &rec)
{
    if (!rec.json.is_object())
        return false;
    auto it = rec.json.find("is_multi");
    if (it == rec.json.end())
        return false;
    // Accepts either a JSON boolean or the integer 1; anything else, including the text "1", gives
    // false.
    return it->is_boolean() ? it->get<bool>() : (it->is_number_integer() && it->get<qint64>() == 1);
}

} // namespace

TEField::TEField(TEditorController *aParent, const QString &fieldName, MemTable &rec) : parent(aParent)
{
    m_fieldName = rec.fieldByName(QStringLiteral("fieldName")).asString();
    // The row must be the one the caller asked for; the message names the class, not the field.
    if (m_fieldName != fieldName)
        throw Exception(QStringLiteral("Internal Error: fieldName mismatch (%1)").arg(QLatin1String(className())));
    fieldType = rec.fieldByName(QStringLiteral("fieldtype")).asString();
    fieldSize = rec.fieldByName(QStringLiteral("fieldSize")).asInteger();
    fieldPrecision = rec.fieldByName(QStringLiteral("fieldPrecision")).asInteger();
    caption = rec.fieldByName(QStringLiteral("name")).asString();
    rightCaption = rec.fieldByName(QStringLiteral("rightCaption")).asString();
    helpText = rec.fieldByName(QStringLiteral("helpText")).asString();
    dic = rec.fieldByName(QStringLiteral("dic")).asString();
    dicDBField = rec.fieldByName(QStringLiteral("dicDBField")).asString();
    GrupoCampos_id = rec.fieldByName(QStringLiteral("GrupoCampos_id")).asLargeInt();
    no_multi = flag(rec, "no_multi");
    is_copiable = flag(rec, "is_copiable");
    is_headerfield = flag(rec, "is_headerfield");
    is_dic_editable = flag(rec, "is_dic_editable");
    labelOnTop = flag(rec, "labelOnTop");
    uiWidth = rec.fieldByName(QStringLiteral("uiWidth")).asInteger();
    // A caption above the control needs extra room: uiHeight 20 with labelOnTop becomes 35.
    uiHeight = rec.fieldByName(QStringLiteral("uiHeight")).asInteger() + (labelOnTop ? 15 : 0);
    tipos = commaList(rec.fieldByName(QStringLiteral("tiposFicha")).asString());
    if (tipos.isEmpty())
        tipos << QStringLiteral("1"); // every form type
    tiposExclude = commaList(rec.fieldByName(QStringLiteral("tiposFichaExclude")).asString());
    Sorter = rec.fieldByName(QStringLiteral("sorter")).asInteger();
}

TBaseComponent *TEField::ctl() const
{
    return m_ctl.data();
}

TEField::~TEField()
{
    // If the group box already deleted the component along with its children, the QPointer is null
    // and this delete does nothing.
    delete m_ctl.data();
}

void TEField::setToRender(bool value)
{
    toRender = value;
    // A header field has no parent until the editor window places it; showing
    // it before would open it as a window of its own.
    if (m_ctl && m_ctl->parentWidget())
        m_ctl->setVisible(value);
}

void TEField::initGUI(QWidget *gb)
{
    const QString name = componentClassName(fieldType);
    // An unknown type name yields no component, so a plain TBaseComponent is used instead and
    // displays the missing class name.
    std::unique_ptr<TBaseComponent> comp = createComponent(name);
    const bool missing = !comp;
    if (missing) {
        LogCat(kLayout, QStringLiteral("  CLASS NOT FOUND: ") + name);
        comp = std::make_unique<TBaseComponent>();
    }
    // From here on, the widget is deleted either by its parent widget or by the destructor.
    m_ctl = comp.release();
    if (missing)
        m_ctl->showMissingClass(name);
    m_ctl->setEF(this);
    if (gb)
        m_ctl->setParent(gb);
    m_ctl->setCaption(caption);
    // Width is counted in units of five pixels, so uiWidth 20 gives 100.
    m_ctl->resize(uiWidth * 5, uiHeight);
    if (gb)
        m_ctl->setVisible(toRender);
}

void TEField::prepareLayout()
{
    bool shown = true;
    QString reasons = QStringLiteral("+default");
    // Without a record, tipo stays 0, which also turns off the tiposExclude check below.
    qint64 tipo = 0;
    if (XRec) {
        // A field with no controller is treated as form type 1.
        tipo = parent ? parent->TipoFicha_id() : 1;
        // On a multi record, a no_multi field is hidden whatever the form type.
        if (recordIsMulti(*XRec) && no_multi) {
            shown = false;
            reasons = QStringLiteral("-is_multi");
        } else if (!is_headerfield && !tipos.contains(QStringLiteral("1"))) {
            shown = tipos.contains(QString::number(tipo));
            reasons = shown ? QStringLiteral("+notHeaderField,+inTipos") : QStringLiteral("+notHeaderField,-inTipos");
        }
    }
    // Exclusion is applied last and wins over inclusion: tipos ["1"] with tiposExclude ["4"] hides
    // the field on form type 4.
    if (shown && tipo != 0 && tiposExclude.contains(QString::number(tipo))) {
        shown = false;
        reasons = QStringLiteral("-tiposExclude");
    }
    setToRender(shown);
    LogCat(kLayout, QStringLiteral("  %1: toRender=%2 (%3)").arg(m_fieldName).arg(shown ? 1 : 0).arg(reasons));
}

void TEField::applyPos(int &tabCounter)
{
    // Hidden fields keep their old geometry and are not given the tab counter.
    if (!toRender || !m_ctl)
        return;
    m_ctl->setGeometry(posLeft, posTop, posWidth, posHeight);
    m_ctl->setTabStopFrom(tabCounter);
    LogCat(kLayout, QStringLiteral("    %1: pos=%2,%3,%4,%5")
                        .arg(m_fieldName)
                        .arg(posLeft)
                        .arg(posTop)
                        .arg(posWidth)
                        .arg(posHeight));
}

void TEField::fieldHasChanged()
{
    if (parent)
        parent->fieldHasChanged(m_fieldName);
}

void TEField::fieldIsTyped()
{
    if (parent)
        parent->setChanged(true);
}

void TEField::onFieldChanged(const QString &fn)
{
    if (m_ctl)
        m_ctl->onFieldChanged(fn);
}

} // namespace zorv
