/*
 * Routes every prompt of the program through one Prompts object: prompts() returns the instance
 * installed with setPrompts, or else a single QtPrompts that opens real Qt dialogs over the active
 * window. The base class answers the optional prompts itself, cancelling a password request and
 * telling the error dialog as a plain ErrorDialog message, so a test double only has to implement
 * the pure methods.
 */
#include "ui/prompts.h"

#include "ui/error_dialog.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace zorv {

namespace {

// Not owned; null means the real prompts are in use.
Prompts *g_installed = nullptr;

QWidget *dialogParent()
{
    // May be null when no window of the application is active; the box then opens without a
    // parent.
    return QApplication::activeWindow();
}

QMessageBox::Icon iconOf(Prompts::Kind kind)
{
    switch (kind) {
    case Prompts::Kind::Warning:
        return QMessageBox::Warning;
    case Prompts::Kind::Error:
        return QMessageBox::Critical;
    case Prompts::Kind::Question:
        return QMessageBox::Question;
    // Information and every kind without a box of its own, such as Beep or ErrorDialog.
    default:
        return QMessageBox::Information;
    }
}

bool askYesNo(QMessageBox::Icon icon, const QString &caption, const QString &text)
{
    QMessageBox box(icon, caption, text, QMessageBox::Yes | QMessageBox::No, dialogParent());
    // Enter answers Yes; with only Yes and No, Escape or closing the box answers No.
    box.setDefaultButton(QMessageBox::Yes);
    // The questions of the inventory screens are Portuguese; so are their answers.
    box.button(QMessageBox::Yes)->setText(QStringLiteral("Sim"));
    box.button(QMessageBox::No)->setText(QStringLiteral("Não"));
    return box.exec() == QMessageBox::Yes;
}

} // namespace

Prompts &prompts()
{
    static QtPrompts real;
    return g_installed ? *g_installed : real;
}

Prompts *setPrompts(Prompts *p)
{
    Prompts *before = g_installed;
    g_installed = p;
    // Callers, tests in particular, put back the previous prompts with the returned pointer.
    return before;
}

void QtPrompts::message(Kind kind, const QString &caption, const QString &text)
{
    QMessageBox box(iconOf(kind), caption, text, QMessageBox::Ok, dialogParent());
    box.exec();
}

bool QtPrompts::question(const QString &caption, const QString &text)
{
    return askYesNo(QMessageBox::Question, caption, text);
}

bool QtPrompts::warningQuestion(const QString &caption, const QString &text)
{
    return askYesNo(QMessageBox::Warning, caption, text);
}

bool QtPrompts::offer(Kind kind, const QString &caption, const QString &text, const QString &accept,
                      const QString &reject)
{
    QMessageBox box(iconOf(kind), caption, text, QMessageBox::NoButton, dialogParent());
    QPushButton *yes = box.addButton(accept, QMessageBox::AcceptRole);
    box.addButton(reject, QMessageBox::RejectRole);
    box.setDefaultButton(yes);
    box.exec();
    // Escape or closing the box clicks the reject button or none, so only the accept button
    // answers true.
    return box.clickedButton() == yes;
}

bool Prompts::password(const QString &, const QString &, QString &)
{
    return false;
}

bool QtPrompts::password(const QString &caption, const QString &text, QString &value)
{
    bool ok = false;
    const QString typed = QInputDialog::getText(dialogParent(), caption, text, QLineEdit::Password, QString(), &ok);
    // On cancel value keeps whatever it held before.
    if (!ok)
        return false;
    value = typed;
    return true;
}

void Prompts::errorDialog(const std::exception *e, const QString &extratext)
{
    // Uses the same text the real dialog would show, so a test can check it word for word.
    message(Kind::ErrorDialog, QStringLiteral("Error"), THVErrorDialogForm::messageText(e, extratext));
}

void QtPrompts::beep()
{
    QApplication::beep();
}

void QtPrompts::errorDialog(const std::exception *e, const QString &extratext)
{
    ShowErrorDialog(e, extratext);
}

QString QtPrompts::openFileName(const QString &caption, const QString &folder, const QString &filter)
{
    return QFileDialog::getOpenFileName(dialogParent(), caption, folder, filter);
}

QStringList QtPrompts::openFileNames(const QString &caption, const QString &folder, const QString &filter)
{
    return QFileDialog::getOpenFileNames(dialogParent(), caption, folder, filter);
}

QString QtPrompts::saveFileName(const QString &caption, const QString &folder, const QString &filter)
{
    return QFileDialog::getSaveFileName(dialogParent(), caption, folder, filter);
}

QString QtPrompts::existingFolder(const QString &caption, const QString &folder)
{
    return QFileDialog::getExistingDirectory(dialogParent(), caption, folder);
}

} // namespace zorv
