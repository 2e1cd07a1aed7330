/*
 * Runs a modal search over the classifier dictionary. The typed text is matched against name, path
 * and code, the results are rendered as HTML links, and a click records the link's id and closes
 * the dialog. Classificador_id keeps the id the caller passed until a link is chosen, so leaving
 * with "Sair" returns it unchanged. theDic must be set before a search, or doSearch throws.
 */
#include "form/classificador_select_form.h"

#include "dictionaries/dic_man.h"
#include "form/comp_classificador.h"
#include "form/dialog_tools.h"
#include "foundation/exception.h"
#include "ui/handler_guard.h"
#include "ui/wait_panels.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

namespace zorv {

TClassificadorSelectForm::TClassificadorSelectForm(QWidget *parent)
    : QDialog(parent, kEditorDialogFlags), sText(new QLineEdit(this)),
      searchButton(new QPushButton(QStringLiteral("Procurar"), this)), xHtml(new QTextBrowser(this)),
      exitButton(new QPushButton(QStringLiteral("Sair"), this))
{
    setObjectName(QStringLiteral("TClassificadorSelectForm"));
    setWindowTitle(QStringLiteral("Classificadores"));
    setModal(true);
    sText->setMaxLength(200);
    // Neither button is auto-default, so Enter in the search text reaches the search through
    // returnPressed.
    searchButton->setAutoDefault(false);
    exitButton->setAutoDefault(false);
    // The view never follows links itself; anchorClicked hands each one to choose.
    xHtml->setOpenLinks(false);
    xHtml->setOpenExternalLinks(false);
    xHtml->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    xHtml->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    xHtml->setStyleSheet(QStringLiteral("QTextBrowser { background: white; }"));
    QFont arial(QStringLiteral("Arial"), 10);
    xHtml->setFont(arial);
    xHtml->document()->setDefaultStyleSheet(QStringLiteral("a { text-decoration: none; }"));

    auto *top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Procurar"), this));
    top->addWidget(sText, 1);
    top->addWidget(searchButton);
    auto *bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(exitButton);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(xHtml, 1);
    layout->addLayout(bottom);
    resize(780, 448);

    connectHandler(searchButton, &QPushButton::clicked, this, &TClassificadorSelectForm::doSearch);
    connectHandler(sText, &QLineEdit::returnPressed, this, &TClassificadorSelectForm::doSearch);
    connectHandler(xHtml, &QTextBrowser::anchorClicked, this, [this](const QUrl &url) { choose(url.toString()); });
    connect(exitButton, &QPushButton::clicked, this, &QDialog::reject);
}

QString TClassificadorSelectForm::resultsHtml(const QStringList &pairs, qint64 current)
{
    QString html = QStringLiteral("<p><i>%1 resultados</i></p>").arg(pairs.size());
    const QString currentId = QString::number(current);
    for (const QString &pair : pairs) {
        // Each pair is split at its first '=', so "42=<b>x</b>" gives id 42 and the markup
        // "<b>x</b>".
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        const QString id = pair.left(eq);
        const QString line = pair.mid(eq + 1); // already made safe for HTML by its SQL expression
        // The pair whose id equals the opened one is highlighted and marked, so the current choice
        // stands out among the results.
        if (id == currentId)
            html += QStringLiteral("<p style=\"background-color:#EEFFEE\"><i>(actual)</i> ");
        else
            html += QStringLiteral("<p>");
        html += QStringLiteral("<a href=\"%1\">%2</a></p>\n").arg(id.toHtmlEscaped(), line);
    }
    return html;
}

void TClassificadorSelectForm::doSearch()
{
    const QString text = sText->text().trimmed();
    if (text.isEmpty())
        throw Exception(QStringLiteral("Tem de introduzir texto para procurar"));
    if (!theDic)
        throw Exception(QStringLiteral("TClassificadorSelectForm has no dictionary"));
    // Names and paths containing the text, codes beginning with it, and
    // always the current classifier, among the classifiers of type 2.
    const QString cond = QStringLiteral("((name like ?) or (pathName like ?) or (code like ?) or (dbid=?)) "
                                        "AND TipoClassificador_id='2'");
    // Name and path match anywhere, code only as a prefix, and the current id exactly. For
    // instance, "12" binds %12%, %12% and 12% with the current id.
    const QString contains = QStringLiteral("%") + text + QStringLiteral("%");
    QStringList pairs;
    {
        BusyCursor busy;
        pairs = theDic->queryAssoc(
            QStringLiteral("[dbid],") + TCompClassificador::displayLineExpression() + QStringLiteral(" as name"), cond,
            {contains, contains, text + QStringLiteral("%"), QString::number(Classificador_id)});
    }
    xHtml->setHtml(resultsHtml(pairs, Classificador_id));
}

void TClassificadorSelectForm::choose(const QString &target)
{
    bool ok = false;
    const qint64 id = target.toLongLong(&ok);
    // A link that is not a whole number is ignored, and the dialog stays open.
    if (!ok)
        return;
    Classificador_id = id;
    // Closed once the click has been handled.
    QMetaObject::invokeMethod(this, &QDialog::accept, Qt::QueuedConnection);
}

qint64 askClassificador(TFDic *dic, qint64 current, QWidget *parent)
{
    // The dialog lives on the stack, and the id is read after exec returns, whether it was
    // accepted or rejected.
    TClassificadorSelectForm form(parent);
    form.theDic = dic;
    form.Classificador_id = current;
    form.exec();
    return form.Classificador_id;
}

} // namespace zorv
