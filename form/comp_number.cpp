/*
 * Edits numeric record fields. TNumberEdit is a spin box that shows fewer decimals than it holds,
 * and TCompNumeric stores its value as a JSON number. TCompDim keeps three measures in an object,
 * TCompConjfunc keeps a principal or secondary choice with an inventory number, and TCompCheckbox
 * stores 1 or 0. Each component's putToXRec rounds numbers with roundTo4, and readFromXRec turns
 * anything that is not a number into 0. Every value change goes through runHandler to
 * signalChange.
 */
#include "form/comp_number.h"

#include "form/comp_text.h"
#include "form/te_field.h"
#include "ui/handler_guard.h"

#include <QCheckBox>
#include <QEvent>
#include <QFontDatabase>
#include <QGridLayout>
#include <QLabel>
#include <QLocale>
#include <QRadioButton>
#include <QVBoxLayout>
#include <cmath>

namespace zorv {

namespace {

// Both the box's range and the limit for values read from the record; typed or stored values
// beyond it are refused.
constexpr double kNumberLimit = 1e15;

// Numbers only: text, booleans and containers are another kind.
bool isNumber(const Json *v)
{
    return v && v->is_number();
}

double numberOf(const Json *v)
{
    // 0 for a missing value or any non-number, such as text or true.
    return isNumber(v) ? v->get<double>() : 0.0;
}

} // namespace

// 1.23456 becomes round(12345.6) / 10000 = 1.2346, and -0.00004 becomes -0 (a negative zero).
double roundTo4(double value)
{
    return std::round(value * 10000.0) / 10000.0;
}

// ---- TNumberEdit

TNumberEdit::TNumberEdit(QWidget *parent) : QDoubleSpinBox(parent)
{
    // Four decimals are held; setDisplayDecimals sets how many of them are shown.
    setDecimals(4);
    setRange(-kNumberLimit, kNumberLimit);
    setButtonSymbols(QAbstractSpinBox::NoButtons);
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setGroupSeparatorShown(true);
    setStyleSheet(editStyleSheet("QDoubleSpinBox"));
}

// Two decimals give ",0.00;-,0.00" and zero gives ",0;-,0"; a negative count is treated as zero.
QString TNumberEdit::displayFormat(int decimals)
{
    QString pattern = QStringLiteral("0");
    if (decimals > 0)
        pattern += QStringLiteral(".") + QString(decimals, QLatin1Char('0'));
    return QStringLiteral(",") + pattern + QStringLiteral(";-,") + pattern;
}

QString TNumberEdit::displayFormat() const
{
    return displayFormat(m_displayDecimals);
}

QString TNumberEdit::textFromValue(double value) const
{
    return locale().toString(value, 'f', m_displayDecimals);
}

// With value 1.23456 shown to 2 decimals as "1.23", that text returns 1.23456 rather than 1.23.
// Any other text is parsed with group separators removed; text that fails to parse gives 0.
double TNumberEdit::valueFromText(const QString &text) const
{
    // Text that still shows the current value is that value, not the value
    // cut to the shown decimals: passing through the box changes nothing.
    if (text == textFromValue(value()))
        return value();
    QString t = text.trimmed();
    t.remove(locale().groupSeparator());
    bool ok = false;
    const double v = locale().toDouble(t, &ok);
    return ok ? v : 0.0;
}

QValidator::State TNumberEdit::validate(QString &text, int &) const
{
    QString t = text.trimmed();
    t.remove(locale().groupSeparator());
    // Empty text, a lone minus or a lone decimal point are unfinished entries, not errors.
    if (t.isEmpty() || t == QStringLiteral("-") || t == locale().decimalPoint())
        return QValidator::Intermediate;
    bool ok = false;
    const double v = locale().toDouble(t, &ok);
    if (!ok)
        return QValidator::Invalid;
    return std::fabs(v) <= kNumberLimit ? QValidator::Acceptable : QValidator::Invalid;
}

// ---- TCompNumeric

TCompNumeric::TCompNumeric(QWidget *parent) : TBaseComponent(parent)
{
    xfield = new TNumberEdit(xPanel);
    fillPanel(xPanel, xfield);
    captionInput(xfield);
    connect(xfield, &QDoubleSpinBox::valueChanged, this, [this] { runHandler([this] { signalChange(false); }); });
}

void TCompNumeric::setEF(TEField *field)
{
    TBaseComponent::setEF(field);
    // The field's precision sets only how many decimals are shown; four are still kept.
    if (field)
        xfield->setDisplayDecimals(field->fieldPrecision);
}

void TCompNumeric::putToXRec()
{
    TBaseComponent::putToXRec();
    if (Json *doc = storeTarget())
        (*doc)[ss(myFieldName())] = roundTo4(xfield->value());
}

void TCompNumeric::readFromXRec()
{
    TBaseComponent::readFromXRec();
    const Json *v = storedValue();
    // A number beyond what the box holds would come back cut to its limit.
    if (!acceptStored(isNumber(v) && std::fabs(numberOf(v)) <= kNumberLimit, "a number the box can hold"))
        v = nullptr;
    xfield->setValue(numberOf(v));
}

void TCompNumeric::setTabStopFrom(int &tabCounter)
{
    TBaseComponent::setTabStopFrom(tabCounter);
    addTabStop(tabCounter, xfield);
}

// ---- TCompDim

TCompDim::TCompDim(QWidget *parent) : TBaseComponent(parent)
{
    resize(368, height());
    // hints[i] becomes the tooltip of the box stored through boxes[i], in the order x1, x2, x3.
    const char *hints[] = {"Comprimento (cm)", "Largura (cm)", "Altura (cm)"};
    TNumberEdit **boxes[] = {&x1, &x2, &x3};
    for (int i = 0; i < 3; ++i) {
        TNumberEdit *box = new TNumberEdit(xPanel);
        box->setDisplayDecimals(2);
        box->setToolTip(QString::fromUtf8(hints[i]));
        connect(box, &QDoubleSpinBox::valueChanged, this, [this] { runHandler([this] { signalChange(false); }); });
        *boxes[i] = box;
    }
    sep1 = new QLabel(QStringLiteral("x"), xPanel);
    sep2 = new QLabel(QStringLiteral("x"), xPanel);
    sep1->setAlignment(Qt::AlignCenter);
    sep2->setAlignment(Qt::AlignCenter);
    xPanel->installEventFilter(this);
    placeBoxes();
    captionInput(x1);
}

// The two separators take 12 pixels each, and the last box takes the remainder. For w = 301, the
// boxes are 92, 92 and 93; a width under 24 gives zero-width boxes.
void TCompDim::placeBoxes()
{
    const int w = xPanel->width();
    const int h = xPanel->height();
    const int sw = 12;
    const int boxWidth = std::max(0, (w - 2 * sw) / 3);
    const int lastWidth = std::max(0, w - 2 * sw - 2 * boxWidth);
    x1->setGeometry(0, 0, boxWidth, h);
    sep1->setGeometry(boxWidth, 0, sw, h);
    x2->setGeometry(boxWidth + sw, 0, boxWidth, h);
    sep2->setGeometry(2 * boxWidth + sw, 0, sw, h);
    x3->setGeometry(2 * boxWidth + 2 * sw, 0, lastWidth, h);
}

bool TCompDim::eventFilter(QObject *watched, QEvent *event)
{
    // Lays the boxes out again on each panel resize, so they keep filling the width.
    if (watched == xPanel && event->type() == QEvent::Resize)
        placeBoxes();
    return TBaseComponent::eventFilter(watched, event);
}

void TCompDim::putToXRec()
{
    TBaseComponent::putToXRec();
    if (keepsStoredValue())
        return;
    Json *obj = ensureContainer(false, true);
    if (!obj)
        return;
    (*obj)["larg"] = roundTo4(x1->value());
    (*obj)["prof"] = roundTo4(x2->value());
    (*obj)["alt"] = roundTo4(x3->value());
}

// A missing member, or a container refused by acceptStored, leaves its box at 0.
void TCompDim::readFromXRec()
{
    TBaseComponent::readFromXRec();
    const Json *obj = ensureContainer(false, false);
    const bool show = acceptStored(obj != nullptr, "an object") && obj;
    auto member = [&](const char *name) -> const Json * {
        if (!show)
            return nullptr;
        auto it = obj->find(name);
        return it == obj->end() ? nullptr : &*it;
    };
    x1->setValue(numberOf(member("larg")));
    x2->setValue(numberOf(member("prof")));
    x3->setValue(numberOf(member("alt")));
}

void TCompDim::setTabStopFrom(int &tabCounter)
{
    TBaseComponent::setTabStopFrom(tabCounter);
    addTabStop(tabCounter, x1);
    addTabStop(tabCounter, x2);
    addTabStop(tabCounter, x3);
}

// ---- TCompConjfunc

TCompConjfunc::TCompConjfunc(QWidget *parent) : TBaseComponent(parent)
{
    resize(313, 55);
    xPri = new QRadioButton(QStringLiteral("Principal"), xPanel);
    xSec = new QRadioButton(QStringLiteral("Secundário de:"), xPanel);
    xPri->setChecked(true);
    cxNum = new TNumberEdit(xPanel);
    cxNum->setDisplayDecimals(0);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setBold(true);
    cxNum->setFont(mono);
    // The number is editable only while "Secundário de:" is chosen; optionClicked and readFromXRec
    // keep that in step.
    cxNum->setEnabled(false);
    captionInput(cxNum);
    // In a narrow column the number stays readable; the option texts give way.
    cxNum->setMinimumWidth(64);
    xPri->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    xSec->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto *grid = new QGridLayout(xPanel);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setVerticalSpacing(2);
    grid->addWidget(xPri, 0, 0);
    grid->addWidget(xSec, 1, 0);
    grid->addWidget(cxNum, 1, 1);
    grid->setColumnStretch(0, 1);
    connect(xPri, &QRadioButton::clicked, this, [this] { runHandler([this] { optionClicked(); }); });
    connect(xSec, &QRadioButton::clicked, this, [this] { runHandler([this] { optionClicked(); }); });
    connect(cxNum, &QDoubleSpinBox::valueChanged, this, [this] { runHandler([this] { signalChange(false); }); });
}

void TCompConjfunc::optionClicked()
{
    cxNum->setEnabled(xSec->isChecked());
    signalChange(false);
}

void TCompConjfunc::putToXRec()
{
    TBaseComponent::putToXRec();
    if (keepsStoredValue())
        return;
    Json *obj = ensureContainer(false, true);
    if (!obj)
        return;
    const bool secondary = xSec->isChecked();
    (*obj)["secundario"] = secondary ? 1 : 0;
    (*obj)["numInventario"] = secondary ? static_cast<qint64>(std::trunc(cxNum->value())) : qint64(0);
}

void TCompConjfunc::readFromXRec()
{
    TBaseComponent::readFromXRec();
    const Json *obj = ensureContainer(false, false);
    bool secondary = false;
    double number = 0;
    if (acceptStored(obj != nullptr, "an object") && obj) {
        auto sec = obj->find("secundario");
        auto num = obj->find("numInventario");
        // Only the number 1 means secondary, so 2 or "1" read as principal; the number is read
        // only for a secondary choice.
        secondary = sec != obj->end() && sec->is_number() && sec->get<double>() == 1;
        if (secondary && num != obj->end())
            number = numberOf(&*num);
    }
    (secondary ? xSec : xPri)->setChecked(true);
    cxNum->setEnabled(secondary);
    cxNum->setValue(number);
}

void TCompConjfunc::setTabStopFrom(int &tabCounter)
{
    // The options (the arrow keys move between them) and the number are reached by Tab too.
    TBaseComponent::setTabStopFrom(tabCounter);
    // The option checked when the tab order is built gets the stop; choosing the other option
    // later does not change it.
    addTabStop(tabCounter, xPri->isChecked() ? xPri : xSec);
    addTabStop(tabCounter, cxNum);
}

// ---- TCompCheckbox

TCompCheckbox::TCompCheckbox(QWidget *parent) : TBaseComponent(parent)
{
    resize(319, 28);
    xfield = new QCheckBox(xPanel);
    QFont bold = xfield->font();
    bold.setBold(true);
    xfield->setFont(bold);
    fillPanel(xPanel, xfield);
    captionInput(xfield);
    connect(xfield, &QCheckBox::toggled, this, [this] { runHandler([this] { signalChange(false); }); });
}

void TCompCheckbox::setCaption(const QString &value)
{
    TBaseComponent::setCaption(value);
    // The caption is also the checkbox's own text.
    xfield->setText(value);
}

void TCompCheckbox::putToXRec()
{
    TBaseComponent::putToXRec();
    if (Json *doc = storeTarget())
        (*doc)[ss(myFieldName())] = xfield->isChecked() ? 1 : 0;
}

void TCompCheckbox::readFromXRec()
{
    TBaseComponent::readFromXRec();
    const Json *v = storedValue();
    acceptStored(isNumber(v), "a number");
    // Any number above 0 checks the box, so 0.5 checks it and -1 or a non-number leaves it clear;
    // a later store writes 1 or 0.
    xfield->setChecked(numberOf(v) > 0);
}

void TCompCheckbox::setTabStopFrom(int &tabCounter)
{
    TBaseComponent::setTabStopFrom(tabCounter);
    addTabStop(tabCounter, xfield);
}

} // namespace zorv
