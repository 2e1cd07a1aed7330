/*
 * Runs the kept "Fotografia" capture window: it shows the chosen camera's picture, sets its frame
 * size, saves photos for the editor and reads a label number from a barcode. Construction loads
 * settings, makes the source and lists devices. A show either picks the selected webcam and posts
 * startCamera, or resumes a paused camera with lastResSelect. startCamera starts the device and
 * fills resList once, and Timer3 applies the stored size a second later. Frames land in
 * fVideoBitmap through onNewVideoFrame, and the first one enables the buttons. done pauses the
 * camera and forgets the frame. CamActive, m_startPosted, fVideoBitmap and lastResSelect carry the
 * state between these steps.
 */
#include "capture/webcam_form2.h"

#include "capture/barcode.h"
#include "capture/photo_target.h"
#include "capture/video_source.h"
#include "capture/video_view.h"
#include "capture/webcam_capture.h"
#include "foundation/log.h"
#include "foundation/text_limit.h"
#include "ui/handler_guard.h"
#include "ui/prompts.h"

#include <QComboBox>
#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

namespace zorv {

namespace {

const QString kCaption = QStringLiteral("Fotografia");
// A code's text is shown in a message only up to this length.
constexpr qsizetype kShownCodeText = 120;

// Copies the widget's palette, changes one role and sets it back; markResListFailed also uses it
// to paint resList red.
void setColour(QWidget *widget, QPalette::ColorRole role, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(role, colour);
    widget->setPalette(palette);
}

} // namespace

TWebcamForm2::TWebcamForm2(WebcamCapture &capture, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), m_capture(capture),
      m_config(QStringLiteral("WebCam"))
{
    setObjectName(QStringLiteral("TWebcamForm2"));
    setWindowTitle(kCaption);
    resize(794, 550);
    // Without auto-fill the Window colour set next would not be painted.
    setAutoFillBackground(true);
    setColour(this, QPalette::Window, QColor(85, 85, 85));

    topBar = new QFrame(this);
    topBar->setFixedHeight(41);
    topBar->setAutoFillBackground(true);
    setColour(topBar, QPalette::Window, QColor(45, 51, 54));
    camLabel = new QLabel(QStringLiteral("Não inicializado"), topBar);
    camLabel->setObjectName(QStringLiteral("camLabel"));
    QFont bold = camLabel->font();
    bold.setBold(true);
    camLabel->setFont(bold);
    setColour(camLabel, QPalette::WindowText, Qt::white);
    infoLabel = new QLabel(topBar);
    infoLabel->setObjectName(QStringLiteral("infoLabel"));
    setColour(infoLabel, QPalette::WindowText, QColor(200, 200, 200));
    resList = new QComboBox(topBar);
    resList->setObjectName(QStringLiteral("resList"));
    resList->setEditable(false);
    resList->setMinimumContentsLength(12);
    // No entry chosen leaves the camera at its own size.
    resList->setPlaceholderText(QStringLiteral("Tamanho da câmara"));
    // Hidden until startCamera fills it; startCamera's isHidden test fills it only once per
    // window, and chooseResolution ignores it while hidden.
    resList->hide();
    btnBem = new QPushButton(QStringLiteral("Tirar foto de bem"), topBar);
    btnSala = new QPushButton(QStringLiteral("Tirar foto da sala"), topBar);
    btnCode = new QPushButton(QStringLiteral("Ler etiqueta (F2)"), topBar);
    btnCode->setToolTip(QStringLiteral("Lê o número da etiqueta de um código de barras ou QR na imagem"));
    btnSair = new QPushButton(QStringLiteral("Sair"), topBar);
    // The photo and code buttons stay disabled until updatePhotoButtons sees a frame.
    for (QPushButton *b : {btnBem, btnSala}) {
        b->setFont(bold);
        b->setEnabled(false);
    }
    btnCode->setEnabled(false);

    auto *names = new QVBoxLayout;
    names->setContentsMargins(0, 0, 0, 0);
    names->setSpacing(0);
    names->addWidget(camLabel);
    names->addWidget(infoLabel);
    auto *bar = new QHBoxLayout(topBar);
    bar->setContentsMargins(8, 2, 8, 2);
    bar->addLayout(names, 1);
    bar->addWidget(resList);
    bar->addWidget(btnBem);
    bar->addWidget(btnSala);
    bar->addWidget(btnCode);
    bar->addWidget(btnSair);

    pictureArea = new TVideoView(this);
    pictureArea->setObjectName(QStringLiteral("pictureArea"));
    noticePanel = new QLabel(this);
    noticePanel->setObjectName(QStringLiteral("noticePanel"));
    noticePanel->setAlignment(Qt::AlignCenter);
    QFont noticeFont = noticePanel->font();
    noticeFont.setPixelSize(15);
    noticePanel->setFont(noticeFont);
    setColour(noticePanel, QPalette::WindowText, Qt::white);
    noticePanel->setMinimumHeight(28);
    noticePanel->hide();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(topBar);
    layout->addWidget(pictureArea, 1);
    layout->addWidget(noticePanel);

    Timer2 = new QTimer(this);
    Timer2->setInterval(7500);
    Timer2->setSingleShot(true);
    // The notice hides 7.5 s after the latest showNotice, because each call restarts the timer.
    connect(Timer2, &QTimer::timeout, noticePanel, &QWidget::hide);
    Timer3 = new QTimer(this);
    Timer3->setInterval(1000);
    Timer3->setSingleShot(true);
    connectHandler(Timer3, &QTimer::timeout, this, &TWebcamForm2::applyStoredResolution);

    connectHandler(btnBem, &QPushButton::clicked, this, [this] { takePhoto(u'B'); });
    connectHandler(btnSala, &QPushButton::clicked, this, [this] { takePhoto(u'S'); });
    connectHandler(btnCode, &QPushButton::clicked, this, &TWebcamForm2::readLabelCode);
    codeShortcut = new QShortcut(QKeySequence(Qt::Key_F2), this);
    connectHandler(codeShortcut, &QShortcut::activated, this, [this] {
        // Same conditions as the button, so F2 does nothing in test mode or before the first
        // frame.
        if (btnCode->isVisible() && btnCode->isEnabled())
            readLabelCode();
    });
    connectHandler(btnSair, &QPushButton::clicked, this, [this] {
        // A pending hide is dropped; close ends in done, which pauses the camera.
        Timer2->stop();
        close();
    });
    connectHandler(resList, &QComboBox::activated, this, [this](int index) { chooseResolution(index); });

    // Algorithm 1: settings, bitmap, source, device list.
    m_config.LoadData();
    fVideoImage = m_capture.newSource();
    connectHandler(fVideoImage.get(), &VideoSource::newFrame, this, &TWebcamForm2::onNewVideoFrame);
    Webcams = fVideoImage->devices();
    setWindowTitle(QString::number(Webcams.size()) + QStringLiteral(" webcams disponíveis (") +
                   Webcams.join(QStringLiteral(", ")) + QStringLiteral(")"));
    // Starts in test mode: photo and code buttons hidden, title replaced, until an editor is set.
    setEdform(nullptr);
}

TWebcamForm2::~TWebcamForm2()
{
    try {
        m_config.SaveData();
    } catch (const std::exception &e) {
        LogError(QStringLiteral("TWebcamForm2 destroy"), e);
    }
    if (CamActive)
        fVideoImage->stop();
}

void TWebcamForm2::setEdform(TPhotoTarget *edform)
{
    m_edform = edform;
    // All three buttons follow the editor; without one, only the picture and the frame size are
    // offered.
    btnBem->setVisible(edform != nullptr);
    btnSala->setVisible(edform != nullptr);
    btnCode->setVisible(edform != nullptr);
    setWindowTitle(edform ? QStringLiteral("Webcam, registo ") + edform->recordNumberText()
                          : QStringLiteral("Webcam (modo teste)"));
}

void TWebcamForm2::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    runHandler([this] { onShow(); });
}

void TWebcamForm2::onShow()
{
    // A photo is taken from a frame that arrived after the window opened,
    // never from what the camera showed the last time (another asset, or a
    // camera unplugged since).
    forgetFrame();
    // First show, or a show after a failed start: an empty device list throws, and
    // getSelectedWebcam may still give an empty name, which leaves "Sem webcam" and no camera.
    if (!CamActive && !m_startPosted) {
        if (Webcams.isEmpty())
            throw Exception(QStringLiteral("Não há webcams detectadas"));
        setWebCamName(m_capture.getSelectedWebcam());
        return;
    }
    // A camera paused by done is resumed, and the size chosen earlier is reapplied, since it may
    // not survive the pause.
    if (CamActive && fVideoImage->isPaused()) {
        setStatus(QStringLiteral("resuming video"));
        fVideoImage->resume();
        if (lastResSelect >= 0) {
            setStatus(QStringLiteral("resuming resolution"));
            try {
                fVideoImage->selectFrameSize(lastResSelect);
            } catch (const std::exception &e) {
                markResListFailed(QStringLiteral("set resolution failed on wakeup: ") + exceptionMessage(e));
            }
        }
        setStatus(QStringLiteral("OK"));
    }
}

void TWebcamForm2::setWebCamName(const QString &name)
{
    WebCamName = name;
    if (name.isEmpty()) {
        camLabel->setText(QStringLiteral("Sem webcam"));
        return;
    }
    setStatus(QStringLiteral("a inicializar..."));
    // Stops a second show from posting another start before the first one has run.
    m_startPosted = true;
    // Started once the window is on screen, as the window's own start message did.
    QMetaObject::invokeMethod(
        this, [this] { runHandler([this] { startCamera(); }); }, Qt::QueuedConnection);
}

void TWebcamForm2::setStatus(const QString &status)
{
    m_initStatus = status;
    // For example, "Cam (a inicializar...)"; an empty status still leaves the brackets.
    setWindowTitle(WebCamName + QStringLiteral(" (") + status + QStringLiteral(")"));
}

void TWebcamForm2::startCamera()
{
    // Set before start so a throw below can reset it; buttons stay off until a frame arrives.
    m_startPosted = false;
    setStatus(QStringLiteral("a inicializar 2"));
    btnBem->setEnabled(false);
    btnSala->setEnabled(false);
    btnCode->setEnabled(false);
    CamActive = true;
    try {
        const QString name = WebCamName.trimmed();
        const int res = fVideoImage->start(name);
        setStatus(QStringLiteral("videoStart res=") + QString::number(res));
        LogText(QStringLiteral("VideoStart[") + name + QStringLiteral("] (") + name + QStringLiteral(") result=") +
                QString::number(res));
        // Filling the sizes is caught apart, so a failure only logs and the started camera stays
        // in use.
        if (resList->isHidden()) {
            try {
                resList->clear();
                resList->addItems(fVideoImage->frameSizes());
                resname = WebcamCapture::getCamSelectedResolution(name);
                if (!resname.isEmpty())
                    lastResSelect = static_cast<int>(resList->findText(resname, Qt::MatchExactly));
                // Does not emit activated, so chooseResolution is not called here.
                resList->setCurrentIndex(lastResSelect);
                resList->show();
            } catch (const std::exception &e) {
                LogText(QStringLiteral("Failed to set resolution ") + exceptionClassName(e) + QStringLiteral(" ") +
                        exceptionMessage(e));
            }
        }
        camLabel->setText(WebCamName);
        updatePhotoButtons();
        if (lastResSelect >= 0) {
            setStatus(QStringLiteral("preparing ResChange"));
            Timer3->start();
        } else {
            setStatus(QString());
        }
    } catch (const std::exception &e) {
        // The window stays usable in a stopped state, with the error in its title, while the error
        // is rethrown as EVideoSource.
        CamActive = false;
        btnBem->setEnabled(false);
        btnSala->setEnabled(false);
        btnCode->setEnabled(false);
        const QString cls = exceptionClassName(e);
        const QString msg = exceptionMessage(e);
        setWindowTitle(QStringLiteral("Erro: ") + msg + QStringLiteral(" (") + cls + QStringLiteral(")"));
        throw EVideoSource(cls + QStringLiteral(": ") + msg);
    }
}

void TWebcamForm2::updatePhotoButtons()
{
    // Photos and code reading need both a started camera and a frame received since the last
    // forgetFrame.
    const bool ready = CamActive && !fVideoBitmap.isNull();
    btnBem->setEnabled(ready);
    btnSala->setEnabled(ready);
    btnCode->setEnabled(ready);
}

void TWebcamForm2::forgetFrame()
{
    // An empty image both blanks the view and makes updatePhotoButtons disable the buttons.
    fVideoBitmap = QImage();
    pictureArea->setFrame(fVideoBitmap);
    updatePhotoButtons();
}

void TWebcamForm2::applyStoredResolution()
{
    setStatus(QStringLiteral("setting resolution ") + resname);
    try {
        fVideoImage->selectFrameSize(lastResSelect);
        setStatus(QStringLiteral("resolution OK ") + resname);
    } catch (const std::exception &e) {
        markResListFailed(QStringLiteral("set resolution failed on wakeup: ") + exceptionMessage(e));
    }
}

void TWebcamForm2::chooseResolution(int index)
{
    // -1 means no entry chosen; while hidden the list has not been filled for this camera.
    if (!resList->isVisible() || index < 0)
        return;
    // Clears a red mark left by an earlier failure.
    resList->setPalette(QPalette());
    try {
        fVideoImage->selectFrameSize(index);
        // Kept only on success: resume reuses it, and the text is stored per camera name.
        lastResSelect = index;
        WebcamCapture::setCamSelectedResolution(WebCamName, resList->itemText(index));
    } catch (const std::exception &e) {
        markResListFailed(QStringLiteral("set resolution failed: ") + exceptionMessage(e));
    }
}

void TWebcamForm2::markResListFailed(const QString &logText)
{
    setColour(resList, QPalette::Button, Qt::red);
    setColour(resList, QPalette::Base, Qt::red);
    LogText(logText);
}

void TWebcamForm2::onNewVideoFrame()
{
    try {
        // Buttons are updated only when going from no frame to a frame, not on every frame.
        const bool first = fVideoBitmap.isNull();
        fVideoBitmap = fVideoImage->lastFrame();
        paintFrame();
        if (first)
            updatePhotoButtons();
    } catch (const std::exception &e) {
        // A failing frame is logged, not passed on.
        LogError(QStringLiteral("TWebcamForm2.OnNewVideoFrame"), e);
    }
}

void TWebcamForm2::paintFrame()
{
    // Unpadded, so a frame might read "1280x720@30fps 9:5:3".
    const QString time = QTime::currentTime().toString(QStringLiteral("h:m:s"));
    QString info;
    try {
        pictureArea->setFrame(fVideoBitmap);
        info = QStringLiteral("%1x%2@%3fps %4")
                   .arg(fVideoBitmap.width())
                   .arg(fVideoBitmap.height())
                   .arg(qRound(fVideoImage->framesPerSecond()))
                   .arg(time);
    } catch (const std::exception &e) {
        info = exceptionClassName(e) + QStringLiteral(" ") + exceptionMessage(e) + QStringLiteral(" ") + time;
    }
    // The text changes about once a second, so most frames skip setText.
    if (infoLabel->text() != info)
        infoLabel->setText(info);
}

QString TWebcamForm2::saveJPG()
{
    // Inactive gives an empty path, so takePhoto then does nothing.
    if (!CamActive)
        return {};
    if (fVideoBitmap.isNull())
        throw Exception(kNoFrame);
    const QString path = m_capture.photoPath();
    // The path is taken before this check, but nothing is written for a frame narrower than 320.
    if (fVideoBitmap.width() < 320)
        throw Exception(kTooSmall);
    if (!fVideoBitmap.save(path, "JPG"))
        throw Exception(QStringLiteral("Não foi possível gravar a fotografia em ") + path);
    capturedFile = path;
    return path;
}

void TWebcamForm2::takePhoto(QChar tipo)
{
    const QString path = saveJPG();
    // No editor (test mode) means nothing is attached and no notice is shown.
    if (path.isEmpty() || !m_edform)
        return;
    LogText(QStringLiteral("Captured file: ") + path);
    m_edform->addFileAttach(tipo, path);
    showNotice(WebcamCapture::photoAddedText(tipo));
}

void TWebcamForm2::readLabelCode()
{
    // Each check below warns and returns without touching the editor, in this order: found code,
    // label number, single-labelled record.
    if (!CamActive || fVideoBitmap.isNull())
        throw Exception(kNoFrame);
    const BarcodeRead code = readBarcode(fVideoBitmap);
    if (!code.found) {
        prompts().warning(kCaption, QStringLiteral("Não foi encontrado nenhum código de barras ou QR na imagem."));
        return;
    }
    LogText(QStringLiteral("Code read: ") + code.format + QStringLiteral(" ") + CutText(code.text, kShownCodeText));
    const auto number = labelNumberOfCode(code.text);
    if (!number) {
        prompts().warning(kCaption, QStringLiteral("O código lido não é um número de etiqueta e foi ignorado: \"") +
                                        CutText(code.text, kShownCodeText) + QStringLiteral("\""));
        return;
    }
    if (!m_edform || !m_edform->singleLabelled()) {
        prompts().warning(kCaption, QStringLiteral("O número lido (") + QString::number(*number) +
                                        QStringLiteral(") só pode ser usado num registo com uma etiqueta."));
        return;
    }
    m_edform->setLabelNumber(*number);
    showNotice(QStringLiteral("Etiqueta ") + QString::number(*number) + QStringLiteral(" lida do código."));
}

void TWebcamForm2::showNotice(const QString &text)
{
    noticePanel->setText(text);
    noticePanel->show();
    Timer2->start();
}

void TWebcamForm2::done(int result)
{
    // A pending resolution change is dropped so it does not hit the paused camera.
    Timer3->stop();
    if (CamActive) {
        // Paused, not stopped, so the kept window can resume quickly; forgetFrame makes the next
        // show wait for a fresh frame.
        fVideoImage->pause();
        LogText(QStringLiteral("FormClose: fVideoImage.VideoPause OK"));
        forgetFrame();
    } else {
        LogText(QStringLiteral("FormClose: VideoPause not needed (camera not active)"));
    }
    QDialog::done(result);
}

} // namespace zorv
