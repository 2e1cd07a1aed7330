/*
 * Serves the administration web console: login and logout through a session cookie, an entity's
 * task list, a task's paged records, one record with its files and thumbnails, the audit report as
 * a page, a PDF and CSV lists, and a ZIP export of a task. registerRoutes binds each path to an
 * Impl member. Every route except the stylesheet and the login routes goes through guarded, which
 * turns the session cookie into a WebUser or redirects to /login. Task handlers first ask
 * taskEntity whether the user is linked to the task's entity. They answer 404 when not, so a
 * hidden task looks like a missing one. Pages are rendered into the shared layout, and secure adds
 * the security headers to each answer.
 */
#include "server/web/web_view.h"

#include "foundation/int_text.h"
#include "foundation/json.h"
#include "foundation/utf8_text.h"
#include "server/http/http_router.h"
#include "server/http/request_cookie.h"
#include "server/registers/task_export.h"
#include "server/reports/audit_report.h"
#include "server/reports/report_pdf.h"
#include "server/server_error.h"
#include "server/services/entity_forms.h"
#include "server/services/password.h"
#include "server/services/session_service.h"
#include "server/storage/server_db.h"
#include "server/storage/upload_store.h"
#include "server/web/form_origin.h"
#include "server/web/page_template.h"
#include "server/web/report_page.h"
#include "server/web/streamed_file.h"
#include "server/web/thumbnails.h"

#include <QString>
#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <optional>

namespace zorv {

namespace fs = std::filesystem;

namespace {

// Set on login as HttpOnly and SameSite=Strict, cleared on logout, and read back on every guarded
// request.
const char *const kCookie = "ZORVWEB";

// Everything but the unreserved characters percent-encoded: safe in a path segment and a query.
std::string urlPart(const std::string &text)
{
    // Each byte of the UTF-8 text is treated separately: "a b/é" becomes "a%20b%2F%C3%A9".
    static const char *hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

bool isPicture(const std::string &name)
{
    // The extension is taken from the last dot, with the dot included. A name without a dot gives
    // an empty extension and is no picture, and "photo.JPG" counts as ".jpg".
    std::string ext = name.substr(name.rfind('.') == std::string::npos ? name.size() : name.rfind('.'));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".gif" || ext == ".bmp";
}

std::string pictureType(const std::string &name)
{
    // Callers pass only names that isPicture accepted, so there is always a dot. "x.png" gives
    // "image/png".
    std::string ext = name.substr(name.rfind('.') + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == "jpg" || ext == "jpeg")
        return "image/jpeg";
    return "image/" + ext;
}

std::string tipoText(const std::string &tipo)
{
    // Any other kind is shown as stored.
    return tipo == "audit" ? "Auditoria" : tipo == "lev" ? "Levantamento" : tipo;
}

std::string labelKind(const std::string &kind)
{
    if (kind == "single_com")
        return "Um bem, com etiqueta";
    if (kind == "single_sem")
        return "Um bem, sem etiqueta";
    if (kind == "multi_com")
        return "Vários bens, com etiquetas";
    if (kind == "multi_sem")
        return "Vários bens, sem etiquetas";
    return kind;
}

struct WebUser
{
    // 0 when there is no valid session. guarded tests exactly this.
    qint64 id = 0;
    std::string login;
    std::string name;
};

} // namespace

// Holds references to the server's database, sessions and upload store. thumbs is built from
// files, so files must stay declared before it.
struct WebView::Impl
{
    ServerDb &db;
    SessionService &session;
    UploadStore &files;
    fs::path dataDir;
    qint64 lifetimeSeconds;
    Thumbnails thumbs{files};

    // ---- sessions ----

    WebUser sessionUser(const httplib::Request &req)
    {
        const std::string token = requestCookie(req, kCookie);
        // An overlong cookie is refused before any lookup.
        if (token.size() > 200)
            return {};
        std::string digest;
        const qint64 userId = session.sessionUser(token, digest, SessionService::Sessions::Web);
        if (!userId)
            return {};
        // The session service's answer is checked again in the database. The session must be
        // younger than lifetimeSeconds, and its user must still exist, be enabled and be an
        // administrator. A user who loses any of these is logged out on the next request.
        auto q = db.query("SELECT u.id, u.login, u.name FROM web_sessions s JOIN users u ON u.id=s.user_id "
                          "WHERE s.token_digest=? AND u.disabled=0 AND u.admin=1 AND s.created>?",
                          {sqlText(digest), sqlInt(nowSeconds() - lifetimeSeconds)});
        if (!q->step())
            return {};
        return {q->int64(0), q->text(1).toStdString(), q->text(2).toStdString()};
    }

    static void secure(httplib::Response &res)
    {
        // Scripts are not allowed at all, and styles and images may come only from this server.
        // This is why charts are inline SVG without style attributes. no-store keeps the pages,
        // which hold user data, out of caches.
        res.set_header("Content-Security-Policy", "default-src 'none'; style-src 'self'; img-src 'self'; "
                                                  "form-action 'self'; frame-ancestors 'none'; base-uri 'none'");
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("Referrer-Policy", "same-origin");
        res.set_header("Cache-Control", "no-store");
    }
    static void toLogin(httplib::Response &res)
    {
        secure(res);
        // A 303 makes the browser follow up with a GET, even after a POST.
        res.status = 303;
        res.set_header("Location", "/login");
        res.set_content("", "text/plain");
    }
    static void notFound(httplib::Response &res)
    {
        secure(res);
        res.status = 404;
        // The not-found page uses the layout without a user, so it reveals nothing about the
        // session.
        res.set_content(page("Não encontrado", nullptr, web::render("not_found", {})), "text/html; charset=utf-8");
    }

    // A page: its body in the shared layout, with the user's name and the way out when logged in.
    static std::string page(const std::string &title, const WebUser *user, const std::string &body)
    {
        web::Data layout;
        layout.set("title", title);
        layout.set("body", body);
        if (user) {
            web::Data who;
            // The login is shown when the user has no name.
            who.set("who", user->name.empty() ? user->login : user->name);
            layout.set("user", who);
        }
        return web::render("layout", layout);
    }
    static void html(httplib::Response &res, const std::string &content, int status = 200)
    {
        secure(res);
        res.status = status;
        res.set_content(content, "text/html; charset=utf-8");
    }

    std::string loginForm(const std::string &error, const std::string &login)
    {
        web::Data form;
        // The error block appears only when there is an error text. The typed login is put back in
        // the form so it does not have to be retyped.
        if (!error.empty())
            form.set("error", error);
        form.set("login", login);
        return page("Entrar", nullptr, web::render("login", form));
    }

    static void crossSite(httplib::Response &res)
    {
        html(res,
             page("Pedido recusado", nullptr,
                  "<p class=\"error\" role=\"alert\">Este formulário não veio das páginas deste servidor e "
                  "foi recusado.</p><p><a href=\"/login\">Entrar</a></p>"),
             403);
    }

    void loginPost(const httplib::Request &req, httplib::Response &res)
    {
        // The origin check comes first, so a post from another site does not count as a login
        // attempt.
        if (!fromOwnPages(req))
            return crossSite(res);
        const std::string login = utf8Prefix(req.get_param_value("login"), 200);
        // The password is capped at 1024 bytes before it is checked, which bounds the work of the
        // check.
        const std::string password = req.get_param_value("password").substr(0, 1024);
        qint64 userId = 0;
        try {
            userId = session.checkPassword(login, password, req.remote_addr);
        } catch (const ETooManyLogins &e) {
            // After too many failed logins, the form comes back with the service's message, status
            // 429 and the number of seconds to wait.
            res.set_header("Retry-After", std::to_string(e.retryAfterSeconds()));
            return html(res, loginForm(exceptionMessage(e).toStdString(), login), 429);
        }
        bool admin = false;
        if (userId) {
            // A correct password is not enough: only an administrator may open the console.
            admin = db.value("SELECT admin FROM users WHERE id=?", {sqlInt(userId)}) != 0;
        }
        // One answer for every refusal: nothing is told about which logins exist.
        if (!admin)
            return html(res, loginForm("Utilizador ou palavra-passe incorrectos, ou sem acesso à consola.", login),
                        403);
        std::string token;
        {
            DbTransaction tr(db);
            // Expired web sessions are purged in the same transaction that opens the new one.
            db.exec("DELETE FROM web_sessions WHERE created < ?", {sqlInt(nowSeconds() - lifetimeSeconds)});
            token = session.openSession(userId, SessionService::Sessions::Web);
            tr.commit();
        }
        secure(res);
        // The token travels only in this cookie. SameSite=Strict keeps other sites' requests from
        // carrying it.
        res.set_header("Set-Cookie", std::string(kCookie) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
        res.status = 303;
        res.set_header("Location", "/");
    }

    void logout(const httplib::Request &req, httplib::Response &res)
    {
        if (!fromOwnPages(req))
            return crossSite(res);
        // Logging out with no cookie, or with an unknown token, still clears the cookie and goes
        // to the login.
        const std::string token = requestCookie(req, kCookie);
        if (!token.empty()) {
            // Sessions are stored by the token's digest, so the token is digested before the
            // delete.
            db.exec("DELETE FROM web_sessions WHERE token_digest=?", {sqlText(credentials::tokenDigest(token))});
        }
        res.set_header("Set-Cookie", std::string(kCookie) + "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0");
        toLogin(res);
    }

    // ---- access ----

    // The entities the user may look at, in id order.
    std::vector<std::pair<qint64, std::string>> entities(qint64 userId)
    {
        // These are the entities the user is linked to through user_entidades. An empty list means
        // the user may see no task.
        std::vector<std::pair<qint64, std::string>> out;
        auto q = db.query("SELECT e.id, e.name FROM user_entidades ue JOIN entidades e ON e.id=ue.entidade_id "
                          "WHERE ue.user_id=? ORDER BY e.id",
                          {sqlInt(userId)});
        while (q->step())
            out.emplace_back(q->int64(0), q->text(1).toStdString());
        return out;
    }
    // The task's entity when the user may look at it, 0 otherwise.
    qint64 taskEntity(qint64 userId, qint64 tarefaId)
    {
        // A single query proves that the task exists and that the user is linked to its entity.
        return db.value("SELECT t.entidade_id FROM tarefas t JOIN user_entidades ue ON ue.entidade_id=t.entidade_id "
                        "WHERE t.id=? AND ue.user_id=?",
                        {sqlInt(tarefaId), sqlInt(userId)});
    }

    // ---- pages ----

    void tasksPage(const httplib::Request &req, httplib::Response &res, const WebUser &user)
    {
        // All of the page's queries run in one read transaction, so the list and its counts agree.
        const DbTransaction read(db, DbTransaction::Kind::Read);
        const auto ents = entities(user.id);
        // With no entity, the tasks template is rendered with no data.
        if (ents.empty())
            return html(res, page("Tarefas", &user, web::render("tasks", {})));
        qint64 ent = ents.front().first;
        std::string entName = ents.front().second;
        // The "e" parameter chooses only among the user's own entities. An unknown or unparsable
        // id leaves the first entity selected.
        if (const auto wanted = parseInt64(req.get_param_value("e")))
            for (const auto &[id, name] : ents)
                if (id == *wanted) {
                    ent = id;
                    entName = name;
                }
        web::Data entity;
        entity.set("name", entName);
        // The entity picker is offered only when there is more than one entity.
        if (ents.size() > 1) {
            web::Data list = web::list();
            for (const auto &[id, name] : ents) {
                web::Data e;
                e.set("id", web::num(id));
                e.set("name", name);
                e.set("on", id == ent);
                list.push_back(e);
            }
            entity.set("several", true);
            entity.set("entities", list);
        }
        // Columns: 0 id, 1 name, 2 type, 3 status, 4 registered assets, 5 sent assets, 6
        // registered assets that are audited, 7 latest update among sent assets, 8 assigned user's
        // name, 9 name of the user of the latest check-in. The coalesce calls turn a missing user
        // into an empty text.
        auto q = db.query(("SELECT t.id, t.name, t.tipo_tarefa, t.status, "
                           "(SELECT count(*) FROM bens b WHERE b.tarefa_id=t.id AND b.deleted=0 AND " +
                           std::string(auditSql::kRegistered) +
                           "), "
                           "(SELECT count(*) FROM bens b WHERE b.tarefa_id=t.id AND b.deleted=0 AND b.sent=1), "
                           "(SELECT count(*) FROM bens b WHERE b.tarefa_id=t.id AND b.deleted=0 AND " +
                           auditSql::kRegistered + " AND " + auditSql::audited(db.dialect()) +
                           "), "
                           "(SELECT max(b.updated) FROM bens b WHERE b.tarefa_id=t.id AND b.sent=1), "
                           "coalesce((SELECT u.name FROM users u WHERE u.id=t.user_id), ''), "
                           "coalesce((SELECT u.name FROM checkins c JOIN users u ON u.id=c.user_id "
                           "  WHERE c.tarefa_id=t.id ORDER BY c.id DESC LIMIT 1), '') "
                           "FROM tarefas t WHERE t.entidade_id=? ORDER BY t.id DESC")
                              .c_str(),
                          {sqlInt(ent)});
        web::Data tasks = web::list();
        qint64 audits = 0, registered = 0, found = 0;
        while (q->step()) {
            const qint64 id = q->int64(0);
            const std::string tipo = q->text(2).toStdString();
            web::Data t;
            t.set("id", web::num(id));
            t.set("name", q->text(1).toStdString());
            t.set("tipo", tipoText(tipo));
            t.set("status", taskStatusText(q->int64(3)));
            t.set("sent", web::num(q->int64(5)));
            // Only audits get a progress bar and count towards the totals.
            if (tipo == "audit") {
                const qint64 total = q->int64(4);
                const qint64 audited = q->int64(6);
                web::Data audit;
                audit.set("bar", web::progressBar(audited, total, 90));
                audit.set("found", web::num(audited));
                audit.set("total", web::num(total));
                t.set("audit", audit);
                ++audits;
                registered += total;
                found += audited;
            }
            const std::string assigned = q->text(8).toStdString();
            const std::string lastCheckin = q->text(9).toStdString();
            if (!assigned.empty())
                t.set("assigned", assigned);
            // The last check-in is shown only when it was someone other than the assigned user.
            if (!lastCheckin.empty() && lastCheckin != assigned)
                t.set("openedBy", lastCheckin);
            if (const std::string last = shownStamp(q->text(7).toStdString()); !last.empty())
                t.set("last", last);
            tasks.push_back(t);
        }
        entity.set("tasks", tasks);
        if (audits) {
            web::Data totals;
            totals.set("tasks", web::num(audits));
            totals.set("tasksWord", audits == 1 ? "auditoria" : "auditorias");
            totals.set("registered", web::num(registered));
            totals.set("found", web::num(found));
            totals.set("notFound", web::num(registered - found));
            // Integer percent: 45 found of 60 gives 75. No registered assets gives 0.
            totals.set("pct", web::num(registered ? found * 100 / registered : 0));
            totals.set("bar", web::progressBar(found, registered, 360));
            entity.set("totals", totals);
        }
        web::Data data;
        data.set("entity", entity);
        html(res, page(entName, &user, web::render("tasks", data)));
    }

    void recordsPage(const httplib::Request &req, httplib::Response &res, const WebUser &user, qint64 tarefaId)
    {
        // The search is cut at 200 before it reaches the SQL pattern.
        std::string search = utf8Prefix(req.get_param_value("q"), 200);
        // A missing, unparsable or non-positive page number becomes page 1.
        const qint64 pageNo = std::max<qint64>(1, parseInt64(req.get_param_value("page")).value_or(1));
        const DbTransaction read(db, DbTransaction::Kind::Read);
        const qint64 ent = taskEntity(user.id, tarefaId);
        if (!ent)
            return notFound(res);
        auto t = db.query("SELECT name, tipo_tarefa, status FROM tarefas WHERE id=?", {sqlInt(tarefaId)});
        // The task's existence was already proved by taskEntity, so the row is there.
        t->step();
        const std::string taskName = t->text(0).toStdString();
        const std::string tipo = t->text(1).toStdString();
        // The statement is released before the next queries run.
        t.reset();

        std::string where = "tarefa_id=?1 AND deleted=0";
        SqlParams params = {sqlInt(tarefaId)};
        if (!search.empty()) {
            std::string like = "%";
            for (char c : search) {
                if (c == '%' || c == '_' || c == '\\')
                    like += '\\';
                like += c;
            }
            like += "%";
            const SqlDialect &sql = db.dialect();
            where += " AND (" + sql.likeNoCase("name", "?2") + " OR " + sql.likeNoCase("name_tipo", "?2") + " OR " +
                     sql.likeNoCase("name_localiz", "?2") + " OR " + sql.likeNoCase("etiq", "?2") + " OR " +
                     sql.likeNoCase("CAST(numero_inventario AS TEXT)", "?2") + ")";
            params.push_back(sqlText(like));
        }
        const qint64 total = db.value(("SELECT count(*) FROM bens WHERE " + where).c_str(), params);
        // Rounds up. No rows still give one page, so "page 1 of 1" is shown.
        const qint64 pages = std::max<qint64>(1, (total + kPageSize - 1) / kPageSize);
        // A page number past the end shows the last page.
        const qint64 current = std::min(pageNo, pages);
        // The offset is the last parameter. Its number, params.size(), is ?2 without a search and
        // ?3 with one.
        params.push_back(sqlInt((current - 1) * kPageSize));
        // Columns 8 and 9 come from the record's xrec_data JSON, and column 10 is the number of
        // attached files.
        auto q = db.query(
            (std::string("SELECT id, numero_inventario, name, name_tipo, name_localiz, etiq, sent, updated, ") +
             db.dialect().jsonValue("xrec_data", "auditStatus") + ", " +
             db.dialect().jsonValue("xrec_data", "etiquetas") +
             ", (SELECT count(*) FROM bem_files f WHERE f.bem_id=bens.id) FROM bens WHERE " + where +
             " ORDER BY numero_inventario, id LIMIT " + std::to_string(kPageSize) + " OFFSET ?" +
             std::to_string(params.size()))
                .c_str(),
            params);
        const std::string base = "/tasks/" + std::to_string(tarefaId);
        web::Data data;
        data.set("entity", web::num(ent));
        data.set("id", web::num(tarefaId));
        data.set("name", taskName);
        data.set("base", base);
        data.set("audit", tipo == "audit");
        if (!search.empty())
            data.set("search", search);
        data.set("total", web::num(total));
        data.set("totalWord", total == 1 ? "registo" : "registos");
        web::Data rows = web::list();
        while (q->step()) {
            const bool sent = q->int64(6) != 0;
            web::Data row;
            row.set("id", web::num(q->int64(0)));
            row.set("numero", web::num(q->int64(1)));
            row.set("name", q->text(2).toStdString());
            row.set("tipo", q->text(3).toStdString());
            row.set("location", q->text(4).toStdString());
            // A sent record shows the labels from its xrec_data when present. Otherwise, the etiq
            // column is used.
            row.set("labels", sent && !q->isNull(9) ? q->text(9).toStdString() : q->text(5).toStdString());
            // Only a sent record with auditStatus 1 counts as audited.
            row.set("audited", sent && q->int64(8) == 1);
            if (sent)
                row.set("sent", shownStamp(q->text(7).toStdString()));
            row.set("files", web::num(q->int64(10)));
            rows.push_back(row);
        }
        data.set("rows", rows);
        // Keeps the search in the previous and next links, encoded for the query string.
        const std::string query = search.empty() ? "" : "q=" + urlPart(search) + "&";
        if (current > 1)
            data.set("previous", base + "?" + query + "page=" + std::to_string(current - 1));
        data.set("current", web::num(current));
        data.set("pages", web::num(pages));
        if (current < pages)
            data.set("next", base + "?" + query + "page=" + std::to_string(current + 1));
        html(res, page(taskName, &user, web::render("records", data)));
    }

    void recordPage(httplib::Response &res, const WebUser &user, qint64 tarefaId, qint64 bemId)
    {
        const DbTransaction read(db, DbTransaction::Kind::Read);
        const qint64 ent = taskEntity(user.id, tarefaId);
        if (!ent)
            return notFound(res);
        // The record must belong to the task in the path and not be deleted. Otherwise, a record
        // id taken from another task's path would show here.
        auto q = db.query("SELECT b.numero_inventario, b.name, b.name_tipo, b.name_localiz, b.tipo_etiq, b.etiq, "
                          "b.json, b.xrec_data, b.sent, b.updated, t.name FROM bens b JOIN tarefas t ON "
                          "t.id=b.tarefa_id WHERE b.id=? AND b.tarefa_id=? AND b.deleted=0",
                          {sqlInt(bemId), sqlInt(tarefaId)});
        if (!q->step())
            return notFound(res);
        const qint64 numero = q->int64(0);
        const std::string name = q->text(1).toStdString();
        const Json json = parseJson(q->text(6));
        const Json data = parseJson(q->text(7));
        const bool sent = q->int64(8) != 0;
        const std::string synced = shownStamp(q->text(9).toStdString());
        const std::string taskName = q->text(10).toStdString();
        // The labels follow the same rule as on the records list: xrec_data's value for a sent
        // record, the etiq column otherwise.
        const std::string labels = sent ? jsonMemberString(data, "etiquetas") : q->text(5).toStdString();
        const std::string base = "/tasks/" + std::to_string(tarefaId);

        web::Data view;
        view.set("entity", web::num(ent));
        view.set("base", base);
        view.set("taskName", taskName);
        view.set("numero", web::num(numero));
        view.set("name", name);
        web::Data items = web::list();
        // The key names the template field: "value" shows the text plainly, and "muted" shows it
        // as a placeholder.
        const auto item = [&items](const std::string &caption, const std::string &key, const std::string &value) {
            web::Data i;
            i.set("caption", caption);
            i.set(key, value);
            items.push_back(i);
        };
        const auto yes = [&items](const std::string &caption) {
            web::Data i;
            i.set("caption", caption);
            i.set("yes", true);
            items.push_back(i);
        };
        item("Nº inventário", "value", std::to_string(numero));
        item("Tipo", "value", q->text(2).toStdString());
        item("Localização", "value", q->text(3).toStdString());
        item("Etiquetagem", "value", labelKind(q->text(4).toStdString()));
        item("Etiquetas", "value", labels);
        if (sent)
            item("Enviado", "value", synced);
        else
            item("Enviado", "muted", "ainda não");
        // Audit rows appear only for a sent record whose data has an auditStatus. The date and
        // notes appear only when it is audited.
        if (sent && data.contains("auditStatus")) {
            const bool audited = jsonInt64(data["auditStatus"]).value_or(0) == 1;
            if (audited)
                yes("Auditado");
            else
                item("Auditado", "value", "Não");
            if (audited) {
                item("Data da auditoria", "value", jsonMemberString(data, "auditDate"));
                item("Observações da auditoria", "value", jsonMemberString(data, "auditObs"));
            }
        }
        q.reset();
        view.set("items", items);

        web::Data files = web::list();
        auto f = db.query("SELECT filename FROM bem_files WHERE bem_id=? ORDER BY filename", {sqlInt(bemId)});
        while (f->step()) {
            const std::string n = f->text(0).toStdString();
            // Names that an upload could not have are left out. fileAnswer refuses them as well.
            if (!UploadStore::isSafeFileName(n))
                continue;
            web::Data file;
            file.set("href", base + "/records/" + std::to_string(bemId) + "/files/" + urlPart(n));
            file.set("name", n);
            file.set("picture", isPicture(n));
            files.push_back(file);
        }
        view.set("files", files);
        web::Data fields = web::list();
        // The record's own fields are shown with their captions from the entity's custom-field
        // definitions. Tipo_id and localizacao are skipped, as are fields absent from the record
        // or with empty text.
        const Json forms = entityForms::served(db, ent);
        for (const Json &f : forms["Tables"]["CustomField"]) {
            const std::string field = f.value("fieldName", "");
            if (field == "Tipo_id" || field == "localizacao" || !json.contains(field))
                continue;
            const std::string value = fieldText(json[field]);
            if (value.empty())
                continue;
            web::Data shown;
            shown.set("caption", f.value("name", field));
            shown.set("value", value);
            fields.push_back(shown);
        }
        view.set("fields", fields);
        html(res, page(name, &user, web::render("record", view)));
    }

    void fileAnswer(const httplib::Request &req, httplib::Response &res, const WebUser &user, qint64 tarefaId,
                    qint64 bemId, const std::string &name)
    {
        // The name is checked as an upload's is, and must be one the record has.
        if (!UploadStore::isSafeFileName(name))
            return notFound(res);
        {
            const DbTransaction read(db, DbTransaction::Kind::Read);
            // Answering needs three things: the user may see the task, the record is in that task
            // and not deleted, and the file is listed for that record. Checking the disk is not
            // enough.
            if (!taskEntity(user.id, tarefaId) ||
                !db.value("SELECT count(*) FROM bem_files f JOIN bens b ON b.id=f.bem_id WHERE f.bem_id=? AND "
                          "b.tarefa_id=? AND b.deleted=0 AND f.filename=?",
                          {sqlInt(bemId), sqlInt(tarefaId), sqlText(name)}))
                return notFound(res);
        }
        const fs::path source = files.attachmentFolder(tarefaId, bemId) / name;
        if (!fs::is_regular_file(source))
            return notFound(res);
        secure(res);
        // A thumbnail is made only for a picture. A "thumb" request for any other file falls
        // through to the file itself.
        if (req.has_param("thumb") && isPicture(name)) {
            const std::string thumb = thumbs.get(tarefaId, bemId, name);
            if (thumb.empty())
                return notFound(res);
            // A thumbnail that cannot be made, because the picture is unreadable or over the
            // decoding budget, answers 404.
            return res.set_content(thumb, "image/jpeg");
        }
        // Only pictures are shown in the browser; anything else (a page, a script) is a download.
        if (!isPicture(name))
            res.set_header("Content-Disposition",
                           "attachment; filename=\"download\"; filename*=UTF-8''" + urlPart(name));
        // The content type is chosen from the extension. Non-pictures are always sent as
        // octet-stream, so they are never rendered by the browser.
        if (!answerFile(res, source, isPicture(name) ? pictureType(name) : "application/octet-stream"))
            return notFound(res);
    }

    // The audit's report as read now; nothing when the user may not see the task or it is no audit.
    std::optional<AuditReport> report(const WebUser &user, qint64 tarefaId, qint64 *entity = nullptr,
                                      size_t keepPerList = SIZE_MAX)
    {
        // One read transaction: the counts and the lists agree.
        const DbTransaction read(db, DbTransaction::Kind::Read);
        // A task that the user may not see, or that is not an audit, gives no report.
        const qint64 ent = taskEntity(user.id, tarefaId);
        if (!ent || db.text("SELECT tipo_tarefa FROM tarefas WHERE id=?", {sqlInt(tarefaId)}) != "audit")
            return std::nullopt;
        // The entity is passed out for callers that need it for the page's links.
        if (entity)
            *entity = ent;
        // keepPerList limits the rows read for each list. The page asks for only what it shows,
        // while the PDF and CSV read everything.
        return readAuditReport(db, tarefaId, keepPerList);
    }

    void reportPage(httplib::Response &res, const WebUser &user, qint64 tarefaId)
    {
        qint64 ent = 0;
        const std::optional<AuditReport> r = report(user, tarefaId, &ent, web::kReportRowsShown);
        if (!r)
            return notFound(res);
        html(res, page("Relatório: " + r->task, &user, web::reportBody(*r, ent)));
    }

    void reportPdf(httplib::Response &res, const WebUser &user, qint64 tarefaId)
    {
        const std::optional<AuditReport> r = report(user, tarefaId);
        if (!r)
            return notFound(res);
        // The whole PDF is built in memory before the answer.
        const std::string pdf = auditReportPdf(*r);
        secure(res);
        res.set_header("Content-Disposition",
                       "attachment; filename=\"relatorio-tarefa-" + std::to_string(tarefaId) + ".pdf\"");
        res.set_content(pdf, "application/pdf");
    }

    void reportList(httplib::Response &res, const WebUser &user, qint64 tarefaId, const std::string &key)
    {
        // An unknown key maps to ListCount and answers 404 before any database work.
        const AuditReport::List list = auditListByKey(key);
        if (list == AuditReport::ListCount)
            return notFound(res);
        const std::optional<AuditReport> r = report(user, tarefaId);
        if (!r)
            return notFound(res);
        secure(res);
        res.set_header("Content-Disposition",
                       "attachment; filename=\"tarefa-" + std::to_string(tarefaId) + "-" + key + ".csv\"");
        res.set_content(auditListCsv(*r, list), "text/csv; charset=utf-8");
    }

    void exportZip(httplib::Response &res, const WebUser &user, qint64 tarefaId)
    {
        if (!taskEntity(user.id, tarefaId))
            return notFound(res);
        // Written to a file in tmp/ and sent from there.
        const std::string name = "export-" + credentials::newSessionToken().substr(0, 16);
        const fs::path work = dataDir / "tmp" / name;
        const fs::path zip = dataDir / "tmp" / (name + ".zip");
        std::error_code ignored;
        try {
            TaskExport e;
            {
                const DbTransaction read(db, DbTransaction::Kind::Read);
                // The read transaction covers only the reading. The ZIP is written after it has
                // ended.
                e = readTaskExport(db, files.root(), tarefaId, work);
            }
            writeExportZip(e, zip);
        } catch (...) {
            fs::remove_all(work, ignored);
            fs::remove(zip, ignored);
            throw;
        }
        // The work folder is removed once the ZIP exists. answerFile removes the ZIP after sending
        // it, or at once when it cannot be opened.
        fs::remove_all(work, ignored);
        secure(res);
        res.set_header("Content-Disposition", "attachment; filename=\"tarefa-" + std::to_string(tarefaId) + ".zip\"");
        if (!answerFile(res, zip, "application/zip", true))
            return notFound(res);
    }
};

WebView::WebView(ServerDb &db, SessionService &session, UploadStore &files, const fs::path &dataDir,
                 qint64 lifetimeSeconds)
    : d(new Impl{db, session, files, dataDir, lifetimeSeconds})
{
    // Exports a stopped server was still sending.
    std::error_code ignored;
    // Clears tmp/ when the server starts.
    fs::remove_all(dataDir / "tmp", ignored);
}

WebView::~WebView() = default;

void WebView::registerRoutes(HttpRouter &http)
{
    // The handlers keep this raw pointer, which stays valid as long as d owns the Impl.
    Impl *impl = d.get();
    // Every page but the login wants a session; without one the browser goes to the login.
    const auto guarded = [impl](auto handler) {
        return [impl, handler](const httplib::Request &req, httplib::Response &res) {
            const WebUser user = impl->sessionUser(req);
            if (!user.id)
                return Impl::toLogin(res);
            handler(req, res, user);
        };
    };
    // The route patterns allow at most 18 digits, which always fits a qint64. A failed parse gives
    // 0, which matches no row.
    const auto id = [](const httplib::Request &req, size_t i) { return parseInt64(req.matches[i].str()).value_or(0); };

    http.Get("/web.css", [](const httplib::Request &, httplib::Response &res) {
        // The stylesheet is public and cached for an hour. It skips secure, so it does not get
        // no-store.
        res.set_header("Cache-Control", "max-age=3600");
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_content(web::asset("web.css"), "text/css; charset=utf-8");
    });
    http.Get("/login",
             [impl](const httplib::Request &, httplib::Response &res) { Impl::html(res, impl->loginForm({}, {})); });
    http.Post("/login", [impl](const httplib::Request &req, httplib::Response &res) { impl->loginPost(req, res); });
    http.Post("/logout", [impl](const httplib::Request &req, httplib::Response &res) { impl->logout(req, res); });
    http.Get("/", guarded([impl](const httplib::Request &req, httplib::Response &res, const WebUser &user) {
                 impl->tasksPage(req, res, user);
             }));
    http.Get(R"(/tasks/(\d{1,18}))",
             guarded([impl, id](const httplib::Request &req, httplib::Response &res, const WebUser &user) {
                 impl->recordsPage(req, res, user, id(req, 1));
             }));
    http.Get(R"(/tasks/(\d{1,18})/export\.zip)",
             guarded([impl, id](const httplib::Request &req, httplib::Response &res, const WebUser &user) {
                 impl->exportZip(res, user, id(req, 1));
             }));
    http.Get(R"(/tasks/(\d{1,18})/report)",
             guarded([impl, id](const httplib::Request &req, httplib::Response &res, const WebUser &user) {
                 impl->reportPage(res, user, id(req, 1));
             }));
    http.Get(R"(/tasks/(\d{1,18})/report\.pdf)",
             guarded([impl, id](const httplib::Request &req, httplib::Response &res, const WebUser &user) {
                 impl->reportPdf(res, user, id(req, 1));
             }));
    // The list key is limited to lowercase letters and hyphens, up to 40. reportList then checks
    // it against the known keys.
    http.Get(R"(/tasks/(\d{1,18})/report/([a-z-]{1,40})\.csv)",
             guarded([impl, id](const httplib::Request &req, httplib::Response &res, const WebUser &user) {
                 impl->reportList(res, user, id(req, 1), req.matches[2].str());
             }));
    http.Get(R"(/tasks/(\d{1,18})/records/(\d{1,18}))",
             guarded([impl, id](const httplib::Request &req, httplib::Response &res, const WebUser &user) {
                 impl->recordPage(res, user, id(req, 1), id(req, 2));
             }));
    // The file name is any text without a slash. fileAnswer checks it before touching the disk.
    http.Get(R"(/tasks/(\d{1,18})/records/(\d{1,18})/files/([^/]+))",
             guarded([impl, id](const httplib::Request &req, httplib::Response &res, const WebUser &user) {
                 impl->fileAnswer(req, res, user, id(req, 1), id(req, 2), req.matches[3].str());
             }));
}

} // namespace zorv
