// Pictures of the support screens on a real X server, for looking at them:
//   ZORV_SCREENSHOT_DIR=/tmp/shots QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1366x768x24"
//       build/tests/test_support_layer --gtest_filter='Screens.*'
// Without ZORV_SCREENSHOT_DIR the test does nothing.
#include "foundation/exception.h"
#include "shell/cleanup_form.h"
#include "store/data_store.h"
#include "store/x_tarefa.h"
#include "support/scripted_prompts.h"
#include "support/support_form.h"
#include "support_fixture.h"
#include "ui/error_dialog.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace zorv;

namespace {

TEST(Screens, SupportScreens)
{
    // Skips unless a screenshot folder is given, so normal runs take no pictures.
    if (qEnvironmentVariableIsEmpty("ZORV_SCREENSHOT_DIR"))
        GTEST_SKIP() << "set ZORV_SCREENSHOT_DIR to take the pictures";
    test::SupportContext context(0);
    // Scripted prompts are installed so that no real message box can block the run.
    ScriptedPrompts prompts;
    const Exception error(QStringLiteral("Não foi possível gravar o registo: a etiqueta 1201 já está usada."));

    // The error dialog first, then the support wizard for the same error, each shown and
    // photographed after 400 ms of event handling.
    THVErrorDialogForm dialog(&error, QString());
    dialog.show();
    test::shootScreen(QStringLiteral("error_dialog"), 400);

    THVSupportForm form(&error);
    form.show();
    form.nameEdit->setText(QStringLiteral("Ana Lopes"));
    form.companyEdit->setText(QStringLiteral("Câmara Municipal"));
    form.emailEdit->setText(QStringLiteral("ana@camara.pt"));
    form.phoneEdit->setText(QStringLiteral("210 000 000"));
    test::shootScreen(QStringLiteral("wizard_1_start"), 400);
    // Each Next click moves one page; the third page is photographed on its second tab.
    form.nextButton->click();
    test::shootScreen(QStringLiteral("wizard_2_screenshot"), 400);
    form.nextButton->click();
    form.infoTabs->setCurrentIndex(1);
    test::shootScreen(QStringLiteral("wizard_3_other_info"), 400);
    form.nextButton->click();
    test::shootScreen(QStringLiteral("wizard_4_end"), 400);
    // Both windows are closed so they do not appear in the cleanup picture.
    form.reject();
    dialog.close();

    const QString root = test::freshDir(QStringLiteral("screens")) + QLatin1Char('/');
    QDir().mkpath(root + QStringLiteral("e7"));
    {
        // The store lives in its own scope, so its destructor runs before the cleanup form reads
        // the folder.
        TDataStore db(root + QStringLiteral("e7/ent.zorvdb"));
        for (int id = 1; id <= 3; ++id) {
            TXTarefa t;
            t.setId(1200 + id);
            t.setStatus(id == 2 ? 900 : 300);
            t.setTipoTarefa(id == 2 ? QStringLiteral("A") : QStringLiteral("I"));
            t.setName(QStringLiteral("Inventário da escola %1").arg(id));
            db.putObject(t);
            // Each task gets a picture file of id times 700 KiB, e.g. 1400 KiB for task 1202, so
            // the listed sizes differ.
            test::writeFile(root + QStringLiteral("e7/t%1/item1/foto.jpg").arg(1200 + id),
                            QByteArray(id * 700 * 1024, 'p'));
        }
    }
    TCleanupForm cleanup(root);
    cleanup.show();
    test::settle(800);
    // The second row is checked after the form has had 800 ms to fill its list.
    cleanup.LV->topLevelItem(1)->setCheckState(0, Qt::Checked);
    test::shootScreen(QStringLiteral("cleanup"), 400);
}

} // namespace
