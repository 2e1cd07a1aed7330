#include "foundation/exception.h"
#include "shell/field_application.h"
#include "shell_fixtures.h"
#include "support/scripted_prompts.h"
#include "ui/error_dialog.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace zorv;

namespace {

struct Seen
{
    QString caption, message, support, supportHint, close;
    bool readOnly = false, bold = false, supportEnabled = true;
};

Seen inspect(QWidget *modal)
{
    Seen seen;
    auto *dialog = qobject_cast<THVErrorDialogForm *>(modal);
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
    EXPECT_EQ(prompts.count(Prompts::Kind::Beep), 2);
}

TEST(ErrorDialog, UnhandledErrorIsLoggedAndShown)
{
    test::WithAppContext context;
    ScriptedPrompts prompts;
    const Exception error(QStringLiteral("Etiqueta já usada."));
    Seen seen;
    test::onNextModal([&](QWidget *w) { seen = inspect(w); });
    handleUnhandledException(&error);

    EXPECT_EQ(seen.caption, QStringLiteral("Error"));
    EXPECT_EQ(seen.message, QStringLiteral("Etiqueta já usada."));
    const QString log = context.mainLog();
    EXPECT_TRUE(log.contains(QStringLiteral("An error ocurred in: global unhandled exception"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("mesg.: Etiqueta já usada.")));
}

} // namespace
