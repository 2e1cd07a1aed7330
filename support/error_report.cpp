/*
 * Writes each reported error as an XML file in a logs folder, and sends waiting files to the
 * error-report server on a background thread. ReportError names the report, picks a writable
 * folder, writes the document with secrets masked, trims the backlog, then starts the uploader.
 * The uploader posts every file in the upload folders and deletes those the server accepted. A
 * module-level pointer to the running uploader and an optional server address are shared by all
 * these calls.
 */
#include "support/error_report.h"

#include "core/app_common.h"
#include "foundation/app_data.h"
#include "foundation/app_id.h"
#include "foundation/exception.h"
#include "foundation/log.h"
#include "foundation/utils.h"
#include "platform/machine_info.h"
#include "platform/paths.h"
#include "platform/system_info.h"
#include "support/http_post.h"
#include "support/secrets.h"
#include "update/http_transfer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QXmlStreamWriter>
#include <algorithm>

namespace zorv {

namespace {

// The pattern the pruner and the uploader use to find reports, and the suffix upload strips off to
// get the id.
const QString kExtension = QStringLiteral(".hverror");

// QPointer clears itself when the finished thread is deleted through deleteLater, so a null
// pointer and a finished thread both mean none is running.
QPointer<THVErrorUploader> g_uploader;
QString g_serverAddress;

// "Builder Platform" gives "builderplatform".
QString factElementName(const QString &name)
{
    // Drops blanks and the characters ":/\><" and lowercases the rest, so a build fact named "Qt
    // Version" becomes the element "qtversion".
    QString out;
    for (const QChar c : name)
        if (!QStringLiteral(" :/\\><").contains(c))
            out += c.toLower();
    return out;
}

// A folder where a file can be made: created when missing and tried with a probe file.
bool writableFolder(const QString &folder)
{
    // mkpath also succeeds for a folder that already exists, so only the probe file tells whether
    // a file can really be created there.
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return false;
    QFile probe(QDir(folder).filePath(QStringLiteral(".write-probe")));
    if (!probe.open(QIODevice::WriteOnly))
        return false;
    probe.close();
    probe.remove();
    return true;
}

QString programLogsFolder()
{
    return QDir::toNativeSeparators(QDir(platform::programFolder()).filePath(QStringLiteral("logs")));
}

QString dataLogsFolder()
{
    // The configured log folder when an application context with app data exists; otherwise the
    // logging module's folder.
    if (const TAppCommon *app = TAppCommon::instance(); app && app->appdata)
        return app->appdata->logfolder;
    return log::folder();
}

} // namespace

QString THVErrorReporter::applicationPart()
{
    const QString code = appid::productCode();
    if (!code.isEmpty() && code != QLatin1String("???"))
        return code + appid::applicationName();
    if (!appid::applicationId().isEmpty())
        return appid::applicationId();
    return appid::programName();
}

QString THVErrorReporter::reportName(const QDateTime &now, int random)
{
    return QStringLiteral("err_") + applicationPart() + QLatin1Char('_') + appid::version() + QLatin1Char('_') +
           now.toString(QStringLiteral("yyyyMMdd.HHmmss")) + QLatin1Char('.') + QString::number(random);
}

QString THVErrorReporter::reportName()
{
    // bounded(1024, 2048) excludes 2048, so the suffix is always four digits, and two errors in
    // the same second usually still get different names.
    return reportName(QDateTime::currentDateTime(), QRandomGenerator::global()->bounded(1024, 2048));
}

QByteArray THVErrorReporter::reportXml(const std::exception *e, const QString &comment, const QString &name)
{
    // Read once, so message and comment are masked against the same list; the exception's class
    // name and the machine facts are written unmasked.
    const QStringList secrets = currentSecrets();
    QByteArray out;
    QXmlStreamWriter xml(&out);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("halvorenErrorReport"));
    xml.writeTextElement(QStringLiteral("message"),
                         e ? withoutSecrets(exceptionMessage(*e), secrets) : QStringLiteral("-not an exception-"));
    xml.writeTextElement(QStringLiteral("class"), e ? exceptionClassName(*e) : QStringLiteral("null"));
    if (!comment.isEmpty())
        xml.writeTextElement(QStringLiteral("comment"), withoutSecrets(comment, secrets));
    xml.writeTextElement(QStringLiteral("error-uniqueid"), name);

    xml.writeStartElement(QStringLiteral("appid"));
    xml.writeTextElement(QStringLiteral("appid"), appid::productCode());
    xml.writeTextElement(QStringLiteral("apprel"), appid::applicationName());
    xml.writeTextElement(QStringLiteral("version"), appid::version());
    xml.writeTextElement(QStringLiteral("exename"), appid::programName());
    xml.writeTextElement(QStringLiteral("ws1id"), appid::applicationId());
    xml.writeEndElement();

    xml.writeStartElement(QStringLiteral("misc"));
    for (const QString &fact : appid::buildFacts()) {
        const qsizetype eq = fact.indexOf(QLatin1Char('='));
        // eq > 0 skips facts without "=" and those with an empty name: "=x" has eq 0 and is
        // dropped.
        if (eq > 0)
            xml.writeTextElement(factElementName(fact.left(eq)), fact.mid(eq + 1));
    }
    xml.writeEndElement();

    xml.writeStartElement(QStringLiteral("windows"));
    // Each machine value is written as soon as it is read, so a failure keeps the earlier ones,
    // and the end element after the catch still closes "windows", keeping the document
    // well-formed.
    try {
        const platform::OsFacts os = platform::osFacts();
        xml.writeTextElement(QStringLiteral("version"), os.productName + QLatin1Char(' ') + os.servicePack);
        xml.writeTextElement(QStringLiteral("rcompany"), platform::registeredOrganization());
        xml.writeTextElement(QStringLiteral("ruser"), platform::registeredOwner());
        xml.writeTextElement(QStringLiteral("pc"), platform::computerName());
        xml.writeTextElement(QStringLiteral("un"), platform::userName());
        xml.writeTextElement(QStringLiteral("biosname"), platform::biosName());
    } catch (...) {
        // The machine values that could be read are enough.
    }
    xml.writeEndElement();

    xml.writeEndElement();
    xml.writeEndDocument();
    return out;
}

QString THVErrorReporter::reportFolder()
{
    const QString preferred = programLogsFolder();
    if (writableFolder(preferred))
        return FixFolderPath(preferred);
    const QString fallback = dataLogsFolder();
    if (writableFolder(fallback))
        return FixFolderPath(fallback);
    return {};
}

QStringList THVErrorReporter::uploadFolders()
{
    QStringList folders;
    // Both candidate folders are listed whether or not they can be written now, so reports left in
    // either one earlier are still found; a path that appears twice is kept once.
    for (const QString &folder : {programLogsFolder(), dataLogsFolder()}) {
        const QString path = folder.isEmpty() ? QString() : FixFolderPath(folder);
        if (!path.isEmpty() && !folders.contains(path))
            folders << path;
    }
    return folders;
}

QString THVErrorReporter::serverAddress()
{
    // An address set through setServerAddress wins over the application endpoint; with neither,
    // StartUploader does nothing.
    if (!g_serverAddress.isEmpty())
        return g_serverAddress;
    if (const TAppCommon *app = TAppCommon::instance())
        return app->endpoint();
    return {};
}

void THVErrorReporter::setServerAddress(const QString &address)
{
    g_serverAddress = address;
}

void THVErrorReporter::ReportError(const std::exception *e, const QString &comment)
{
    try {
        const QString name = reportName();
        // An empty folder skips the write but still prunes and starts the uploader, so older
        // reports can still be sent.
        const QString folder = reportFolder();
        if (!folder.isEmpty()) {
            // The name is joined by plain concatenation. QSaveFile writes under another name until
            // commit, so a half-written report does not match the uploader's pattern.
            QSaveFile file(folder + name + kExtension);
            if (file.open(QIODevice::WriteOnly)) {
                file.write(reportXml(e, comment, name));
                file.commit();
            }
        }
        // Runs after the write, so the new report counts toward the limits as the newest file.
        pruneWaitingReports();
    } catch (...) {
        // A report that cannot be written is lost; the error itself is still shown.
    }
    // Outside the try, so the uploader starts even when writing failed.
    StartUploader();
}

void THVErrorReporter::pruneWaitingReports()
{
    QFileInfoList reports;
    for (const QString &folder : uploadFolders())
        reports += QDir(folder).entryInfoList({QStringLiteral("*") + kExtension}, QDir::Files);
    // Newest first, so the loop keeps files until a limit is passed and removes every older one
    // after that. With 205 small reports the five oldest go; if the newest three already total 51
    // MiB, the third and all older go.
    std::sort(reports.begin(), reports.end(),
              [](const QFileInfo &a, const QFileInfo &b) { return a.lastModified() > b.lastModified(); });
    int count = 0;
    qint64 bytes = 0;
    for (const QFileInfo &report : reports) {
        ++count;
        bytes += report.size();
        if (count <= kMaxWaiting && bytes <= kMaxWaitingBytes)
            continue;
        if (QFile::remove(report.absoluteFilePath()))
            LogText(QStringLiteral("error report removed unsent, beyond the limit: ") +
                    QDir::toNativeSeparators(report.absoluteFilePath()));
    }
}

void THVErrorReporter::StartUploader()
{
    if (uploaderRunning())
        return;
    const QString address = serverAddress();
    if (address.isEmpty())
        return;
    auto *uploader = new THVErrorUploader(address, uploadFolders());
    // The thread object deletes itself once run returns, which also clears g_uploader through
    // QPointer.
    QObject::connect(uploader, &QThread::finished, uploader, &QObject::deleteLater);
    g_uploader = uploader;
    uploader->start();
}

bool THVErrorReporter::uploaderRunning()
{
    return g_uploader && !g_uploader->isFinished();
}

void THVErrorReporter::waitForUploader(int ms)
{
    THVErrorUploader *uploader = g_uploader;
    if (!uploader)
        return;
    // Past the time-out the stop flag is set and the thread is then waited for without a limit;
    // the flag is checked between files and handed to the post as its abort flag.
    if (!uploader->wait(QDeadlineTimer(ms))) {
        uploader->stop();
        uploader->wait();
    }
    g_uploader = nullptr;
    delete uploader;
}

THVErrorUploader::THVErrorUploader(const QString &serverAddress, const QStringList &folders)
    : m_address(serverAddress), m_folders(folders)
{
}

void THVErrorUploader::run()
{
    try {
        QStringList files;
        for (const QString &folder : m_folders)
            files += ListFiles(folder + QStringLiteral("*") + kExtension, true);
        for (const QString &path : files) {
            // Checked before each file, so a stop ends the run between posts and leaves the rest
            // for the next start.
            if (m_stop.load())
                return;
            upload(path);
        }
    } catch (const std::exception &e) {
        LogError(QStringLiteral("THVErrorUploader"), e);
    } catch (...) {
        LogText(QStringLiteral("THVErrorUploader: unknown error"));
    }
}

void THVErrorUploader::upload(const QString &path)
{
    const QString fileName = QFileInfo(path).fileName();
    // The file name without ".hverror" is the id, and it goes to the server in the query string.
    const QString id = fileName.chopped(kExtension.size());
    QFile file(path);
    // A file that cannot be opened is skipped and stays for a later run.
    if (!file.open(QIODevice::ReadOnly))
        return;
    QStringList answer;
    THttpOptions options;
    options.abort = &m_stop;
    const THttpResult result = httpPostFileResult(m_address + QStringLiteral("/errorreport.php?id=") + id,
                                                  QStringLiteral("ERRORFILE"), fileName, answer, file, options);
    // Closed before the removal below, so the file is not held open when it is deleted.
    file.close();
    // Only a success says the server took it: a server without the page (404)
    // or failing (500) has not, and the report waits for the next upload.
    if (result.ok())
        QFile::remove(path);
    else if (result.completed)
        LogText(QStringLiteral("errorreport.php answered %1 %2: %3 is kept for the next upload")
                    .arg(result.status)
                    .arg(result.statusText, fileName));
}

} // namespace zorv
