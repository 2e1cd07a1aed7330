/*
 * Tests TCommonHeaderForm on its own: the texts it shows before any session, the webcam button
 * opening the webcam setup through WebcamCapture, and the user, entity and task names reaching
 * their labels. It also checks that setting a task name shows the task panel and hides the
 * maintenance menu. The last test builds a full application context, so the header's cleanup
 * action can open the cleanup dialog as a modal window.
 */
#include "capture/webcam_capture.h"
#include "foundation/app_id.h"
#include "shell/common_header_form.h"
#include "shell_fixtures.h"
#include "support/scripted_prompts.h"

#include <QAction>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace zorv;

namespace {

TEST(CommonHeaderForm, StartsWithoutSession)
{
    TCommonHeaderForm header;
    EXPECT_EQ(header.contentPanel->height(), 57);
    EXPECT_EQ(header.userLabel->text(), QStringLiteral("Sem sessão inicializada"));
    EXPECT_EQ(header.entityLabel->text(), QStringLiteral("Sem entidade seleccionada"));
    EXPECT_EQ(header.Label1->text(), QStringLiteral("V ") + appid::version());
    EXPECT_EQ(header.Button1->text(), QStringLiteral("Sair"));
    EXPECT_TRUE(header.taskPanel->isHidden());
    EXPECT_EQ(header.tarefaName(), QString());

    EXPECT_EQ(header.Button2->text(), QStringLiteral("Conf. Webcam"));
    EXPECT_EQ(header.Button2->toolTip(), QStringLiteral("Configurar a Webcam"));
    EXPECT_TRUE(header.Button2->isEnabled());

    EXPECT_EQ(header.Button3->text(), QStringLiteral("Manutenção"));
    const QList<QAction *> items = header.Button3->menu()->actions();
    // The maintenance menu has two entries, and both are enabled while no task is open.
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0]->text(), QStringLiteral("Abrir pasta de dados"));
    EXPECT_TRUE(items[0]->isEnabled());
    EXPECT_EQ(items[1]->text(), QStringLiteral("Limpeza de disco"));
    EXPECT_TRUE(items[1]->isEnabled());
}

TEST(CommonHeaderForm, ConfWebcamOpensTheWebcamSetup)
{
    TCommonHeaderForm header;
    WebcamCapture webcams;
    QString opened;
    // Replacing runModal keeps the dialog from blocking the test; only its title is recorded.
    webcams.runModal = [&](QDialog &dialog) { opened = dialog.windowTitle(); };
    header.Button2->click();
    EXPECT_EQ(opened, QStringLiteral("Configuração, Webcam"));
}

TEST(CommonHeaderForm, NamesGoToTheirLabels)
{
    TCommonHeaderForm header;
    header.setUsername(QStringLiteral("Ana Lopes"));
    header.setEntityname(QStringLiteral("Câmara Municipal"));
    EXPECT_EQ(header.userLabel->text(), QStringLiteral("Ana Lopes"));
    EXPECT_EQ(header.entityLabel->text(), QStringLiteral("Câmara Municipal"));
}

TEST(CommonHeaderForm, OpenTaskHidesMaintenanceForGood)
{
    TCommonHeaderForm header;
    QWidget *strip = header.contentPanel;
    // The header is never shown, so visibility is judged relative to the content strip with
    // isVisibleTo.
    EXPECT_TRUE(header.Button3->isVisibleTo(strip));

    header.setTarefaName(QStringLiteral("Inventário 2026 (id:17)"));
    EXPECT_TRUE(header.taskPanel->isVisibleTo(strip));
    EXPECT_EQ(header.Label3->text(), QStringLiteral("Inventário 2026 (id:17)"));
    EXPECT_EQ(header.tarefaName(), QStringLiteral("Inventário 2026 (id:17)"));
    EXPECT_FALSE(header.Button3->isVisibleTo(strip));

    header.setTarefaName(QString());
    EXPECT_FALSE(header.taskPanel->isVisibleTo(strip));
    // Clearing the task name hides the task panel, but the maintenance button does not come back.
    EXPECT_FALSE(header.Button3->isVisibleTo(strip));
}

TEST(CommonHeaderForm, ALongTaskNameGivesWayButItsIdStays)
{
    TCommonHeaderForm header;
    // 200 W characters cannot fit the label, so the name is shortened with the ellipsis just
    // before the id, and the id suffix is kept whole.
    const QString caption = QString(200, QLatin1Char('W')) + QStringLiteral(" (id:1202)");
    header.setTarefaName(caption);
    const QString shown = header.Label3->text();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("\u2026 (id:1202)"))) << shown.toStdString();
    EXPECT_LE(header.Label3->fontMetrics().horizontalAdvance(shown), header.Label3->width());
    // The full caption is kept for tarefaName and the tooltip; only the label's text is shortened.
    EXPECT_EQ(header.tarefaName(), caption);
    EXPECT_EQ(header.Label3->toolTip(), caption);
}

TEST(CommonHeaderForm, NoNameShowsTheTextsOfNoSession)
{
    TCommonHeaderForm header;
    header.setUsername(QStringLiteral("Ana"));
    header.setEntityname(QStringLiteral("E"));
    // Empty names bring back the no-session texts, not empty labels.
    header.setUsername(QString());
    header.setEntityname(QString());
    EXPECT_EQ(header.userLabel->text(), QStringLiteral("Sem sessão inicializada"));
    EXPECT_EQ(header.entityLabel->text(), QStringLiteral("Sem entidade seleccionada"));
}

TEST(CleanupMenu, MaintenanceMenuOpensTheCleanup)
{
    test::WithAppContext context;
    ScriptedPrompts prompts;
    TCommonHeaderForm *header = context.header();
    ASSERT_TRUE(header->diskCleanupAction->isEnabled());
    QString caption;
    // The inspector is set up before the trigger because the dialog runs modally. onNextModal
    // records its title and closes it, so the trigger returns.
    test::onNextModal([&](QWidget *w) { caption = w->windowTitle(); });
    header->diskCleanupAction->trigger();
    EXPECT_EQ(caption, QStringLiteral("Limpeza de disco"));
}

} // namespace
