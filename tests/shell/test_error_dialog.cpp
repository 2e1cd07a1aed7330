/*
 * Tests the error dialog and the paths that lead to it. ShowErrorDialog opens THVErrorDialogForm
 * modally after a beep, handleUnhandledException logs the error and shows it, and connectHandler
 * stops an exception thrown in a slot from reaching Qt. ScriptedPrompts records beeps and error
 * dialogs so the tests can count them. onNextModal reads a real dialog's widgets through inspect
 * and then closes it.
 */
#include "foundation/exception.h"
#include "shell_fixtures.h"
#include "support/scripted_prompts.h"
#include "ui/error_dialog.h"
#include "ui/handler_guard.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace zorv;

namespace {

struct Seen
{
    QString caption, message, support, supportHint, close;
    // The defaults are chosen to fail the checks: if the modal is not the error dialog, readOnly
    // and bold stay false and supportEnabled stays true.
    bool readOnly = false, bold = false, supportEnabled = true;
};

Seen inspect(QWidget *modal)
{
    Seen seen;
    auto *dialog = qobject_cast<THVErrorDialogForm *>(modal);
    // Any other modal window yields the default Seen, so the test fails instead of crashing on a
    // null cast.
    if (!dialog)
        return seen;
    seen.caption = dialog->windowTitle();
    seen.message = dialog->messageMemo->toPlainText();
    seen.readOnly = dialog->messageMemo->isReadOnly();
    seen.bold = dialog->messageMemo->font().bold();
    seen.support = dialog->supportButton->text();
    seen.supportHint = dialog->supportButton->toolTip();
    seen.supportEnabled = dialog->supportButton->isEnabled();
    seen.close = dialog->closeButton->text();
    return seen;
}

TEST(ErrorDialog, ShowsTheErrorAfterABeep)
{
    ScriptedPrompts prompts;
    const Exception error(QStringLiteral("Não foi possível gravar o registo."));
    const struct
    {
        QString extratext;
        QString message;
    } cases[] = {
        {QString(), QStringLiteral("Não foi possível gravar o registo.")},
        {QStringLiteral("Ao gravar:"), QStringLiteral("Ao gravar:\nNão foi possível gravar o registo.")},
    };
    // An empty extratext leaves the message alone; otherwise the extratext goes on its own line
    // above the message.
    for (const auto &c : cases) {
        Seen seen;
        test::onNextModal([&](QWidget *w) { seen = inspect(w); });
        ShowErrorDialog(&error, c.extratext);

        EXPECT_EQ(seen.caption, QStringLiteral("Error"));
        EXPECT_EQ(seen.message, c.message);
        EXPECT_TRUE(seen.readOnly);
        EXPECT_TRUE(seen.bold);
        EXPECT_EQ(seen.support, QStringLiteral("Send technical support request"));
        EXPECT_EQ(seen.supportHint, QStringLiteral("Sends a technical support request via internet"));
        EXPECT_FALSE(seen.supportEnabled);
        EXPECT_EQ(seen.close, QStringLiteral("Sair"));
    }
    // One beep for each dialog shown, two cases in all.
    EXPECT_EQ(prompts.count(Prompts::Kind::Beep), 2);
}

TEST(ErrorDialog, UnhandledErrorIsLoggedAndShown)
{
    test::WithAppContext context;
    ScriptedPrompts prompts;
    const Exception error(QStringLiteral("Etiqueta já usada."));
    handleUnhandledException(&error);

    // Exactly one prompt is expected: an error dialog captioned Error that carries the exception's
    // message.
    EXPECT_EQ(prompts.entries(),
              (QList<ScriptedPrompts::Entry>{{Prompts::Kind::ErrorDialog, QStringLiteral("Error"), error.message()}}));
    const QString log = context.mainLog();
    EXPECT_TRUE(log.contains(QStringLiteral("An error ocurred in: global unhandled exception"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("mesg.: Etiqueta já usada.")));
}

TEST(ErrorDialog, AHandlerThatThrowsEndsInTheErrorDialogNotInQt)
{
    ScriptedPrompts prompts;
    QPushButton button(QStringLiteral("Gravar"));
    int after = 0;
    connectHandler(&button, &QPushButton::clicked, &button,
                   [] { throw Exception(QStringLiteral("Não foi possível gravar o registo.")); });
    // A later handler of the same click still runs: the first one's error stopped at its slot.
    QObject::connect(&button, &QPushButton::clicked, &button, [&after] { ++after; });
    button.click();

    EXPECT_EQ(prompts.texts(Prompts::Kind::ErrorDialog),
              QStringList{QStringLiteral("Não foi possível gravar o registo.")});
    // after equal to 1 shows that the click went on to the later slot once the error dialog was
    // shown.
    EXPECT_EQ(after, 1);
}

TEST(ErrorDialog, AHugeMessageIsCutAndEnterOrEscapeCloses)
{
    ScriptedPrompts prompts;
    // The 6 characters of <html> plus 1048576 x's make the 1048582 counted in the tail text.
    const Exception error(QStringLiteral("<html>") + QString(1024 * 1024, QLatin1Char('x')));
    for (const int key : {Qt::Key_Return, Qt::Key_Escape}) {
        THVErrorDialogForm dialog(&error, QString());
        dialog.show();
        const QString shown = dialog.messageMemo->toPlainText();
        EXPECT_LT(shown.size(), 5000);
        // The <html> start appears as plain text and is not read as markup.
        EXPECT_TRUE(shown.startsWith(QStringLiteral("<html>xxx")));
        EXPECT_TRUE(shown.endsWith(QStringLiteral("... (1048582 characters in all)"))) << shown.right(60).toStdString();

        dialog.messageMemo->setFocus();
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        // Focus is put on the memo so the key passes through it. If no widget has focus, the event
        // goes to the dialog itself.
        QApplication::sendEvent(dialog.focusWidget() ? dialog.focusWidget() : &dialog, &press);
        // Each key gets a fresh dialog, and either key on its own must hide it.
        EXPECT_FALSE(dialog.isVisible()) << "key " << key;
    }
}

} // namespace
