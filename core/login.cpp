/*
 * Runs the login without a window. doLogin hashes the credentials, asks the session service,
 * checks the answer with checkSessionDocument and builds a TXSessionInfo; only after a
 * communication error may offlineSession substitute the stored record. It then checks the entity,
 * remembers the name, publishes a clone of the login channel as the global one when online and
 * hands the session to TAppCommon::sessionStarted, while a local Undo object puts back the offline
 * mode and the global channel if a later step throws. The constructor reads the recent names and
 * opens the channel to app.endpoint(), so the endpoint must be settled before it is built.
 */
#include "core/login.h"

#include "core/app_common.h"
#include "core/session_document.h"
#include "foundation/app_id.h"
#include "foundation/date_time.h"
#include "foundation/exception.h"
#include "foundation/hv_config.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/mem_table.h"
#include "foundation/text_limit.h"
#include "foundation/utils.h"
#include "platform/paths.h"
#include "remote/ext_app_session.h"
#include "remote/ext_channel.h"
#include "store/data_store.h"
#include "store/x_session_info.h"

#include <QCryptographicHash>
#include <QOperatingSystemVersion>
#include <QSysInfo>
#include <algorithm>

namespace zorv {

namespace {

// The recent names are kept under this key as one comma-joined text.
const QString kMruKey = QStringLiteral("mru\\login");
const QString kDeviceCookie = QStringLiteral("halvorenZORV2_M");
// Messages break lines with a single carriage return.
const QString kBreak = QStringLiteral("\r");
// How much of the session document goes to the log on every login.
constexpr qsizetype kSessionLogPrefix = 2000;

// Case-insensitive, so a list loaded with mixed case still sorts as the user reads it.
void sortNames(QStringList &names)
{
    std::sort(names.begin(), names.end(),
              [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
}

} // namespace

TCommonLogin::TCommonLogin(TAppCommon &app, TLoginView &view)
    : m_app(app), m_view(view), mru(std::make_unique<THVConfig>(QStringLiteral("zorv2MRU"))),
      lchannel(std::make_unique<TExtChannel>(app.endpoint(), kDeviceCookie))
{
    mru->LoadData();
    m_names = ParseCommaText(mru->Get(kMruKey));
    // Any empty entries that ParseCommaText yields are dropped.
    m_names.removeAll(QString());
    sortNames(m_names);
}

TCommonLogin::~TCommonLogin() = default;

QString TCommonLogin::credSalt()
{
    THVConfig settings(QStringLiteral("zorv2Login"));
    settings.LoadData();
    const QString salt = settings.Get(QStringLiteral("cred\\salt"));
    // An unset or empty salt setting falls back to kDefaultCredSalt.
    return salt.isEmpty() ? QString::fromLatin1(kDefaultCredSalt) : salt;
}

QString TCommonLogin::credHash(const QString &un, const QString &pw, const QString &salt)
{
    // User "ana", password "x", salt "s" hash the text "anaxanas"; nothing is trimmed or lowered,
    // so "Ana" and "ana" give different hashes.
    const QByteArray text = (un + pw + un + salt).toUtf8();
    // The result is 41 characters: "!" followed by 40 hex digits.
    return QLatin1Char('!') + QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha1).toHex());
}

QString TCommonLogin::credHash(const QString &un, const QString &pw) const
{
    return credHash(un, pw, credSalt());
}

void TCommonLogin::doLogin(const QString &un, const QString &pw)
{
    // Computed once, so the stored record and an offline comparison use the same value.
    const QString hash = credHash(un, pw);
    // Kept so that Undo can put the mode back if the login fails later.
    const bool wasOffline = m_app.Offline();
    LogObj(this, QStringLiteral("Instantiating TExt_AppSession..."));
    TExt_appSession proxy(lchannel.get());
    m_view.waitmsg(QStringLiteral("A validar credenciais..."));
    LogObj(this, QStringLiteral("doLogin..."));

    std::unique_ptr<TXSessionInfo> si;
    bool communicationFailed = false;
    QString failMessage;
    QString failClass;
    try {
        // The client is named as program file name, "/", version.
        const Json answer = proxy.doAuth(un, pw, appid::programFileName() + QLatin1Char('/') + appid::version());
        // The document names folders, tables and the entity of every later call: check it before use.
        checkSessionDocument(answer);
        si = std::make_unique<TXSessionInfo>();
        // The record id is the name as typed; offlineSession looks it up with the same text.
        si->setId(un);
        si->setCred(hash);
        si->setLastComm(NowDT());
        si->setLastAppVersion(appid::version());
        si->setSessionInfo(qs(jsonToAscii(answer)));
        // The hash is as good as the password for an offline login: it never goes to the log.
        LogObj(this, QStringLiteral("credential stored in the session record"));
        const QString document = qs(answer.dump());
        LogObj(this, QStringLiteral("session info (%1 characters): ").arg(document.size()) +
                         CutText(document, kSessionLogPrefix));
    } catch (const std::exception &e) {
        failMessage = exceptionMessage(e);
        failClass = exceptionClassName(e);
        // Only a communication error allows the offline fallback; other failures, a refused
        // session document included, are shown to the user.
        communicationFailed = dynamic_cast<const EExtCommunicationError *>(&e) != nullptr;
        LogObj(this, QStringLiteral("login failed: ") + failClass + QLatin1Char('/') + failMessage);
    }

    if (!si) {
        m_view.showLoginPage();
        if (!communicationFailed) {
            m_view.beep();
            throw Exception(QStringLiteral("Ocorreu um erro ao inicializar a sua sessão:") + kBreak + failMessage +
                            kBreak + QLatin1Char('(') + failClass + QLatin1Char(')'));
        }
        LogObj(this, QStringLiteral("communication error detected, trying to use Offline login..."));
        // Returns null when offline is not allowed, no record exists, the hash differs or the user
        // declines; each of these ends in the communication error.
        si = offlineSession(un, hash, failMessage);
        if (!si)
            throw Exception(QStringLiteral("Erro de comunicação com o servidor: ") + failMessage);
    }

    // From here on a failure undoes what this login began: the offline mode and the global channel.
    struct Undo
    {
        TAppCommon &app;
        const bool wasOffline;
        bool publishedChannel = false;
        bool done = false;
        // Runs on every exit from doLogin after this point; done becomes true only once
        // sessionStarted has returned.
        ~Undo()
        {
            if (done)
                return;
            if (publishedChannel)
                TExtChannel::setGlobalInstance(nullptr);
            app.setOffline(wasOffline);
        }
    } undo{m_app, wasOffline};

    // A session without entities is refused before anything is published.
    if (si->ent->recordCount() == 0) {
        m_view.showLoginPage();
        throw Exception(QStringLiteral("Não tem entidades associadas à sua conta."));
    }
    const qint64 entity = si->CurrEntidade();
    // checkSessionDocument lets a missing, null or zero CurrEntidade through, so it is reported
    // here with its own message.
    if (entity == 0) {
        m_view.showLoginPage();
        throw Exception(
            QStringLiteral("Não tem entidade seleccionada - entre no sistema directamente e seleccione a entidade."));
    }

    // Only names that passed the entity checks reach the recent list.
    rememberName(un);

    // An offline login publishes no channel.
    if (!m_app.Offline()) {
        // The proxy's clone now carries the server's session cookie.
        std::unique_ptr<TExtChannel> global = proxy.channel().createClone();
        // Every call through the global channel carries the current entity id.
        global->setHeader(QStringLiteral("Entidade"), QString::number(entity));
        TExtChannel::setGlobalInstance(std::move(global));
        undo.publishedChannel = true;
    }

    try {
        m_app.sessionStarted(std::move(si));
    } catch (...) {
        // Not left on the wait page: the typed texts stay in view for another try.
        m_view.showLoginPage();
        throw;
    }
    // Set before the last step so the Undo destructor leaves the mode and channel as they are.
    undo.done = true;
    m_view.showLoginPage();
}

std::unique_ptr<TXSessionInfo> TCommonLogin::offlineSession(const QString &un, const QString &hash,
                                                            const QString &message)
{
    if (!m_app.OfflineAllowed())
        return nullptr;
    std::unique_ptr<TXSessionInfo> stored = m_app.AppDB->getObject<TXSessionInfo>(un);
    if (!stored)
        return nullptr;
    // The stored hash was made with the salt of that time; a changed salt setting makes older
    // records stop matching.
    const bool matches = stored->cred() == hash;
    LogObj(this, QStringLiteral(" stored credential found, matches: ") +
                     (matches ? QStringLiteral("yes") : QStringLiteral("no")));
    if (!matches)
        return nullptr;
    const QString question = QStringLiteral("Ocorreu um erro ao comunicar com o servidor. (") + message +
                             QStringLiteral(").") + kBreak + kBreak +
                             QStringLiteral("Deseja entrar em modo \"Offline\"?");
    if (!m_view.askOffline(question))
        return nullptr;
    m_app.setOffline(true);
    return stored;
}

void TCommonLogin::rememberName(const QString &typed)
{
    // "  Ana " is stored and shown as "ana"; a name already in the list is not saved again.
    const QString name = typed.trimmed().toLower();
    if (!m_names.contains(name)) {
        LogObj(this, QStringLiteral("Saving MRU..."));
        m_names << name;
        sortNames(m_names);
        mru->Put(kMruKey, CommaText(m_names));
        mru->SaveData();
    }
    // The box shows the normalised name even when it was already known.
    m_view.showUserName(name);
}

TCommonLogin::AutoLogin TCommonLogin::readAutoLogin()
{
    AutoLogin result;
    NameValues ini;
    // A missing or unreadable file gives empty un and pw.
    if (!ReadNameValueFile(platform::programFolder() + QStringLiteral("autologin.ini"), ini))
        return result;
    result.un = NameValue(ini, QStringLiteral("un"));
    result.pw = NameValue(ini, QStringLiteral("pw"));
    return result;
}

QString TCommonLogin::osDescription()
{
    int major = 0;
    int minor = 0;
    int build = 0;
    const QOperatingSystemVersion os = QOperatingSystemVersion::current();
    if (os.type() == QOperatingSystemVersion::Windows) {
        major = os.majorVersion();
        minor = os.minorVersion();
        build = os.microVersion();
    } else {
        // "6.1.0-18-amd64": the kernel's numbers stand in for the system's version.
        const QStringList parts = QSysInfo::kernelVersion().split(QLatin1Char('-')).first().split(QLatin1Char('.'));
        // Missing or non-numeric parts become 0: "6.1" gives build 0.
        major = parts.value(0).toInt();
        minor = parts.value(1).toInt();
        build = parts.value(2).toInt();
    }
    // WordSize is that of the program's build, not of the system.
    const QString edition =
        QSysInfo::WordSize == 64 ? QStringLiteral("64-bit Edition") : QStringLiteral("32-bit Edition");
    return QStringLiteral("%1 (Version %2.%3, Build %4, %5)")
        .arg(QSysInfo::prettyProductName())
        .arg(major)
        .arg(minor)
        .arg(build)
        .arg(edition);
}

QString TCommonLogin::computerInfoLine()
{
    // Gives, for example, "ana@PC1 OSvUbuntu 22.04 (Version 6.1.0, Build 0, 64-bit Edition)*".
    return platform::userName() + QLatin1Char('@') + platform::computerName() + QStringLiteral(" OSv") +
           osDescription() + QLatin1Char('*');
}

} // namespace zorv
