/*
 * A modal error dialog: the constructor builds an icon, a read-only bold message area and two
 * buttons, and the message itself is filled in on the first show from the exception and the extra
 * text. The support button calls one process-wide handler installed through
 * setSupportRequestHandler. ShowErrorDialog creates the dialog on the stack over the active window
 * and runs it until it is closed.
 */
#include "ui/error_dialog.h"

#include "foundation/exception.h"
#include "foundation/text_limit.h"
#include "ui/handler_guard.h"
#include "ui/prompts.h"
#include "ui/ui_tools.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace zorv {

namespace {
// Shared by every dialog and empty until setSupportRequestHandler installs one.
THVErrorDialogForm::SupportRequestHandler g_supportRequest;
}

THVErrorDialogForm::THVErrorDialogForm(const std::exception *error, const QString &extra, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      e(error), extratext(extra), iconLabel(new QLabel(this)), messageMemo(new QPlainTextEdit(this)),
      supportButton(new QPushButton(QStringLiteral("Send technical support request"), this)),
      closeButton(new QPushButton(QStringLiteral("Sair"), this))
{
    setWindowTitle(QStringLiteral("Error"));
    setObjectName(QStringLiteral("THVErrorDialogForm"));
    resize(480, 220);

    iconLabel->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(32, 32));
    iconLabel->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    messageMemo->setReadOnly(true);
    QFont bold = messageMemo->font();
    bold.setBold(true);
    messageMemo->setFont(bold);

    supportButton->setToolTip(QStringLiteral("Sends a technical support request via internet"));
    // Read only once, here: a handler installed while the dialog is open does not enable its
    // button.
    supportButton->setEnabled(static_cast<bool>(g_supportRequest));
    // connectHandler sends anything the support screen throws to the application's error handling
    // instead of into Qt's dispatch.
    connectHandler(supportButton, &QPushButton::clicked, this, [this] {
        if (g_supportRequest)
            g_supportRequest(e);
    });
    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);
    // Enter closes the dialog; Escape does as in every dialog.
    closeButton->setDefault(true);
    // Without this the support button would take Enter whenever it has focus.
    supportButton->setAutoDefault(false);

    auto *top = new QHBoxLayout;
    top->addWidget(iconLabel);
    top->addWidget(messageMemo, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(supportButton);
    buttons->addStretch(1);
    buttons->addWidget(closeButton);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addLayout(buttons);

    SetVistaFonts(this);
    // The content font must not undo the bold message.
    bold = messageMemo->font();
    bold.setBold(true);
    messageMemo->setFont(bold);
}

QString THVErrorDialogForm::messageText(const std::exception *error, const QString &extra)
{
    // A null error gives an empty message, so only the extra text shows; extra "Saving" and
    // message "Disk full" give "Saving\nDisk full".
    const QString message = error ? exceptionMessage(*error) : QString();
    // A whole error page in a message would take the dialog minutes to lay out.
    return CutText(extra.isEmpty() ? message : extra + QLatin1Char('\n') + message, kShownTextLimit);
}

void THVErrorDialogForm::setSupportRequestHandler(SupportRequestHandler handler)
{
    g_supportRequest = std::move(handler);
}

void THVErrorDialogForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Later shows, such as after the window is restored, must not beep again or reset the text.
    if (m_shown)
        return;
    m_shown = true;
    prompts().beep();
    messageMemo->setPlainText(messageText(e, extratext));
    // Asks the window system to draw attention for a second when the dialog is not the active
    // window.
    QApplication::alert(this, 1000);
}

void ShowErrorDialog(const std::exception *error, const QString &extratext)
{
    THVErrorDialogForm dialog(error, extratext, QApplication::activeWindow());
    dialog.exec();
}

} // namespace zorv
