#pragma once

#include "form/base_component.h"

class QPushButton;
class QTextBrowser;

namespace zorv {

// Shows the chosen classifier as one line (code, path, name, amortisation
// rate). The choice is kept in the record's JSON data under the field name as
// the classifier's id (a record that never had one gets no member until one
// is chosen).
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
    void putToXRec() override;
    void readFromXRec() override;
    void setTabStopFrom(int &tabCounter) override;

    // "Edit.": the classifier search; "Limpa": no classifier. Both are edits of the record.
    void edit();
    void clear();

private:
    void showHtml(const QString &html);
    void choose(qint64 value);

    TFDic *m_dic = nullptr;
    qint64 m_id = 0;
    QString m_html;
};

} // namespace zorv
