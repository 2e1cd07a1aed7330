#include "capture/webcam_setup_form.h"

#include "capture/webcam_capture.h"
#include "ui/handler_guard.h"
#include "ui/prompts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

namespace zorv {

namespace {
const QString kCaption = QStringLiteral("Configuração, Webcam");
}

TwebcamSetupForm::TwebcamSetupForm(WebcamCapture &capture, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), m_capture(capture)
{
    setObjectName(QStringLiteral("TwebcamSetupForm"));
    setWindowTitle(kCaption);
    resize(510, 232);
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
    auto *list = new QVBoxLayout;
    list->addWidget(listCaption);
    list->addWidget(webcamList, 1);
    auto *layout = new QHBoxLayout(this);
    layout->addLayout(list, 1);
    layout->addLayout(buttons);

    connectHandler(webcamList, &QListWidget::currentRowChanged, this, &TwebcamSetupForm::onCurrentChanged);
    connectHandler(btnTestar, &QPushButton::clicked, this, &TwebcamSetupForm::test);
    connectHandler(btnLimpa, &QPushButton::clicked, this, &TwebcamSetupForm::clearResolution);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
}

void TwebcamSetupForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    runHandler([this] { fillList(); });
}

void TwebcamSetupForm::fillList()
{
    const QSignalBlocker blocker(webcamList);
    webcamList->clear();
    webcamList->addItems(m_capture.getAvailableCams());
    const QString selected = m_capture.getSelectedWebcam();
    const QList<QListWidgetItem *> found = webcamList->findItems(selected, Qt::MatchExactly);
    webcamList->setCurrentItem(found.isEmpty() || selected.isEmpty() ? nullptr : found.first());
    const bool highlighted = webcamList->currentItem() != nullptr;
    btnTestar->setEnabled(highlighted);
    btnLimpa->setEnabled(highlighted);
    webcamList->setFocus();
}

void TwebcamSetupForm::onCurrentChanged()
{
    const QListWidgetItem *item = webcamList->currentItem();
    if (!item)
        return;
    btnTestar->setEnabled(true);
    btnLimpa->setEnabled(true);
    m_capture.setSelectedWebcam(item->text());
}

void TwebcamSetupForm::clearResolution()
{
    const QListWidgetItem *item = webcamList->currentItem();
    if (!item)
        return;
    WebcamCapture::setCamSelectedResolution(item->text(), kDefaultResolution);
    prompts().information(kCaption, QStringLiteral("A seleção de resolução da webcam seleccionada foi reposta para o "
                                                   "valor por defeito. ") +
                                        WebcamCapture::getCamSelectedResolution(item->text()));
}

void TwebcamSetupForm::test()
{
    m_capture.closeWebCam();
    btnTestar->setEnabled(false);
    // A second for the camera to be released before it is started again; the
    // window stays responsive meanwhile.
    QTimer::singleShot(1000, this, [this] {
        runHandler([this] {
            btnTestar->setEnabled(webcamList->currentItem() != nullptr);
            m_capture.openWebCam(nullptr);
        });
    });
}

} // namespace zorv
