/*
 * Exercises the main window together with the shared application context. It covers the header
 * frame at the top with the signal meter inside it, and toggling the window state from the header
 * strip. It also covers the close sequence of workspace query then log-off, how deactivation is
 * logged and how it treats the webcam, where the login panel goes, and a program-wide F8 key. Each
 * test creates the context before the form, and the form is expected to find the header and app
 * through it.
 */
#include "capture/webcam_capture.h"
#include "capture/webcam_form2.h"
#include "shell/main_form.h"
#include "shell/signal_form.h"
#include "shell_fixtures.h"
#include "store/x_session_info.h"
#include "support/scripted_prompts.h"
#include "ui/wait_panels.h"

#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>
#include <gtest/gtest.h>

using namespace zorv;

namespace {

TEST(MainForm, ShowsHeaderWithMeterOnTop)
{
    test::WithAppContext context;
    TMainForm form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("ZORV Field App"));
    form.show();

    TCommonHeaderForm *header = context.header();
    ASSERT_NE(header, nullptr);
    // The header's content panel must be inside this form's window at its very top, and the header
    // must point back to this form.
    EXPECT_EQ(header->contentPanel->window(), &form);
    EXPECT_EQ(header->contentPanel->y(), 0);
    EXPECT_TRUE(header->contentPanel->isVisible());
    EXPECT_EQ(header->mainForm(), &form);

    TsignalForm *meter = form.signalForm();
    ASSERT_NE(meter, nullptr);
    // The meter is a child of the header panel at the fixed offset 63,10, and pings the same
    // endpoint the app context uses.
    EXPECT_EQ(meter->contentPanel->parentWidget(), header->contentPanel.data());
    EXPECT_EQ(meter->contentPanel->pos(), QPoint(63, 10));
    EXPECT_EQ(meter->title(), QStringLiteral("Sinal"));
    EXPECT_EQ(meter->url, context.app->endpoint());

    // By this point the form is expected to have installed a session-start handler on the app.
    ASSERT_TRUE(context.app->onSessionStarted);
}

TEST(MainForm, HeaderStripDoubleClickTogglesMaximised)
{
    test::WithAppContext context;
    TMainForm form;
    form.showMaximized();
    QFrame *strip = context.header()->contentPanel;
    // A synthetic double-click at 300,20 in strip coordinates, with the matching global position,
    // is sent straight to the strip rather than through the window system.
    const auto doubleClick = [strip] {
        QMouseEvent event(QEvent::MouseButtonDblClick, QPointF(300, 20), strip->mapToGlobal(QPointF(300, 20)),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(strip, &event);
    };
    // Starting maximised, the first double-click restores the window and the second maximises it
    // again.
    doubleClick();
    EXPECT_FALSE(form.isMaximized());
    doubleClick();
    EXPECT_TRUE(form.isMaximized());
}

TEST(MainForm, CloseAsksTheWorkspaceThenLogsOff)
{
    test::WithAppContext context;
    TMainForm form;
    form.show();
    QStringList calls;
    bool agree = false;
    int waitPanelsDuringLogoff = -1;
    // closeQuery and logoff are replaceable hooks. Recording their calls shows the order in which
    // a close runs them.
    form.closeQuery = [&] {
        calls << QStringLiteral("closeQuery");
        return agree;
    };
    form.logoff = [&] {
        calls << QStringLiteral("logoff");
        // Counts the wait panels open at the moment of log-off, read before the throw so the value
        // survives it.
        waitPanelsDuringLogoff = TWaitForm::existing() ? TWaitForm::existing()->panelCount() : 0;
        throw std::runtime_error("server gone");
    };

    // With agree still false the close is refused: only closeQuery runs and the window stays
    // visible.
    EXPECT_FALSE(form.close());
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(calls, QStringList{QStringLiteral("closeQuery")});

    // "Sair" in the header closes the window that holds it; a failing log-off does not stop it.
    agree = true;
    context.header()->Button1->click();
    // Polled rather than checked at once, so the close may complete after the click returns.
    ASSERT_TRUE(test::waitUntil([&] { return !form.isVisible(); }));
    EXPECT_EQ(calls,
              (QStringList{QStringLiteral("closeQuery"), QStringLiteral("closeQuery"), QStringLiteral("logoff")}));
    EXPECT_EQ(waitPanelsDuringLogoff, 0); // no session, nothing to end on the server
    // No wait panel may be left behind once the close has finished.
    EXPECT_EQ(TWaitForm::existing() ? TWaitForm::existing()->panelCount() : 0, 0);
}

TEST(MainForm, LogoffOfAnOnlineSessionRunsBehindAWaitPanel)
{
    test::WithAppContext context;
    // Giving the app session info with a parsed payload makes this an online session, whose
    // log-off is expected to run behind one wait panel.
    context.app->sInfo = std::make_unique<TXSessionInfo>();
    context.app->sInfo->si = Json::parse(R"({"f": {"id": 7, "name": "Demo"}})");
    TMainForm form;
    form.show();
    QString caption;
    // The hook records the caption only while exactly one panel is shown; otherwise caption stays
    // empty and the check below fails.
    form.logoff = [&] {
        TWaitForm *wait = TWaitForm::existing();
        if (!wait || wait->panelCount() != 1)
            return;
        for (const QLabel *label : wait->findChildren<QLabel *>())
            if (label->text().startsWith(QStringLiteral("A terminar")))
                caption = label->text();
    };
    EXPECT_TRUE(form.close());
    EXPECT_EQ(caption, QStringLiteral("A terminar sessão..."));
    // The panel is removed again once log-off returns.
    EXPECT_EQ(TWaitForm::existing()->panelCount(), 0);
}

TEST(MainForm, LosingFocusIsLoggedOnce)
{
    test::WithAppContext context;
    TMainForm form;
    // Two non-active states in a row followed by Active must log the deactivation once, not once
    // per signal.
    emit qApp->applicationStateChanged(Qt::ApplicationInactive);
    emit qApp->applicationStateChanged(Qt::ApplicationHidden);
    emit qApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(context.mainLog().count(QStringLiteral("AppDeactivate")), 1);
}

TEST(MainForm, LosingFocusReleasesTheCameraOnlyOfAClosedCaptureWindow)
{
    test::WithAppContext context;
    ScriptedPrompts prompts;
    // Points video capture at a test pattern source; the variable is unset again at the end of the
    // test.
    qputenv("ZORV_VIDEO_SOURCE", "testpattern");
    TMainForm form;
    WebcamCapture &webcams = form.webcams();
    EXPECT_EQ(WebcamCapture::current(), &webcams);
    // runModal is replaced so the capture dialog is only shown and control returns to the test at
    // once.
    webcams.runModal = [](QDialog &dialog) { dialog.show(); };
    webcams.openWebCam(nullptr);
    TWebcamForm2 *capture = webcams.form();
    ASSERT_NE(capture, nullptr);
    // QTRY_VERIFY polls the event loop until the camera reports itself active.
    QTRY_VERIFY(capture->CamActive);

    // While the capture window is open, deactivation keeps the form and only beeps once.
    emit qApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_EQ(webcams.form(), capture);
    EXPECT_EQ(prompts.count(Prompts::Kind::Beep), 1);
    emit qApp->applicationStateChanged(Qt::ApplicationActive);

    capture->close();
    // Once the capture window is closed, deactivation releases it and form() becomes null.
    emit qApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_EQ(webcams.form(), nullptr);
    emit qApp->applicationStateChanged(Qt::ApplicationActive);
    qunsetenv("ZORV_VIDEO_SOURCE");
}

TEST(MainForm, LoginPanelSitsBelowTheHeader)
{
    test::WithAppContext context;
    TMainForm form;
    form.show();
    // The panel is created without a parent; setLoginPanel must reparent it into the form and show
    // it.
    auto *login = new QLabel(QStringLiteral("login"));
    form.setLoginPanel(login);
    EXPECT_EQ(login->window(), &form);
    EXPECT_TRUE(login->isVisible());
    // The panel's top, in form coordinates, must be at least 57 pixels down, below the header.
    EXPECT_GE(login->mapTo(&form, QPoint(0, 0)).y(), 57);

    // takeLoginPanel hands ownership back: the panel is unparented, the form forgets it, and the
    // unique_ptr deletes it.
    std::unique_ptr<QWidget> back(form.takeLoginPanel());
    EXPECT_EQ(back.get(), login);
    EXPECT_EQ(back->parentWidget(), nullptr);
    EXPECT_EQ(form.loginPanel(), nullptr);
}

} // namespace

namespace {

// F8 is a key of the whole program: pressed in the main window before any
// session, and pressed while a modal message box is open, it opens the
// support request on top.
TEST(MainForm, F8OpensTheSupportRequestFromAnyWindow)
{
    test::WithAppContext context;
    TMainForm form;
    form.show();
    ASSERT_FALSE(context.app->sInfo);
    const QString wizard = QStringLiteral("Technical Support Request");
    int opened = 0;
    // Closes the wizard whenever it is the window on top.
    QTimer watch;
    watch.setInterval(10);
    // The watcher runs from whichever event loop is active, so it fires inside the wizard's own
    // modal loop and ends it; each close counts as one opening.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        if (modal && modal->windowTitle() == wizard) {
            ++opened;
            modal->close();
        }
    });
    watch.start();

    // The count is checked right after keyClick, which relies on the wizard running its modal loop
    // inside the key handling.
    QTest::keyClick(&form, Qt::Key_F8);
    EXPECT_EQ(opened, 1);

    QMessageBox box(QMessageBox::Information, QStringLiteral("ZORV Field App"), QStringLiteral("Uma mensagem"),
                    QMessageBox::Ok, &form);
    // Fires inside the message box's modal loop: F8 goes to the focused widget, or to the box
    // itself, and then the box is closed.
    QTimer::singleShot(50, &box, [&] {
        QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : &box;
        QTest::keyClick(target, Qt::Key_F8);
        box.done(QMessageBox::Ok);
    });
    box.exec();
    // The second opening came from inside another modal window.
    EXPECT_EQ(opened, 2);
}

} // namespace
