#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <exception>

namespace zorv {

// Error reports: one XML file per error that reached the global handler, kept
// in the program folder's "logs" (or the data Logs folder when that cannot be
// written) until the error-report server has taken it.
class THVErrorReporter
{
public:
    // "err_" + application part + "_" + version + "_" + yyyyMMdd.hhmmss + "." + random (1024..2047).
    static QString reportName(const QDateTime &now, int random);
    static QString reportName();
    // Product code + application name, or the application id while the code is "???",
    // or the program name when that too is empty.
    static QString applicationPart();
    // The report document; e may be null.
    static QByteArray reportXml(const std::exception *e, const QString &comment, const QString &name);

    // Writes one report and starts the uploader. Never raises.
    static void ReportError(const std::exception *e, const QString &comment);
    // Starts an uploader unless one is running.
    static void StartUploader();
    static bool uploaderRunning();
    // Waits for a running uploader (program end, tests); past the time-out it is
    // asked to stop and waited for.
    static void waitForUploader(int ms = 10000);

    // Where a report is written: the program folder's "logs", created when missing,
    // or the data Logs folder when that cannot be written. Empty when neither can.
    static QString reportFolder();
    // Every folder the uploader looks in.
    static QStringList uploadFolders();
    // Reports wait for the server, but not without end: beyond kMaxWaiting of
    // them, or kMaxWaitingBytes in all, the oldest are removed (and logged).
    static constexpr int kMaxWaiting = 200;
    static constexpr qint64 kMaxWaitingBytes = 50 * 1024 * 1024;
    static void pruneWaitingReports();
    // The error-report server (an HTTP address without the final "/"); the
    // application context's endpoint unless set.
    static QString serverAddress();
    static void setServerAddress(const QString &address);
};

// Posts every waiting report, one at a time, and deletes each one the server
// took (a 2xx answer); any other answer keeps it for the next upload. Frees
// itself when done; at most one runs.
class THVErrorUploader : public QThread
{
    Q_OBJECT
public:
    THVErrorUploader(const QString &serverAddress, const QStringList &folders);
    void stop() { m_stop.store(true); }

protected:
    void run() override;

private:
    void upload(const QString &path);

    QString m_address;
    QStringList m_folders;
    std::atomic_bool m_stop{false};
};

} // namespace zorv
