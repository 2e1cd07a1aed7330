/*
 * Shows a field holding one classifier id as a line of HTML taken from the "classificador"
 * dictionary. "Edit." opens the search dialog and "Limpa" sets the id to 0. A user's choice goes
 * through choose, which redraws the view and then reports it with signalChange, so that putToXRec
 * writes the id back. readFromXRec loads the id from the record's JSON.
 */
#include "form/comp_classificador.h"

#include "dictionaries/dic_man.h"
#include "form/classificador_select_form.h"
#include "form/te_field.h"
#include "foundation/exception.h"
#include "ui/handler_guard.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace zorv {

namespace {
const QString kNone = QStringLiteral("<i>Sem classificador</i>");

// A text column made safe for the HTML view: names come from the server.
QString escaped(const char *column)
{
    // The replacements run inside the SQL query, so each column arrives escaped. '&' is replaced
    // first so the entities added afterwards are not escaped again: "a<b" becomes "a&lt;b".
    return QStringLiteral("replace(replace(replace(ifnull([%1],''),'&','&amp;'),'<','&lt;'),'>','&gt;')")
        .arg(QLatin1String(column));
}
} // namespace

TCompClassificador::TCompClassificador(QWidget *parent) : TBaseComponent(parent)
{
    resize(591, 68);
    xHtml = new QTextBrowser(xPanel);
    xHtml->setOpenLinks(false);
    captionInput(xHtml);
    editButton = new QPushButton(QStringLiteral("Edit."), xPanel);
    clearButton = new QPushButton(QStringLiteral("Limpa"), xPanel);
    editButton->setFixedSize(44, 20);
    clearButton->setFixedSize(44, 20);
    // The view fills the panel but for a 45 pixel strip with the two buttons,
    // at whatever width the layout gives the field.
    auto *buttons = new QVBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(2);
    buttons->addWidget(editButton);
    buttons->addWidget(clearButton);
    buttons->addStretch(1);
    auto *row = new QHBoxLayout(xPanel);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(1);
    row->addWidget(xHtml, 1);
    row->addLayout(buttons);
    connect(editButton, &QPushButton::clicked, this, [this] { runHandler([this] { edit(); }); });
    connect(clearButton, &QPushButton::clicked, this, [this] { runHandler([this] { clear(); }); });
    showHtml(kNone);
}

QString TCompClassificador::displayLineExpression()
{
    return QStringLiteral("'<code style=\"color:green\">' || %1 || '</code> ' || %2 || ' \\ <b>' || %3 || "
                          "'</b>  <small>(TA:' || ifnull([taxaAmortizPerc],'') || '%)</small>'")
        .arg(escaped("code"), escaped("pathName"), escaped("name"));
}

void TCompClassificador::showHtml(const QString &html)
{
    m_html = html;
    xHtml->setHtml(html);
}

QString TCompClassificador::html() const
{
    return m_html;
}

void TCompClassificador::setEF(TEField *field)
{
    TBaseComponent::setEF(field);
    if (!field)
        return;
    showHtml(kNone);
    // Without a dictionary manager m_dic keeps its earlier value; when that is null, any non-zero
    // id later shows the error line.
    if (!field->DicMan)
        return; // only logged by the list components too
    m_dic = field->DicMan->find(QStringLiteral("classificador"));
    if (!m_dic)
        throw Exception(QStringLiteral("Item not found"));
}

void TCompClassificador::setClassificador_id(qint64 value)
{
    // An unchanged id is neither fetched again nor redrawn, which is why readFromXRec first sets
    // m_id to -1.
    if (value == m_id)
        return;
    m_id = value;
    if (value == 0) {
        showHtml(kNone);
        return;
    }
    try {
        // An empty answer, a missing dictionary or any thrown error ends in a red error line. m_id
        // still keeps the new id.
        const QString line = m_dic ? m_dic->getSimpleList(displayLineExpression(), QStringLiteral("dbid=?"), true,
                                                          {QVariant(QString::number(value))})
                                   : QString();
        if (line.isEmpty())
            throw Exception(QStringLiteral("Classificador ID#%1 não encontrado").arg(value));
        showHtml(line);
    } catch (const std::exception &e) {
        showHtml(QStringLiteral("<span style=\"color:red\">ERRO: %1</span>").arg(exceptionMessage(e).toHtmlEscaped()));
    }
}

void TCompClassificador::choose(qint64 value)
{
    // Choosing the id already shown reports nothing, so leaving the search with "Sair" does not
    // mark the record changed.
    if (value == m_id)
        return;
    setClassificador_id(value);
    signalChange(false);
}

void TCompClassificador::edit()
{
    // Whichever way the search closes, its id is the choice ("Sair" keeps the current one).
    choose(askClassificador(m_dic, m_id, this));
}

void TCompClassificador::clear()
{
    choose(0);
}

void TCompClassificador::putToXRec()
{
    TBaseComponent::putToXRec();
    Json *doc = storeTarget();
    if (!doc)
        return;
    const std::string key = ss(myFieldName());
    // An id of 0 is written only over an existing key, so clearing a field that never held a value
    // adds no key.
    if (m_id != 0 || doc->contains(key))
        (*doc)[key] = m_id;
}

void TCompClassificador::readFromXRec()
{
    TBaseComponent::readFromXRec();
    const Json *v = storedValue();
    qint64 id = 0;
    // A numeric string is read as its number and any other text as 0: "17" gives 17 and "x" gives
    // 0.
    if (v && v->is_number_integer())
        id = v->get<qint64>();
    else if (v && v->is_string())
        id = qs(v->get<std::string>()).toLongLong(); // a number sent as text; anything else is none
    // Any other kind, such as a float or an object, shows no classifier and is kept as stored.
    acceptStored(!v || v->is_number_integer() || v->is_string(), "a classifier id");
    m_id = -1; // shown again even when the id is the same
    setClassificador_id(id);
}

void TCompClassificador::setTabStopFrom(int &tabCounter)
{
    TBaseComponent::setTabStopFrom(tabCounter);
    addTabStop(tabCounter, editButton);
    addTabStop(tabCounter, clearButton);
}

} // namespace zorv
