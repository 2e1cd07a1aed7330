/*
 * Drives the updater window from the moment it is shown until it closes. Once the window is
 * visible, start is queued. It marks the form busy and calls run, which first restores an
 * interrupted install, then reads app.ini, asks the checker for the version state and, when an
 * update is required, downloads and installs it. Errors raised anywhere in run end up in start,
 * which logs them and tells the user. Afterwards start emits finished and queues the close. While
 * the form is busy, closeEvent refuses to close the window.
 */
#include "update/refrex_main_form.h"

#include "foundation/exception.h"
#include "foundation/log.h"
#include "platform/paths.h"
#include "update/hv_refrex_checker.h"
#include "update/package_installer.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>

namespace zorv::refrex {

TMainForm::TMainForm(QWidget *parent)
    : QWidget(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      Label1(new QLabel(QStringLiteral("Checking for updates..."), this)), Label2(new QLabel(this)),
      gauge(new QProgressBar(this))
{
    setObjectName(QStringLiteral("TMainForm"));
    setWindowTitle(QStringLiteral("halvoren Refrex"));
    setFixedSize(ClientWidth, ClientHeight);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    pal.setColor(QPalette::WindowText, Qt::black);
    setPalette(pal);

    Label1->setObjectName(QStringLiteral("Label1"));
    Label2->setObjectName(QStringLiteral("Label2"));
    gauge->setObjectName(QStringLiteral("gauge"));
    Label1->setAlignment(Qt::AlignCenter);
    Label2->setAlignment(Qt::AlignCenter);
    QFont bold = Label2->font();
    bold.setBold(true);
    Label2->setFont(bold);
    // No known end: a marquee that only says the work goes on.
    gauge->setRange(0, 0);
    gauge->setTextVisible(false);
    gauge->setFixedHeight(16);
    gauge->hide();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 14, 24, 14);
    layout->addWidget(Label1);
    layout->addWidget(Label2);
    layout->addWidget(gauge);

    // The window is centred on the primary screen's free area. rect() already has the fixed size
    // set above. Without a primary screen, the window keeps its default position.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TMainForm::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A window can be shown more than once, for example after being restored, and the work must
    // start only on the first show.
    if (m_started)
        return;
    m_started = true;
    // The work starts once the window is on the screen.
    QMetaObject::invokeMethod(this, &TMainForm::start, Qt::QueuedConnection);
}

void TMainForm::closeEvent(QCloseEvent *event)
{
    // Files are being replaced: stopping half-way is not offered.
    if (m_busy) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void TMainForm::tell(Notice kind, const QString &text)
{
    // When a notify callback is set, no message box is shown at all.
    if (notify) {
        notify(kind, text);
        return;
    }
    if (kind == Notice::Error)
        QMessageBox::critical(this, QStringLiteral("Error"), text, QMessageBox::Ok);
    else
        QMessageBox::information(this, QStringLiteral("Information"), text, QMessageBox::Ok);
}

void TMainForm::onProgress(const QString &status, qint64 bytes)
{
    // The checker's work runs on the GUI thread, so events are pumped both before and after the
    // label change to let the new text paint. Close requests that arrive during this are still
    // refused while the form is busy.
    QCoreApplication::processEvents();
    Label2->setText(status);
    // The busy bar appears only while a non-zero byte count is reported.
    gauge->setVisible(bytes != 0);
    QCoreApplication::processEvents();
}

void TMainForm::start()
{
    Label1->setText(QStringLiteral("Checking version..."));
    m_busy = true;
    try {
        run();
    } catch (const std::exception &e) {
        LogError(QStringLiteral("Refrex"), e);
        // Busy is cleared before the error box, so the window can be closed while the user reads
        // it.
        m_busy = false;
        tell(Notice::Error, exceptionMessage(e));
    } catch (...) {
        m_busy = false;
        tell(Notice::Error, QStringLiteral("Unknown error."));
    }
    m_busy = false;
    emit finished();
    // The close is queued so that it runs after start returns. By then busy is false, so
    // closeEvent lets it through.
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void TMainForm::run()
{
    const QString folder = platform::programFolder();
    // An update that was stopped while it replaced files is put back first.
    recoverInterruptedInstall(folder);
    // The settings are read after the recovery, so they come from the folder as it was put back.
    const TRefrexSettings settings = TRefrexSettings::load(folder);

    THVRefrexChecker checker(settings.exe, settings.id, true, true, QString());
    checker.folder = folder;
    checker.baseAddress = settings.url;
    checker.password = settings.password;
    checker.publicKey = settings.publicKey;
    // Progress reports from the checker go through onProgress, which keeps the window updated
    // during the blocking calls below.
    checker.OnProgress = [this](const QString &status, qint64 bytes) { onProgress(status, bytes); };
    checker.Execute();

    // Results other than the three handled here end the run without any message.
    const QString result = checker.resultvalue();
    if (result == QLatin1String("UPDATED")) {
        tell(Notice::Information, QStringLiteral("The application is already updated to the latest version (") +
                                      checker.newversion + QLatin1Char(')'));
    } else if (result == QLatin1String("ERROR")) {
        throw Exception(QStringLiteral("An error ocurred while trying to update, check communications."));
    } else if (result == QLatin1String("UPDATEREQUIRED")) {
        // For example, id "app" with versions 2.3 and 2.4 shows "Updating to APP 2.3 to 2.4".
        Label1->setText(QStringLiteral("Updating to ") + settings.id.toUpper() + QLatin1Char(' ') + checker.appversion +
                        QStringLiteral(" to ") + checker.newversion);
        Label2->setText(QStringLiteral("Downloading update..."));
        gauge->show();
        checker.doDownload();
        Label2->setText(QStringLiteral("Installing update..."));
        // Lets "Installing update..." paint before doInstall blocks the event loop.
        QCoreApplication::processEvents();
        checker.doInstall();
        Label2->setText(QStringLiteral("Update OK"));
        gauge->hide();
        // The files are already in place at this point, so closing is allowed again while the
        // final message is shown.
        m_busy = false;
        tell(Notice::Information, QStringLiteral("New update installed."));
    }
}

} // namespace zorv::refrex
