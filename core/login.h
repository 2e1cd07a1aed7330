#pragma once

#include <QString>
#include <QStringList>
#include <memory>

namespace zorv {

class TAppCommon;
class TExtChannel;
class THVConfig;
class TXSessionInfo;

// What the login needs from the panel that runs it: the wait text, the way
// back to the form, the beep, the offline question and the user-name box.
class TLoginView
{
public:
    virtual ~TLoginView() = default;
    virtual void waitmsg(const QString &text) = 0;
    virtual void showLoginPage() = 0;
    virtual void beep() = 0;
    // A warning offering Yes and No; Yes answers true.
    virtual bool askOffline(const QString &text) = 0;
    virtual void showUserName(const QString &name) = 0;
};

// The login without a window: checks the user against the session service,
// falls back to an offline login for a user who logged in here before, keeps
// the recent names and publishes the session's channel.
class TCommonLogin
{
public:
    TCommonLogin(TAppCommon &app, TLoginView &view);
    ~TCommonLogin();
    TCommonLogin(const TCommonLogin &) = delete;
    TCommonLogin &operator=(const TCommonLogin &) = delete;

    const char *className() const { return "TCommonLogin"; }

    // "!" + lower-case hex SHA-1 of user, password, user and salt (UTF-8, as typed).
    static QString credHash(const QString &un, const QString &pw, const QString &salt);
    QString credHash(const QString &un, const QString &pw) const;
    // The salt setting ("zorv2Login", "cred\salt"); the default when unset.
    static QString credSalt();
    static constexpr const char *kDefaultCredSalt = "5821";

    // Logs in; on success the session has been handed to the application
    // context. Failures raise with the message the user is shown.
    void doLogin(const QString &un, const QString &pw);

    // The recent user names, sorted.
    const QStringList &recentNames() const { return m_names; }
    TExtChannel &channel() { return *lchannel; }

    struct AutoLogin
    {
        QString un;
        QString pw;
    };
    // "un" and "pw" of autologin.ini in the program folder; empty when missing.
    static AutoLogin readAutoLogin();
    // user@computer OSv<system description>*
    static QString computerInfoLine();
    static QString osDescription();

private:
    std::unique_ptr<TXSessionInfo> offlineSession(const QString &un, const QString &hash, const QString &message);
    void rememberName(const QString &typed);

    TAppCommon &m_app;
    TLoginView &m_view;
    std::unique_ptr<THVConfig> mru;
    std::unique_ptr<TExtChannel> lchannel;
    QStringList m_names;
};

} // namespace zorv
