/*
 * Edits the webcam choices: a list of present cameras, whose highlighted row becomes the stored
 * webcam at once, a reset of that camera's stored resolution, a test that reopens the capture
 * window in test mode, and the largest size and JPEG quality for photos. fillList runs on every
 * show; only the picture size waits for OK, which stores it and accepts.
 */
#include "capture/webcam_setup_form.h"

#include "capture/picture_size.h"
#include "capture/webcam_capture.h"
#include "ui/handler_guard.h"
#include "ui/prompts.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace zorv {

namespace {
const QString kCaption = QStringLiteral("Configuração, Webcam");
}

TwebcamSetupForm::TwebcamSetupForm(WebcamCapture &capture, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), m_capture(capture)
{
    setObjectName(QStringLiteral("TwebcamSetupForm"));
    setWindowTitle(kCaption);
    resize(510, 330);
    listCaption = new QLabel(QStringLiteral("Webcams disponíveis"), this);
    webcamList = new QListWidget(this);
    webcamList->setObjectName(QStringLiteral("webcamList"));
    listCaption->setBuddy(webcamList);
    btnTestar = new QPushButton(QStringLiteral("Testar"), this);
    btnLimpa = new QPushButton(QStringLiteral("Limpa Resolução"), this);
    btnOK = new QPushButton(QStringLiteral("OK"), this);
    btnOK->setDefault(true);

    auto *buttons = new QVBoxLayout;
    buttons->addWidget(btnTestar);
    buttons->addWidget(btnLimpa);
    buttons->addStretch(1);
    buttons->addWidget(btnOK);
    // Pictures larger than this go into a record made smaller; servers limit uploads.
    pictureGroup = new QGroupBox(QStringLiteral("Tamanho máximo das fotografias"), this);
    longEdgeCaption = new QLabel(QStringLiteral("&Lado maior (píxeis):"), pictureGroup);
    longEdgeBox = new QSpinBox(pictureGroup);
    longEdgeBox->setObjectName(QStringLiteral("longEdgeBox"));
    // 0 shows "Como tiradas" and keeps pictures as taken; quality then has no use and is disabled.
    longEdgeBox->setRange(0, TPictureSize::kLargestEdge);
    longEdgeBox->setSingleStep(100);
    longEdgeBox->setSpecialValueText(QStringLiteral("Como tiradas"));
    longEdgeBox->setToolTip(QStringLiteral("As fotografias e imagens JPEG ou PNG maiores do que isto são reduzidas ao "
                                           "entrar no registo; os outros ficheiros ficam como estão."));
    longEdgeCaption->setBuddy(longEdgeBox);
    qualityCaption = new QLabel(QStringLiteral("&Qualidade JPEG (1-100):"), pictureGroup);
    qualityBox = new QSpinBox(pictureGroup);
    qualityBox->setObjectName(QStringLiteral("qualityBox"));
    qualityBox->setRange(1, 100);
    qualityCaption->setBuddy(qualityBox);
    const TPictureSize stored = TPictureSize::stored();
    longEdgeBox->setValue(stored.longEdge);
    qualityBox->setValue(stored.quality);
    // Starts matching the stored size; the next line keeps quality enabled exactly while the edge
    // is above 0.
    qualityBox->setEnabled(!stored.keepsAsIs());
    connect(longEdgeBox, &QSpinBox::valueChanged, qualityBox, [this](int v) { qualityBox->setEnabled(v > 0); });
    auto *pictureForm = new QFormLayout(pictureGroup);
    pictureForm->addRow(longEdgeCaption, longEdgeBox);
    pictureForm->addRow(qualityCaption, qualityBox);

    auto *list = new QVBoxLayout;
    list->addWidget(listCaption);
    list->addWidget(webcamList, 1);
    list->addWidget(pictureGroup);
    auto *layout = new QHBoxLayout(this);
    layout->addLayout(list, 1);
    layout->addLayout(buttons);

    connectHandler(webcamList, &QListWidget::currentRowChanged, this, &TwebcamSetupForm::onCurrentChanged);
    connectHandler(btnTestar, &QPushButton::clicked, this, &TwebcamSetupForm::test);
    connectHandler(btnLimpa, &QPushButton::clicked, this, &TwebcamSetupForm::clearResolution);
    connectHandler(btnOK, &QPushButton::clicked, this, &TwebcamSetupForm::confirm);
}

void TwebcamSetupForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    runHandler([this] { fillList(); });
}

void TwebcamSetupForm::fillList()
{
    // Refilling with signals blocked keeps currentRowChanged from storing a camera while the list
    // is rebuilt.
    const QSignalBlocker blocker(webcamList);
    webcamList->clear();
    webcamList->addItems(m_capture.getAvailableCams());
    const QString selected = m_capture.getSelectedWebcam();
    const QList<QListWidgetItem *> found = webcamList->findItems(selected, Qt::MatchExactly);
    // No row is highlighted when the stored camera is absent or there is none, so Testar and Limpa
    // stay disabled.
    webcamList->setCurrentItem(found.isEmpty() || selected.isEmpty() ? nullptr : found.first());
    const bool highlighted = webcamList->currentItem() != nullptr;
    btnTestar->setEnabled(highlighted);
    btnLimpa->setEnabled(highlighted);
    webcamList->setFocus();
}

void TwebcamSetupForm::onCurrentChanged()
{
    const QListWidgetItem *item = webcamList->currentItem();
    // A cleared list reports no current item; the buttons are left as they are.
    if (!item)
        return;
    btnTestar->setEnabled(true);
    btnLimpa->setEnabled(true);
    // Stored at once, so the choice holds even if the window is left without OK.
    m_capture.setSelectedWebcam(item->text());
}

void TwebcamSetupForm::clearResolution()
{
    const QListWidgetItem *item = webcamList->currentItem();
    if (!item)
        return;
    // The message ends with the value read back, so it shows what is now stored for this camera.
    WebcamCapture::setCamSelectedResolution(item->text(), kDefaultResolution);
    prompts().information(kCaption, QStringLiteral("A seleção de resolução da webcam seleccionada foi reposta para o "
                                                   "valor por defeito. ") +
                                        WebcamCapture::getCamSelectedResolution(item->text()));
}

void TwebcamSetupForm::confirm()
{
    TPictureSize size;
    // A few pixels make no photo: the smallest size is the capture window's smallest frame.
    const int edge = longEdgeBox->value();
    // Any edge from 1 to kSmallestEdge is raised to kSmallestEdge; 0 stays 0 and keeps photos as
    // taken.
    size.longEdge = edge > 0 ? std::max(edge, TPictureSize::kSmallestEdge) : 0;
    size.quality = qualityBox->value();
    size.store();
    accept();
}

void TwebcamSetupForm::test()
{
    // Destroys a closed capture window, which releases its camera; an open one stays.
    m_capture.closeWebCam();
    // Disabled so a second click cannot queue another test during the wait.
    btnTestar->setEnabled(false);
    // A second for the camera to be released before it is started again; the
    // window stays responsive meanwhile.
    QTimer::singleShot(1000, this, [this] {
        runHandler([this] {
            // Re-enabled only while a row is highlighted; a null editor opens the capture window
            // in test mode.
            btnTestar->setEnabled(webcamList->currentItem() != nullptr);
            m_capture.openWebCam(nullptr);
        });
    });
}

} // namespace zorv
