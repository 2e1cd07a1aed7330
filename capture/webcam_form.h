#pragma once

#include "foundation/hv_config.h"

#include <QDialog>
#include <memory>

class QComboBox;
class QFrame;
class QPushButton;
class QTimer;

namespace zorv {

class TPhotoTarget;
class TVideoView;
class VideoSource;
class WebcamCapture;

// The older "Fotografia" window of the editor's "v1": a source list and the
// live view, each photo confirmed by a message. Made for one use.
class TWebcamForm : public QDialog
{
    Q_OBJECT
public:
    explicit TWebcamForm(WebcamCapture &capture, QWidget *parent = nullptr);
    ~TWebcamForm() override;
    const char *className() const { return "TWebcamForm"; }

    static inline const QString kNoSource = QStringLiteral("- seleccione a câmara -");

    void setEdform(TPhotoTarget *edform) { m_edform = edform; }
    // Starts the stored source when it is in the list (a second after showing).
    void startStoredSource();
    // Choosing in the source list: entry 0 is no camera.
    void chooseSource(int index);
    void configure();
    void takePhoto(QChar tipo);

    VideoSource &videoSource() const { return *m_source; }

    QFrame *topBar;
    QPushButton *btnConfigurar;
    QComboBox *sourceList;
    QPushButton *btnBem;
    QPushButton *btnSala;
    QPushButton *btnSair;
    TVideoView *videoView;
    QTimer *Timer1;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void onFrame();

    WebcamCapture &m_capture;
    THVConfig m_config;
    std::unique_ptr<VideoSource> m_source;
    TPhotoTarget *m_edform = nullptr;
    bool m_capturing = false;
    QString m_capturedFile;
};

} // namespace zorv
