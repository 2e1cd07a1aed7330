#pragma once

#include "foundation/hv_config.h"

#include <QDialog>
#include <QImage>
#include <QStringList>
#include <memory>

class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QShortcut;
class QTimer;

namespace zorv {

class TPhotoTarget;
class VideoSource;
class WebcamCapture;
class TVideoView;

// "Fotografia": the capture window of the editor's "de Webcam". It shows the
// live picture of the chosen camera, lets the user pick a frame size and takes
// photos of the asset or the room into the open record; it also reads a label
// number from a barcode in the picture. Kept alive between uses by
// WebcamCapture: closing only pauses the camera.
class TWebcamForm2 : public QDialog
{
    Q_OBJECT
public:
    explicit TWebcamForm2(WebcamCapture &capture, QWidget *parent = nullptr);
    ~TWebcamForm2() override;
    const char *className() const { return "TWebcamForm2"; }

    static inline const QString kNoFrame = QStringLiteral("A câmara ainda não mostra nenhuma imagem.");
    static inline const QString kTooSmall =
        QStringLiteral("Resolução demasiado pequena: Seleccione um tamanho de fotografia maior.");

    // The editor that receives the photos; none is the test mode.
    void setEdform(TPhotoTarget *edform);
    TPhotoTarget *edform() const { return m_edform; }

    // Starts the camera named by WebCamName (posted on the first show).
    void startCamera();
    // The last frame as a JPEG in the temporary folder; empty when the camera is not active.
    QString saveJPG();
    // "Tirar foto de bem" ('B') and "Tirar foto da sala" ('S').
    void takePhoto(QChar tipo);
    // Reads a barcode of the live picture into the editor's label box.
    void readLabelCode();
    void showNotice(const QString &text);

    VideoSource &videoSource() const { return *fVideoImage; }
    QImage frame() const { return fVideoBitmap; }
    QString initStatus() const { return m_initStatus; }

    QString WebCamName;
    bool CamActive = false;
    QStringList Webcams;
    QString resname;
    int lastResSelect = -1;
    QString capturedFile;

    QFrame *topBar;
    QLabel *camLabel;
    QLabel *infoLabel;
    QComboBox *resList;
    QPushButton *btnBem;
    QPushButton *btnSala;
    QPushButton *btnCode;
    QPushButton *btnSair;
    TVideoView *pictureArea;
    QLabel *noticePanel;
    QTimer *Timer2;
    QTimer *Timer3;
    QShortcut *codeShortcut;

    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void onShow();
    void setWebCamName(const QString &name);
    void setStatus(const QString &status);
    void applyStoredResolution();
    void chooseResolution(int index);
    void onNewVideoFrame();
    void paintFrame();
    void markResListFailed(const QString &logText);
    void updatePhotoButtons();
    void forgetFrame();

    WebcamCapture &m_capture;
    THVConfig m_config;
    std::unique_ptr<VideoSource> fVideoImage;
    QImage fVideoBitmap;
    TPhotoTarget *m_edform = nullptr;
    QString m_initStatus;
    bool m_startPosted = false;
};

} // namespace zorv
