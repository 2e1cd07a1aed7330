/*
 * Checks the wait-panel calls: HVWaitStart returns a numbered handle to a panel stacked in one
 * shared TWaitForm, HVWaitProgress changes that panel's message, bar and remaining-time text, and
 * HVWaitStop removes it and hides the form once no panel is left. The fixture gives the form a
 * clock that reads the fixture's `clock` member, so a test moves time just by assigning to it.
 * TearDown stops every panel and puts the default clock back, so nothing carries into the next
 * test. Screen grabs check that panels are painted while no event loop runs, and the scoped guards
 * are checked to end their panel and cursor when an exception unwinds.
 */
#include "ui/wait_panels.h"

#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QScreen>
#include <QSet>
#include <QWindow>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace zorv;

namespace {

class WaitPanels : public ::testing::Test
{
protected:
    void SetUp() override
    {
        clock = QDateTime(QDate(2026, 12, 12), QTime(10, 0));
        // The lambda captures `this` and reads `clock` on each call, so the form must drop it in
        // TearDown before the fixture object is destroyed.
        TWaitForm::setClock([this] { return clock; });
    }
    void TearDown() override
    {
        // A failed ASSERT returns early and can leave panels open; stopping them all here keeps
        // the panel count at zero for the next test.
        HVWaitStopAll();
        TWaitForm::setClock(nullptr);
    }
    QDateTime clock;
};

// What the panel window shows on screen right now.
QImage onScreen(QWidget *form)
{
    // Grabbing the native window by its id captures what the window system really shows, not an
    // off-screen render of the widget.
    return form->screen()->grabWindow(form->winId()).toImage();
}

int colourCount(const QImage &image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            colours.insert(image.pixel(x, y));
    // A window with nothing drawn on it has only one or two distinct pixel values.
    return static_cast<int>(colours.size());
}

TEST_F(WaitPanels, APanelIsOnScreenWhileItsCallerBlocks)
{
    // No event loop runs in this test, as none runs while a caller waits for the server.
    const int h = HVWaitStart(QStringLiteral("A terminar sessão..."), 4, false);
    // existing() returns the shared form that HVWaitStart has just created.
    TWaitForm *form = TWaitForm::existing();
    ASSERT_TRUE(form->windowHandle()->isExposed());
    const QImage started = onScreen(form);
    ASSERT_FALSE(started.isNull());
    EXPECT_GT(colourCount(started), 2) << "the caption is painted, not a blank window";

    // Position 9 is past the maximum of 4 given at start.
    HVWaitProgress(h, QStringLiteral("A fechar"), 9);
    EXPECT_EQ(form->GetPanel(h)->Gauge->value(), 4) << "past the end the bar is full";
    // No events are processed between the two grabs, so HVWaitProgress must repaint synchronously
    // for the images to differ.
    EXPECT_NE(onScreen(form), started) << "the new message and bar are painted at once";
}

TEST_F(WaitPanels, OverlappingPanelsStackAndStopInAnyOrder)
{
    const int first = HVWaitStart(QStringLiteral("A enviar"), 10, false);
    const int second = HVWaitStart(QStringLiteral("A receber"), 10, false);
    EXPECT_EQ(second, first + 1);
    TWaitForm *form = TWaitForm::existing();
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->panelCount(), 2);
    const int tall = form->height();
    // Two panels of PanelHeight each, plus at least 12 pixels of margin in total.
    EXPECT_GE(tall, 2 * TWaitForm::PanelHeight + 12);

    HVWaitStop(first);
    EXPECT_EQ(form->panelCount(), 1);
    ASSERT_NE(form->GetPanel(second), nullptr);
    EXPECT_EQ(form->GetPanel(second)->Caption->text(), QStringLiteral("A receber"));
    EXPECT_EQ(form->height(), tall) << "the form never shrinks while panels remain";
    EXPECT_TRUE(form->isVisible());

    // The remaining panel moves up; one started now goes below it, not on top of it.
    const int third = HVWaitStart(QStringLiteral("A gravar"), 10, false);
    // Panels start 10 pixels from the top; after `first` is gone, `second` sits at 10 and `third`
    // one PanelHeight below it.
    EXPECT_EQ(form->GetPanel(second)->Panel->y(), 10);
    EXPECT_EQ(form->GetPanel(third)->Panel->y(), 10 + TWaitForm::PanelHeight);
    HVWaitStop(third);

    HVWaitStop(second);
    EXPECT_EQ(form->panelCount(), 0);
    EXPECT_FALSE(form->isVisible());
}

TEST_F(WaitPanels, HandlesCountFrom129AndUnknownHandlesAreIgnored)
{
    const int h = HVWaitStart(QStringLiteral("x"), 5, true);
    // Handles begin at 129, so 0 is never a live handle.
    EXPECT_GE(h, 129);
    HVWaitStop(h);
    EXPECT_NO_THROW(HVWaitProgress(0, QStringLiteral("nada"), 1));
    // A handle that has already been stopped counts as unknown, just like 0.
    EXPECT_NO_THROW(HVWaitProgress(h, QStringLiteral("nada"), 1));
    EXPECT_NO_THROW(HVWaitStop(h));
    EXPECT_EQ(TWaitForm::existing()->panelCount(), 0);
}

TEST_F(WaitPanels, ScopedPanelAndHourglassEndWhenTheCallThrows)
{
    try {
        // The guard starts a panel in its constructor and BusyCursor sets the application override
        // cursor; unwinding from the throw runs both destructors.
        WaitPanelGuard wait(QStringLiteral("A terminar sessão..."));
        BusyCursor busy;
        EXPECT_EQ(TWaitForm::existing()->panelCount(), 1);
        EXPECT_EQ(TWaitForm::existing()->GetPanel(wait.handle())->Caption->text(),
                  QStringLiteral("A terminar sessão..."));
        EXPECT_NE(QGuiApplication::overrideCursor(), nullptr);
        throw std::runtime_error("server gone");
    } catch (const std::runtime_error &) {
    }
    EXPECT_EQ(TWaitForm::existing()->panelCount(), 0);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(WaitPanels, EstimateOfRemainingTime)
{
    const int h = HVWaitStart(QStringLiteral("Sincronizar"), 100, true);
    THVWaitPanel *p = TWaitForm::existing()->GetPanel(h);
    ASSERT_NE(p, nullptr);
    // Before any progress call the message shows four dots.
    EXPECT_EQ(p->Msg->text(), QStringLiteral("...."));

    clock = clock.addSecs(60);
    HVWaitProgress(h, QStringLiteral("registo 50"), 50);
    // 50 of 100 steps took 60 s, so the other 50 take 60 s at the same rate.
    EXPECT_EQ(p->ETA->text(), QStringLiteral("Est 00h01m00 "));
    EXPECT_EQ(p->Msg->text(), QStringLiteral("registo 50"));

    HVWaitProgress(h, QStringLiteral("registo 1"), 1);
    EXPECT_EQ(p->ETA->text(), QStringLiteral(" "));

    // With zero steps done there is no rate yet, so the text is a single space.
    EXPECT_EQ(waitEstimateText(100, 0, 5000), QStringLiteral(" "));
    // 41 000 ms over 2 steps is 20.5 s per step; the 8 steps left take 164 s, which is 2 min 44 s.
    EXPECT_EQ(waitEstimateText(10, 2, 41000), QStringLiteral("Est 00h02m44 "));
}

} // namespace
