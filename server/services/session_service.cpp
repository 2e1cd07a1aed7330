/*
 * Serves log-in, log-off and session look-ups against the sessions and web_sessions tables. doAuth
 * sends the login through checkPassword, which spends the client address's throttle allowance and
 * bounds how many hashes run at once with m_checks. It then opens a session whose token goes to
 * the client in a cookie while only the token's digest is stored. Later calls find their user
 * through lookUpSession by that digest, and sessions idle past m_idleTimeout end there or at the
 * next login. sessionDocument builds the JSON of the user's entities, the current entity's flags
 * and its forms.
 */
#include "server/services/session_service.h"

#include "server/server_error.h"
#include "server/services/entity_forms.h"
#include "server/services/password.h"
#include "server/services/semaphore_hold.h"
#include "server/storage/server_db.h"
#include "server/storage/server_schema.h"

#include <algorithm>
#include <cctype>
#include <thread>

namespace zorv {

namespace {

// Drops leading and trailing whitespace, then lower-cases byte by byte; the unsigned char
// parameters keep bytes above 127 valid arguments for isspace and tolower. For example "  Ana\t"
// becomes "ana".
std::string lowerTrimmed(std::string s)
{
    const auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
    s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Verifying against a throw-away hash when the user is unknown keeps the
// answer time the same for unknown users and wrong passwords.
const std::string &dummyHash()
{
    // Hashed once, on first use, by the first check for an unknown login.
    static const std::string hash = credentials::hashPassword("not a password");
    return hash;
}

const char *tableName(SessionService::Sessions table)
{
    return table == SessionService::Sessions::Web ? "web_sessions" : "sessions";
}

} // namespace

// One check place per hardware thread, clamped to 2..64: hardware_concurrency may answer 0, and 64
// is the most the semaphore type allows.
SessionService::SessionService(ServerDb &db, qint64 idleTimeoutSeconds, double loginsPerSecond, int loginBurst)
    : m_db(db), m_idleTimeout(idleTimeoutSeconds), m_throttle(db, loginsPerSecond, loginBurst),
      m_checks(std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 2, 64))
{
}

Json SessionService::doAuth(const ExtCall &call, const CallerInfo &caller, CallOutcome &outcome)
{
    // The call's arguments are login, password and origin, in that order; get throws when one is
    // not a string.
    const std::string login = lowerTrimmed(call.args[0].get<std::string>());
    const std::string password = call.args[1].get<std::string>();
    const std::string origin = call.args[2].get<std::string>();
    const qint64 userId = checkPassword(login, password, caller.address);
    // One message for an unknown login, a wrong password and a disabled user, so the answer does
    // not tell them apart.
    if (!userId)
        throw EServerError(std::string("Nome de utilizador ou palavra-passe incorrectos."));

    // The new session, its origin and device, and the reads behind the document share this
    // transaction, committed only after the document is built.
    DbTransaction tr(m_db);
    const std::string token = openSession(userId, Sessions::Program);
    // The row is found by the token's digest, the only form of the token stored; origin is cut to
    // 200 bytes and device to 100.
    m_db.exec("UPDATE sessions SET origin=?, device=? WHERE token_digest=?",
              {sqlText(origin.substr(0, 200)), sqlText(caller.device.substr(0, 100)),
               sqlText(credentials::tokenDigest(token))});
    // HttpOnly keeps the cookie out of reach of page scripts.
    outcome.setCookie = std::string(cookieName()) + "=" + token + "; Path=/; HttpOnly";
    qint64 currEntidade = m_db.value("SELECT curr_entidade FROM users WHERE id=?", {sqlInt(userId)});
    // When the stored current entity is one the user may no longer work for, the lowest entity id
    // the user belongs to is used instead.
    if (roleIn(userId, currEntidade).empty())
        currEntidade = m_db.value("SELECT min(entidade_id) FROM user_entidades WHERE user_id=?", {sqlInt(userId)});
    Json document = sessionDocument(userId, currEntidade);
    tr.commit();
    return document;
}

std::string SessionService::normalLogin(const std::string &login)
{
    return lowerTrimmed(login);
}

qint64 SessionService::checkPassword(const std::string &login, const std::string &password, const std::string &address)
{
    // Right or wrong, every check counts: the hash costs the same.
    int retryAfter = 0;
    // A refused attempt is turned away before any database read or hash, so a refused burst costs
    // no Argon2id work.
    if (!m_throttle.allow(address, retryAfter))
        throw ETooManyLogins("Demasiadas tentativas de entrada a partir deste endereço; tente de novo dentro de " +
                                 std::to_string(retryAfter) + " s.",
                             retryAfter);
    qint64 userId = 0;
    std::string hash;
    {
        // Scoped in braces so the statement is finished before the wait on m_checks and the slow
        // hash.
        auto row =
            m_db.query("SELECT id, pwhash FROM users WHERE login=? AND disabled=0", {sqlText(lowerTrimmed(login))});
        if (row->step()) {
            userId = row->int64(0);
            hash = row->text(1).toStdString();
        }
    }
    // Waits while every place is taken; the place is given back when the function returns or
    // throws.
    const SemaphoreHold<64> hold(m_checks);
    // An unknown login is verified against dummyHash so it costs the same single hash; the result
    // counts only together with a real user id.
    const bool ok = credentials::verifyPassword(userId ? hash : dummyHash(), password);
    return userId && ok ? userId : 0;
}

Json SessionService::doLogff(const ExtCall &call, CallOutcome &outcome)
{
    // With no matching row nothing is deleted and the cookie is still cleared; Max-Age=0 tells the
    // browser to drop it.
    m_db.exec("DELETE FROM sessions WHERE token_digest=?", {sqlText(call.sessionDigest)});
    outcome.setCookie = std::string(cookieName()) + "=; Path=/; HttpOnly; Max-Age=0";
    return nullptr;
}

Json SessionService::getSessionInfo(const ExtCall &call)
{
    // One read transaction, so the current entity and the document's queries see the same state;
    // an entity id of 0 means the call named none and the user's stored one is used.
    const DbTransaction read(m_db, DbTransaction::Kind::Read);
    qint64 ent = call.entidadeId;
    if (!ent)
        ent = m_db.value("SELECT curr_entidade FROM users WHERE id=?", {sqlInt(call.userId)});
    return sessionDocument(call.userId, ent);
}

qint64 SessionService::sessionUser(const std::string &token, std::string &digest, Sessions table)
{
    bool unused = false;
    return lookUpSession(token, digest, table, 0, unused);
}

qint64 SessionService::sessionUserFor(const std::string &token, std::string &digest, qint64 entidadeId, bool &mayWork)
{
    return lookUpSession(token, digest, Sessions::Program, entidadeId, mayWork);
}

qint64 SessionService::lookUpSession(const std::string &token, std::string &digest, Sessions table, qint64 entidadeId,
                                     bool &mayWork)
{
    // Cleared first so every early return leaves it false.
    mayWork = false;
    if (token.empty())
        return 0;
    digest = credentials::tokenDigest(token);
    const std::string name = tableName(table);
    // A user disabled while logged in loses the session at the next call.
    // With an entity, whether the user may work for it comes in the same row.
    const std::string memberColumn =
        entidadeId ? ", (SELECT count(*) FROM user_entidades ue WHERE ue.user_id=s.user_id AND ue.entidade_id=?)" : "";
    // The entity subquery's placeholder comes before the digest's in the SQL, so the entity id
    // must be pushed first.
    SqlParams params;
    if (entidadeId)
        params.push_back(sqlInt(entidadeId));
    params.push_back(sqlText(digest));
    // The table name comes only from tableName, one of two fixed names, never from the call.
    auto row = m_db.query(("SELECT s.user_id, s.last_seen" + memberColumn + " FROM " + name +
                           " s JOIN users u ON u.id=s.user_id WHERE s.token_digest=? AND u.disabled=0")
                              .c_str(),
                          params);
    if (!row->step())
        return 0;
    const qint64 userId = row->int64(0);
    const qint64 lastSeen = row->int64(1);
    const bool member = entidadeId && row->int64(2) > 0;
    // The result row is released before the DELETE or UPDATE on the same table.
    row.reset();
    const qint64 now = nowSeconds();
    // For example, with a timeout of 3600, last_seen 1000 and now 4601, 3601 > 3600: the session
    // row is deleted and 0 answered.
    if (now - lastSeen > m_idleTimeout) {
        m_db.exec(("DELETE FROM " + name + " WHERE token_digest=?").c_str(), {sqlText(digest)});
        return 0;
    }
    // A write per call would cost more than it tells; a minute's precision is enough.
    if (now - lastSeen > 60)
        m_db.exec(("UPDATE " + name + " SET last_seen=? WHERE token_digest=?").c_str(), {sqlInt(now), sqlText(digest)});
    // Set only once the session has survived the idle check.
    mayWork = member;
    return userId;
}

std::string SessionService::openSession(qint64 userId, Sessions table)
{
    const std::string name = tableName(table);
    const std::string token = credentials::newSessionToken();
    const qint64 now = nowSeconds();
    // Every session idle past the timeout is pruned at each new login, not only when its token is
    // presented again; last_seen < now - timeout matches lookUpSession's test.
    m_db.exec(("DELETE FROM " + name + " WHERE last_seen < ?").c_str(), {sqlInt(now - m_idleTimeout)});
    // Only the digest is kept; the plain token is answered once, for the cookie.
    m_db.exec(("INSERT INTO " + name + "(token_digest, user_id, created, last_seen) VALUES(?,?,?,?)").c_str(),
              {sqlText(credentials::tokenDigest(token)), sqlInt(userId), sqlInt(now), sqlInt(now)});
    return token;
}

std::string SessionService::roleIn(qint64 userId, qint64 entidadeId)
{
    // Answers empty when no row links the user to the entity.
    return m_db.text("SELECT role FROM user_entidades WHERE user_id=? AND entidade_id=?",
                     {sqlInt(userId), sqlInt(entidadeId)});
}

// Called in a transaction: the document shows one state of the tables.
Json SessionService::sessionDocument(qint64 userId, qint64 currEntidade)
{
    Json doc = Json::object();
    doc["CurrEntidade"] = currEntidade;
    // Empty when the entity id names no row, as after a user with no entities at all.
    doc["entidadeName"] = m_db.text("SELECT name FROM entidades WHERE id=?", {sqlInt(currEntidade)});

    Json entidades = Json::array();
    auto ents =
        m_db.query("SELECT e.id, ue.role, e.name FROM user_entidades ue JOIN entidades e ON e.id=ue.entidade_id "
                   "WHERE ue.user_id=? ORDER BY e.id",
                   {sqlInt(userId)});
    while (ents->step())
        entidades.push_back(
            {{"id", ents->int64(0)}, {"role", ents->text(1).toStdString()}, {"name", ents->text(2).toStdString()}});
    doc["entidades"] = entidades;

    auto user = m_db.query("SELECT id, name, email FROM users WHERE id=?", {sqlInt(userId)});
    Json f = Json::object();
    // A user row not found leaves "f" an empty object.
    if (user->step())
        f = {{"id", user->int64(0)}, {"name", user->text(1).toStdString()}, {"email", user->text(2).toStdString()}};
    doc["f"] = f;

    Json flags = Json::object();
    auto fl = m_db.query("SELECT flag, enabled FROM entidade_flags WHERE entidade_id=? ORDER BY flag",
                         {sqlInt(currEntidade)});
    while (fl->step())
        flags[std::to_string(fl->int64(0))] = fl->int64(1) != 0;
    doc["flags"] = flags;

    // Only the Tables and Dics members of the served forms go into the document; they are moved
    // out, not copied.
    Json forms = entityForms::served(m_db, currEntidade);
    doc["Tables"] = std::move(forms["Tables"]);
    doc["Dics"] = std::move(forms["Dics"]);
    return doc;
}

} // namespace zorv
