#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QObject;

namespace zorv {

class THVAppData;
class TDataStore;
class TExtChannel;
class MemTable;
class TXSessionInfo;

// The one application context of the field program: server endpoint, data
// folder, global database, online/offline mode, header and (after login) the
// session. Created once by the main block, which owns it, and reached
// through instance().
class TAppCommon
{
public:
    // Creates the instance that instance() answers while it lives; a second
    // call while one lives raises. The caller (main) owns it.
    static std::unique_ptr<TAppCommon> init(const QString &appId);
    static TAppCommon *instance();

    explicit TAppCommon(const QString &appId);
    ~TAppCommon();
    TAppCommon(const TAppCommon &) = delete;
    TAppCommon &operator=(const TAppCommon &) = delete;

    const char *className() const { return "TAppCommon"; }

    // The host used when endpoint.ini names none.
    static QString defaultDomain();

    QString domain;
    // "http" unless endpoint.ini asks for "https" (encrypted passwords and cookies).
    QString scheme = QStringLiteral("http");
    QString endpoint() const { return scheme + QStringLiteral("://") + domain; }

    std::unique_ptr<THVAppData> appdata;
    std::unique_ptr<TDataStore> AppDB;
    // The header form belongs to the screens; they install a factory before init.
    std::unique_ptr<QObject> header;
    static void setHeaderFactory(std::function<std::unique_ptr<QObject>()> factory);

    // Session (filled at login).
    // Opens the entity database and installs the session; takes ownership of si.
    // A second session in one run raises. When a step fails (onSessionStarted
    // included) everything it began is undone and the error raised.
    void sessionStarted(std::unique_ptr<TXSessionInfo> si);
    // The session document's flag; false (and an error block in the log) without a session.
    bool hasFlag(int flagId) const;
    // The logged-in user's server id; 0 without a session or on any error.
    qint64 User_id() const;
    // Online with a logged-in user: there is a session on the server to end.
    bool onlineSession() const;
    // Ends the server session through `channel` when there is an online session;
    // errors are ignored.
    void logoff(TExtChannel *channel);

    // Who is logged in, as error and support reports name them.
    struct ReportIdentity
    {
        QString userName;
        QString entityName;
        QString userEmail;
    };
    ReportIdentity reportIdentity;

    QString entfolder;
    std::unique_ptr<TDataStore> EntDB;
    std::unique_ptr<MemTable> GrupoCampos;
    std::unique_ptr<MemTable> CustomField;
    std::unique_ptr<TXSessionInfo> sInfo;
    std::function<void()> onSessionStarted;

    const QString &appId() const { return m_appId; }

    bool OfflineAllowed() const { return FOfflineAllowed; }
    void setOfflineAllowed(bool value) { FOfflineAllowed = value; }
    bool Offline() const { return FOffline; }
    void setOffline(bool value);

    QString genUniqueID() const;
    void onlineRequired() const;
    static void fixEtiquetas(QStringList &sl);

private:
    void readEndpointIni();
    void undoSessionStart(const QString &recordId, std::unique_ptr<TXSessionInfo> replaced, bool stored);
    void updateSessionTables();

    QString m_appId;
    bool FOfflineAllowed = false;
    bool FOffline = false;
};

} // namespace zorv
