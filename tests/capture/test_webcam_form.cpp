/*
 * Drives the older capture window over the CaptureTest fixture: choosing a source, photographing
 * into a RecordTarget, storing the chosen source, restarting it in a new window, and releasing the
 * kept TWebcamForm2 when the old window is opened.
 */
#include "capture_fixture.h"

#include "capture/webcam_form.h"
#include "foundation/hv_config.h"

#include <QComboBox>
#include <QPushButton>

namespace zorv::test {
namespace {

using OldWebcamForm = CaptureTest;

TEST_F(OldWebcamForm, TheChosenSourceIsStoredStartedAgainAndPhotographed)
{
    RecordTarget record(freshDir(QStringLiteral("t20")));
    {
        TWebcamForm form(*capture);
        form.setEdform(&record);
        form.show();
        // The list holds the no-source entry and the fixture's two cameras.
        ASSERT_EQ(form.sourceList->count(), 3);
        EXPECT_EQ(form.sourceList->itemText(0), TWebcamForm::kNoSource);

        // No source chosen: nothing to photograph.
        form.btnBem->click();
        EXPECT_EQ(prompts.texts(Prompts::Kind::ErrorDialog).size(), 1);
        EXPECT_TRUE(prompts.texts(Prompts::Kind::ErrorDialog)[0].contains(
            QStringLiteral("Ocorreu um erro, não foi possível capturar imagem de webcam.")));
        EXPECT_TRUE(record.files().isEmpty());

        // Index 2 is "Cam B". The signal is emitted by hand because setCurrentIndex does not emit
        // activated.
        form.sourceList->setCurrentIndex(2);
        emit form.sourceList->activated(2);
        EXPECT_TRUE(form.videoSource().isRunning());
        form.btnSala->click();
        EXPECT_EQ(prompts.texts(Prompts::Kind::Information),
                  QStringList{QStringLiteral("A foto da sala foi adicionada.")});
        ASSERT_EQ(record.files().size(), 1);
        // The first room photo takes the S0001 name.
        EXPECT_TRUE(record.files()[0].startsWith(QStringLiteral("S0001_")));

        form.btnConfigurar->click();
        EXPECT_EQ(prompts.texts(Prompts::Kind::Information).last(),
                  QStringLiteral("Esta câmara não tem opções próprias para configurar."));
    }
    // Read after the form is destroyed at the end of the block, where the choice has been stored.
    THVConfig config(QStringLiteral("WebCam"));
    config.LoadData();
    EXPECT_EQ(config.Get(QStringLiteral("selected\\source")), QStringLiteral("Cam B"));

    // The next window starts the stored source by itself, a second after showing.
    TWebcamForm again(*capture);
    again.show();
    // Allows 3 s for the start that comes a second after showing.
    QTRY_VERIFY_WITH_TIMEOUT(again.videoSource().isRunning(), 3000);
    EXPECT_EQ(again.sourceList->currentText(), QStringLiteral("Cam B"));
}

TEST_F(OldWebcamForm, OpeningItReleasesTheKeptCaptureWindow)
{
    // Sair hides the capture window, but the capture keeps it.
    openStarted(nullptr).btnSair->click();
    ASSERT_NE(capture->form(), nullptr);
    // A runModal that does nothing means the old window is never shown.
    capture->runModal = [](QDialog &) {};
    capture->openOldWebCam(nullptr);
    EXPECT_EQ(capture->form(), nullptr);
}

} // namespace
} // namespace zorv::test
