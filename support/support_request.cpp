/*
 * Holds a support request's data and turns it into files and an upload. The code lists give each
 * choice as code=label, and setError fills the subject, message, priority, severity and an error
 * page from an exception. CreateMHT builds an HTML summary and a bugtrack XML, both with secrets
 * removed, adds the screenshot when asked, and writes them as one MIME file in the work folder;
 * sendRequest posts that file with form fields to the server and checks the answer.
 * collectAdditionalInfo gathers information pages from an optional application plugin, system,
 * display, folder and log readers and build facts, each failure becoming page text instead of an
 * exception.
 */
#include "support/support_request.h"

#include "core/app_common.h"
#include "foundation/app_data.h"
#include "foundation/app_id.h"
#include "foundation/date_time.h"
#include "foundation/exception.h"
#include "foundation/log.h"
#include "foundation/support_target.h"
#include "foundation/utils.h"
#include "platform/machine_info.h"
#include "platform/paths.h"
#include "platform/system_info.h"
#include "support/http_post.h"
#include "support/mht_writer.h"
#include "support/secrets.h"
#include "update/update_query.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QXmlStreamWriter>

namespace zorv {

namespace {

// Set through setSupportAppPlugin; when set, its pages come before every other information page.
SupportAppPlugin g_appPlugin;

// Appended to serverAddress, so the page's stylesheet link points to the support server.
const QString kStylesheetPath = QStringLiteral("/po/files/supticket.css");

// Memo texts keep "\n"; the page and the summary use CR LF, whose CR the escaping turns into <br>.
QString crlf(const QString &text)
{
    // Lone CR and CR LF are first made "\n" so that no line ends up with a doubled CR; "a\nb" and
    // "a\r\nb" both give "a\r\nb".
    QString out = text;
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return out.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
}

QString escaped(const QString &text)
{
    return HtmlEscape(crlf(text));
}

// Only the value is escaped; captions are fixed text from html().
QString row(const QString &caption, const QString &value)
{
    return QStringLiteral("<tr><td class=\"captioncell\" nowrap valign=\"top\">") + caption + QStringLiteral("</td>") +
           QStringLiteral("<td class=\"valuecell\">") + HtmlEscape(value) + QStringLiteral("</td></tr>");
}

QString errorText(const QString &prefix, const std::exception &e)
{
    return prefix + exceptionClassName(e) + QStringLiteral(": ") + exceptionMessage(e);
}

QString applicationBuild()
{
    return appid::productCode() + QLatin1Char('.') + appid::applicationName();
}

void writeFileOrRaise(const QString &path, const QByteArray &content)
{
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write or a short write leaves any earlier file as it was and raises.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit())
        throw Exception(QStringLiteral("Cannot write the file \"%1\": %2").arg(path, file.errorString()));
}

QString systemPage()
{
    const platform::OsFacts os = platform::osFacts();
    const platform::CpuFacts cpu = platform::cpuFacts();
    const platform::MemoryFacts mem = platform::memoryFacts();
    QStringList l;
    l << QStringLiteral("Local Computer: ") + platform::computerName();
    l << QStringLiteral("Local User: ") + platform::userName();
    l << QStringLiteral("Domain name: ") + platform::userDomain();
    l << QString();
    l << QStringLiteral("Platform: ") + os.productName;
    l << QStringLiteral("Windows Product Type: ") + platform::productType();
    l << QStringLiteral("Service Pack Number: ") + os.servicePack;
    // The build line is left out when the major version is unknown (0 or less).
    if (os.major > 0)
        l << QStringLiteral("Windows Build: %1.%2.%3").arg(os.major).arg(os.minor).arg(os.build);
    l << QString();
    l << QStringLiteral("CPU: ") + cpu.manufacturer + QLatin1Char(' ') + cpu.vendorId + QLatin1Char(' ') + cpu.name +
             QLatin1Char(' ') + QString::number(cpu.ghz, 'f', 2) + QStringLiteral(" GHZ");
    l << QStringLiteral("CPU Type.PType.Family.Model.Stepping: %1.%2.%3.%4.%5")
             .arg(cpu.cpuType)
             .arg(cpu.pType)
             .arg(cpu.family)
             .arg(cpu.model)
             .arg(cpu.stepping);
    l << QString();
    l << QStringLiteral("Physical Memory: ") + FormatBytes(mem.physical);
    l << QStringLiteral("Physical Memory (Free): ") + FormatBytes(mem.physicalFree);
    l << QStringLiteral("Swap/Page Memory: ") + FormatBytes(mem.swap);
    l << QStringLiteral("Swap/Page Memory (Free): ") + FormatBytes(mem.swapFree);
    l << QString();
    l << QStringLiteral("Shell: ") + platform::shellProgram();
    return l.join(QLatin1Char('\n'));
}

QString displayPage()
{
    const platform::MonitorFacts facts = platform::monitorFacts();
    QStringList l;
    l << QStringLiteral("Monitors: ") + QString::number(facts.monitors.size());
    for (qsizetype i = 0; i < facts.monitors.size(); ++i) {
        const QRect &m = facts.monitors.at(i);
        l << QStringLiteral("Monitor #%1 (Position %2x%3, Size %4x%5)")
                 .arg(i + 1)
                 .arg(m.left())
                 .arg(m.top())
                 .arg(m.width())
                 .arg(m.height());
    }
    l << QString();
    l << QStringLiteral("Desktop width: ") + QString::number(facts.desktop.width());
    l << QStringLiteral("Desktop height: ") + QString::number(facts.desktop.height());
    l << QStringLiteral("Screen width: ") + QString::number(facts.primary.width());
    l << QStringLiteral("Screen height: ") + QString::number(facts.primary.height());
    return l.join(QLatin1Char('\n'));
}

QString environmentPage()
{
    const platform::FolderFacts f = platform::folderFacts();
    return QStringList{QStringLiteral("Windows folder: ") + f.windows, QStringLiteral("System folder: ") + f.system,
                       QStringLiteral("Temp folder: ") + f.temp,
                       QStringLiteral("Program files folder: ") + f.programFiles,
                       QStringLiteral("Common files folder: ") + f.commonFiles}
        .join(QLatin1Char('\n'));
}

// One block of the information; its failure becomes the page's text.
void addGuarded(QList<TSupportInfoPage> &pages, const QString &caption, const std::function<QString()> &read)
{
    // An exception from read becomes the page's text, so one failing reader never stops the
    // others.
    try {
        pages.append({caption, read()});
    } catch (const std::exception &e) {
        pages.append({caption, errorText(QStringLiteral("ERROR WHILE READING SYSTEM INFORMATION: "), e)});
    }
}

} // namespace

// The numbers before '=' are the codes held in PRI, SEV and REP and used as radio button ids; the
// form shows the text after '='.
QStringList TSupportRequest::priorityList()
{
    return {QStringLiteral("10=none"), QStringLiteral("20=low"),    QStringLiteral("30=normal"),
            QStringLiteral("40=high"), QStringLiteral("50=urgent"), QStringLiteral("60=immediate")};
}

QStringList TSupportRequest::severityList()
{
    return {QStringLiteral("10=feature"), QStringLiteral("20=trivial"), QStringLiteral("30=text"),
            QStringLiteral("40=tweak"),   QStringLiteral("50=minor"),   QStringLiteral("60=major"),
            QStringLiteral("70=crash"),   QStringLiteral("80=block")};
}

QStringList TSupportRequest::reproducibilityList()
{
    return {QStringLiteral("10=always"),         QStringLiteral("30=sometimes"),           QStringLiteral("50=random"),
            QStringLiteral("70=have not tried"), QStringLiteral("90=unable to duplicate"), QStringLiteral("100=N/A")};
}

// Without an application context serverAddress stays empty, and the stylesheet and upload
// addresses then start with their path alone.
TSupportRequest::TSupportRequest()
    : PRI(QString::fromLatin1(kDefaultPriority)), SEV(QString::fromLatin1(kDefaultSeverity)),
      REP(QString::fromLatin1(kDefaultReproducibility)), workFolder(SupportWorkFolder()), recipient(SupportRecipient())
{
    if (const TAppCommon *app = TAppCommon::instance())
        serverAddress = app->endpoint();
}

// A non-empty message that lacks a final newline gets one before the error line, so the user's
// text and "ERROR: msg (cls)" stay on separate lines. Priority becomes 40 and severity 70, and the
// details page uses "\n" where exceptionDetails keeps "\r".
void TSupportRequest::setError(const std::exception &e)
{
    const QString cls = exceptionClassName(e);
    const QString msg = exceptionMessage(e);
    exceptionDetails = QStringLiteral("------------------------------\r") + QStringLiteral("Class: ") + cls +
                       QStringLiteral("\r") + QStringLiteral("Message: ") + msg + QStringLiteral("\r") +
                       QStringLiteral("------------------------------");
    if (!message.isEmpty() && !message.endsWith(QLatin1Char('\n')))
        message += QLatin1Char('\n');
    message += QStringLiteral("ERROR: ") + msg + QStringLiteral(" (") + cls + QLatin1Char(')');
    subject = cls + QStringLiteral(": ") + msg;
    PRI = QStringLiteral("40");
    SEV = QStringLiteral("70");
    AddInfo(QStringLiteral("Error info"), QString(exceptionDetails).replace(QLatin1Char('\r'), QLatin1Char('\n')));
}

// Returns the first problem in this order: subject, name, email, then an email lacking '@' or '.';
// an empty string means the start page is acceptable.
QString TSupportRequest::validateStart() const
{
    if (subject.trimmed().isEmpty())
        return QStringLiteral("The field \"subject\" cannot be empty");
    if (name.trimmed().isEmpty())
        return QStringLiteral("The field \"name\" cannot be empty");
    if (email.trimmed().isEmpty())
        return QStringLiteral("The field \"email\" cannot be empty");
    if (!email.contains(QLatin1Char('@')) || !email.contains(QLatin1Char('.')))
        return QStringLiteral("Invalid email address");
    return {};
}

// Returns the whole line whose code matches, e.g. "40=high" for "40"; an unknown code gives an
// empty string, and html() then leaves that row out.
QString TSupportRequest::listLine(const QStringList &list, const QString &code)
{
    for (const QString &line : list)
        if (line.section(QLatin1Char('='), 0, 0) == code)
            return line;
    return {};
}

QString TSupportRequest::html() const
{
    // User-entered rows lose only the known secrets, so words like "password" in a message
    // survive; information pages also lose values that merely look like secrets.
    const QStringList secrets = currentSecrets();
    QStringList h;
    h << QStringLiteral("<html><head>");
    h << QStringLiteral("<link rel=\"stylesheet\" type=\"text/css\" href=\"") + serverAddress + kStylesheetPath +
             QStringLiteral("\" media=\"screen, projection, tv\" title=\"Default\" />");
    h << QStringLiteral("<script type=\"text/javascript\">");
    h << QStringLiteral("function Toggle(secid) { var e = document.getElementById(secid); "
                        "e.style.display = (e.style.display == 'none') ? 'block' : 'none'; }");
    h << QStringLiteral("function Hide(obj) { obj.style.display = 'none'; }");
    h << QStringLiteral("</script>");
    h << QStringLiteral("</head><body>");
    h << QStringLiteral("<h2>Technical Support Request</h2>");
    h << QStringLiteral("<table border=\"0\" width=\"100%\" cellspacing=\"3\" cellpadding=\"2\">");
    const QList<QPair<QString, QString>> rows = {
        {QStringLiteral("Timestamp"), LongDateText(NowDT())},
        {QStringLiteral("From"), name + QStringLiteral(" (") + company + QStringLiteral(") - email: ") + email},
        {QStringLiteral("Application"), applicationBuild() + QLatin1Char(' ') + appid::version() +
                                            QStringLiteral(" (") + platform::programFilePath() + QLatin1Char(')')},
        {QStringLiteral("Phone"), phone},
        {QStringLiteral("Comments"), message.isEmpty() ? QString() : QLatin1Char(' ') + crlf(message)},
        {QStringLiteral("Priority"), listLine(priorityList(), PRI)},
        {QStringLiteral("Severity"), listLine(severityList(), SEV)},
        {QStringLiteral("Reproducibility"), listLine(reproducibilityList(), REP)},
        {QStringLiteral("Subject"), subject},
    };
    // Empty values are skipped, so a request without a phone has no Phone row.
    for (const auto &[caption, value] : rows)
        if (!value.isEmpty())
            h << row(caption, withoutKnownSecrets(value, secrets));
    h << QStringLiteral("</table>");
    if (!ai.isEmpty()) {
        h << QStringLiteral("<h2>Additional Information</h2>");
        h << QStringLiteral("<ul>");
        // Section ids run sct21, sct22 and so on, one per information page, for the page's Toggle
        // script.
        int n = 21;
        for (const TSupportInfoPage &page : ai) {
            h << QStringLiteral("<li><b>") + HtmlEscape(page.caption) + QStringLiteral("</b>");
            h << QStringLiteral("<div id=\"sct%1\" class=\"additsection\">").arg(n++);
            h << escaped(withoutSecrets(page.text, secrets));
            h << QStringLiteral("</div></li>");
        }
        h << QStringLiteral("</ul>");
    }
    h << QStringLiteral("</body></html>");
    return h.join(QStringLiteral("\r\n"));
}

QByteArray TSupportRequest::bugtrackXml() const
{
    const QStringList secrets = currentSecrets();
    const platform::OsFacts os = platform::osFacts();
    QByteArray out;
    QXmlStreamWriter xml(&out);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("bugtrack"));
    const QList<QPair<QString, QString>> elements = {
        {QStringLiteral("hvsupportversion"), QStringLiteral("$Version: 0 $ $Revision$")},
        {QStringLiteral("projectemail"), recipient},
        {QStringLiteral("summary"), withoutKnownSecrets(subject, secrets)},
        {QStringLiteral("description"), withoutKnownSecrets(crlf(message), secrets)},
        {QStringLiteral("productversion"), appid::version()},
        {QStringLiteral("productbuild"), applicationBuild()},
        {QStringLiteral("platform"), os.productName},
        {QStringLiteral("os"),
         os.productName + QLatin1Char(' ') + platform::productType() + QLatin1Char(' ') + os.servicePack},
        {QStringLiteral("osversion"), QStringLiteral("%1.%2.%3").arg(os.major).arg(os.minor).arg(os.build)},
        {QStringLiteral("priority"), PRI},
        {QStringLiteral("severity"), SEV},
        {QStringLiteral("reproducibility"), REP},
        {QStringLiteral("exception"), QLatin1Char(':') + withoutSecrets(exceptionDetails, secrets)},
    };
    for (const auto &[element, text] : elements)
        xml.writeTextElement(element, text);
    xml.writeEndElement();
    xml.writeEndDocument();
    return out;
}

// The name is the work folder, "Support_", the local time as 14 digits (year to second) and
// ".mht"; two calls in the same second give the same name.
QString TSupportRequest::timestampedFileName() const
{
    return workFolder + QStringLiteral("Support_") +
           QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss")) + QStringLiteral(".mht");
}

// An empty filename picks a timestamped one. A failure to make or attach bugtrack.xml is written
// into the HTML page instead of raising, but a failure to write the screenshot or the final file
// raises.
QString TSupportRequest::CreateMHT(const QString &filename) const
{
    const QString path = filename.isEmpty() ? timestampedFileName() : filename;
    TMimeMessage mime;
    mime.subject = subject;
    QString page = html();
    try {
        const QString xmlPath = workFolder + QStringLiteral("bugtrack.xml");
        // Removing the old file first means a failed write never leaves a stale bugtrack.xml from
        // an earlier request.
        QFile::remove(xmlPath);
        const QByteArray xml = bugtrackXml();
        writeFileOrRaise(xmlPath, xml);
        mime.parts.append({QStringLiteral("text/xml"), QStringLiteral("bugtrack.xml"), QStringLiteral("HTML text"),
                           true, false, xml});
    } catch (const std::exception &e) {
        // The error note goes just before the closing tags, so it appears at the end of the
        // summary page.
        page.replace(QStringLiteral("</body></html>"),
                     QStringLiteral("<b>ERROR ATTACHING BUGTRACK.XML TO SUPPORT REQUEST: ") +
                         HtmlEscape(exceptionClassName(e) + QStringLiteral(": ") + exceptionMessage(e)) +
                         QStringLiteral("</b>\r\n</body></html>"));
    }
    mime.parts.append({QStringLiteral("text/html; charset=utf-8"), QString(), QString(), false, false, page.toUtf8()});
    // The screenshot is added only when asked for and present; it is also written beside the MHT
    // as screenshot.jpg.
    if (sendScreenshot && !screenshot.isEmpty()) {
        writeFileOrRaise(workFolder + QStringLiteral("screenshot.jpg"), screenshot);
        mime.parts.append(
            {QStringLiteral("image/jpeg"), QStringLiteral("screenshot.jpg"), QString(), true, true, screenshot});
    }
    writeFileOrRaise(path, mime.encode());
    return path;
}

QString TSupportRequest::userAgent()
{
    return applicationBuild() + QLatin1Char('/') + appid::version() +
           QStringLiteral(" (compatible; HVSupport; halvoren)");
}

// The form fields sent with the file; the alternative address appears only when a recipient is
// configured.
QList<TSupportRequest::Field> TSupportRequest::uploadFields(const QString &path) const
{
    QList<Field> fields = {
        {QStringLiteral("from"), name},
        {QStringLiteral("company"), company},
        {QStringLiteral("fromemail"), email},
        {QStringLiteral("subj"), subject + QStringLiteral(" (") + applicationBuild() + QLatin1Char(')')},
        {QStringLiteral("appid"), appid::productCode()},
        {QStringLiteral("rel"), appid::applicationName()},
    };
    if (!recipient.isEmpty())
        fields.append({QStringLiteral("altemail"), recipient});
    fields.append({QStringLiteral("FN"), QFileInfo(path).fileName()});
    // Declares the file's size plus 10000 bytes, e.g. a 52000-byte file gives "62000".
    fields.append({QStringLiteral("MAX_FILE_SIZE"), QString::number(QFileInfo(path).size() + 10000)});
    return fields;
}

// Anything but RESULT equal to "OK" raises, and the message carries the answer's ERR value, which
// may be empty.
void TSupportRequest::checkAnswer(const QByteArray &answer)
{
    const QStringList lines = answerLines(answer);
    if (answerValue(lines, QStringLiteral("RESULT")) != QLatin1String("OK"))
        throw Exception(QStringLiteral("Error while sending: ") + answerValue(lines, QStringLiteral("ERR")) +
                        QStringLiteral(" - the server did not accept this support request."));
}

// progress may be empty, in which case the steps are not reported. The MHT is written to disk
// first and then read back whole as the "fich" part; every text field loses the known secrets
// before it is sent.
void TSupportRequest::sendRequest(const std::function<void(const QString &)> &progress) const
{
    const auto tell = [&](const QString &text) {
        if (progress)
            progress(text);
    };
    tell(QStringLiteral("Creating support request file..."));
    const QString path = CreateMHT();

    tell(QStringLiteral("Preparing upload..."));
    QList<FormPart> parts;
    const QStringList secrets = currentSecrets();
    for (const Field &f : uploadFields(path))
        parts.append({f.name, withoutKnownSecrets(f.value, secrets).toUtf8(), QString(), QString()});
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Cannot read the file \"%1\".").arg(path));
    parts.append({QStringLiteral("fich"), file.readAll(), QFileInfo(path).fileName(),
                  QStringLiteral("application/octet-stream")});
    file.close();
    parts.append({QStringLiteral("DUMMY"), QByteArrayLiteral("XXX"), QString(), QString()});

    tell(QStringLiteral("Uploading"));
    const QByteArray answer =
        httpPostForm(serverAddress + QStringLiteral("/hvsupport/hvsupport.php"), userAgent(), parts,
                     [&](const QString &status) { tell(QStringLiteral("Uploading: ") + status); });
    tell(QStringLiteral("Done"));
    // The answer is checked only after the upload returns, so a rejection raises once "Done" has
    // already been reported.
    checkAnswer(answer);
}

// Reads at most the last bytes bytes: a 300-byte log with bytes 100 seeks to 200. A missing or
// unreadable file gives a note rather than raising, and what is read loses all secrets.
QString logTail(const QString &path, qint64 bytes)
{
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return QStringLiteral("The log file does not exist (") + path + QLatin1Char(')');
    if (file.size() > bytes)
        file.seek(file.size() - bytes);
    return withoutSecrets(QString::fromUtf8(file.read(bytes)));
}

// Pages come in order: plugin pages, System, Display, Environment, log tail, then one "app.<name>"
// page for each build fact.
QList<TSupportInfoPage> collectAdditionalInfo()
{
    QList<TSupportInfoPage> pages;
    try {
        // A plugin that raises keeps any pages it had already added, followed by an APPPLUGIN
        // error page.
        if (g_appPlugin)
            g_appPlugin(pages);
    } catch (const std::exception &e) {
        pages.append(
            {QStringLiteral("APPPLUGIN"), errorText(QStringLiteral("ERROR WHILE READING APPLICATION PLUGIN: "), e)});
    }
    addGuarded(pages, QStringLiteral("System"), systemPage);
    addGuarded(pages, QStringLiteral("Display"), displayPage);
    addGuarded(pages, QStringLiteral("Environment"), environmentPage);
    addGuarded(pages, QStringLiteral("Log file (tail)"), [] { return logTail(log::mainFile()); });
    try {
        for (const QString &fact : appid::buildFacts()) {
            const qsizetype eq = fact.indexOf(QLatin1Char('='));
            // Only facts with a name before '=' become pages: "=x" (eq 0) and "x" (eq -1) are
            // skipped.
            if (eq > 0)
                pages.append({QStringLiteral("app.") + fact.left(eq), fact.mid(eq + 1)});
        }
    } catch (...) {
        // Build facts are a nicety.
    }
    return pages;
}

void setSupportAppPlugin(SupportAppPlugin plugin)
{
    g_appPlugin = std::move(plugin);
}

// Adds one page whose text is either the three context values, one per line, or the error; a
// missing appdata gives an empty folder value.
void zorvFieldSupportPlugin(QList<TSupportInfoPage> &pages)
{
    QString text;
    try {
        const TAppCommon *app = TAppCommon::instance();
        if (!app)
            throw Exception(QStringLiteral("the application context does not exist"));
        text = QStringLiteral("thisApp.domain:") + app->domain + QLatin1Char('\n') +
               QStringLiteral("thisApp.entfolder:") + app->entfolder + QLatin1Char('\n') +
               QStringLiteral("thisApp.appdata.appFolder:") + (app->appdata ? app->appdata->appFolder : QString());
    } catch (const std::exception &e) {
        text = QStringLiteral("Error, getting info from thisApp... (") + exceptionMessage(e) + QLatin1Char(')');
    }
    pages.append({QStringLiteral("ZORVFieldSpecific"), text});
}

} // namespace zorv
