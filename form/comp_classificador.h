#pragma once

#include "form/base_component.h"

class QPushButton;
class QTextBrowser;

namespace zorv {

// Shows the chosen classifier as one line (code, path, name, amortisation
// rate); the choice is not kept in the record's JSON data.
class TCompClassificador : public TBaseComponent
{
    Q_OBJECT
public:
    explicit TCompClassificador(QWidget *parent = nullptr);
    const char *className() const override { return "TCompClassificador"; }

    QTextBrowser *xHtml;
    QPushButton *editButton;
    QPushButton *clearButton;

    qint64 Classificador_id() const { return m_id; }
    void setClassificador_id(qint64 value);
    QString html() const;

    // The SQL expression that makes the display line of a classifier row.
    static QString displayLineExpression();

    void setEF(TEField *field) override;

    // "Edit.": the classifier search.
    void edit();

private:
    void showHtml(const QString &html);

    TFDic *m_dic = nullptr;
    qint64 m_id = 0;
    QString m_html;
};

} // namespace zorv
