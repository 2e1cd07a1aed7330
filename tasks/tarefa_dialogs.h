#pragma once

#include <QDialog>

class QCheckBox;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace zorv {

// The confirmation of a task status change. The tag is the result: 1 when
// confirmed with "OK" (only possible while the check box is ticked), 0 otherwise.
class TTarefaStatusForm : public QDialog
{
    Q_OBJECT
public:
    explicit TTarefaStatusForm(QWidget *parent = nullptr);
    const char *className() const { return "TTarefaStatusForm"; }

    int newStatus() const { return FnewStatus; }
    void setNewStatus(int value);
    // The comment without leading and trailing blanks.
    QString comment() const;
    int tag = 0;

    QLabel *messageLabel;
    QGroupBox *commentGroup;
    QPlainTextEdit *commentMemo;
    QCheckBox *confirmCheck;
    QPushButton *okButton;
    QPushButton *cancelButton;

private:
    int FnewStatus = 0;
};

// "Detalhe, Erros": a read-only list of error lines; Enter and Escape close it.
class TerrorShowForm : public QDialog
{
    Q_OBJECT
public:
    explicit TerrorShowForm(QWidget *parent = nullptr);
    // Shows the text (one line per line) modally.
    static void mostra(const QString &text);
    void setText(const QString &text);

    QPlainTextEdit *memo;
    QPushButton *exitButton;
};

} // namespace zorv
