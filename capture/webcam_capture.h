#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QDialog;
class QWidget;

namespace zorv {

class TPhotoTarget;
class TWebcamForm2;
class VideoSource;

// The webcam choices of the program and its one capture window. The capture
// window is made on first use and kept between uses (closing it only pauses
// the camera); it is destroyed, which stops the camera, when the program loses
// the focus while it is closed, when another camera is chosen, and before the
// older window or a test opens.
//
// Owned by the main window; current() reaches the one that lives (none outside
// a running program, unless a test makes one).
class WebcamCapture
{
public:
    using SourceFactory = std::function<std::unique_ptr<VideoSource>()>;

    // Without a factory the sources come from createVideoSource(); without a
    // folder photos go to the application's temporary folder.
    explicit WebcamCapture(SourceFactory factory = {}, QString tempFolder = {});
    ~WebcamCapture();
    WebcamCapture(const WebcamCapture &) = delete;
    WebcamCapture &operator=(const WebcamCapture &) = delete;

    static WebcamCapture *current();
    static const char *className() { return "WebcamCapture"; }

    std::unique_ptr<VideoSource> newSource() const;
    // Where a photo is written before it is attached (ends with a separator).
    QString tempFolder() const;
    // The file a photo taken now is written to: the time as "YYYYMMDD-HHNNSS"
    // + ".jpg" in tempFolder(). Two photos of one second share it.
    QString photoPath() const;
    // The notice after a photo of the asset ('B') or of the room ('S').
    static QString photoAddedText(QChar tipo);

    // Opens the capture window for the editor (none: test mode), modally.
    void openWebCam(TPhotoTarget *edform);
    // Destroys the closed capture window; an open one stays, with a beep.
    void closeWebCam();
    TWebcamForm2 *form() const { return m_form.get(); }
    // The older capture window, modally; the kept capture window's camera is released first.
    void openOldWebCam(TPhotoTarget *edform, QWidget *parent = nullptr);
    // "Configuração, Webcam", modally.
    void openSetup(QWidget *parent = nullptr);

    // How the windows are shown modally; tests replace it to drive them.
    std::function<void(QDialog &)> runModal;

    QStringList getAvailableCams() const;
    // The stored camera when it is present, else the first present; empty when none.
    QString getSelectedWebcam() const;
    void setSelectedWebcam(const QString &cam);
    static QString getCamSelectedResolution(const QString &cam);
    static void setCamSelectedResolution(const QString &cam, const QString &res);

private:
    SourceFactory m_factory;
    QString m_tempFolder;
    std::unique_ptr<TWebcamForm2> m_form;
};

} // namespace zorv
