#pragma once

#include "server/direct/ext_call.h"
#include "server/server_error.h"
#include "server/services/login_throttle.h"

#include <semaphore>

namespace zorv {

class ServerDb;

// A login refused unchecked: the client address has used its allowance for now.
class ETooManyLogins : public EServerError
{
public:
    ETooManyLogins(const std::string &message, int retryAfterSeconds)
        : EServerError(message), m_retryAfter(retryAfterSeconds)
    {
    }
    int retryAfterSeconds() const { return m_retryAfter; }

private:
    int m_retryAfter;
};

// The "appSession" service: log-in, log-off and the session document.
class SessionService
{
public:
    // Each client address may have `loginBurst` passwords checked at once, then
    // `loginsPerSecond`; past that a login is refused at once, without a check.
    SessionService(ServerDb &db, qint64 idleTimeoutSeconds, double loginsPerSecond = 3, int loginBurst = 10);

    // Checks the password and opens a session; answers the session document
    // and leaves the session cookie in `outcome`.
    Json doAuth(const ExtCall &call, const CallerInfo &caller, CallOutcome &outcome);
    Json doLogff(const ExtCall &call, CallOutcome &outcome);
    Json getSessionInfo(const ExtCall &call);

    // A password check within the address's allowance (throws EServerError past
    // it) and the bound on checks at once: the user's id, 0 when the login or
    // the password is wrong or the user is disabled.
    qint64 checkPassword(const std::string &login, const std::string &password, const std::string &address);

    // The two tables of open sessions: the field program's and the web view's.
    enum class Sessions
    {
        Program,
        Web
    };
    // The user of a live session and its digest; 0 when the token names none,
    // the user is disabled, or the session has been idle too long (it ends).
    qint64 sessionUser(const std::string &token, std::string &digest, Sessions table = Sessions::Program);
    // The same, and in the same look-up whether that user may work for the entity.
    qint64 sessionUserFor(const std::string &token, std::string &digest, qint64 entidadeId, bool &mayWork);
    // Opens a session for the user and answers its token; sessions idle too
    // long end first. Lock held.
    std::string openSession(qint64 userId, Sessions table);

    static const char *cookieName() { return "ZORVSESSID"; }
    // A login as it is stored and looked up: blanks around it dropped, lower case.
    static std::string normalLogin(const std::string &login);

private:
    // The user's role in the entity, empty when the user may not work for it. Lock held.
    std::string roleIn(qint64 userId, qint64 entidadeId);
    // sessionUser's look-up; with an entity, `mayWork` tells whether the user may work for it.
    qint64 lookUpSession(const std::string &token, std::string &digest, Sessions table, qint64 entidadeId,
                         bool &mayWork);
    Json sessionDocument(qint64 userId, qint64 currEntidade);
    ServerDb &m_db;
    qint64 m_idleTimeout;
    LoginThrottle m_throttle;
    // A check takes a core and 64 MB for a moment: no more run at once than there are cores.
    std::counting_semaphore<64> m_checks;
};

} // namespace zorv
