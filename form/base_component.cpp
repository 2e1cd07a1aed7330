/*
 * Implements the frame shared by every form field. It lays out the caption, the help marker, the
 * right caption and the editing panel by hand on each resize, and it gives subclasses helpers to
 * read and write their field in the record's JSON. A field is attached with setEF; until then
 * Loading reads true and XRec null, so no edit is reported. User edits go through signalChange,
 * which stores through the virtual putToXRec before telling the field. A stored value of the wrong
 * JSON kind makes acceptStored set m_keepStored, which blocks storeTarget until the user edits.
 */
#include "form/base_component.h"

#include "dictionaries/dic_man.h"
#include "form/editor_controller.h"
#include "form/te_field.h"
#include "foundation/exception.h"
#include "foundation/log.h"
#include "store/x_rec.h"
#include "ui/handler_guard.h"
#include "ui/prompts.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QEvent>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace zorv {

namespace {
const QString kWorkflow = QStringLiteral("workflow");
constexpr int kLabelLeft = 88;
constexpr int kRightMargin = 11;
constexpr int kTopCaption = 15;
} // namespace

// A list ending in CR LF leaves one empty last element, which is dropped, so "a\r\nb\r\n" gives
// [a, b]. An empty input gives an empty list.
QStringList simpleListNames(const QString &list)
{
    QStringList names = list.split(QStringLiteral("\r\n"));
    if (!names.isEmpty() && names.last().isEmpty())
        names.removeLast();
    return names;
}

TBaseComponent::TBaseComponent(QWidget *parent) : QFrame(parent)
{
    resize(302, 36);
    setVisible(false);
    controlLabel = new QLabel(this);
    controlLabel->setAlignment(Qt::AlignRight | Qt::AlignTop);
    controlLabel->setWordWrap(true);
    controlLabel->setAutoFillBackground(true);
    // Both labels are filtered so that eventFilter can turn their mouse releases into the
    // selection toggle and the help prompt.
    controlLabel->installEventFilter(this);

    helpLabel = new QLabel(QStringLiteral(" ? "), this);
    helpLabel->setCursor(Qt::PointingHandCursor);
    helpLabel->setStyleSheet(QStringLiteral("background-color: rgb(0,138,204); color: rgb(255,255,128);"));
    helpLabel->setVisible(false);
    helpLabel->installEventFilter(this);

    controlLabelRight = new QLabel(this);
    xPanel = new QWidget(this);
    placeChildren();
}

TBaseComponent::~TBaseComponent() = default;

void TBaseComponent::setEF(TEField *field)
{
    m_ef = field;
    // A null field only detaches: XRec becomes null and Loading true, which silences signalChange
    // and signalTyping.
    m_selected = false;
    if (!field)
        return;
    setCaptionRight(field->rightCaption);
    // This cursor is what eventFilter checks before it toggles selection, so only copiable fields
    // can be selected.
    if (field->is_copiable)
        controlLabel->setCursor(Qt::PointingHandCursor);
    if (!field->helpText.isEmpty()) {
        helpLabel->setVisible(true);
        helpLabel->setToolTip(field->helpText);
        setToolTip(field->helpText);
    }
    m_labelOnTop = field->labelOnTop;
    if (m_labelOnTop)
        controlLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    placeChildren();
    watchTyping();
}

QString TBaseComponent::Caption() const
{
    return controlLabel->text();
}

void TBaseComponent::setCaption(const QString &value)
{
    controlLabel->setText(value);
    nameInputs();
}

void TBaseComponent::nameInputs()
{
    const QString caption = controlLabel->text().trimmed();
    for (QWidget *w : findChildren<QWidget *>()) {
        // The line edits inside a list or number box are named through their owner.
        QWidget *owner = w->parentWidget();
        if (qobject_cast<QComboBox *>(owner) || qobject_cast<QAbstractSpinBox *>(owner))
            continue;
        // Only checkable buttons are named. A caption "Paid" with a box "Yes" gives "Paid: Yes",
        // while a box whose text equals the caption gets the caption alone.
        if (auto *button = qobject_cast<QAbstractButton *>(w)) {
            // Options and check boxes: the caption with their own text.
            if (button->isCheckable())
                button->setAccessibleName(button->text() == caption ? caption
                                                                    : caption + QStringLiteral(": ") + button->text());
            continue;
        }
        const bool input = qobject_cast<QLineEdit *>(w) || qobject_cast<QComboBox *>(w) ||
                           qobject_cast<QAbstractSpinBox *>(w) || qobject_cast<QPlainTextEdit *>(w) ||
                           qobject_cast<QTextEdit *>(w) || qobject_cast<QAbstractItemView *>(w);
        // A tooltip is appended after a space, so caption "Date" with tooltip "from" gives "Date
        // from".
        if (input)
            w->setAccessibleName(w->toolTip().isEmpty() ? caption : caption + QStringLiteral(" ") + w->toolTip());
    }
}

void TBaseComponent::captionInput(QWidget *input, QWidget *slot)
{
    controlLabel->setBuddy(input);
    // Without a slot the input only becomes the buddy. With a slot, the slot and xPanel are
    // watched so that placeInput runs on every move, resize, show and hide.
    if (!slot)
        return;
    m_input = input;
    m_inputSlot = slot;
    input->setParent(this);
    slot->installEventFilter(this);
    xPanel->installEventFilter(this);
    placeInput();
}

void TBaseComponent::placeInput()
{
    if (!m_input)
        return;
    // The input is now a direct child of the frame, so the slot's position is mapped from inside
    // xPanel to frame coordinates. The input then follows the visibility of both the slot and
    // xPanel, and raise keeps it drawn above the panel.
    m_input->setGeometry(QRect(m_inputSlot->mapTo(this, QPoint(0, 0)), m_inputSlot->size()));
    m_input->setHidden(m_inputSlot->isHidden() || xPanel->isHidden());
    m_input->raise();
}

QString TBaseComponent::CaptionRight() const
{
    return controlLabelRight->text();
}

void TBaseComponent::setCaptionRight(const QString &value)
{
    controlLabelRight->setText(value);
    placeChildren();
}

void TBaseComponent::setSelected(bool value)
{
    m_selected = value;
    applySelectedColours();
}

void TBaseComponent::applySelectedColours()
{
    controlLabel->setStyleSheet(m_selected ? QStringLiteral("color: purple; background-color: yellow;") : QString());
}

TXRec *TBaseComponent::XRec() const
{
    return m_ef ? m_ef->XRec : nullptr;
}

QString TBaseComponent::myFieldName() const
{
    return m_ef ? m_ef->fieldName() : QStringLiteral("nil");
}

bool TBaseComponent::Loading() const
{
    return m_ef ? m_ef->Loading : true;
}

void TBaseComponent::logWorkflow(const QString &text) const
{
    LogCat(kWorkflow, QStringLiteral("%1 (%2) %3").arg(QLatin1String(className()), myFieldName(), text));
}

// The base versions only log. TCompClassificador calls them first and then does its own work.
void TBaseComponent::putToXRec()
{
    logWorkflow(QStringLiteral("putToXRec"));
}

void TBaseComponent::readFromXRec()
{
    logWorkflow(QStringLiteral("readFromXRec"));
}

void TBaseComponent::autoFillDics()
{
    logWorkflow(QStringLiteral("autoFillDics"));
}

void TBaseComponent::onFieldChanged(const QString &) {}

void TBaseComponent::reLoadDic(bool) {}

void TBaseComponent::setTabStopFrom(int &tabCounter)
{
    // The frame itself never takes focus. The list is rebuilt from scratch, and the counter is
    // left for subclasses to advance through addTabStop.
    setFocusPolicy(Qt::NoFocus);
    m_tabStops.clear();
    Q_UNUSED(tabCounter);
}

void TBaseComponent::addTabStop(int &tabCounter, QWidget *control)
{
    // Each stop takes the current value, so a counter of 5 gives the first stop 5, the second 6,
    // and leaves 7.
    m_tabStops.emplace_back(tabCounter, control);
    ++tabCounter;
}

void TBaseComponent::signalChange(bool alreadyStored)
{
    // Changes made while values load, or with no record, are ignored, so filling the controls in
    // readFromXRec is never taken for a user edit.
    if (!m_ef || !m_ef->XRec || m_ef->Loading)
        return;
    LogCat(kWorkflow, QStringLiteral("%1 %2: fieldChanged!").arg(QLatin1String(className()), myFieldName()));
    // The user has now given the field a value of its own kind.
    m_keepStored = false;
    // Storing happens before fieldHasChanged, so the record holds the value when the field is
    // told. alreadyStored means the caller wrote the JSON itself.
    if (!alreadyStored)
        putToXRec();
    m_ef->fieldHasChanged();
}

void TBaseComponent::signalTyping()
{
    if (!m_ef || !m_ef->XRec || m_ef->Loading)
        return;
    m_ef->fieldIsTyped();
}

bool TBaseComponent::commitEdit()
{
    // A number box keeps typed text that it has not read yet (a separator
    // still to come, a fixup on focus-out): read it now.
    for (QAbstractSpinBox *box : findChildren<QAbstractSpinBox *>())
        box->interpretText();
    return true;
}

QString TBaseComponent::refusedTextMessage() const
{
    return QStringLiteral("O valor \"%1\" não existe na lista \"%2\". Escolha um valor da lista.")
        .arg(pendingText(), Caption());
}

void TBaseComponent::watchTyping()
{
    for (QLineEdit *edit : findChildren<QLineEdit *>())
        connect(edit, &QLineEdit::textEdited, this, &TBaseComponent::signalTyping, Qt::UniqueConnection);
}

const Json *TBaseComponent::storedValue() const
{
    TXRec *rec = XRec();
    if (!rec || !rec->json.is_object())
        return nullptr;
    auto it = rec->json.find(ss(myFieldName()));
    if (it == rec->json.end() || it->is_null())
        return nullptr;
    return &*it;
}

bool TBaseComponent::acceptStored(bool rightKind, const char *kindName)
{
    // Every read clears the flag first. Only a present value of the wrong kind sets it, for
    // instance a string where a number is expected.
    m_keepStored = false;
    if (!storedValue() || rightKind)
        return true;
    m_keepStored = true;
    LogCat(kWorkflow, QStringLiteral("%1: is not %2 in JSON, shown empty and kept as stored")
                          .arg(myFieldName(), QLatin1String(kindName)));
    return false;
}

Json *TBaseComponent::storeTarget()
{
    TXRec *rec = XRec();
    // A kept value blocks every write until signalChange clears the flag. A null document becomes
    // an empty object, and any other non-object document is left alone.
    if (!rec || m_keepStored)
        return nullptr;
    if (rec->json.is_null())
        rec->json = Json::object();
    if (!rec->json.is_object())
        return nullptr;
    return &rec->json;
}

Json *TBaseComponent::ensureContainer(bool array, bool replaceOtherKind)
{
    TXRec *rec = XRec();
    if (!rec)
        return nullptr;
    if (rec->json.is_null())
        rec->json = Json::object();
    if (!rec->json.is_object())
        return nullptr;
    const std::string key = ss(myFieldName());
    auto it = rec->json.find(key);
    // A missing or null member is created with the wanted kind: array set on {"a":1} for field "b"
    // gives {"a":1,"b":[]}.
    if (it == rec->json.end() || it->is_null()) {
        rec->json[key] = array ? Json::array() : Json::object();
        return &rec->json[key];
    }
    if (array ? it->is_array() : it->is_object())
        return &*it;
    if (!replaceOtherKind)
        return nullptr;
    LogCat(kWorkflow, myFieldName() + (array ? QStringLiteral(": is not an ARRAY in JSON, forcing...")
                                             : QStringLiteral(": is not an object in JSON, forcing...")));
    *it = array ? Json::array() : Json::object();
    return &*it;
}

TFDic *TBaseComponent::findDic(bool friendlyMissing)
{
    if (!m_ef)
        return nullptr;
    if (m_ef->dic.isEmpty()) {
        logWorkflow(QStringLiteral("(%1) DIC IS NOT DEFINED").arg(myFieldName()));
        return nullptr;
    }
    if (!m_ef->DicMan) {
        logWorkflow(QStringLiteral("(%1) f.dicman IS NOT ASSIGNED").arg(myFieldName()));
        return nullptr;
    }
    // A dictionary that cannot be found throws, while the unset-name and unassigned-manager cases
    // above only log and return nullptr.
    TFDic *d = m_ef->DicMan->find(m_ef->dic);
    if (!d) {
        if (friendlyMissing)
            throw Exception(QStringLiteral("Field [%1], dictionary [%2] not found").arg(myFieldName(), m_ef->dic));
        throw Exception(QStringLiteral("Item not found"));
    }
    return d;
}

void TBaseComponent::showMissingClass(const QString &className)
{
    auto *label = new QLabel(QStringLiteral("CL?") + className, xPanel);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    label->move(0, 0);
    label->adjustSize();
}

void TBaseComponent::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    placeChildren();
}

void TBaseComponent::placeChildren()
{
    const int w = width();
    const int h = height();
    const QString right = controlLabelRight->text();
    // The width reserved for the right caption is its text advance plus 2 pixels, or 0 when the
    // caption is empty.
    const int rw = right.isEmpty() ? 0 : controlLabelRight->fontMetrics().horizontalAdvance(right) + 2;
    helpLabel->setGeometry(w - 11, 0, 11, 14);
    // With the caption on top, a 302 by 36 frame with no right caption gives a panel of 302 by 21,
    // the part below kTopCaption.
    if (m_labelOnTop) {
        controlLabel->setGeometry(0, 0, std::max(0, w - 15), 14);
        controlLabelRight->setGeometry(w - rw, kTopCaption, rw, std::max(0, h - kTopCaption));
        xPanel->setGeometry(0, kTopCaption, std::max(0, w - rw), std::max(0, h - kTopCaption));
        return;
    }
    // A caption longer than its column wraps onto the field's height instead of
    // losing its first letters.
    controlLabel->setGeometry(1, 3, 81, std::max(14, h - 3));
    // With the caption on the left, a width of 302 and a 20 pixel right caption give a panel 302 -
    // 11 - 20 - 88 = 183 wide.
    controlLabelRight->setGeometry(w - kRightMargin - rw, 0, rw, h);
    xPanel->setGeometry(kLabelLeft, 0, std::max(0, w - kRightMargin - rw - kLabelLeft), h);
}

bool TBaseComponent::eventFilter(QObject *watched, QEvent *event)
{
    if (m_input && (watched == m_inputSlot || watched == xPanel)) {
        const QEvent::Type type = event->type();
        if (type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show || type == QEvent::Hide)
            placeInput();
    }
    if (event->type() == QEvent::MouseButtonRelease) {
        // The release is consumed, so it toggles the selection and goes no further.
        if (watched == controlLabel && controlLabel->cursor().shape() == Qt::PointingHandCursor) {
            setSelected(!m_selected);
            return true;
        }
        if (watched == helpLabel && m_ef) {
            runHandler([&] { prompts().information(QString(), Caption() + QStringLiteral(":\n") + m_ef->helpText); });
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

} // namespace zorv
