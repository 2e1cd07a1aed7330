#pragma once

#include <QDialog>
#include <exception>
#include <functional>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace zorv {

// The dialog that shows an error that reached the program's global handler,
// with a way to ask for technical support about it.
class THVErrorDialogForm : public QDialog
{
    Q_OBJECT
public:
    // e is not owned and must outlive the dialog; it may be null.
    THVErrorDialogForm(const std::exception *e, const QString &extratext, QWidget *parent = nullptr);

    // What the message area shows: extratext and a line break first when there
    // is one, cut when it is very long.
    static QString messageText(const std::exception *e, const QString &extratext);

    // The support request is a screen of its own; until one is installed the
    // button stays disabled.
    using SupportRequestHandler = std::function<void(const std::exception *)>;
    static void setSupportRequestHandler(SupportRequestHandler handler);

    const std::exception *e;
    QString extratext;
    QLabel *iconLabel;
    QPlainTextEdit *messageMemo;
    QPushButton *supportButton;
    QPushButton *closeButton;

protected:
    void showEvent(QShowEvent *event) override;

private:
    bool m_shown = false;
};

// Shows the error modally (with a warning beep) and frees the dialog.
void ShowErrorDialog(const std::exception *error, const QString &extratext = QString());

} // namespace zorv
