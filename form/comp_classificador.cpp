#include "form/comp_classificador.h"

#include "dictionaries/dic_man.h"
#include "form/classificador_select_form.h"
#include "form/te_field.h"
#include "foundation/exception.h"
#include "ui/handler_guard.h"

#include <QPushButton>
#include <QTextBrowser>

namespace zorv {

namespace {
const QString kNone = QStringLiteral("<i>Sem classificador</i>");

// A text column made safe for the HTML view: names come from the server.
QString escaped(const char *column)
{
    return QStringLiteral("replace(replace(replace(ifnull([%1],''),'&','&amp;'),'<','&lt;'),'>','&gt;')")
        .arg(QLatin1String(column));
}
} // namespace

TCompClassificador::TCompClassificador(QWidget *parent) : TBaseComponent(parent)
{
    resize(591, 68);
    xHtml = new QTextBrowser(xPanel);
    xHtml->setOpenLinks(false);
    editButton = new QPushButton(QStringLiteral("Edit."), xPanel);
    clearButton = new QPushButton(QStringLiteral("Limpa"), xPanel);
    editButton->setFixedSize(44, 20);
    clearButton->setFixedSize(44, 20);
    connect(editButton, &QPushButton::clicked, this, [this] { runHandler([this] { edit(); }); });
    connect(clearButton, &QPushButton::clicked, this, [this] { runHandler([this] { setClassificador_id(0); }); });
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
    // The view fills the panel except a 45 pixel strip for the two buttons.
    const int w = xPanel->width();
    xHtml->setGeometry(0, 0, std::max(0, w - 45), xPanel->height());
    editButton->move(std::max(0, w - 44), 0);
    clearButton->move(std::max(0, w - 44), 22);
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
    if (!field->DicMan)
        return; // only logged by the list components too
    m_dic = field->DicMan->find(QStringLiteral("classificador"));
    if (!m_dic)
        throw Exception(QStringLiteral("Item not found"));
}

void TCompClassificador::setClassificador_id(qint64 value)
{
    if (value == m_id)
        return;
    m_id = value;
    if (value == 0) {
        showHtml(kNone);
        return;
    }
    try {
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

void TCompClassificador::edit()
{
    // Whichever way the search closes, its id is the choice ("Sair" keeps the current one).
    setClassificador_id(askClassificador(m_dic, m_id, this));
}

} // namespace zorv
