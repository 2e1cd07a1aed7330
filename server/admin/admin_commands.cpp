/*
 * Runs the server's administration command line. runAdmin reads "--data DIR", an optional
 * "--database URI" and then an optional "--files DIR", takes the command name, and lets
 * parseOptions check the options against that command's Spec. Admin::run then handles backup
 * directly and sends every other command through a table of member pointers, after opening the
 * ServerDb. Each writing command gathers its checks and any password before opening a
 * DbTransaction, then commits at the end. Usage errors (EUsage) end with exit status 2 and the
 * usage text, and any other exception ends with status 1 and its message.
 */
#include "server/admin/admin_commands.h"

#include "foundation/int_text.h"
#include "foundation/json.h"
#include "foundation/sqlite_db.h"
#include "server/registers/register_import.h"
#include "server/registers/task_export.h"
#include "server/reports/audit_report.h"
#include "server/reports/report_pdf.h"
#include "server/server_error.h"
#include "server/services/entity_forms.h"
#include "server/services/password.h"
#include "server/services/session_service.h"
#include "server/storage/server_db.h"
#include "server/storage/upload_store.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sqlite3.h>
#include <termios.h>
#include <unistd.h>

namespace zorv {

namespace fs = std::filesystem;

namespace {

// A wrong use of the command line: exit status 2 with the usage.
class EUsage : public EServerError
{
public:
    using EServerError::EServerError;
};

// Written to out for --help (exit 0), and to err when there are no arguments or after any usage
// error (exit 2).
const char *const kUsage =
    R"(usage: zorv-server admin --data DIR [--database URI [--files DIR]] <command> [options]

Each command is one transaction on the server's data folder (the server may be
running; import-register stores in short ones); a refused command changes nothing. Passwords are read from the
terminal (asked twice) or, when standard input is not a terminal, from its
first line; never from the command line.

  add-entity --name NAME [--id N]
      a new organisation (entity); prints its id
  add-user --login LOGIN --name NAME [--email E] [--admin] [--entity N [--role US|AD]]
      a new user; reads the password; --admin lets the user into the web view
  set-password --login LOGIN
      reads a new password; the user's open sessions end
  grant --login LOGIN --entity N [--role US|AD]
      lets the user work for the entity (US, the default) or administer it (AD)
  set-admin --login LOGIN --on|--off
      whether the user may log in to the web view
  disable --login LOGIN / enable --login LOGIN
      a disabled user cannot log in, and the open sessions end
  list-users / list-entities / list-tasks --entity N
  load-forms --entity N --file FORMS.json
      the entity's forms and value lists, in the shape export-forms writes;
      checked whole before anything is stored
  export-forms --entity N [--out FORMS.json]
      the forms and value lists the entity's users receive (standard output
      without --out)
  import-register --entity N --file REGISTER.csv --name TASK [--user LOGIN] [--obs TEXT] [--skip-bad-rows]
      a new audit task with one asset per row (UTF-8 CSV with a header row;
      the README names the columns). Every refused row is named with its reason;
      any refused row stores nothing, unless --skip-bad-rows. The file is checked
      whole first, then stored a few thousand rows at a time; the field sees the
      task once every row is in
  add-survey-task --entity N --name TASK [--user LOGIN] [--obs TEXT]
      a new survey task (records made in the field)
  export-task --task N --out PATH [--zip] [--separator ';']
      the task's records as records.csv and records.json with their files in
      files/<record>/, into the new folder PATH (or the zip file PATH);
      records.csv separates its cells with commas, or with --separator ';'
      (as spreadsheets in many locales read CSV)
  migrate
      brings the database's tables to this program's version (every command
      and the server's start do too; with several server processes on one
      PostgreSQL database, run it once before starting the new version)
  report --task N --out REPORT.pdf
      the audit task's report to print and sign (counts, the table by
      location, the lists behind each count), as a new PDF file
  backup --out DIR
      a consistent copy of the data folder into the new folder DIR while the
      server may keep running: the database as it was at one moment, the
      attachments it names, and the other folders (not the thumbnails, which
      the server remakes, nor its temporary files)
)";

// One command's option grammar. A name in values takes the next argument as its value, and a name
// in flags stands alone. A required name is satisfied by either kind.
struct Spec
{
    std::set<std::string> values; // options that take a value
    std::set<std::string> flags;
    std::vector<std::string> required;
};

// Built once, at first use. Its keys are the list of known commands that runAdmin checks. A new
// command also needs an entry in Admin::run's table, because commands.at throws std::out_of_range
// for a name missing there, which ends with exit status 1. backup is the only key absent from that
// table, because run handles it first.
const std::map<std::string, Spec> &specs()
{
    static const std::map<std::string, Spec> s = {
        {"add-entity", {{"name", "id"}, {}, {"name"}}},
        {"add-user", {{"login", "name", "email", "entity", "role"}, {"admin"}, {"login", "name"}}},
        {"set-password", {{"login"}, {}, {"login"}}},
        {"grant", {{"login", "entity", "role"}, {}, {"login", "entity"}}},
        {"set-admin", {{"login"}, {"on", "off"}, {"login"}}},
        {"disable", {{"login"}, {}, {"login"}}},
        {"enable", {{"login"}, {}, {"login"}}},
        {"list-users", {{}, {}, {}}},
        {"list-entities", {{}, {}, {}}},
        {"list-tasks", {{"entity"}, {}, {"entity"}}},
        {"load-forms", {{"entity", "file"}, {}, {"entity", "file"}}},
        {"export-forms", {{"entity", "out"}, {}, {"entity"}}},
        {"import-register", {{"entity", "file", "name", "user", "obs"}, {"skip-bad-rows"}, {"entity", "file", "name"}}},
        {"add-survey-task", {{"entity", "name", "user", "obs"}, {}, {"entity", "name"}}},
        {"export-task", {{"task", "out", "separator"}, {"zip"}, {"task", "out"}}},
        {"report", {{"task", "out"}, {}, {"task", "out"}}},
        {"backup", {{"out"}, {}, {"out"}}},
        {"migrate", {{}, {}, {}}},
    };
    return s;
}

// What parseOptions found. A value option given twice keeps the last value, because the map entry
// is overwritten.
struct Options
{
    std::map<std::string, std::string> values;
    std::set<std::string> flags;
    // True for a given option of either kind, with or without a value.
    bool has(const std::string &k) const { return values.count(k) || flags.count(k); }
    // An absent option reads as the empty string, so callers that must tell absent from empty use
    // has.
    std::string text(const std::string &k) const
    {
        const auto it = values.find(k);
        return it == values.end() ? std::string() : it->second;
    }
    // Rejects text that parseInt64 cannot read, and also 0 and negative numbers, as usage errors
    // with exit status 2. For example "--entity 0" and "--entity abc" are both refused.
    qint64 number(const std::string &k) const
    {
        const auto n = parseInt64(text(k));
        if (!n || *n <= 0)
            throw EUsage("--" + k + " takes a whole number above 0, not \"" + text(k) + "\"");
        return *n;
    }
};

// from is the index just after the command name. Arguments are read left to right, and the
// required ones are checked only after all of them are read.
Options parseOptions(const std::string &command, const std::vector<std::string> &args, size_t from)
{
    const Spec &spec = specs().at(command);
    Options o;
    for (size_t i = from; i < args.size(); ++i) {
        const std::string &a = args[i];
        // Every argument must start with "--"; a bare word is refused, since values are only taken
        // right after their option.
        if (a.rfind("--", 0) != 0)
            throw EUsage(command + ": unexpected argument \"" + a + "\"");
        const std::string key = a.substr(2);
        if (spec.flags.count(key)) {
            o.flags.insert(key);
        } else if (spec.values.count(key)) {
            if (i + 1 >= args.size())
                throw EUsage(command + ": --" + key + " needs a value");
            // The next argument is taken as the value whatever it looks like, so "--name --admin"
            // sets the name to "--admin" instead of setting the flag.
            o.values[key] = args[++i];
        } else if (key == "password") {
            throw EUsage(command + ": a password is never given on the command line; it is read from the terminal "
                                   "or standard input");
        } else {
            throw EUsage(command + ": unknown option \"" + a + "\"");
        }
    }
    for (const std::string &r : spec.required)
        if (!o.has(r))
            throw EUsage(command + ": --" + r + " is required");
    return o;
}

// Carries out one parsed command. It holds the paths, the input and output streams, and the
// database, which run opens.
class Admin
{
public:
    // Without --files the attachments are read from the data folder itself; exportTask reads them
    // from m_filesDir.
    Admin(const fs::path &dataDir, const std::string &database, const fs::path &filesDir, std::istream &in,
          std::ostream &out)
        : m_dataDir(dataDir), m_database(database), m_filesDir(filesDir.empty() ? dataDir : filesDir), m_in(in),
          m_out(out)
    {
    }

    // The order matters here: a refused backup and a backup itself both happen before the database
    // is opened or any folder is created.
    void run(const std::string &command, const Options &o)
    {
        // backup reads the SQLite file directly, so it cannot work with a database given by URI.
        if (command == "backup" && !m_database.empty())
            throw EServerError(
                std::string("a PostgreSQL database is backed up with its own tool: pg_dump --format=custom "
                            "--file=zorv.dump URI, then the data folder without its thumbs/ and tmp/"));
        if (command == "backup")
            return backup(o.text("out"));
        // Opened only now: a wrong use never creates a data folder.
        fs::create_directories(m_dataDir);
        // Each command below reaches the database through db(), which is valid only from here on.
        m_db = std::make_unique<ServerDb>(serverDatabase(m_dataDir, m_database));
        // The table is built once and shared by later calls. The member function pointers are
        // called on this object.
        static const std::map<std::string, void (Admin::*)(const Options &)> commands = {
            {"add-entity", &Admin::addEntity},
            {"add-user", &Admin::addUser},
            {"set-password", &Admin::setPassword},
            {"grant", &Admin::grant},
            {"set-admin", &Admin::setAdmin},
            {"disable", &Admin::disable},
            {"enable", &Admin::enable},
            {"list-users", &Admin::listUsers},
            {"list-entities", &Admin::listEntities},
            {"list-tasks", &Admin::listTasks},
            {"load-forms", &Admin::loadForms},
            {"export-forms", &Admin::exportForms},
            {"import-register", &Admin::importRegisterFile},
            {"add-survey-task", &Admin::addSurveyTask},
            {"export-task", &Admin::exportTask},
            {"report", &Admin::report},
            {"migrate", &Admin::migrate},
        };
        (this->*commands.at(command))(o);
    }

private:
    // Dereferences m_db unchecked, so only the commands that run dispatches after opening the
    // database may use it.
    ServerDb &db() { return *m_db; }

    // Checks that the entity exists and returns its id; a count of 0 means there is no such
    // entity.
    qint64 entity(const Options &o)
    {
        const qint64 id = o.number("entity");
        if (!db().value("SELECT count(*) FROM entidades WHERE id=?", {sqlInt(id)}))
            throw EServerError("there is no entity " + std::to_string(id));
        return id;
    }
    // Looks the login up in its normalLogin form, the form addUser stores. A lookup that finds no
    // row yields 0, which is reported as no such user.
    qint64 user(const std::string &login)
    {
        const qint64 id =
            db().value("SELECT id FROM users WHERE login=?", {sqlText(SessionService::normalLogin(login))});
        if (!id)
            throw EServerError("there is no user \"" + SessionService::normalLogin(login) + "\"");
        return id;
    }
    // Defaults to US. It is read even when there is no --entity, so a bad --role is refused either
    // way.
    static std::string role(const Options &o)
    {
        const std::string r = o.has("role") ? o.text("role") : "US";
        if (r != "US" && r != "AD")
            throw EUsage("--role is US (works for the entity) or AD (administers it), not \"" + r + "\"");
        return r;
    }

    // From a terminal: asked twice without echo. Otherwise: the first line of the input.
    std::string readPassword()
    {
        // Treated as a terminal only when reading the real standard input and that input is a tty.
        // Other streams, as in tests, never touch termios and are read once.
        const bool terminal = &m_in == &std::cin && isatty(STDIN_FILENO);
        const auto line = [&](const char *prompt) {
            std::string text;
            // Zero-initialised and filled only on a terminal, where it holds the settings that are
            // restored after the line is read.
            termios saved{};
            if (terminal) {
                std::fprintf(stderr, "%s", prompt);
                std::fflush(stderr);
                tcgetattr(STDIN_FILENO, &saved);
                termios quiet = saved;
                // Turns off echo alone; the other terminal settings stay as they were.
                quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
                tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
            }
            // At end of input getline leaves the text empty, and the length check below then
            // refuses it.
            std::getline(m_in, text);
            if (terminal) {
                tcsetattr(STDIN_FILENO, TCSANOW, &saved);
                std::fprintf(stderr, "\n");
            }
            // Removes the trailing carriage return of input with Windows line endings, which would
            // otherwise become part of the password.
            if (!text.empty() && text.back() == '\r')
                text.pop_back();
            return text;
        };
        const std::string password = line("Password: ");
        // The second prompt is only asked on a terminal; piped input gives the password once.
        if (terminal && line("Password again: ") != password)
            throw EServerError(std::string("the two passwords differ; nothing was changed"));
        // The limits count bytes, so a UTF-8 character of several bytes counts as more than one.
        // For example, eight ASCII letters pass and seven are refused.
        if (password.size() < 8)
            throw EServerError(std::string("the password must have at least 8 characters; nothing was changed"));
        if (password.size() > 1024)
            throw EServerError(std::string("the password is longer than 1024 characters; nothing was changed"));
        return password;
    }

    void addEntity(const Options &o)
    {
        const std::string name = o.text("name");
        // Refuses a name that is empty or made only of spaces and tabs. A name that passes is
        // stored as given, not trimmed.
        if (name.find_first_not_of(" \t") == std::string::npos)
            throw EServerError(std::string("the entity needs a name"));
        // The duplicate checks and the insert happen inside one transaction, so nothing can come
        // between the check and the write.
        DbTransaction tr(db());
        if (db().value("SELECT count(*) FROM entidades WHERE name=?", {sqlText(name)}))
            throw EServerError("an entity named \"" + name + "\" exists already");
        qint64 id = 0;
        if (o.has("id")) {
            id = o.number("id");
            if (db().value("SELECT count(*) FROM entidades WHERE id=?", {sqlInt(id)}))
                throw EServerError("the entity " + std::to_string(id) + " exists already");
            db().exec("INSERT INTO entidades(id, name) VALUES(?,?)", {sqlInt(id), sqlText(name)});
            // Only the explicit-id path calls keepIdsAhead; the other path lets insert choose the
            // id.
            db().keepIdsAhead();
        } else {
            id = db().insert("INSERT INTO entidades(name) VALUES(?)", {sqlText(name)});
        }
        tr.commit();
        m_out << "entity " << id << " \"" << name << "\" added\n";
    }

    void addUser(const Options &o)
    {
        // The login is checked after normalisation, but the error message shows it as typed.
        const std::string login = SessionService::normalLogin(o.text("login"));
        if (login.empty() || login.size() > 100 || login.find_first_of(" \t\r\n") != std::string::npos)
            throw EServerError("the login \"" + o.text("login") + "\" must be 1 to 100 characters without blanks");
        // Checked before the password is asked, so nobody types a password for a login that is
        // taken. The check is repeated inside the transaction, because the prompt and the hash
        // take time.
        if (db().value("SELECT count(*) FROM users WHERE login=?", {sqlText(login)}))
            throw EServerError("the user \"" + login + "\" exists already");
        // 0 means no entity. It is stored as curr_entidade, which grant later fills in while it is
        // still 0.
        const qint64 ent = o.has("entity") ? entity(o) : 0;
        const std::string r = role(o);
        // The role only applies to a membership, so a --role with no --entity is a usage error.
        if (o.has("role") && !ent)
            throw EUsage(std::string("--role goes with --entity"));
        // The slow hash before the transaction: the write lock is held only for the writes.
        const std::string hash = credentials::hashPassword(readPassword());
        DbTransaction tr(db());
        if (db().value("SELECT count(*) FROM users WHERE login=?", {sqlText(login)}))
            throw EServerError("the user \"" + login + "\" exists already");
        const qint64 id =
            db().insert("INSERT INTO users(login, name, email, pwhash, curr_entidade, admin) VALUES(?,?,?,?,?,?)",
                        {sqlText(login), sqlText(o.text("name")), sqlText(o.text("email")), sqlText(hash), sqlInt(ent),
                         sqlInt(o.has("admin") ? 1 : 0)});
        // A membership row is only written when an entity was given.
        if (ent)
            db().exec("INSERT INTO user_entidades(user_id, entidade_id, role) VALUES(?,?,?)",
                      {sqlInt(id), sqlInt(ent), sqlText(r)});
        tr.commit();
        m_out << "user \"" << login << "\" added (id " << id << ")\n";
    }

    void setPassword(const Options &o)
    {
        const qint64 id = user(o.text("login"));
        // The user is looked up before the prompt, so an unknown login is refused without asking
        // for a password.
        const std::string hash = credentials::hashPassword(readPassword());
        DbTransaction tr(db());
        db().exec("UPDATE users SET pwhash=? WHERE id=?", {sqlText(hash), sqlInt(id)});
        // Inside the same transaction as the new hash, so the password change and the end of the
        // sessions are committed together.
        endSessions(id);
        tr.commit();
        m_out << "password of \"" << SessionService::normalLogin(o.text("login")) << "\" changed\n";
    }

    void grant(const Options &o)
    {
        const qint64 id = user(o.text("login"));
        const qint64 ent = entity(o);
        const std::string r = role(o);
        DbTransaction tr(db());
        // A grant to an existing membership replaces its role, so the same command also changes a
        // role.
        db().exec("INSERT INTO user_entidades(user_id, entidade_id, role) VALUES(?,?,?) "
                  "ON CONFLICT(user_id, entidade_id) DO UPDATE SET role=excluded.role",
                  {sqlInt(id), sqlInt(ent), sqlText(r)});
        // A user's first entity is where the field program starts.
        db().exec("UPDATE users SET curr_entidade=? WHERE id=? AND curr_entidade=0", {sqlInt(ent), sqlInt(id)});
        // Both writes are committed together, or neither is.
        tr.commit();
        m_out << "\"" << SessionService::normalLogin(o.text("login")) << "\" works for entity " << ent << " as " << r
              << "\n";
    }

    void setAdmin(const Options &o)
    {
        // Both flags or neither give equal counts and are refused.
        if (o.flags.count("on") == o.flags.count("off"))
            throw EUsage(std::string("set-admin takes one of --on and --off"));
        const qint64 id = user(o.text("login"));
        DbTransaction tr(db());
        db().exec("UPDATE users SET admin=? WHERE id=?", {sqlInt(o.flags.count("on") ? 1 : 0), sqlInt(id)});
        // Turning admin off ends the web sessions only; the field program's sessions stay open.
        if (o.flags.count("off"))
            db().exec("DELETE FROM web_sessions WHERE user_id=?", {sqlInt(id)});
        tr.commit();
        m_out << "\"" << SessionService::normalLogin(o.text("login")) << "\" "
              << (o.flags.count("on") ? "may" : "may not") << " log in to the web view\n";
    }

    // The field program's sessions and the web view's. Inside the caller's transaction.
    void endSessions(qint64 userId)
    {
        db().exec("DELETE FROM sessions WHERE user_id=?", {sqlInt(userId)});
        db().exec("DELETE FROM web_sessions WHERE user_id=?", {sqlInt(userId)});
    }

    // Enabling a user brings back no sessions; only disabling ends them.
    void setDisabled(const Options &o, bool disabled)
    {
        const qint64 id = user(o.text("login"));
        DbTransaction tr(db());
        db().exec("UPDATE users SET disabled=? WHERE id=?", {sqlInt(disabled ? 1 : 0), sqlInt(id)});
        if (disabled)
            endSessions(id);
        tr.commit();
        m_out << "\"" << SessionService::normalLogin(o.text("login")) << "\" " << (disabled ? "disabled" : "enabled")
              << "\n";
    }
    void disable(const Options &o) { setDisabled(o, true); }
    void enable(const Options &o) { setDisabled(o, false); }

    void listUsers(const Options &)
    {
        // The dialect supplies the group-concatenation function for the database in use. Each user
        // prints as login, name, admin, state, and their memberships as "entity:role" separated by
        // spaces.
        auto q = db().query(("SELECT u.login, u.name, u.admin, u.disabled, (SELECT " +
                             db().dialect().groupConcat("entidade_id || ':' || role", " ") +
                             " FROM user_entidades WHERE user_id=u.id) FROM users u ORDER BY u.login")
                                .c_str());
        while (q->step())
            m_out << q->text(0).toStdString() << "\t" << q->text(1).toStdString() << "\t"
                  << (q->int64(2) ? "admin" : "-") << "\t" << (q->int64(3) ? "disabled" : "enabled") << "\t"
                  << q->text(4).toStdString() << "\n";
    }

    void listEntities(const Options &)
    {
        auto q = db().query("SELECT id, name FROM entidades ORDER BY id");
        while (q->step())
            m_out << q->int64(0) << "\t" << q->text(1).toStdString() << "\n";
    }

    void listTasks(const Options &o)
    {
        // The entity is checked while the query arguments are built. Both counts leave out deleted
        // records, and the user column shows "-" when no user row matches user_id.
        auto q = db().query("SELECT t.id, t.tipo_tarefa, t.status, "
                            "(SELECT count(*) FROM bens b WHERE b.tarefa_id=t.id AND b.deleted=0), "
                            "(SELECT count(*) FROM bens b WHERE b.tarefa_id=t.id AND b.deleted=0 AND b.sent=1), "
                            "coalesce((SELECT login FROM users WHERE id=t.user_id), '-'), t.name "
                            "FROM tarefas t WHERE t.entidade_id=? ORDER BY t.id",
                            {sqlInt(entity(o))});
        m_out << "id\ttype\tstatus\trecords\tsent\tuser\tname\n";
        while (q->step())
            m_out << q->int64(0) << "\t" << q->text(1).toStdString() << "\t" << q->int64(2) << "\t" << q->int64(3)
                  << "\t" << q->int64(4) << "\t" << q->text(5).toStdString() << "\t" << q->text(6).toStdString()
                  << "\n";
    }

    void loadForms(const Options &o)
    {
        const qint64 ent = entity(o);
        Json doc;
        try {
            doc = parseJson(UploadStore::readFile(o.text("file")));
        } catch (const EServerError &) {
            // A read error already carries its own message and is passed on unchanged; any other
            // failure, a parse error among them, is reported as "not JSON".
            throw;
        } catch (const std::exception &e) {
            throw EServerError(o.text("file") + " is not JSON: " + exceptionMessage(e).toStdString());
        }
        // Checked before the transaction, so a refused file opens no write transaction and stores
        // nothing. The counts printed below come from the checked document.
        const Json checked = entityForms::checked(doc);
        DbTransaction tr(db());
        entityForms::store(db(), ent, checked);
        tr.commit();
        m_out << "forms of entity " << ent << " loaded: " << checked["Tables"]["GrupoCampos"].size() << " groups, "
              << checked["Tables"]["CustomField"].size() << " fields, " << checked["Dics"].size() << " lists\n";
    }

    void exportForms(const Options &o)
    {
        // Indented by one space and ending in a newline; without --out it goes to standard output
        // as is.
        const std::string text = entityForms::served(db(), entity(o)).dump(1, ' ', false) + "\n";
        if (!o.has("out")) {
            m_out << text;
            return;
        }
        const fs::path out = o.text("out");
        // The text is written to a sibling ending in ".part" and then renamed, so the target never
        // holds a half-written file.
        const fs::path temp = out.string() + ".part";
        {
            std::ofstream f(temp, std::ios::binary | std::ios::trunc);
            f << text;
            if (!f.flush())
                throw EServerError("cannot write " + out.string());
        }
        fs::rename(temp, out);
        // The entity is printed as the text given on the command line.
        m_out << "forms of entity " << o.text("entity") << " written to " << out.string() << "\n";
    }

    void importRegisterFile(const Options &o)
    {
        RegisterImport options;
        options.entidadeId = entity(o);
        options.taskName = o.text("name");
        options.obs = o.text("obs");
        options.skipBadRows = o.flags.count("skip-bad-rows") > 0;
        // The assignee must already work for the entity, in either role.
        if (o.has("user"))
            options.userId = assignee(o.text("user"), options.entidadeId);
        // Each refused row goes to the normal output with its row number and reason.
        options.onRefused = [this](const RefusedRow &row) { m_out << "row " << row.row << ": " << row.reason << "\n"; };
        // Checked whole before anything is stored, and stored in short transactions: the server keeps working.
        const RegisterImportResult r = importRegister(db(), o.text("file"), options);
        // A zero tarefaId means nothing was stored. With no refused rows that means the file had
        // no rows; otherwise it reports, for example, "3 rows refused".
        if (!r.tarefaId) {
            if (!r.refused)
                throw EServerError(std::string("no row to import"));
            throw EServerError(std::to_string(r.refused) + " row" + (r.refused == 1 ? "" : "s") +
                               " refused; nothing was imported (--skip-bad-rows imports the others)");
        }
        m_out << "task " << r.tarefaId << " \"" << options.taskName << "\": " << r.imported << " assets imported";
        // Only reached with --skip-bad-rows, when some rows were left out and the rest stored.
        if (r.refused)
            m_out << ", " << r.refused << " rows left out";
        m_out << "\n";
    }

    qint64 assignee(const std::string &login, qint64 ent)
    {
        const qint64 id = user(login);
        // Any role counts; only the existence of the membership row is checked.
        if (!db().value("SELECT count(*) FROM user_entidades WHERE user_id=? AND entidade_id=?",
                        {sqlInt(id), sqlInt(ent)}))
            throw EServerError("\"" + SessionService::normalLogin(login) + "\" does not work for entity " +
                               std::to_string(ent) + " (grant it first)");
        return id;
    }

    void addSurveyTask(const Options &o)
    {
        const qint64 ent = entity(o);
        const std::string name = o.text("name");
        if (name.find_first_not_of(" \t") == std::string::npos)
            throw EServerError(std::string("the task needs a name"));
        // 0 leaves the task unassigned.
        const qint64 userId = o.has("user") ? assignee(o.text("user"), ent) : 0;
        DbTransaction tr(db());
        const std::string now = storedNow();
        // A survey task is written as type 'lev' with status 0, and its created and updated times
        // are the same moment.
        const qint64 id = db().insert(
            "INSERT INTO tarefas(entidade_id, name, tipo_tarefa, status, obs, user_id, created, updated) "
            "VALUES(?,?,'lev',0,?,?,?,?)",
            {sqlInt(ent), sqlText(name), sqlText(o.text("obs")), sqlInt(userId), sqlText(now), sqlText(now)});
        tr.commit();
        m_out << "task " << id << " \"" << name << "\" added\n";
    }

    void exportTask(const Options &o)
    {
        const qint64 id = o.number("task");
        // Only the first character of the separator is passed on, so the text is limited to
        // exactly "," or ";".
        const std::string separator = o.has("separator") ? o.text("separator") : ",";
        if (separator != "," && separator != ";")
            throw EUsage("--separator is \",\" or \";\", not \"" + separator + "\"");
        const fs::path out = o.text("out");
        // A hidden sibling of the output, for example "exports/.t7.zip.records" for
        // "exports/t7.zip". With no folder in out it lands in the current directory.
        const fs::path work = out.parent_path() / ("." + out.filename().string() + ".records");
        // Clears what an earlier interrupted run may have left before the work starts.
        fs::remove_all(work);
        const auto cleanUp = [&] {
            std::error_code ignored;
            fs::remove_all(work, ignored);
        };
        TaskExport e;
        try {
            // One read transaction: the rows and the file list agree.
            {
                const DbTransaction read(db(), DbTransaction::Kind::Read);
                // The work folder is handed to readTaskExport. Whatever ends up in it is removed
                // afterwards, on success and on failure.
                e = readTaskExport(db(), m_filesDir, id, work, separator[0]);
            }
            // The zip or folder is written after the read transaction has ended, so the database
            // is not held during the file writes.
            if (o.flags.count("zip"))
                writeExportZip(e, out);
            else
                writeExportFolder(e, out);
        } catch (...) {
            cleanUp();
            throw;
        }
        cleanUp();
        m_out << "task " << id << ": " << e.records << " records and " << e.files.size() << " files written to "
              << out.string() << "\n";
    }

    void migrate(const Options &)
    {
        // Opening the database did it.
        m_out << "the database is at schema version " << db().schemaVersion() << "\n";
    }

    void report(const Options &o)
    {
        const qint64 id = o.number("task");
        const fs::path out = o.text("out");
        // Checked before anything is read, so an existing file is never overwritten.
        if (fs::exists(out))
            throw EServerError(out.string() + " exists already; name a new file");
        AuditReport r;
        {
            // One read transaction: the counts and the lists agree.
            const DbTransaction read(db(), DbTransaction::Kind::Read);
            r = readAuditReport(db(), id);
        }
        // The PDF is built in memory from the report, after the read transaction.
        const std::string pdf = auditReportPdf(r);
        // Written aside and renamed: never a half-written report.
        const fs::path temp = out.parent_path() / ("." + out.filename().string() + ".part");
        {
            std::ofstream file(temp, std::ios::binary | std::ios::trunc);
            file.write(pdf.data(), static_cast<std::streamsize>(pdf.size()));
            if (!file.flush())
                throw EServerError("cannot write " + temp.string());
        }
        fs::rename(temp, out);
        // registered is every asset of the task; the count of found ones comes from the same
        // report.
        m_out << "task " << id << ": report of " << r.registered << " assets (" << r.count(AuditReport::Found)
              << " found) written to " << out.string() << "\n";
    }

    void backup(const fs::path &out)
    {
        // The SQLite file has this fixed name inside the data folder.
        const fs::path dbFile = m_dataDir / "zorv-server.db";
        if (!fs::is_regular_file(dbFile))
            throw EServerError("there is no server database in " + m_dataDir.string());
        if (fs::exists(out))
            throw EServerError(out.string() + " exists already; name a new folder");
        // Compared with a trailing slash, so with data "/srv/zorv" the path "/srv/zorv/b" is
        // refused and "/srv/zorv-b" is allowed. weakly_canonical resolves links in the part of out
        // that already exists.
        const std::string inside = fs::weakly_canonical(out).string();
        const std::string data = fs::weakly_canonical(m_dataDir).string() + "/";
        if (inside.rfind(data, 0) == 0)
            throw EServerError(std::string("the backup cannot go inside the data folder"));
        // Everything is built in a hidden ".part" sibling and renamed at the end, so out only
        // appears once it is whole.
        const fs::path temp = out.parent_path() / ("." + out.filename().string() + ".part");
        fs::remove_all(temp);
        int copied = 0, gone = 0;
        try {
            fs::create_directories(temp);
            // The database is copied first; the attachments are then listed from this copy, not
            // from the live database.
            copyDatabase(dbFile, temp / "zorv-server.db");
            // The attachments are those the copied database names: a file stored
            // after it is not in the backup, one removed since is left out.
            {
                const UploadStore from(m_dataDir, 0), to(temp, 0);
                SqliteDb copy(QString::fromStdString((temp / "zorv-server.db").string()));
                auto q = copy.prepare(QStringLiteral("SELECT b.tarefa_id, f.bem_id, f.filename FROM bem_files f "
                                                     "JOIN bens b ON b.id=f.bem_id ORDER BY 1, 2, 3"));
                while (q->step()) {
                    const std::string name = q->text(2).toStdString();
                    // A name that fails isSafeFileName is neither copied nor counted.
                    if (!UploadStore::isSafeFileName(name))
                        continue;
                    const qint64 t = q->int64(0), b = q->int64(1);
                    // Both paths come from the same tarefa and bem ids. A file already gone counts
                    // as left out instead of failing the backup.
                    if (copyPresent(from.attachmentFolder(t, b) / name, to.attachmentFolder(t, b) / name))
                        ++copied;
                    else
                        ++gone;
                }
            }
            // The other folders as they are, but for what the server remakes or
            // is still writing: thumbnails, exports being made, temporary files.
            for (const auto &entry : fs::directory_iterator(m_dataDir)) {
                // Only subfolders are walked; plain files at the top, the database among them, are
                // not copied here.
                const std::string name = entry.path().filename().string();
                // files, thumbs and tmp are left out of this walk.
                if (entry.is_directory() && name != "files" && name != "thumbs" && name != "tmp")
                    copied += copyTree(entry.path(), temp / name);
            }
            // The only step that makes out appear. On any exception before it, the half-made copy
            // is removed and the error passed on.
            fs::rename(temp, out);
        } catch (...) {
            std::error_code ignored;
            fs::remove_all(temp, ignored);
            throw;
        }
        m_out << "data folder copied to " << out.string() << ": the database and " << copied << " files";
        if (gone)
            m_out << " (" << gone << " attachments removed while the copy was made left out)";
        m_out << "\n";
    }

    // Copies a file that may be removed meanwhile: false when it is gone.
    static bool copyPresent(const fs::path &from, const fs::path &to)
    {
        std::error_code ec;
        // The parent folder is created first, because copy_file does not create it.
        fs::create_directories(to.parent_path());
        // The error-code form returns false instead of throwing. An already existing target also
        // fails this way and then leads to the throw below.
        if (fs::copy_file(from, to, ec))
            return true;
        // A missing source means it was removed meanwhile; any other failure, with the source
        // still there, is a real error.
        if (!fs::exists(from))
            return false;
        throw EServerError("cannot copy " + from.string() + ": " + ec.message());
    }

    // The files below `from`, but for the store's temporary ones; answers how many.
    static int copyTree(const fs::path &from, const fs::path &to)
    {
        int copied = 0;
        std::error_code ec;
        fs::create_directories(to);
        // The walk stops at the first error without throwing, and the count so far is returned.
        for (auto it = fs::recursive_directory_iterator(from, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            // A directory with such a name is not recreated, but the walk still goes on into it.
            if (UploadStore::isTemporaryName(it->path().filename().string()))
                continue;
            const fs::path target = to / fs::relative(it->path(), from);
            std::error_code kind;
            // The error-code forms keep an entry that vanishes mid-walk from throwing; it is
            // simply not copied.
            if (it->is_directory(kind))
                fs::create_directories(target);
            else if (it->is_regular_file(kind) && copyPresent(it->path(), target))
                ++copied;
        }
        // A folder removed while it was read ends the walk; what was there is copied.
        return copied;
    }

    // The database as it was at one moment: all its pages in one step, under one read lock
    // that the server's writers do not wait for (WAL), so that their writes cannot restart it.
    static void copyDatabase(const fs::path &from, const fs::path &to)
    {
        sqlite3 *src = nullptr;
        sqlite3 *dst = nullptr;
        // Closes both handles. sqlite3_close accepts a null pointer, so this also works when an
        // open failed half-way.
        const auto close = [&] {
            sqlite3_close(src);
            sqlite3_close(dst);
        };
        // The source is opened read-only; the destination is created by sqlite3_open.
        if (sqlite3_open_v2(from.string().c_str(), &src, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
            sqlite3_open(to.string().c_str(), &dst) != SQLITE_OK) {
            close();
            throw EServerError(std::string("cannot open the database for the backup"));
        }
        // Lets each step wait up to 5 seconds for a lock on the source before it gives up with
        // busy.
        sqlite3_busy_timeout(src, 5000);
        sqlite3_backup *b = sqlite3_backup_init(dst, "main", src, "main");
        int rc = SQLITE_ERROR;
        if (b) {
            // Each attempt copies every page in one step (-1). A busy or locked result is retried
            // up to 250 times, 20 ms apart, about 5 seconds on top of the busy timeout.
            for (int attempt = 0; attempt < 250; ++attempt) {
                rc = sqlite3_backup_step(b, -1);
                if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED)
                    break;
                sqlite3_sleep(20);
            }
            sqlite3_backup_finish(b);
        }
        // The message is read before the handles are closed, because closing frees it. When backup
        // init failed, rc stays SQLITE_ERROR and this message tells why.
        const std::string error = sqlite3_errmsg(dst);
        close();
        if (rc != SQLITE_DONE)
            throw EServerError("the database backup failed: " + error);
    }

    fs::path m_dataDir;
    std::string m_database;
    fs::path m_filesDir;
    // Only readPassword reads from it.
    std::istream &m_in;
    std::ostream &m_out;
    // Null until run opens the database; a backup never opens it.
    std::unique_ptr<ServerDb> m_db;
};

} // namespace

int runAdmin(const std::vector<std::string> &args, std::istream &in, std::ostream &out, std::ostream &err)
{
    fs::path dataDir;
    size_t i = 0;
    // Also catches "--data DIR --help". Help asked for goes to out with status 0; no arguments at
    // all go to err with status 2.
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || (args.size() > 2 && args[2] == "--help")) {
        (args.empty() ? err : out) << kUsage;
        return args.empty() ? 2 : 0;
    }
    try {
        // The data folder must come first, and it must be followed by a value.
        if (args[0] != "--data" || args.size() < 2)
            throw EUsage(std::string("--data DIR comes first"));
        dataDir = args[1];
        i = 2;
        std::string database;
        fs::path filesDir;
        // --database and --files are only recognised in this order and with a value after them.
        // "--files X --database Y" takes "--database" as the command and is refused as unknown.
        if (i + 1 < args.size() && args[i] == "--database") {
            database = args[i + 1];
            i += 2;
        }
        if (i + 1 < args.size() && args[i] == "--files") {
            filesDir = args[i + 1];
            i += 2;
        }
        if (i >= args.size())
            throw EUsage(std::string("no command"));
        const std::string command = args[i];
        // Checked against specs, so an unknown name never reaches Admin.
        if (!specs().count(command))
            throw EUsage("unknown command \"" + command + "\"");
        const Options options = parseOptions(command, args, i + 1);
        // The Admin is a temporary, so the database is closed before runAdmin returns.
        Admin(dataDir, database, filesDir, in, out).run(command, options);
        return 0;
    } catch (const EUsage &e) {
        err << "zorv-server admin: " << e.what() << "\n\n" << kUsage;
        return 2;
    } catch (const std::exception &e) {
        err << "zorv-server admin: " << exceptionMessage(e).toStdString() << "\n";
        return 1;
    }
}

} // namespace zorv
