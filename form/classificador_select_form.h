#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;
class QTextBrowser;

namespace zorv {

class TFDic;

// "Classificadores": searches the classifier dictionary by name, path or code
// and lets the user pick one by clicking it.
class TClassificadorSelectForm : public QDialog
{
    Q_OBJECT
public:
    explicit TClassificadorSelectForm(QWidget *parent = nullptr);
    const char *className() const { return "TClassificadorSelectForm"; }

    TFDic *theDic = nullptr; // the classifier dictionary, set by the caller
    // The chosen classifier; the one the dialog was opened with until a click.
    qint64 Classificador_id = 0;

    QLineEdit *sText;
    QPushButton *searchButton;
    QTextBrowser *xHtml;
    QPushButton *exitButton;

    // "Procurar" or Enter: lists the matching classifiers; raises for an empty text.
    void doSearch();
    // The HTML of a search, from dbid=line pairs in the order found.
    static QString resultsHtml(const QStringList &pairs, qint64 current);
    // A result was clicked: its id becomes the choice and the dialog closes.
    void choose(const QString &target);
};

// Shows the search modally; the id it holds when closed (the current one
// unless the user chose another).
qint64 askClassificador(TFDic *dic, qint64 current, QWidget *parent = nullptr);

} // namespace zorv
