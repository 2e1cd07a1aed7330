/*
 * Builds the two text components, a one-line edit and a multi-line memo, each filling its
 * component panel with a single styled control. Each constructor routes the control's text-changed
 * signal through runHandler to signalChange(false). putToXRec writes the control's text under the
 * field name into storeTarget(), and readFromXRec fills the control from storedValue() or clears
 * it; the memo converts between the control's LF text and the record's CR LF lines in both
 * directions.
 */
#include "form/comp_text.h"

#include "form/te_field.h"
#include "foundation/exception.h"
#include "ui/handler_guard.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace zorv {

QString editStyleSheet(const char *widgetClass)
{
    // The %1 placeholder appears twice, so arg fills both selectors with the same class, giving
    // for example "QLineEdit { … }QLineEdit:focus { … }".
    return QStringLiteral("%1 { border: 1px solid rgb(160,160,160); }"
                          "%1:focus { border: 1px solid rgb(0,90,200); background-color: rgb(224,235,245); }")
        .arg(QLatin1String(widgetClass));
}

void fillPanel(QWidget *panel, QWidget *control)
{
    // The layout is installed on the panel with no margins and no spacing, so the control covers
    // the whole panel.
    auto *box = new QVBoxLayout(panel);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    box->addWidget(control);
}

TCompString::TCompString(QWidget *parent) : TBaseComponent(parent)
{
    // Only the height is fixed, at 27 pixels; the current width is kept.
    resize(width(), 27);
    xControl = new QLineEdit(xPanel);
    xControl->setStyleSheet(editStyleSheet("QLineEdit"));
    fillPanel(xPanel, xControl);
    captionInput(xControl);
    connect(xControl, &QLineEdit::textChanged, this, [this] { runHandler([this] { signalChange(false); }); });
}

void TCompString::setEF(TEField *field)
{
    TBaseComponent::setEF(field);
    // A null field still reaches the base class but skips the size check and the length limit.
    if (!field)
        return;
    // The check runs before setMaxLength, so the line edit only ever gets a length limit of 1 or
    // more.
    if (field->fieldSize < 1)
        throw Exception(QStringLiteral("Field [%1] - fieldSize cannot be empty").arg(field->fieldName()));
    xControl->setMaxLength(field->fieldSize);
}

void TCompString::putToXRec()
{
    TBaseComponent::putToXRec();
    // When storeTarget gives no document, nothing is written.
    if (Json *doc = storeTarget())
        (*doc)[ss(myFieldName())] = ss(xControl->text());
}

void TCompString::readFromXRec()
{
    TBaseComponent::readFromXRec();
    const Json *v = storedValue();
    QString text;
    // The extra check on v keeps get from running on a null pointer whatever acceptStored returns;
    // when the branch is not taken, the control is set to an empty text.
    if (acceptStored(v && v->is_string(), "a string") && v)
        text = qs(v->get<std::string>());
    xControl->setText(text);
}

void TCompString::setTabStopFrom(int &tabCounter)
{
    TBaseComponent::setTabStopFrom(tabCounter);
    addTabStop(tabCounter, xControl);
}

TCompMemo::TCompMemo(QWidget *parent) : TBaseComponent(parent)
{
    xfield = new QPlainTextEdit(xPanel);
    xfield->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Tab moves the focus to the next control instead of typing a tab character.
    xfield->setTabChangesFocus(true);
    xfield->setStyleSheet(editStyleSheet("QPlainTextEdit"));
    fillPanel(xPanel, xfield);
    captionInput(xfield);
    connect(xfield, &QPlainTextEdit::textChanged, this, [this] { runHandler([this] { signalChange(false); }); });
}

QString TCompMemo::linesText(const QString &plain)
{
    // Empty text stays empty rather than becoming a single CR LF.
    if (plain.isEmpty())
        return QString();
    QString out;
    // Every line, the last one included, gets CR LF, so "a\nb" becomes "a\r\nb\r\n".
    for (const QString &line : plain.split(QLatin1Char('\n')))
        out += line + QStringLiteral("\r\n");
    return out;
}

QString TCompMemo::plainText(const QString &lines)
{
    QString text = lines;
    // CR LF is replaced before lone CR, so "a\r\nb\r" becomes "a\nb\n" and the chop below leaves
    // "a\nb".
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // Only one trailing newline is removed, the one linesText adds after the last line:
    // "a\r\nb\r\n" comes back as "a\nb".
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text;
}

void TCompMemo::putToXRec()
{
    TBaseComponent::putToXRec();
    if (Json *doc = storeTarget())
        (*doc)[ss(myFieldName())] = ss(linesText(xfield->toPlainText()));
}

void TCompMemo::readFromXRec()
{
    TBaseComponent::readFromXRec();
    const Json *v = storedValue();
    QString text;
    if (acceptStored(v && v->is_string(), "a string") && v)
        text = plainText(qs(v->get<std::string>()));
    xfield->setPlainText(text);
}

void TCompMemo::setTabStopFrom(int &tabCounter)
{
    TBaseComponent::setTabStopFrom(tabCounter);
    addTabStop(tabCounter, xfield);
}

} // namespace zorv
