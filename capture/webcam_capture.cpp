/*
 * Owns the capture windows and the camera settings of the "WebCam2" store. Each instance registers
 * itself as current. openWebCam keeps one TWebcamForm2 alive between calls, while openOldWebCam
 * and openSetup build one-off dialogs. All three run through runModal, which can be replaced. The
 * store holds the selected camera and one resolution text per camera.
 */
#include "capture/webcam_capture.h"

#include "capture/video_source.h"
#include "capture/webcam_form.h"
#include "capture/webcam_form2.h"
#include "capture/webcam_setup_form.h"
#include "core/app_common.h"
#include "foundation/app_data.h"
#include "foundation/hv_config.h"
#include "foundation/log.h"
#include "ui/prompts.h"

#include <QDateTime>
#include <QDialog>
#include <QDir>

namespace zorv {

namespace {

// The instance constructed last; only that instance's destructor clears it.
WebcamCapture *g_current = nullptr;

const QString kStore = QStringLiteral("WebCam2");
const QString kSelectedCam = QStringLiteral("selected\\cam");
const QString kResolution = QStringLiteral("resolution\\");

// Camera names become part of a setting's name: a separator in them would
// make a group of their own, so it is stored as a blank.
QString resolutionName(const QString &cam)
{
    QString name = cam;
    // "Cam\Front/1" is stored as "resolution\Cam Front 1".
    name.replace(u'\\', u' ').replace(u'/', u' ');
    return kResolution + name;
}

} // namespace

WebcamCapture::WebcamCapture(SourceFactory factory, QString tempFolder)
    : runModal([](QDialog &dialog) { dialog.exec(); }), m_factory(std::move(factory)),
      m_tempFolder(std::move(tempFolder))
{
    g_current = this;
}

WebcamCapture::~WebcamCapture()
{
    // The form holds a reference to this object, so it goes before the object stops being current.
    m_form.reset();
    if (g_current == this)
        g_current = nullptr;
}

WebcamCapture *WebcamCapture::current()
{
    return g_current;
}

std::unique_ptr<VideoSource> WebcamCapture::newSource() const
{
    // The given factory if any, else the source that the settings choose.
    return m_factory ? m_factory() : createVideoSource();
}

QString WebcamCapture::tempFolder() const
{
    // An explicit folder is made absolute with a trailing separator; otherwise the application's
    // temp folder, or the system one when there is no application data.
    if (!m_tempFolder.isEmpty())
        return QDir(m_tempFolder).absolutePath() + QDir::separator();
    if (const TAppCommon *app = TAppCommon::instance(); app && app->appdata)
        return app->appdata->tempFolder;
    return QDir::tempPath() + QDir::separator();
}

QString WebcamCapture::photoPath() const
{
    // Named to the second, so two photos taken within the same second get the same path.
    return tempFolder() + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")) +
           QStringLiteral(".jpg");
}

QString WebcamCapture::photoAddedText(QChar tipo)
{
    // 'B' gives the asset text; any other type gives the room text.
    return tipo == u'B' ? QStringLiteral("A foto do bem foi adicionada.")
                        : QStringLiteral("A foto da sala foi adicionada.");
}

void WebcamCapture::openWebCam(TPhotoTarget *edform)
{
    // The form is built only on the first open, and only when some camera is selected; a kept form
    // gets the new target on every open.
    if (!m_form) {
        if (getSelectedWebcam().isEmpty())
            throw Exception(QStringLiteral("Não têm câmara seleccionada/configurada."));
        m_form = std::make_unique<TWebcamForm2>(*this);
    }
    m_form->setEdform(edform);
    runModal(*m_form);
}

void WebcamCapture::closeWebCam()
{
    if (!m_form)
        return;
    // A visible form is kept; the call only logs and beeps.
    if (m_form->isVisible()) {
        LogText(QStringLiteral("TWebcamForm2: CANNOT CLOSE, THE FORM IS OPENED"));
        prompts().beep();
        return;
    }
    m_form.reset();
}

void WebcamCapture::openOldWebCam(TPhotoTarget *edform, QWidget *parent)
{
    // The kept form is closed first, unless it is visible, in which case it stays.
    closeWebCam();
    TWebcamForm form(*this, parent);
    form.setEdform(edform);
    runModal(form);
}

void WebcamCapture::openSetup(QWidget *parent)
{
    TwebcamSetupForm form(*this, parent);
    runModal(form);
}

QStringList WebcamCapture::getAvailableCams() const
{
    // Each call builds a fresh source just to list its devices.
    return newSource()->devices();
}

QString WebcamCapture::getSelectedWebcam() const
{
    QStringList available;
    try {
        // A failure to list devices is logged and leaves the list empty, so the result is then
        // empty as well.
        available = getAvailableCams();
    } catch (const std::exception &e) {
        LogError(QStringLiteral("getSelectedWebcam"), e);
    }
    THVConfig config(kStore);
    config.LoadData();
    const QString stored = config.Get(kSelectedCam);
    // The stored camera counts only while present; otherwise the first available is returned, or
    // none.
    if (!stored.isEmpty() && available.contains(stored))
        return stored;
    return available.isEmpty() ? QString() : available.first();
}

void WebcamCapture::setSelectedWebcam(const QString &cam)
{
    // Compared with the effective selection, so choosing the camera already in use neither writes
    // the store nor closes the form.
    if (cam == getSelectedWebcam())
        return;
    THVConfig config(kStore);
    config.LoadData();
    config.Put(kSelectedCam, cam);
    config.SaveData();
    // The kept form is closed so that the next open builds one for the new camera.
    closeWebCam();
}

QString WebcamCapture::getCamSelectedResolution(const QString &cam)
{
    THVConfig config(kStore);
    config.LoadData();
    return config.Get(resolutionName(cam));
}

void WebcamCapture::setCamSelectedResolution(const QString &cam, const QString &res)
{
    THVConfig config(kStore);
    config.LoadData();
    config.Put(resolutionName(cam), res);
    config.SaveData();
}

} // namespace zorv
