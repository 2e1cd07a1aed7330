/*
 * Shows the live picture of one chosen video device in a modal window and writes the frame on
 * screen to a JPEG when a photo button is pressed, handing the file to the editor target. Each
 * show refills the source list and starts Timer1, whose timeout picks the device stored under
 * kSelectedSource; chooseSource stops the running device and starts the chosen one. Every newFrame
 * goes to onFrame, which paints the frame and, only while m_capturing is set, saves it. Settings
 * are loaded in the constructor and saved in the destructor.
 */
#include "capture/webcam_form.h"

#include "capture/photo_target.h"
#include "capture/video_source.h"
#include "capture/video_view.h"
#include "capture/webcam_capture.h"
#include "foundation/log.h"
#include "ui/handler_guard.h"
#include "ui/prompts.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

namespace zorv {

namespace {
const QString kCaption = QStringLiteral("Fotografia");
// Settings key of the last device started; written by chooseSource, read by startStoredSource.
const QString kSelectedSource = QStringLiteral("selected\\source");
} // namespace

TWebcamForm::TWebcamForm(WebcamCapture &capture, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), m_capture(capture),
      m_config(QStringLiteral("WebCam"))
{
    setObjectName(QStringLiteral("TWebcamForm"));
    setWindowTitle(kCaption);
    resize(759, 574);
    topBar = new QFrame(this);
    btnConfigurar = new QPushButton(QStringLiteral("Configurar"), topBar);
    sourceList = new QComboBox(topBar);
    sourceList->setObjectName(QStringLiteral("sourceList"));
    sourceList->setMinimumContentsLength(20);
    btnBem = new QPushButton(QStringLiteral("Tirar foto de bem"), topBar);
    btnSala = new QPushButton(QStringLiteral("Tirar foto da sala"), topBar);
    QFont bold = btnBem->font();
    bold.setBold(true);
    btnBem->setFont(bold);
    btnSala->setFont(bold);
    btnSair = new QPushButton(QStringLiteral("Sair"), topBar);
    auto *bar = new QHBoxLayout(topBar);
    bar->setContentsMargins(6, 4, 6, 4);
    bar->addWidget(btnConfigurar);
    bar->addWidget(sourceList, 1);
    bar->addWidget(btnBem);
    bar->addWidget(btnSala);
    bar->addWidget(btnSair);

    videoView = new TVideoView(this);
    videoView->setAutoFillBackground(true);
    QPalette palette = videoView->palette();
    palette.setColor(QPalette::Window, QColor(80, 80, 80));
    videoView->setPalette(palette);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(topBar);
    layout->addWidget(videoView, 1);

    Timer1 = new QTimer(this);
    // Single shot: each showEvent starts it once, so the stored device is tried once per show.
    Timer1->setSingleShot(true);
    Timer1->setInterval(1000);
    // The stored source starts a moment after the window is shown.
    connectHandler(Timer1, &QTimer::timeout, this, &TWebcamForm::startStoredSource);
    connectHandler(sourceList, &QComboBox::activated, this, [this](int index) { chooseSource(index); });
    connectHandler(btnConfigurar, &QPushButton::clicked, this, &TWebcamForm::configure);
    connectHandler(btnBem, &QPushButton::clicked, this, [this] { takePhoto(u'B'); });
    connectHandler(btnSala, &QPushButton::clicked, this, [this] { takePhoto(u'S'); });
    connect(btnSair, &QPushButton::clicked, this, &QDialog::close);

    // Loaded before any handler can read kSelectedSource.
    m_config.LoadData();
    m_source = m_capture.newSource();
    // The source exists before this connection; every frame it emits reaches onFrame.
    connectHandler(m_source.get(), &VideoSource::newFrame, this, &TWebcamForm::onFrame);
}

TWebcamForm::~TWebcamForm()
{
    // A failing save is logged rather than thrown out of the destructor; the device is stopped
    // either way.
    try {
        m_config.SaveData();
    } catch (const std::exception &e) {
        LogError(QStringLiteral("TWebcamForm destroy"), e);
    }
    m_source->stop();
}

void TWebcamForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    runHandler([this] {
        // The list's signals are blocked while it is refilled; entry 0 is kNoSource, so devices
        // start at index 1.
        const QSignalBlocker blocker(sourceList);
        sourceList->clear();
        sourceList->addItem(kNoSource);
        sourceList->addItems(m_source->devices());
        Timer1->start();
    });
}

void TWebcamForm::startStoredSource()
{
    const int index = sourceList->findText(m_config.Get(kSelectedSource), Qt::MatchExactly);
    // findText gives -1 when the stored name is not listed and 0 for kNoSource; both leave the
    // camera off.
    if (index <= 0)
        return;
    sourceList->setCurrentIndex(index);
    // setCurrentIndex does not emit activated, so the device is started explicitly.
    chooseSource(index);
}

void TWebcamForm::chooseSource(int index)
{
    m_source->stop();
    // Clearing the view keeps the old device's last frame off screen; index 0 ends here with no
    // camera.
    videoView->setFrame({});
    if (index <= 0)
        return;
    const QString device = sourceList->itemText(index);
    m_source->start(device);
    // Stored only once start has returned, so a failing start keeps the previous stored device.
    m_config.Put(kSelectedSource, device);
}

void TWebcamForm::configure()
{
    if (!m_source->configure(this))
        prompts().information(kCaption, QStringLiteral("Esta câmara não tem opções próprias para configurar."));
}

void TWebcamForm::onFrame()
{
    const QImage frame = m_source->lastFrame();
    videoView->setFrame(frame);
    if (!m_capturing)
        return;
    // The name has one-second resolution: two photos in the same second write the same file.
    const QString path = m_capture.photoPath();
    // A null frame or a failed save leaves m_capturing set, so the next frame retries.
    if (!frame.isNull() && frame.save(path, "JPG")) {
        m_capturing = false;
        m_capturedFile = path;
        LogText(QStringLiteral("Captured file: ") + path);
    }
}

void TWebcamForm::takePhoto(QChar tipo)
{
    m_capturing = true;
    // Lets a queued frame arrive and be saved by onFrame before the fallback below.
    QCoreApplication::processEvents();
    // The photo is the frame on screen now, written by the frame handler.
    if (m_capturing && m_source->isRunning() && !m_source->isPaused())
        onFrame();
    // Still set means no frame could be saved; the flag is cleared so a later frame does not save
    // unasked.
    if (m_capturing) {
        m_capturing = false;
        throw Exception(QStringLiteral("Ocorreu um erro, não foi possível capturar imagem de webcam."));
    }
    // Without an editor the file stays written but unattached, and the notice is still shown.
    if (m_edform)
        m_edform->addFileAttach(tipo, m_capturedFile);
    prompts().information(kCaption, WebcamCapture::photoAddedText(tipo));
}

} // namespace zorv
