#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>

namespace zorv {

// One page of additional information: its caption and text.
struct TSupportInfoPage
{
    QString caption;
    QString text;
};

// The technical support request without its window: the user's choices and
// message, the diagnostic pages and the screenshot, and the file and upload
// made from them.
class TSupportRequest
{
public:
    // Code-to-label lists as name=value lines ("30=normal"), with their defaults.
    static QStringList priorityList();
    static QStringList severityList();
    static QStringList reproducibilityList();
    static constexpr const char *kDefaultPriority = "30";
    static constexpr const char *kDefaultSeverity = "50";
    static constexpr const char *kDefaultReproducibility = "100";

    TSupportRequest();

    // The selected codes.
    QString PRI, SEV, REP;
    // The contact fields and the message.
    QString name, company, email, phone, subject, message;
    QString exceptionDetails = QStringLiteral("(no exception details)");
    QList<TSupportInfoPage> ai;
    // JPEG of the desktop; sent when sendScreenshot is set and it is not empty.
    QByteArray screenshot;
    bool sendScreenshot = true;

    // Files go here (the support work folder unless set); must end with a separator.
    QString workFolder;
    // The support server (HTTP address without the final "/") and mailbox.
    QString serverAddress;
    QString recipient;

    void AddInfo(const QString &caption, const QString &info) { ai.append({caption, info}); }

    // The error the request is about: details, a line in the message, the
    // subject, priority 40 and severity 70, and the page "Error info".
    void setError(const std::exception &e);

    // Why the start page cannot be left, or empty when it can.
    QString validateStart() const;

    // The selected list line of a code ("30=normal").
    static QString listLine(const QStringList &list, const QString &code);

    QString html() const;
    QByteArray bugtrackXml() const;
    // Writes the request file (bugtrack.xml and screenshot.jpg beside it in the
    // work folder) and returns its path: `filename`, or a new timestamped name.
    QString CreateMHT(const QString &filename = QString()) const;
    QString timestampedFileName() const;

    // Writes a new request file and posts it; raises on a failed exchange or a
    // refusal. Progress texts go to `progress`.
    void sendRequest(const std::function<void(const QString &)> &progress = {}) const;
    // The form fields of the upload for the request file at `path`.
    struct Field
    {
        QString name;
        QString value;
    };
    QList<Field> uploadFields(const QString &path) const;
    static QString userAgent();
    // Raises unless the answer's RESULT is OK.
    static void checkAnswer(const QByteArray &answer);
};

// The additional information of a request, in order: the application's own
// pages, "System", "Display", "Environment", "Log file (tail)" and one page per
// build fact. A block that fails becomes a page with the error text.
QList<TSupportInfoPage> collectAdditionalInfo();
// The last `bytes` of the main log file without secrets, or the note that it does not exist.
QString logTail(const QString &path, qint64 bytes = 8192);

// The application's own pages; registered once at start-up.
using SupportAppPlugin = std::function<void(QList<TSupportInfoPage> &pages)>;
void setSupportAppPlugin(SupportAppPlugin plugin);
// The field application's pages ("ZORVFieldSpecific").
void zorvFieldSupportPlugin(QList<TSupportInfoPage> &pages);

} // namespace zorv
