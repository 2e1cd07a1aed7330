/*
 * Builds two modal dialogs for the task screen: a confirmation of a task status change with an
 * optional comment, and a read-only viewer for error text. Both use a fixed-size border without
 * title-bar buttons, so they close through their own buttons or the keyboard. The status dialog
 * reports its answer through its public tag, set just before it closes. The error viewer is shown
 * through the static mostra(), which builds, fills and runs a dialog on the stack.
 */
#include "tasks/tarefa_dialogs.h"

#include "foundation/utils.h"
#include "ui/ui_tools.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace zorv {

namespace {

// Fixed dialog border, no title-bar buttons.
constexpr Qt::WindowFlags kDialogFlags =
    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint;

} // namespace

TTarefaStatusForm::TTarefaStatusForm(QWidget *parent)
    : QDialog(parent, kDialogFlags), messageLabel(new QLabel(this)),
      commentGroup(new QGroupBox(QStringLiteral("Comentário (opcional)"), this)),
      commentMemo(new QPlainTextEdit(commentGroup)), confirmCheck(new QCheckBox(this)),
      okButton(new QPushButton(QStringLiteral("OK"), this)),
      cancelButton(new QPushButton(QStringLiteral("Cancelar"), this))
{
    setObjectName(QStringLiteral("TTarefaStatusForm"));
    setModal(true);

    // The white band at the top carries the question in a font 1.5 times the default size.
    // autoFillBackground is needed for the palette's Window colour to be painted at all.
    auto *band = new QWidget(this);
    band->setAutoFillBackground(true);
    QPalette pal = band->palette();
    pal.setColor(QPalette::Window, Qt::white);
    band->setPalette(pal);
    QFont big = messageLabel->font();
    big.setPointSizeF(big.pointSizeF() * 1.5);
    messageLabel->setFont(big);
    messageLabel->setWordWrap(true);
    auto *bandLayout = new QVBoxLayout(band);
    bandLayout->setContentsMargins(16, 14, 16, 14);
    bandLayout->addWidget(messageLabel);

    auto *groupLayout = new QVBoxLayout(commentGroup);
    groupLayout->addWidget(commentMemo);
    QFont bold = confirmCheck->font();
    bold.setBold(true);
    confirmCheck->setFont(bold);
    // OK starts disabled and is enabled only while the check box is ticked. No button is a
    // default, so pressing Enter does not press OK.
    okButton->setEnabled(false);
    okButton->setDefault(false);
    okButton->setAutoDefault(false);
    cancelButton->setAutoDefault(false);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(okButton);
    buttons->addWidget(cancelButton);
    auto *layout = new QVBoxLayout(this);
    // The outer layout has no side margins, so the white band spans the full width. The body below
    // adds its own 12-pixel sides.
    layout->setContentsMargins(0, 0, 0, 10);
    layout->addWidget(band);
    auto *body = new QVBoxLayout;
    body->setContentsMargins(12, 6, 12, 0);
    body->addWidget(commentGroup, 1);
    body->addWidget(confirmCheck);
    body->addLayout(buttons);
    layout->addLayout(body, 1);
    resize(420, 300);

    // toggled passes the new checked state straight to setEnabled, so unticking the box disables
    // OK again.
    connect(confirmCheck, &QCheckBox::toggled, okButton, &QPushButton::setEnabled);
    connect(okButton, &QPushButton::clicked, this, [this] {
        // tag is set before accept() or reject(), so it is final when exec() returns. Callers read
        // tag rather than the result of exec().
        tag = 1;
        accept();
    });
    connect(cancelButton, &QPushButton::clicked, this, [this] {
        tag = 0;
        reject();
    });
    SetVistaFonts(this);
}

void TTarefaStatusForm::setNewStatus(int value)
{
    // Only status 300 sets texts (title, question and check-box caption). Any other value is
    // stored, but the title, label and check box keep no text.
    FnewStatus = value;
    if (value == 300) {
        setWindowTitle(QStringLiteral("Terminar tarefa"));
        messageLabel->setText(QStringLiteral("Confirma terminar a tarefa actual?"));
        confirmCheck->setText(QStringLiteral("Terminar a tarefa."));
    }
}

QString TTarefaStatusForm::comment() const
{
    // Because of the trimming, a comment made only of blanks or newlines comes back empty.
    return commentMemo->toPlainText().trimmed();
}

TerrorShowForm::TerrorShowForm(QWidget *parent)
    : QDialog(parent, kDialogFlags), memo(new QPlainTextEdit(this)),
      exitButton(new QPushButton(QStringLiteral("Sair"), this))
{
    setObjectName(QStringLiteral("TerrorShowForm"));
    setWindowTitle(QStringLiteral("Detalhe, Erros"));
    setModal(true);
    memo->setReadOnly(true);
    // No wrapping and permanent scroll bars keep each error line on one row. Long lines scroll
    // sideways instead of breaking.
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Enter closes through the default button; Escape through reject().
    exitButton->setDefault(true);
    exitButton->setAutoDefault(true);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(exitButton);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(memo, 1);
    layout->addLayout(buttons);
    resize(560, 360);
    // Exit accepts, so exec() returns Accepted for the button and Rejected for Escape; mostra()
    // ignores the difference.
    connect(exitButton, &QPushButton::clicked, this, &QDialog::accept);
    SetVistaFonts(this);
}

void TerrorShowForm::setText(const QString &text)
{
    // The lines that TextLines produces are joined again with '\n', so each one becomes its own
    // memo line.
    memo->setPlainText(TextLines(text).join(QLatin1Char('\n')));
}

void TerrorShowForm::mostra(const QString &text)
{
    // A parentless dialog on the stack. exec() blocks in a nested event loop, and the dialog is
    // destroyed when mostra() returns.
    TerrorShowForm form;
    form.setText(text);
    form.exec();
}

} // namespace zorv
