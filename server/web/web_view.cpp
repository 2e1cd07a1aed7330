#include "server/web/web_view.h"

#include "foundation/int_text.h"
#include "foundation/json.h"
#include "server/http/http_router.h"
#include "server/http/request_cookie.h"
#include "server/registers/task_export.h"
#include "server/server_error.h"
#include "server/services/entity_forms.h"
#include "server/services/password.h"
#include "server/services/session_service.h"
#include "server/storage/server_db.h"
#include "server/storage/upload_store.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QString>
#include <httplib.h>

#include <algorithm>
#include <cstdio>

namespace zorv {

namespace fs = std::filesystem;

namespace {

const char *const kCookie = "ZORVWEB";
constexpr int kThumbSide = 240;

std::string esc(const std::string &text)
{
    std::string out;
    out.reserve(text.size() + 16);
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}
std::string esc(const QString &text)
{
    return esc(text.toStdString());
}

// Everything but the unreserved characters percent-encoded: safe in a path segment and a query.
std::string urlPart(const std::string &text)
{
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
    std::string ext = name.substr(name.rfind('.') == std::string::npos ? name.size() : name.rfind('.'));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".gif" || ext == ".bmp";
}

std::string pictureType(const std::string &name)
{
    std::string ext = name.substr(name.rfind('.') + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == "jpg" || ext == "jpeg")
        return "image/jpeg";
    return "image/" + ext;
}

std::string tipoText(const std::string &tipo)
{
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

std::string statusText(qint64 status)
{
    switch (status) {
    case 0:
        return "Aberta";
    case 100:
        return "Em curso";
    case 200:
        return "Suspensa";
    case 300:
        return "Terminada";
    default:
        return std::to_string(status);
    }
}

const char *const kStyle = R"CSS(
*{box-sizing:border-box}
body{margin:0;font:15px/1.45 "DejaVu Sans",system-ui,sans-serif;color:#1d2733;background:#f3f5f8}
header{display:flex;flex-wrap:wrap;gap:.5rem 1rem;align-items:center;padding:.6rem 1rem;background:#17324d;color:#fff}
header a{color:#fff;text-decoration:none;font-weight:600}
header .who{margin-left:auto;font-size:.9rem;opacity:.9}
header form{display:inline}
header button{font:inherit;font-size:.85rem;padding:.2rem .6rem;border:1px solid #9fb3c8;background:transparent;color:#fff;border-radius:4px;cursor:pointer}
main{max-width:1280px;margin:0 auto;padding:1rem}
h1{font-size:1.35rem;margin:.2rem 0 .8rem}
h2{font-size:1.1rem;margin:1.2rem 0 .5rem}
a{color:#0b5cab}
.crumbs{font-size:.9rem;margin-bottom:.4rem}
.card{background:#fff;border:1px solid #d8dee6;border-radius:6px;padding:1rem}
.scroll{overflow-x:auto;background:#fff;border:1px solid #d8dee6;border-radius:6px}
table{border-collapse:collapse;width:100%}
th,td{padding:.45rem .6rem;text-align:left;border-bottom:1px solid #e6eaef;vertical-align:top}
th{background:#eef2f6;font-size:.85rem;white-space:nowrap}
td.n,th.n{text-align:right;white-space:nowrap}
.nowrap{white-space:nowrap}
tr:last-child td{border-bottom:0}
progress{width:90px;height:8px;vertical-align:middle;accent-color:#2f8a4c}
.muted{color:#667384}
.yes{color:#2f8a4c;font-weight:600}
form.search{display:flex;gap:.5rem;margin:0 0 .8rem;flex-wrap:wrap}
form.search input{flex:1;min-width:10rem;padding:.45rem .6rem;font:inherit;border:1px solid #b9c3cf;border-radius:4px}
button,.button{font:inherit;padding:.45rem .9rem;border:1px solid #0b5cab;background:#0b5cab;color:#fff;border-radius:4px;text-decoration:none;cursor:pointer;display:inline-block}
.pages{display:flex;gap:1rem;align-items:center;margin:.8rem 0;flex-wrap:wrap}
dl{display:grid;grid-template-columns:minmax(8rem,14rem) 1fr;gap:.35rem 1rem;margin:0}
dt{color:#667384}
dd{margin:0;overflow-wrap:anywhere}
.photos{display:flex;flex-wrap:wrap;gap:.8rem}
.photos figure{margin:0;background:#fff;border:1px solid #d8dee6;border-radius:6px;padding:.4rem;text-align:center}
.photos img{display:block;max-width:240px;max-height:240px;width:auto;height:auto}
.photos figcaption{font-size:.8rem;color:#667384;max-width:240px;overflow-wrap:anywhere}
.login{max-width:22rem;margin:10vh auto}
.login label{display:block;margin:.6rem 0 .2rem}
.login input{width:100%;padding:.5rem;font:inherit;border:1px solid #b9c3cf;border-radius:4px}
.login button{margin-top:1rem;width:100%}
.error{color:#a4262c;background:#fde7e9;border:1px solid #f1b5b9;padding:.5rem .7rem;border-radius:4px}
.ents{margin:0 0 .8rem;display:flex;gap:.4rem;flex-wrap:wrap}
.ents a{padding:.2rem .6rem;border:1px solid #b9c3cf;border-radius:12px;text-decoration:none;font-size:.9rem}
.ents a.on{background:#17324d;color:#fff;border-color:#17324d}
@media (max-width:700px){
 main{padding:.6rem}
 table.stack thead{display:none}
 table.stack tr{display:block;padding:.4rem 0;border-bottom:1px solid #e6eaef}
 table.stack tr:last-child{border-bottom:0}
 table.stack td{display:block;border:0;padding:.1rem .7rem;text-align:left}
 table.stack td[data-label]::before{content:attr(data-label) ": ";color:#667384}
 dl{grid-template-columns:1fr}
 dt{margin-top:.4rem}
 th,td{padding:.4rem}
}
)CSS";

struct WebUser
{
    qint64 id = 0;
    std::string login;
    std::string name;
};

} // namespace

struct WebView::Impl
{
    ServerDb &db;
    SessionService &session;
    UploadStore &files;
    fs::path dataDir;

    // ---- sessions ----

    WebUser sessionUser(const httplib::Request &req)
    {
        const std::string token = requestCookie(req, kCookie);
        if (token.size() > 200)
            return {};
        std::string digest;
        const qint64 userId = session.sessionUser(token, digest, SessionService::Sessions::Web);
        if (!userId)
            return {};
        auto lock = db.lock();
        auto q = db.query("SELECT id, login, name FROM users WHERE id=? AND disabled=0 AND admin=1", {sqlInt(userId)});
        if (!q->step())
            return {};
        return {q->int64(0), q->text(1).toStdString(), q->text(2).toStdString()};
    }

    static void secure(httplib::Response &res)
    {
        res.set_header("Content-Security-Policy", "default-src 'none'; style-src 'self'; img-src 'self'; "
                                                  "form-action 'self'; frame-ancestors 'none'; base-uri 'none'");
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("Referrer-Policy", "same-origin");
        res.set_header("Cache-Control", "no-store");
    }
    static void toLogin(httplib::Response &res)
    {
        secure(res);
        res.status = 303;
        res.set_header("Location", "/login");
        res.set_content("", "text/plain");
    }
    static void notFound(httplib::Response &res)
    {
        secure(res);
        res.status = 404;
        res.set_content(page("Não encontrado", nullptr, "<p>Esta página não existe ou não lhe está acessível.</p>"),
                        "text/html; charset=utf-8");
    }

    static std::string page(const std::string &title, const WebUser *user, const std::string &body)
    {
        std::string html = "<!DOCTYPE html>\n<html lang=\"pt\"><head><meta charset=\"utf-8\">"
                           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                           "<title>" +
                           esc(title) +
                           " · zorv-server</title><link rel=\"stylesheet\" href=\"/web.css\"></head><body>"
                           "<header><a href=\"/\">zorv-server</a>";
        if (user)
            html += "<span class=\"who\">" + esc(user->name.empty() ? user->login : user->name) +
                    "</span><form method=\"post\" action=\"/logout\"><button>Sair</button></form>";
        return html + "</header><main>" + body + "</main></body></html>\n";
    }
    static void html(httplib::Response &res, const std::string &content, int status = 200)
    {
        secure(res);
        res.status = status;
        res.set_content(content, "text/html; charset=utf-8");
    }

    std::string loginForm(const std::string &error, const std::string &login)
    {
        std::string body = "<div class=\"login card\"><h1>Entrar na consola</h1>";
        if (!error.empty())
            body += "<p class=\"error\" role=\"alert\">" + esc(error) + "</p>";
        body += "<form method=\"post\" action=\"/login\"><label for=\"login\">Utilizador</label>"
                "<input id=\"login\" name=\"login\" autocomplete=\"username\" required value=\"" +
                esc(login) +
                "\"><label for=\"password\">Palavra-passe</label>"
                "<input id=\"password\" name=\"password\" type=\"password\" autocomplete=\"current-password\" "
                "required><button type=\"submit\">Entrar</button></form></div>";
        return page("Entrar", nullptr, body);
    }

    void loginPost(const httplib::Request &req, httplib::Response &res)
    {
        const std::string login = req.get_param_value("login").substr(0, 200);
        const std::string password = req.get_param_value("password").substr(0, 1024);
        qint64 userId = 0;
        try {
            userId = session.checkPassword(login, password, req.remote_addr);
        } catch (const ELoginsRationed &e) {
            res.set_header("Retry-After", std::to_string(e.retryAfterSeconds));
            return html(res, loginForm(exceptionMessage(e).toStdString(), login), 429);
        }
        bool admin = false;
        if (userId) {
            auto lock = db.lock();
            admin = db.value("SELECT admin FROM users WHERE id=?", {sqlInt(userId)}) != 0;
        }
        // One answer for every refusal: nothing is told about which logins exist.
        if (!admin)
            return html(res, loginForm("Utilizador ou palavra-passe incorrectos, ou sem acesso à consola.", login),
                        403);
        std::string token;
        {
            auto lock = db.lock();
            token = session.openSession(userId, SessionService::Sessions::Web);
        }
        secure(res);
        res.set_header("Set-Cookie", std::string(kCookie) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
        res.status = 303;
        res.set_header("Location", "/");
    }

    void logout(const httplib::Request &req, httplib::Response &res)
    {
        const std::string token = requestCookie(req, kCookie);
        if (!token.empty()) {
            auto lock = db.lock();
            db.exec("DELETE FROM web_sessions WHERE token_digest=?", {sqlText(credentials::tokenDigest(token))});
        }
        res.set_header("Set-Cookie", std::string(kCookie) + "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0");
        toLogin(res);
    }

    // ---- access ----

    // The entities the user may look at, in id order. Lock held.
    std::vector<std::pair<qint64, std::string>> entities(qint64 userId)
    {
        std::vector<std::pair<qint64, std::string>> out;
        auto q = db.query("SELECT e.id, e.name FROM user_entidades ue JOIN entidades e ON e.id=ue.entidade_id "
                          "WHERE ue.user_id=? ORDER BY e.id",
                          {sqlInt(userId)});
        while (q->step())
            out.emplace_back(q->int64(0), q->text(1).toStdString());
        return out;
    }
    // The task's entity when the user may look at it, 0 otherwise. Lock held.
    qint64 taskEntity(qint64 userId, qint64 tarefaId)
    {
        return db.value("SELECT t.entidade_id FROM tarefas t JOIN user_entidades ue ON ue.entidade_id=t.entidade_id "
                        "WHERE t.id=? AND ue.user_id=?",
                        {sqlInt(tarefaId), sqlInt(userId)});
    }

    // ---- pages ----

    void tasksPage(const httplib::Request &req, httplib::Response &res, const WebUser &user)
    {
        auto lock = db.lock();
        const auto ents = entities(user.id);
        if (ents.empty())
            return html(res, page("Tarefas", &user,
                                  "<h1>Tarefas</h1><p>Esta conta não trabalha para nenhuma entidade."
                                  "</p>"));
        qint64 ent = ents.front().first;
        std::string entName = ents.front().second;
        if (const auto wanted = parseInt64(req.get_param_value("e")))
            for (const auto &[id, name] : ents)
                if (id == *wanted) {
                    ent = id;
                    entName = name;
                }
        std::string body = "<h1>" + esc(entName) + "</h1>";
        if (ents.size() > 1) {
            body += "<nav class=\"ents\" aria-label=\"Entidades\">";
            for (const auto &[id, name] : ents)
                body += "<a href=\"/?e=" + std::to_string(id) + "\"" + (id == ent ? " class=\"on\"" : "") + ">" +
                        esc(name) + "</a>";
            body += "</nav>";
        }
        auto q =
            db.query("SELECT t.id, t.name, t.tipo_tarefa, t.status, "
                     "(SELECT count(*) FROM bens b WHERE b.tarefa_id=t.id AND b.deleted=0), "
                     "(SELECT count(*) FROM bens b WHERE b.tarefa_id=t.id AND b.deleted=0 AND b.sent=1), "
                     "(SELECT count(*) FROM bens b WHERE b.tarefa_id=t.id AND b.deleted=0 AND b.sent=1 "
                     "  AND json_extract(b.xrec_data, '$.auditStatus')=1), "
                     "(SELECT max(b.updated) FROM bens b WHERE b.tarefa_id=t.id AND b.sent=1), "
                     "coalesce((SELECT u.name FROM users u WHERE u.id=t.user_id), ''), "
                     "coalesce((SELECT u.name FROM checkins c JOIN users u ON u.id=c.user_id WHERE c.tarefa_id=t.id "
                     "  ORDER BY c.id DESC LIMIT 1), '') "
                     "FROM tarefas t WHERE t.entidade_id=? ORDER BY t.id DESC",
                     {sqlInt(ent)});
        body += "<h2>Tarefas</h2><div class=\"scroll\"><table class=\"stack\"><thead><tr><th>Tarefa</th><th>Tipo"
                "</th><th>Estado</th><th>Bens auditados</th><th class=\"n\">Registos enviados</th>"
                "<th>Última sincronização</th><th>Quem</th></tr></thead><tbody>";
        int rows = 0;
        while (q->step()) {
            ++rows;
            const qint64 id = q->int64(0);
            const std::string tipo = q->text(2).toStdString();
            const qint64 total = q->int64(4);
            const qint64 sent = q->int64(5);
            const qint64 audited = q->int64(6);
            std::string progress = "<span class=\"muted\">—</span>";
            if (tipo == "audit") {
                const int pct = total ? static_cast<int>(audited * 100 / total) : 0;
                progress = "<progress max=\"100\" value=\"" + std::to_string(pct) + "\" aria-hidden=\"true\">" +
                           "</progress> " + std::to_string(audited) + " de " + std::to_string(total);
            }
            const std::string assigned = q->text(8).toStdString();
            const std::string lastCheckin = q->text(9).toStdString();
            std::string who = assigned.empty() ? "<span class=\"muted\">qualquer utilizador</span>" : esc(assigned);
            if (!lastCheckin.empty() && lastCheckin != assigned)
                who += "<br><span class=\"muted\">aberta por " + esc(lastCheckin) + "</span>";
            const std::string last = q->text(7).toStdString();
            body += "<tr><td><a href=\"/tasks/" + std::to_string(id) + "\">" + esc(q->text(1)) +
                    "</a> <span class=\"muted\">#" + std::to_string(id) + "</span></td><td data-label=\"Tipo\">" +
                    esc(tipoText(tipo)) + "</td><td data-label=\"Estado\">" + esc(statusText(q->int64(3))) +
                    "</td><td data-label=\"Bens auditados\" class=\"nowrap\">" + progress +
                    "</td><td data-label=\"Registos enviados\" class=\"n\">" + std::to_string(sent) +
                    "</td><td data-label=\"Última sincronização\">" +
                    (last.empty() ? "<span class=\"muted\">nunca</span>" : esc(last)) +
                    "</td><td data-label=\"Quem\">" + who + "</td></tr>";
        }
        if (!rows)
            body += "<tr><td colspan=\"7\" class=\"muted\">Sem tarefas.</td></tr>";
        body += "</tbody></table></div>";
        html(res, page(entName, &user, body));
    }

    void recordsPage(const httplib::Request &req, httplib::Response &res, const WebUser &user, qint64 tarefaId)
    {
        std::string search = req.get_param_value("q").substr(0, 200);
        const qint64 pageNo = std::max<qint64>(1, parseInt64(req.get_param_value("page")).value_or(1));
        auto lock = db.lock();
        const qint64 ent = taskEntity(user.id, tarefaId);
        if (!ent)
            return notFound(res);
        auto t = db.query("SELECT name, tipo_tarefa, status FROM tarefas WHERE id=?", {sqlInt(tarefaId)});
        t->step();
        const std::string taskName = t->text(0).toStdString();
        const std::string tipo = t->text(1).toStdString();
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
            where += " AND (name LIKE ?2 ESCAPE '\\' OR name_tipo LIKE ?2 ESCAPE '\\' OR name_localiz LIKE ?2 "
                     "ESCAPE '\\' OR etiq LIKE ?2 ESCAPE '\\' OR CAST(numero_inventario AS TEXT) LIKE ?2 ESCAPE '\\')";
            params.push_back(sqlText(like));
        }
        const qint64 total = db.value(("SELECT count(*) FROM bens WHERE " + where).c_str(), params);
        const qint64 pages = std::max<qint64>(1, (total + kPageSize - 1) / kPageSize);
        const qint64 current = std::min(pageNo, pages);
        params.push_back(sqlInt((current - 1) * kPageSize));
        auto q = db.query(("SELECT id, numero_inventario, name, name_tipo, name_localiz, etiq, sent, updated, "
                           "json_extract(xrec_data, '$.auditStatus'), json_extract(xrec_data, '$.etiquetas'), "
                           "(SELECT count(*) FROM bem_files f WHERE f.bem_id=bens.id) FROM bens WHERE " +
                           where + " ORDER BY numero_inventario, id LIMIT " + std::to_string(kPageSize) + " OFFSET ?" +
                           std::to_string(params.size()))
                              .c_str(),
                          params);
        const std::string base = "/tasks/" + std::to_string(tarefaId);
        std::string body = "<p class=\"crumbs\"><a href=\"/?e=" + std::to_string(ent) + "\">Tarefas</a> › #" +
                           std::to_string(tarefaId) + "</p><h1>" + esc(taskName) + "</h1>" +
                           "<form class=\"search\" method=\"get\" action=\"" + base +
                           "\" role=\"search\"><input name=\"q\" aria-label=\"Procurar\" "
                           "placeholder=\"Nº, nome, tipo, localização ou etiqueta\" value=\"" +
                           esc(search) + "\"><button type=\"submit\">Procurar</button> <a class=\"button\" href=\"" +
                           base + "/export.zip\">Descarregar exportação (.zip)</a></form>";
        body += "<p class=\"muted\">" + std::to_string(total) + (total == 1 ? " registo" : " registos") +
                (search.empty() ? "" : " com «" + esc(search) + "»") + "</p>";
        body += "<div class=\"scroll\"><table class=\"stack\"><thead><tr><th class=\"n\">Nº inventário</th>"
                "<th>Nome</th><th>Tipo</th><th>Localização</th><th>Etiquetas</th>" +
                std::string(tipo == "audit" ? "<th>Auditado</th>" : "") +
                "<th>Enviado</th><th class=\"n\">Ficheiros</th></tr></thead><tbody>";
        int rows = 0;
        while (q->step()) {
            ++rows;
            const bool sent = q->int64(6) != 0;
            const std::string labels = sent && !q->isNull(9) ? q->text(9).toStdString() : q->text(5).toStdString();
            body += "<tr><td class=\"n\"><a href=\"" + base + "/records/" + std::to_string(q->int64(0)) + "\">" +
                    std::to_string(q->int64(1)) + "</a></td><td>" + esc(q->text(2)) + "</td><td data-label=\"Tipo\">" +
                    esc(q->text(3)) + "</td><td data-label=\"Localização\">" + esc(q->text(4)) +
                    "</td><td data-label=\"Etiquetas\">" + esc(labels) + "</td>";
            if (tipo == "audit")
                body += std::string("<td data-label=\"Auditado\">") +
                        (sent && q->int64(8) == 1 ? "<span class=\"yes\">Sim</span>" : "Não") + "</td>";
            body += "<td data-label=\"Enviado\">" +
                    (sent ? esc(q->text(7)) : std::string("<span class=\"muted\">—</span>")) +
                    "</td><td data-label=\"Ficheiros\" class=\"n\">" + std::to_string(q->int64(10)) + "</td></tr>";
        }
        if (!rows)
            body += "<tr><td colspan=\"8\" class=\"muted\">Nenhum registo.</td></tr>";
        body += "</tbody></table></div>";
        const std::string query = search.empty() ? "" : "q=" + urlPart(search) + "&amp;";
        body += "<nav class=\"pages\" aria-label=\"Páginas\">";
        if (current > 1)
            body += "<a href=\"" + base + "?" + query + "page=" + std::to_string(current - 1) + "\">‹ Anterior</a>";
        body += "<span>Página " + std::to_string(current) + " de " + std::to_string(pages) + "</span>";
        if (current < pages)
            body += "<a href=\"" + base + "?" + query + "page=" + std::to_string(current + 1) + "\">Seguinte ›</a>";
        body += "</nav>";
        html(res, page(taskName, &user, body));
    }

    void recordPage(httplib::Response &res, const WebUser &user, qint64 tarefaId, qint64 bemId)
    {
        auto lock = db.lock();
        const qint64 ent = taskEntity(user.id, tarefaId);
        if (!ent)
            return notFound(res);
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
        const std::string synced = q->text(9).toStdString();
        const std::string taskName = q->text(10).toStdString();
        const std::string labels = sent ? jsonMemberString(data, "etiquetas") : q->text(5).toStdString();
        const std::string base = "/tasks/" + std::to_string(tarefaId);

        std::string body = "<p class=\"crumbs\"><a href=\"/?e=" + std::to_string(ent) + "\">Tarefas</a> › <a href=\"" +
                           base + "\">" + esc(taskName) + "</a> › " + std::to_string(numero) + "</p><h1>" + esc(name) +
                           "</h1><div class=\"card\"><dl>";
        const auto item = [&](const std::string &caption, const std::string &valueHtml) {
            body += "<dt>" + esc(caption) + "</dt><dd>" + valueHtml + "</dd>";
        };
        item("Nº inventário", std::to_string(numero));
        item("Tipo", esc(q->text(2)));
        item("Localização", esc(q->text(3)));
        item("Etiquetagem", esc(labelKind(q->text(4).toStdString())));
        item("Etiquetas", esc(labels));
        item("Enviado", sent ? esc(synced) : "<span class=\"muted\">ainda não</span>");
        if (sent && data.contains("auditStatus")) {
            const bool audited = jsonInt64(data["auditStatus"]).value_or(0) == 1;
            item("Auditado", audited ? "<span class=\"yes\">Sim</span>" : "Não");
            if (audited) {
                item("Data da auditoria", esc(jsonMemberString(data, "auditDate")));
                item("Observações da auditoria", esc(jsonMemberString(data, "auditObs")));
            }
        }
        q.reset();
        body += "</dl></div><h2>Fotografias e ficheiros</h2>";

        std::vector<std::string> names;
        auto f = db.query("SELECT filename FROM bem_files WHERE bem_id=? ORDER BY filename", {sqlInt(bemId)});
        while (f->step())
            names.push_back(f->text(0).toStdString());
        if (names.empty())
            body += "<p class=\"muted\">Nenhum ficheiro.</p>";
        body += "<div class=\"photos\">";
        for (const std::string &n : names) {
            if (!UploadStore::isSafeFileName(n))
                continue;
            const std::string href = base + "/records/" + std::to_string(bemId) + "/files/" + urlPart(n);
            body += "<figure><a href=\"" + href + "\">";
            if (isPicture(n))
                body += "<img src=\"" + href + "?thumb=1\" alt=\"" + esc(n) + "\">";
            else
                body += "Abrir";
            body += "</a><figcaption>" + esc(n) + "</figcaption></figure>";
        }
        body += "</div>";
        body += "<h2>Campos</h2><div class=\"card\"><dl>";
        const Json forms = entityForms::served(db, ent);
        int shown = 0;
        for (const Json &f : forms["Tables"]["CustomField"]) {
            const std::string field = f.value("fieldName", "");
            if (field == "Tipo_id" || field == "localizacao" || !json.contains(field))
                continue;
            const std::string value = fieldText(json[field]);
            if (value.empty())
                continue;
            item(f.value("name", field), esc(value));
            ++shown;
        }
        if (!shown)
            body += "<dd class=\"muted\">Sem campos preenchidos.</dd>";
        body += "</dl></div>";
        html(res, page(name, &user, body));
    }

    void fileAnswer(const httplib::Request &req, httplib::Response &res, const WebUser &user, qint64 tarefaId,
                    qint64 bemId, const std::string &name)
    {
        // The name is checked as an upload's is, and must be one the record has.
        if (!UploadStore::isSafeFileName(name))
            return notFound(res);
        {
            auto lock = db.lock();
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
        if (req.has_param("thumb") && isPicture(name)) {
            const std::string thumb = thumbnail(source, tarefaId, bemId, name);
            if (thumb.empty())
                return notFound(res);
            return res.set_content(thumb, "image/jpeg");
        }
        // Read first: a file that cannot be read is a server fault, not a download.
        const std::string content = UploadStore::readFile(source);
        // Only pictures are shown in the browser; anything else (a page, a script) is a download.
        if (isPicture(name))
            return res.set_content(content, pictureType(name));
        res.set_header("Content-Disposition", "attachment; filename=\"download\"; filename*=UTF-8''" + urlPart(name));
        res.set_content(content, "application/octet-stream");
    }

    // A small JPEG of the picture, made once and kept beside the data (remade when the picture changes).
    std::string thumbnail(const fs::path &source, qint64 tarefaId, qint64 bemId, const std::string &name)
    {
        const fs::path thumb =
            dataDir / "thumbs" / ("t" + std::to_string(tarefaId)) / ("b" + std::to_string(bemId)) / (name + ".jpg");
        std::error_code ec;
        if (fs::is_regular_file(thumb, ec) && fs::last_write_time(thumb, ec) >= fs::last_write_time(source, ec))
            return UploadStore::readFile(thumb);
        QImageReader reader(QString::fromStdString(source.string()));
        reader.setAutoTransform(true);
        // A picture's declared size is bounded before it is decoded.
        const QSize size = reader.size();
        if (!size.isValid() || qint64(size.width()) * size.height() > 100LL * 1000 * 1000)
            return {};
        if (size.width() > kThumbSide * 2 || size.height() > kThumbSide * 2)
            reader.setScaledSize(size.scaled(kThumbSide * 2, kThumbSide * 2, Qt::KeepAspectRatio));
        QImage image = reader.read();
        if (image.isNull())
            return {};
        image = image.scaled(kThumbSide, kThumbSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        QByteArray bytes;
        {
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "JPEG", 80);
        }
        const std::string content = bytes.toStdString();
        try {
            files.writeFile(thumb, content);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "thumbnail not kept: %s\n", e.what());
        }
        return content;
    }

    void exportZip(httplib::Response &res, const WebUser &user, qint64 tarefaId)
    {
        TaskExport e;
        {
            auto lock = db.lock();
            if (!taskEntity(user.id, tarefaId))
                return notFound(res);
            const DbTransaction read(db, DbTransaction::Kind::Read);
            e = readTaskExport(db, dataDir, tarefaId);
        }
        const fs::path folder = dataDir / "tmp";
        fs::create_directories(folder);
        const fs::path zip = folder / ("export-" + credentials::newSessionToken().substr(0, 16) + ".zip");
        std::string content;
        try {
            writeExportZip(e, zip);
            content = UploadStore::readFile(zip);
        } catch (...) {
            std::error_code ignored;
            fs::remove(zip, ignored);
            throw;
        }
        fs::remove(zip);
        secure(res);
        res.set_header("Content-Disposition", "attachment; filename=\"tarefa-" + std::to_string(tarefaId) + ".zip\"");
        res.set_content(content, "application/zip");
    }
};

WebView::WebView(ServerDb &db, SessionService &session, UploadStore &files, const fs::path &dataDir)
    : d(new Impl{db, session, files, dataDir})
{
}

WebView::~WebView() = default;

void WebView::registerRoutes(HttpRouter &http)
{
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
    const auto id = [](const httplib::Request &req, size_t i) { return parseInt64(req.matches[i].str()).value_or(0); };

    http.Get("/web.css", [](const httplib::Request &, httplib::Response &res) {
        res.set_header("Cache-Control", "max-age=3600");
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_content(kStyle, "text/css; charset=utf-8");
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
    http.Get(R"(/tasks/(\d{1,18})/records/(\d{1,18}))",
             guarded([impl, id](const httplib::Request &req, httplib::Response &res, const WebUser &user) {
                 impl->recordPage(res, user, id(req, 1), id(req, 2));
             }));
    http.Get(R"(/tasks/(\d{1,18})/records/(\d{1,18})/files/([^/]+))",
             guarded([impl, id](const httplib::Request &req, httplib::Response &res, const WebUser &user) {
                 impl->fileAnswer(req, res, user, id(req, 1), id(req, 2), req.matches[3].str());
             }));
}

} // namespace zorv
