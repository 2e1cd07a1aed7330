/*
 * Drives the webcam capture window and its set-up window through the CaptureTest fixture, which
 * supplies a camera list, a test-pattern video source, a record of shown prompts and a temporary
 * folder. Most tests open a started window with openStarted, sometimes bound to a RecordTarget
 * that stands for the record being edited. They click its buttons and check the files written,
 * what was attached and which prompts appeared. The chosen camera and its frame size are kept
 * through WebcamCapture and THVConfig, so a window opened later reads what earlier steps stored.
 */
#include "capture_fixture.h"

#include "capture/picture_size.h"
#include "capture/video_source.h"
#include "capture/webcam_setup_form.h"
#include "foundation/hv_config.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTimer>

namespace zorv::test {
namespace {

// Loads the named settings store afresh on each call, so it sees what other code has saved rather
// than a copy taken earlier.
QString storedSetting(const QString &app, const QString &name)
{
    THVConfig config(app);
    config.LoadData();
    return config.Get(name);
}

// Loads, changes one value and saves, so the other keys of the same store are kept and
// WebcamCapture reads the new value on its next lookup.
void storeSetting(const QString &app, const QString &name, const QString &value)
{
    THVConfig config(app);
    config.LoadData();
    config.Put(name, value);
    config.SaveData();
}

using WebcamForm2 = CaptureTest;

// Each photo button saves one JPEG whose name is the kind letter (B for the asset, S for the
// room), a four-digit number and a date and time stamp. The notice panel confirms each one.
TEST_F(WebcamForm2, PhotosOfTheAssetAndTheRoomLandInTheRecordsFolder)
{
    RecordTarget record(freshDir(QStringLiteral("t12")));
    TWebcamForm2 &form = openStarted(&record);
    EXPECT_EQ(form.WebCamName, QStringLiteral("Cam A"));
    EXPECT_TRUE(form.btnBem->isVisible());
    EXPECT_TRUE(form.btnBem->isEnabled());

    form.btnBem->click();
    EXPECT_EQ(form.noticePanel->text(), QStringLiteral("A foto do bem foi adicionada."));
    form.btnSala->click();
    EXPECT_EQ(form.noticePanel->text(), QStringLiteral("A foto da sala foi adicionada."));
    EXPECT_TRUE(form.noticePanel->isVisible());
    EXPECT_TRUE(form.Timer2->isActive());

    const QStringList files = record.files();
    // The checks below expect the asset photo first; the joined list in the message shows what was
    // found if the count is off.
    ASSERT_EQ(files.size(), 2) << files.join(u' ').toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^B0001_\\d{8}-\\d{6}\\.jpg$")).match(files[0]).hasMatch());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^S0001_\\d{8}-\\d{6}\\.jpg$")).match(files[1]).hasMatch());
    EXPECT_EQ(record.saves, 2);
    // Only the asset photo is expected in the record's attachment, written as its file name
    // followed by '='.
    EXPECT_TRUE(record.attach.startsWith(files[0] + u'='));
    // The photo is the camera's frame: 640 x 480 by default.
    EXPECT_EQ(QImage(record.folder + files[0]).size(), QSize(640, 480));
    // Neither photo raised an error, warning or any other prompt.
    EXPECT_TRUE(prompts.entries().isEmpty());
}

// Choosing the first listed size changes the live frame and stores that size for the camera. A
// photo of that 160-pixel-wide frame is then refused with kTooSmall.
TEST_F(WebcamForm2, AFrameNarrowerThan320IsRefusedAndNothingIsAttached)
{
    RecordTarget record(freshDir(QStringLiteral("t13")));
    TWebcamForm2 &form = openStarted(&record);
    ASSERT_TRUE(form.resList->isVisible());
    ASSERT_EQ(form.resList->itemText(0), QStringLiteral("160 x 120"));
    form.resList->setCurrentIndex(0);
    // setCurrentIndex does not emit activated, which is the signal the form reacts to, so the test
    // emits it itself.
    emit form.resList->activated(0);
    EXPECT_EQ(form.frame().size(), QSize(160, 120));
    EXPECT_EQ(WebcamCapture::getCamSelectedResolution(QStringLiteral("Cam A")), QStringLiteral("160 x 120"));

    form.btnBem->click();
    ASSERT_EQ(prompts.count(Prompts::Kind::ErrorDialog), 1);
    EXPECT_TRUE(prompts.texts(Prompts::Kind::ErrorDialog)[0].contains(TWebcamForm2::kTooSmall));
    EXPECT_TRUE(record.files().isEmpty());
    EXPECT_EQ(record.saves, 0);
    // The refused photo leaves no file in the capture's temporary folder either.
    EXPECT_TRUE(QDir(temp).entryList(QDir::Files).isEmpty());
}

TEST_F(WebcamForm2, TheStoredFrameSizeIsAppliedAfterTheStartAndDefaultSelectsNone)
{
    // "*Default*" means no size was chosen: no list entry is selected, Timer3 is not started and
    // the source keeps its own default size.
    WebcamCapture::setCamSelectedResolution(QStringLiteral("Cam A"), QStringLiteral("*Default*"));
    {
        TWebcamForm2 &form = openStarted(nullptr);
        EXPECT_EQ(form.resname, QStringLiteral("*Default*"));
        EXPECT_EQ(form.lastResSelect, -1);
        EXPECT_EQ(form.resList->currentIndex(), -1);
        EXPECT_FALSE(form.Timer3->isActive());
        EXPECT_EQ(form.frame().size(), TestPatternSource::kDefaultSize);
        EXPECT_EQ(form.windowTitle(), QStringLiteral("Cam A ()"));
        // Without an editor there is nothing to take photos for.
        EXPECT_FALSE(form.btnBem->isVisible());
        EXPECT_FALSE(form.btnSala->isVisible());
    }
    // The window is closed before closeWebCam, which then releases it, so the next openStarted
    // builds a new form that reads the newly stored size.
    capture->form()->close();
    capture->closeWebCam();
    ASSERT_EQ(capture->form(), nullptr);

    // With "320 x 240" stored, entry 1 is preselected and Timer3 applies it after the start.
    // initStatus reads "preparing ResChange" until QTRY_COMPARE has run events long enough for the
    // frame to change.
    WebcamCapture::setCamSelectedResolution(QStringLiteral("Cam A"), QStringLiteral("320 x 240"));
    TWebcamForm2 &form = openStarted(nullptr);
    EXPECT_EQ(form.lastResSelect, 1);
    EXPECT_EQ(form.resList->currentIndex(), 1);
    EXPECT_EQ(form.initStatus(), QStringLiteral("preparing ResChange"));
    EXPECT_TRUE(form.Timer3->isActive());
    QTRY_COMPARE(form.frame().size(), QSize(320, 240));
    EXPECT_EQ(form.initStatus(), QStringLiteral("resolution OK 320 x 240"));
}

TEST_F(WebcamForm2, AStoredCameraThatIsGoneFallsBackToTheFirst)
{
    // While "Cam B" is one of the cameras, its stored name is returned as is. A stored name that
    // no camera has makes getSelectedWebcam fall back to the first camera in the list.
    storeSetting(QStringLiteral("WebCam2"), QStringLiteral("selected\\cam"), QStringLiteral("Cam B"));
    EXPECT_EQ(capture->getSelectedWebcam(), QStringLiteral("Cam B"));
    storeSetting(QStringLiteral("WebCam2"), QStringLiteral("selected\\cam"), QStringLiteral("Old USB cam"));
    EXPECT_EQ(capture->getSelectedWebcam(), QStringLiteral("Cam A"));
    TWebcamForm2 &form = openStarted(nullptr);
    EXPECT_EQ(form.WebCamName, QStringLiteral("Cam A"));
    EXPECT_EQ(pattern(form).device(), QStringLiteral("Cam A"));
    EXPECT_EQ(form.camLabel->text(), QStringLiteral("Cam A"));

    // Separators in a device's name do not make settings groups of their own.
    const QString odd = QStringLiteral("USB/2.0 Camera\\front");
    WebcamCapture::setCamSelectedResolution(odd, QStringLiteral("640 x 480"));
    EXPECT_EQ(WebcamCapture::getCamSelectedResolution(odd), QStringLiteral("640 x 480"));
    // Nothing is found under the first segment "USB", so the whole name is a single key and not a
    // group path.
    EXPECT_EQ(WebcamCapture::getCamSelectedResolution(QStringLiteral("USB")), QString());
}

TEST_F(WebcamForm2, WithoutAnyCameraTheWindowIsNotOpened)
{
    // With no cameras nothing can be selected, so openWebCam raises the error, which errorOf
    // catches, and creates no form.
    cameras.clear();
    EXPECT_EQ(capture->getSelectedWebcam(), QString());
    EXPECT_EQ(errorOf([&] { capture->openWebCam(nullptr); }),
              QStringLiteral("Não têm câmara seleccionada/configurada."));
    EXPECT_EQ(capture->form(), nullptr);
}

TEST_F(WebcamForm2, LosingTheFocusWhileOpenKeepsTheCameraAndClosedReleasesIt)
{
    RecordTarget record(freshDir(QStringLiteral("t14")));
    TWebcamForm2 &form = openStarted(&record);
    // closeWebCam while the window is shown only beeps once; the form stays and its source keeps
    // running unpaused.
    capture->closeWebCam();
    EXPECT_EQ(capture->form(), &form);
    EXPECT_EQ(prompts.count(Prompts::Kind::Beep), 1);
    EXPECT_TRUE(form.videoSource().isRunning());
    EXPECT_FALSE(form.videoSource().isPaused());

    // "Sair" only pauses; the next opening resumes the same camera and window.
    form.btnSair->click();
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(form.videoSource().isPaused());
    // Reopening gives back the same form object and resumes the paused source; initStatus is "OK"
    // with no new start.
    capture->openWebCam(&record);
    EXPECT_EQ(capture->form(), &form);
    EXPECT_FALSE(form.videoSource().isPaused());
    EXPECT_EQ(form.initStatus(), QStringLiteral("OK"));

    // Once the window is hidden, closeWebCam does release the form.
    form.btnSair->click();
    capture->closeWebCam();
    EXPECT_EQ(capture->form(), nullptr);
}

// A camera unplugged while the window was closed: it resumes without a frame.
class UnpluggedWhilePaused : public TestPatternSource
{
public:
    // Does no more than clear the paused flag, so the reopened window has no frame until the test
    // calls deliverFrame.
    void resume() override { setPaused(false); }
};

// Reopened, the window shows nothing of the last asset: no photo can be
// taken until the camera has sent a frame since.
TEST_F(WebcamForm2, AReopenedWindowTakesNoPhotoOfTheOldFrame)
{
    // Replaces the fixture's capture with one whose source factory makes UnpluggedWhilePaused
    // sources over the same cameras and temporary folder. runModal only shows the dialog, so no
    // modal loop blocks the test.
    capture = std::make_unique<WebcamCapture>(
        [this] {
            auto source = std::make_unique<UnpluggedWhilePaused>();
            source->setDevices(cameras);
            return source;
        },
        temp);
    capture->runModal = [](QDialog &dialog) { dialog.show(); };
    RecordTarget record(freshDir(QStringLiteral("t16")));
    TWebcamForm2 &form = openStarted(&record);
    form.btnSair->click();
    capture->openWebCam(&record);
    ASSERT_EQ(capture->form(), &form);
    QCoreApplication::processEvents(); // whatever the reopening queued
    // The frame from before the pause is gone after reopening, so both photo buttons are off.
    EXPECT_TRUE(form.frame().isNull());
    EXPECT_FALSE(form.btnBem->isEnabled());
    EXPECT_FALSE(form.btnSala->isEnabled());
    // Calling takePhoto directly, past the disabled buttons, still refuses with kNoFrame and
    // writes nothing.
    EXPECT_EQ(errorOf([&] { form.takePhoto(u'B'); }), TWebcamForm2::kNoFrame);
    EXPECT_TRUE(record.files().isEmpty());

    // The camera is back: the first new frame makes the photo buttons work.
    pattern(form).deliverFrame();
    EXPECT_TRUE(form.btnBem->isEnabled());
    form.btnBem->click();
    EXPECT_EQ(record.files().size(), 1);
}

TEST_F(WebcamForm2, AStartFailureShowsTheErrorAndKeepsThePhotoButtonsOff)
{
    RecordTarget record(freshDir(QStringLiteral("t15")));
    // openWebCam is used instead of openStarted, so the device can be removed before the deferred
    // start runs.
    capture->openWebCam(&record);
    TWebcamForm2 &form = *capture->form();
    // The camera goes away between the listing and the start.
    static_cast<TestPatternSource &>(form.videoSource()).setDevices({});
    // The start runs later from the event loop; QTRY_COMPARE processes events until the error
    // dialog has been shown.
    QTRY_COMPARE(prompts.count(Prompts::Kind::ErrorDialog), 1);
    EXPECT_TRUE(
        prompts.texts(Prompts::Kind::ErrorDialog)[0].contains(QStringLiteral("EVideoSource: Device not found: Cam A")));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Erro: Device not found: Cam A (EVideoSource)"));
    EXPECT_FALSE(form.CamActive);
    EXPECT_FALSE(form.btnBem->isEnabled());
    // With no camera active, saveJPG gives an empty name.
    EXPECT_EQ(form.saveJPG(), QString());
}

TEST_F(WebcamForm2, ALabelNumberIsReadFromTheLiveFrame)
{
    // kind and code are what the test pattern draws into its frames. single says whether the
    // record takes one label; label is the number expected in the record, 0 for none. warning is
    // the one warning expected, empty for none.
    const struct
    {
        BarcodeKind kind;
        QString code;
        bool single;
        qint64 label;
        QString warning;
    } cases[] = {
        {BarcodeKind::Code128, QStringLiteral("000123"), true, 123, {}},
        {BarcodeKind::QRCode, QStringLiteral("Sala 12"), true, 0,
         QStringLiteral("O código lido não é um número de etiqueta e foi ignorado: \"Sala 12\"")},
        {BarcodeKind::Code128, QStringLiteral("000123"), false, 0,
         QStringLiteral("O número lido (123) só pode ser usado num registo com uma etiqueta.")},
        {BarcodeKind::Code128, QString(), true, 0,
         QStringLiteral("Não foi encontrado nenhum código de barras ou QR na imagem.")},
    };
    // Four cases: Code128 "000123" on a single-label record gives 123, the leading zeros dropped.
    // QR text "Sala 12" is not a label number and is ignored with a warning. The same number on a
    // record that is not single-label is refused. An empty code means nothing was found.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code.toStdString());
        // Prompts are cleared so each case sees only its own warnings.
        prompts.clear();
        RecordTarget record(freshDir(QStringLiteral("t16")));
        record.single = c.single;
        TWebcamForm2 &form = openStarted(&record);
        pattern(form).setCode(c.kind, c.code);
        // setCode only changes what later frames show, so a frame is delivered before btnCode
        // reads it.
        pattern(form).deliverFrame();
        ASSERT_TRUE(form.btnCode->isEnabled());
        form.btnCode->click();
        EXPECT_EQ(record.label, c.label);
        EXPECT_EQ(prompts.texts(Prompts::Kind::Warning), c.warning.isEmpty() ? QStringList() : QStringList{c.warning});
        if (c.label) {
            EXPECT_EQ(form.noticePanel->text(), QStringLiteral("Etiqueta 123 lida do código."));
        }
        form.btnSair->click();
    }
}

TEST_F(WebcamForm2, TheSetupWindowChoosesTheCameraAndResetsItsSize)
{
    RecordTarget record(freshDir(QStringLiteral("t17")));
    // Opens the window and pauses it, so there is a kept form for the camera-switch checks below.
    openStarted(&record).btnSair->click();
    WebcamCapture::setCamSelectedResolution(QStringLiteral("Cam A"), QStringLiteral("640 x 480"));

    TwebcamSetupForm setup(*capture);
    setup.show();
    ASSERT_EQ(setup.webcamList->count(), 2);
    EXPECT_EQ(setup.webcamList->currentItem()->text(), QStringLiteral("Cam A"));
    EXPECT_TRUE(setup.btnTestar->isEnabled());

    // btnLimpa resets the current camera's stored size to "*Default*" and says so in an
    // information prompt.
    setup.btnLimpa->click();
    EXPECT_EQ(WebcamCapture::getCamSelectedResolution(QStringLiteral("Cam A")), QStringLiteral("*Default*"));
    EXPECT_EQ(prompts.texts(Prompts::Kind::Information),
              QStringList{QStringLiteral("A seleção de resolução da webcam seleccionada foi reposta para o valor por "
                                         "defeito. *Default*")});

    // The camera already chosen keeps the kept window; another one releases it.
    setup.webcamList->setCurrentRow(1);
    setup.webcamList->setCurrentRow(0);
    EXPECT_EQ(capture->form(), nullptr);
    // After switching away and back, the stored camera is "Cam A" again.
    EXPECT_EQ(storedSetting(QStringLiteral("WebCam2"), QStringLiteral("selected\\cam")), QStringLiteral("Cam A"));
    openStarted(&record).btnSair->click();
    // Row 0 is already current here, so the kept form survives; moving to row 1 releases it and
    // stores "Cam B".
    setup.webcamList->setCurrentRow(0);
    EXPECT_NE(capture->form(), nullptr);
    setup.webcamList->setCurrentRow(1);
    EXPECT_EQ(capture->form(), nullptr);
    EXPECT_EQ(capture->getSelectedWebcam(), QStringLiteral("Cam B"));

    // "Testar" opens the capture window in test mode on the chosen camera a moment later.
    setup.btnTestar->click();
    // Just after the click no form exists yet; the wait allows up to 3000 ms for the window to
    // open and its camera to start.
    EXPECT_EQ(capture->form(), nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(capture->form() && capture->form()->CamActive, 3000);
    EXPECT_EQ(capture->form()->WebCamName, QStringLiteral("Cam B"));
    // In test mode the window has no editor form.
    EXPECT_EQ(capture->form()->edform(), nullptr);
}

// The largest picture size is set with the keyboard and stored on "OK"; the
// quality only matters once pictures are made smaller.
// ZORV_SCREENSHOT_DIR=dir keeps a picture of the window.
TEST_F(WebcamForm2, TheSetupWindowStoresTheLargestPictureSize)
{
    ASSERT_TRUE(TPictureSize::stored().keepsAsIs()) << "pictures stay as they are unless chosen";
    TwebcamSetupForm setup(*capture);
    setup.show();
    // At its lowest setting the box shows "Como tiradas", meaning pictures are kept as taken, and
    // the quality box stays off.
    EXPECT_EQ(setup.longEdgeBox->text(), QStringLiteral("Como tiradas"));
    EXPECT_EQ(setup.longEdgeCaption->buddy(), setup.longEdgeBox);
    EXPECT_FALSE(setup.qualityBox->isEnabled());
    // For each box the test focuses it, selects its text with Ctrl+A and types the new value, so
    // the keys take the same path as a user's.
    for (const auto &[box, typed] : {std::pair{setup.longEdgeBox, "1600"}, std::pair{setup.qualityBox, "80"}}) {
        box->setFocus();
        QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(box, QString::fromLatin1(typed));
    }
    EXPECT_TRUE(setup.qualityBox->isEnabled());
    EXPECT_TRUE(TPictureSize::stored().keepsAsIs()) << "nothing stored before OK";
    // When the variable is set, a picture of the window is saved after a short wait that lets it
    // paint.
    if (const QString dir = qEnvironmentVariable("ZORV_SCREENSHOT_DIR"); !dir.isEmpty()) {
        QDir().mkpath(dir);
        QTest::qWait(200);
        setup.grab().save(dir + QStringLiteral("/capture_setup_picture_size.png"));
    }
    setup.btnOK->click();
    EXPECT_EQ(TPictureSize::stored().longEdge, 1600);
    EXPECT_EQ(TPictureSize::stored().quality, 80);

    // A few pixels make no photo: the smallest long edge is 320.
    TwebcamSetupForm again(*capture);
    again.show();
    EXPECT_EQ(again.longEdgeBox->value(), 1600);
    // 100 is below the smallest long edge; after OK the stored value is 320.
    again.longEdgeBox->setValue(100);
    again.btnOK->click();
    EXPECT_EQ(TPictureSize::stored().longEdge, 320);
    // Storing a default TPictureSize puts the setting back to keeping pictures as taken, the state
    // the first check of this test expects.
    TPictureSize().store();
}

} // namespace
} // namespace zorv::test

namespace zorv::test {
namespace {

// Not a check: shows the capture window on the test pattern with a label code,
// then the set-up window, each for ZORV_SHOW_SECONDS (default 4), so that a
// screenshot can be taken under Xvfb. Run with --gtest_also_run_disabled_tests.
TEST_F(CaptureTest, DISABLED_ShowWindowsForAScreenshot)
{
    // qEnvironmentVariableIntValue gives 0 for a value that is not a number, so such a setting
    // shows each window for no time at all.
    const int seconds =
        qEnvironmentVariableIsSet("ZORV_SHOW_SECONDS") ? qEnvironmentVariableIntValue("ZORV_SHOW_SECONDS") : 4;
    RecordTarget record(freshDir(QStringLiteral("t99")));
    TWebcamForm2 &form = openStarted(&record);
    pattern(form).setCode(BarcodeKind::Code128, QStringLiteral("000123"));
    // Takes one photo so that the window shows a notice when the picture is taken.
    form.btnBem->click();
    QTest::qWait(seconds * 1000);
    form.btnSair->click();
    TwebcamSetupForm setup(*capture);
    setup.show();
    QTest::qWait(seconds * 1000);
}

} // namespace
} // namespace zorv::test
