/*
 * Implements the task ("tarefa") calls of the field program: listing and reading tasks, creating
 * survey tasks, check-ins, status changes, and adding, replacing and deleting a task's records
 * ("bens"), their attached files and label statuses. Calls on one stored task reach it through
 * requireTarefa, which keeps them to the caller's entity and to tasks assigned to the caller or to
 * nobody. Writes go through requireOpenTarefa, which also refuses terminated tasks and holds a
 * shared row lock, so a status change, which takes the row for update, waits until the writer's
 * transaction ends. Attachment files live in UploadStore and change in the same transaction as
 * their bem_files rows, except putTarefaBemFile's content, which is staged first.
 */
#include "server/services/tarefa_service.h"

#include "foundation/int_text.h"
#include "foundation/utf8_text.h"
#include "server/server_error.h"
#include "server/storage/server_db.h"
#include "server/storage/server_schema.h"
#include "server/storage/upload_store.h"

#include <algorithm>
#include <cstdio>

namespace zorv {

namespace {

// The statuses changeStatus accepts; any other value is refused before the database is touched.
const int kKnownStatuses[] = {0, 100, 200, TarefaService::kTerminated};

std::string trimmed(const std::string &s)
{
    // Blanks are space, tab, CR and LF only; an all-blank string gives an empty one. For "  ab
    // \n", b is 2 and the last non-blank is 3, so 2 bytes, "ab", are kept.
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// Ids that some methods take as text ("1234").
qint64 idFromText(const std::string &text, const char *what)
{
    // Text that does not parse throws, naming the argument and echoing the text as received.
    const std::optional<qint64> id = parseInt64(text);
    if (!id)
        throw EServerError(std::string(what) + " must be a whole number, got \"" + text + "\"");
    return *id;
}

// A number member that may come as a JSON number or as text; `fallback` otherwise.
qint64 memberInt(const Json &obj, const char *key, qint64 fallback = 0)
{
    // A non-object or a missing member gives the fallback, and so does a value jsonInt64 cannot
    // read.
    if (!obj.is_object() || !obj.contains(key))
        return fallback;
    return jsonInt64(obj[key]).value_or(fallback);
}

Json outcome(bool success, const std::string &msg)
{
    return {{"success", success}, {"msg", msg}};
}

} // namespace

TarefaService::TarefaService(ServerDb &db, UploadStore &files) : m_db(db), m_files(files) {}

TarefaService::Tarefa TarefaService::requireTarefa(const ExtCall &call, qint64 tarefaId, const char *rowLock)
{
    // rowLock is appended as is: callers pass the dialect's forShare or forUpdate clause, or
    // nothing for a plain read.
    auto q = m_db.query(
        (std::string("SELECT id, status, tipo_tarefa, user_id FROM tarefas WHERE id=? AND entidade_id=?") + rowLock)
            .c_str(),
        {sqlInt(tarefaId), sqlInt(call.entidadeId)});
    // One message for unknown tasks and other entities' tasks: nothing is told about the latter.
    if (!q->step())
        throw EServerError("A tarefa " + std::to_string(tarefaId) + " não existe na entidade " +
                           std::to_string(call.entidadeId) + ".");
    // A task assigned to a user is that user's alone; unassigned ones (0) are the entity's.
    const qint64 owner = q->int64(3);
    // For example, a task with owner 7 is refused to user 9, while a task with owner 0 is open to
    // every user of the entity.
    if (owner != 0 && owner != call.userId)
        throw EServerError("A tarefa " + std::to_string(tarefaId) + " está atribuída a outro utilizador.");
    return {q->int64(0), static_cast<int>(q->int64(1)), q->text(2).toStdString()};
}

TarefaService::Tarefa TarefaService::requireOpenTarefa(const ExtCall &call, qint64 tarefaId)
{
    // Kept open until the caller's transaction ends: a status change waits for it.
    Tarefa t = requireTarefa(call, tarefaId, m_db.dialect().forShare());
    // Only termination closes a task: every other status, known or not, still takes writes.
    if (t.status == kTerminated)
        throw EServerError("A tarefa " + std::to_string(tarefaId) + " já foi terminada.");
    return t;
}

qint64 TarefaService::findBem(qint64 tarefaId, const std::string &xrecId, const char *rowLock)
{
    // Deleted records are not found: callers take a 0 answer as no live record.
    return m_db.value(
        (std::string("SELECT id FROM bens WHERE tarefa_id=? AND xrec_id=? AND deleted=0") + rowLock).c_str(),
        {sqlInt(tarefaId), sqlText(xrecId)});
}

Json TarefaService::checkIn(const ExtCall &call)
{
    // The share lock on the task is held through the insert, so the task cannot be terminated
    // between the check and the write.
    DbTransaction tr(m_db);
    const Tarefa t = requireOpenTarefa(call, call.args[0].get<qint64>());
    const qint64 id = m_db.insert("INSERT INTO checkins(tarefa_id, user_id, app, ts) VALUES(?,?,?,?)",
                                  {sqlInt(t.id), sqlInt(call.userId),
                                   sqlText(call.args[1].get<std::string>().substr(0, 100)), sqlText(storedNow())});
    tr.commit();
    // The answer is the check-in's number; callers only rely on it being 10 or more.
    return 1000 + id;
}

Json TarefaService::newTarefa(const ExtCall &call)
{
    const std::string tipo = call.args[0].get<std::string>();
    const std::string obs = call.args[1].get<std::string>();
    // Only "lev" tasks can be made here; obs needs a non-blank character and at most 1000 bytes.
    if (tipo != "lev")
        throw EServerError("Tipo de tarefa não suportado: \"" + tipo + "\"");
    if (trimmed(obs).empty())
        throw EServerError(std::string("O campo \"Observações\" tem de estar preenchido"));
    if (obs.size() > 1000)
        throw EServerError(std::string("O campo \"Observações\" é demasiado longo."));

    // The title is the trimmed observation cut by utf8Prefix; the name is "Levantamento ", the
    // first ten characters of nowText, ": " and that title.
    const std::string title = utf8Prefix(trimmed(obs), 60);
    const std::string name = "Levantamento " + nowText().substr(0, 10) + ": " + title;
    const std::string now = storedNow();
    // A single insert with no explicit transaction: the task starts at status 0, assigned to its
    // creator, with created and updated equal.
    const qint64 id =
        m_db.insert("INSERT INTO tarefas(entidade_id, name, tipo_tarefa, status, obs, user_id, created, updated) "
                    "VALUES(?,?,?,0,?,?,?,?)",
                    {sqlInt(call.entidadeId), sqlText(name), sqlText("lev"), sqlText(obs), sqlInt(call.userId),
                     sqlText(now), sqlText(now)});
    return {{"id", id}, {"name", name}, {"tipoTarefa", "lev"}, {"status", 0}};
}

Json TarefaService::getNovasTarefasUtilizador(const ExtCall &call)
{
    // Lists only unterminated "audit" tasks that are the caller's or unassigned, each with its
    // count of live records.
    auto q = m_db.query(
        "SELECT t.id, t.name, (SELECT count(*) FROM bens b WHERE b.tarefa_id=t.id AND b.deleted=0), t.tipo_tarefa "
        "FROM tarefas t WHERE t.entidade_id=? AND t.tipo_tarefa='audit' AND t.status<? AND t.user_id IN (0, ?) "
        "ORDER BY t.id",
        {sqlInt(call.entidadeId), sqlInt(kTerminated), sqlInt(call.userId)});
    Json list = Json::array();
    while (q->step())
        list.push_back({{"id", q->int64(0)},
                        {"name", q->text(1).toStdString()},
                        {"numBens", q->int64(2)},
                        {"tipoTarefa", q->text(3).toStdString()}});
    return list;
}

Json TarefaService::getAuditBens(const ExtCall &call)
{
    // The access check and the record rows are read in one transaction, so they agree.
    const DbTransaction read(m_db, DbTransaction::Kind::Read);
    const Tarefa t = requireTarefa(call, call.args[0].get<qint64>());
    auto q = m_db.query("SELECT xrec_id, json, numero_inventario, tipo_etiq, id, name_localiz, etiq, name, name_tipo, "
                        "audit_bem_id FROM bens WHERE tarefa_id=? AND deleted=0 ORDER BY numero_inventario, id",
                        {sqlInt(t.id)});
    Json items = Json::array();
    while (q->step())
        items.push_back({{"XRec_id", q->text(0).toStdString()},
                         {"json", parseJson(q->text(1))},
                         {"numeroInventario", q->int64(2)},
                         {"tipoEtiq", q->text(3).toStdString()},
                         {"id", q->int64(4)},
                         {"nameLocaliz", q->text(5).toStdString()},
                         {"etiq", q->text(6).toStdString()},
                         {"name", q->text(7).toStdString()},
                         {"nameTipo", q->text(8).toStdString()},
                         {"auditBem_id", q->int64(9)}});
    return items;
}

Json TarefaService::changeStatus(const ExtCall &call, const Tarefa &t, qint64 newStatus, const std::string &comment)
{
    // Checked in this order: an unknown status is refused, the same status answers success with
    // nothing written, so a repeat is harmless, and a terminated task takes no further change. For
    // example, a task at 200 asked for 200 gets success and no history row.
    if (std::find(std::begin(kKnownStatuses), std::end(kKnownStatuses), newStatus) == std::end(kKnownStatuses))
        return outcome(false, "Estado de tarefa desconhecido: " + std::to_string(newStatus));
    if (t.status == newStatus)
        return outcome(true, "A tarefa já tem o estado " + std::to_string(newStatus) + ".");
    if (t.status == kTerminated)
        return outcome(false, "A tarefa " + std::to_string(t.id) + " já foi terminada.");
    const std::string now = storedNow();
    // The new status and its history row are written in the caller's transaction, the history
    // keeping both the old and the new status.
    m_db.exec("UPDATE tarefas SET status=?, updated=? WHERE id=?", {sqlInt(newStatus), sqlText(now), sqlInt(t.id)});
    m_db.exec("INSERT INTO tarefa_status_hist(tarefa_id, old_status, new_status, comment, user_id, ts) "
              "VALUES(?,?,?,?,?,?)",
              {sqlInt(t.id), sqlInt(t.status), sqlInt(newStatus), sqlText(comment), sqlInt(call.userId), sqlText(now)});
    return outcome(true, newStatus == kTerminated
                             ? "Tarefa terminada."
                             : "Estado da tarefa alterado para " + std::to_string(newStatus) + ".");
}

Json TarefaService::setTarefaStatus(const ExtCall &call)
{
    DbTransaction tr(m_db);
    // Taken for update, so writers holding the task with forShare finish first, two status changes
    // run one after the other, and t.status is the current one.
    const Tarefa t = requireTarefa(call, call.args[0].get<qint64>(), m_db.dialect().forUpdate());
    Json answer = changeStatus(call, t, call.args[1].get<qint64>(), call.args[2].get<std::string>());
    tr.commit();
    return answer;
}

Json TarefaService::setTarefaStatusManual(const ExtCall &call)
{
    // These three arguments come as text and must each parse as a whole number.
    const qint64 id = idFromText(call.args[0].get<std::string>(), "Tarefa_id");
    const qint64 oldStatus = idFromText(call.args[1].get<std::string>(), "oldstatus");
    const qint64 newStatus = idFromText(call.args[2].get<std::string>(), "newstatus");
    DbTransaction tr(m_db);
    const Tarefa t = requireTarefa(call, id, m_db.dialect().forUpdate());
    // The change happens only when the task is still in the status the caller last saw: a caller
    // that says 100 for a task now at 200 is refused with both numbers.
    if (t.status != oldStatus)
        return outcome(false, "O estado actual da tarefa é " + std::to_string(t.status) + ", não " +
                                  std::to_string(oldStatus) + ".");
    Json answer = changeStatus(call, t, newStatus, std::string());
    tr.commit();
    return answer;
}

Json TarefaService::putTarefaBem(const ExtCall &call)
{
    const qint64 tarefaId = call.args[0].get<qint64>();
    const std::string xrecId = call.args[1].get<std::string>();
    const Json &rec = call.args[2];
    // The record id must have a non-blank character and at most 64 bytes.
    if (trimmed(xrecId).empty() || xrecId.size() > 64)
        throw EServerError("XRec_id inválido: \"" + xrecId + "\"");
    // Every later download of the task carries the record again: its size is bounded.
    const size_t recBytes = rec.dump(-1, ' ', false, Json::error_handler_t::replace).size();
    if (recBytes > kMaxRecordBytes)
        throw EServerError("O registo " + xrecId + " tem " + std::to_string(recBytes) + " bytes; o máximo é " +
                           std::to_string(kMaxRecordBytes) + ".");

    // Opens its own transaction, as none is open at this point; requireOpenTarefa throws first
    // when the task itself is at fault, and the id is 0 when the record is not stored.
    const auto refuse = [&](const std::string &error) {
        // The task's own faults come first, as for any call on it; the answer names the record if it is there.
        DbTransaction tr(m_db);
        requireOpenTarefa(call, tarefaId);
        return Json{{"success", false}, {"id", findBem(tarefaId, xrecId)}, {"error", error}, {"warn", ""}};
    };
    // Both XRecData and json must be present and be objects.
    if (!rec.is_object() || !rec.contains("XRecData") || !rec["XRecData"].is_object() || !rec.contains("json") ||
        !rec["json"].is_object())
        return refuse("O registo enviado não tem os dados \"XRecData\" e \"json\".");
    const Json &data = rec["XRecData"];
    const Json &json = rec["json"];
    const std::string tipo = trimmed(jsonMemberString(json, "Tipo_id"));
    if (tipo.empty())
        return refuse("O tipo do bem (\"Tipo_id\") tem de estar preenchido.");

    // The check of the task and the write in one statement, which is its own
    // transaction: the task's row is read locked against a status change (as
    // requireOpenTarefa does) and the record is added or replaced, with no
    // other round trip to the database.
    const std::string sql =
        std::string("INSERT INTO bens(tarefa_id, xrec_id, numero_inventario, name, tipo_etiq, etiq, name_tipo, "
                    "name_localiz, json, xrec_data, sent, deleted, updated) SELECT id,?,?,?,?,?,?,?,?,?,1,0,? "
                    "FROM tarefas WHERE id=? AND entidade_id=? AND status<>? AND user_id IN (0,?)") +
        m_db.dialect().forShare() +
        " ON CONFLICT(tarefa_id, xrec_id) DO UPDATE SET numero_inventario=excluded.numero_inventario, "
        "name=excluded.name, tipo_etiq=excluded.tipo_etiq, etiq=excluded.etiq, name_tipo=excluded.name_tipo, "
        "name_localiz=excluded.name_localiz, json=excluded.json, xrec_data=excluded.xrec_data, sent=1, "
        "deleted=0, updated=excluded.updated RETURNING id";
    // Parameters follow the placeholders: nine values for the select list, the update time, then
    // the task id, entity, terminated status and user for the WHERE. The answer is the RETURNING
    // id, 0 when no task row matched and so nothing was written. On conflict deleted goes back to
    // 0, so a record deleted earlier comes back.
    const qint64 id = m_db.writeReturning(
        sql.c_str(),
        {sqlText(xrecId), sqlInt(memberInt(data, "numeroInventario")), sqlText(jsonMemberString(data, "name")),
         sqlText(jsonMemberString(data, "tipoEtiq")), sqlText(jsonMemberString(data, "etiq")), sqlText(tipo),
         sqlText(jsonMemberString(json, "localizacao")), sqlText(json.dump()), sqlText(data.dump()),
         sqlText(storedNow()), sqlInt(tarefaId), sqlInt(call.entidadeId), sqlInt(kTerminated), sqlInt(call.userId)});
    // If requireOpenTarefa now passes, the task was unfit when the insert ran but is fit again,
    // hence the ask to send the record once more.
    if (!id) {
        // Nothing written: the task is missing, another's or terminated, and this says which.
        requireOpenTarefa(call, tarefaId);
        throw EServerError("A tarefa " + std::to_string(tarefaId) + " mudou enquanto o registo " + xrecId +
                           " era guardado; envie-o de novo.");
    }

    // Kept, but the sender must know that the type has no record sheet yet.
    std::string warn;
    // A missing TipoFicha_id also reads as 0; the record stays stored while success is answered
    // false with the warning.
    if (memberInt(data, "TipoFicha_id") == 0)
        warn = "O tipo \"" + tipo + "\" não tem ficha associada (TipoFicha_id=0); escolha um tipo com ficha.";
    return {{"success", warn.empty()}, {"id", id}, {"error", ""}, {"warn", warn}};
}

Json TarefaService::delTarefaBem(const ExtCall &call)
{
    const qint64 tarefaId = call.args[0].get<qint64>();
    const std::string xrecId = call.args[1].get<std::string>();
    // The files go in the same transaction as their rows: an upload of the record's cannot come in between.
    DbTransaction tr(m_db);
    requireOpenTarefa(call, tarefaId);
    // The record's row is taken for update, so an upload to it waits until the delete commits.
    const qint64 bem = findBem(tarefaId, xrecId, m_db.dialect().forUpdate());
    // Deleting what the server never had is done already: the sender must not retry forever.
    if (!bem)
        return outcome(true, "O registo " + xrecId + " não existia no servidor.");
    // A soft delete: the row stays with deleted=1, which findBem and every listing skip; a later
    // putTarefaBem with the same record id revives it.
    m_db.exec("UPDATE bens SET deleted=1, updated=? WHERE id=?", {sqlText(storedNow()), sqlInt(bem)});
    // The file rows and the stored files go with the record.
    m_db.exec("DELETE FROM bem_files WHERE bem_id=?", {sqlInt(bem)});
    m_files.removeAttachments(tarefaId, bem);
    tr.commit();
    return outcome(true, "Registo apagado.");
}

Json TarefaService::delTarefaBemFile(const ExtCall &call)
{
    const qint64 tarefaId = call.args[0].get<qint64>();
    const std::string xrecId = call.args[1].get<std::string>();
    const std::string name = call.args[2].get<std::string>();
    // The name is checked before any database work.
    UploadStore::checkFileName(name);
    DbTransaction tr(m_db);
    requireOpenTarefa(call, tarefaId);
    const qint64 bem = findBem(tarefaId, xrecId, m_db.dialect().forUpdate());
    // A missing record is answered as success: there is nothing to delete.
    if (!bem)
        return outcome(true, "O registo " + xrecId + " não existe no servidor; nada a apagar.");
    // A file row that is not there is no error; the answer is the same success.
    m_db.exec("DELETE FROM bem_files WHERE bem_id=? AND filename=?", {sqlInt(bem), sqlText(name)});
    m_files.removeAttachment(tarefaId, bem, name);
    tr.commit();
    return outcome(true, "Anexo apagado.");
}

Json TarefaService::putTarefaBemFile(const ExtCall &call)
{
    // call.upload is empty when the request carried no file part.
    if (!call.upload)
        throw EServerError(std::string("putTarefaBemFile takes a file: post it as a multipart form with the file part "
                                       "\"Filedata\""));
    const qint64 tarefaId = call.args[0].get<qint64>();
    const std::string xrecId = call.args[1].get<std::string>();
    const std::string &name = call.upload->fileName;
    UploadStore::checkFileName(name);
    // A name the file could not keep is refused as the file's own fault: the program shows it and goes on.
    const std::string refused = UploadStore::refusedUploadName(name);
    // A refused name is answered as success false rather than thrown, so the program shows it and
    // goes on with the rest.
    if (!refused.empty())
        return outcome(false, refused);
    // Checked before the content is staged to disk.
    m_files.checkSize(static_cast<qint64>(call.upload->content.size()));

    // Written before the transaction, which only gives the file its name: other requests do not wait for the disk.
    UploadStore::Staged staged = m_files.stage(call.upload->content);
    DbTransaction tr(m_db);
    requireOpenTarefa(call, tarefaId);
    const qint64 bem = findBem(tarefaId, xrecId, m_db.dialect().forUpdate());
    if (!bem)
        throw EServerError("O registo " + xrecId + " não existe na tarefa " + std::to_string(tarefaId) +
                           " (envie o registo antes dos anexos).");
    // A second upload under the same name replaces the row's size and time and, through
    // placeAttachment, the file.
    m_db.exec(
        "INSERT INTO bem_files(bem_id, filename, size, stored) VALUES(?,?,?,?) "
        "ON CONFLICT(bem_id, filename) DO UPDATE SET size=excluded.size, stored=excluded.stored",
        {sqlInt(bem), sqlText(name), sqlInt(static_cast<qint64>(call.upload->content.size())), sqlText(storedNow())});
    // Placed after the row is written and before the commit.
    m_files.placeAttachment(staged, tarefaId, bem, name);
    tr.commit();
    return outcome(true, "Ficheiro recebido: " + name + " (" + std::to_string(call.upload->content.size()) + " bytes)");
}

Json TarefaService::putTarefaTagStatus(const ExtCall &call)
{
    const qint64 tarefaId = call.args[0].get<qint64>();
    const Json &etiquetas = call.args[1];
    const char *shape = "etiquetas must be an object {\"payload\":[{\"num\":<label>,\"newstatus\":<status>},...]}";
    if (!etiquetas.is_object() || !etiquetas.contains("payload") || !etiquetas["payload"].is_array())
        throw EServerError(std::string(shape));
    // Every item is checked before anything is written, so one bad item writes nothing: num must
    // be a positive integer, newstatus any integer.
    for (const Json &item : etiquetas["payload"])
        if (!item.is_object() || !item.contains("num") || !item["num"].is_number_integer() ||
            item["num"].get<qint64>() <= 0 || !item.contains("newstatus") || !item["newstatus"].is_number_integer())
            throw EServerError(std::string(shape));

    DbTransaction tr(m_db);
    requireOpenTarefa(call, tarefaId);
    const std::string now = storedNow();
    // One upsert per item in order, so when a payload names the same label twice, the later status
    // is the one kept.
    for (const Json &item : etiquetas["payload"])
        m_db.exec("INSERT INTO tag_status(tarefa_id, num, status, updated) VALUES(?,?,?,?) "
                  "ON CONFLICT(tarefa_id, num) DO UPDATE SET status=excluded.status, updated=excluded.updated",
                  {sqlInt(tarefaId), sqlInt(item["num"].get<qint64>()), sqlInt(item["newstatus"].get<qint64>()),
                   sqlText(now)});
    tr.commit();
    return nullptr;
}

Json TarefaService::refreshCounters(const ExtCall &call)
{
    // The task id comes as text here.
    const qint64 id = idFromText(call.args[0].get<std::string>(), "Tarefa_id");
    const DbTransaction read(m_db, DbTransaction::Kind::Read);
    // Only the access check; its result is not needed.
    requireTarefa(call, id);
    // numFiles counts only the files of live records.
    return {{"success", true},
            {"numBens", m_db.value("SELECT count(*) FROM bens WHERE tarefa_id=? AND deleted=0", {sqlInt(id)})},
            {"numFiles", m_db.value("SELECT count(*) FROM bem_files f JOIN bens b ON b.id=f.bem_id "
                                    "WHERE b.tarefa_id=? AND b.deleted=0",
                                    {sqlInt(id)})}};
}

Json TarefaService::getTarefaBens(const ExtCall &call)
{
    const Json &params = call.args[0];
    // The fallback of -1 makes a missing or unreadable Tarefa_id fail the next check.
    const qint64 id = memberInt(params, "Tarefa_id", -1);
    if (id < 0)
        throw EServerError(std::string("getTarefaBens: params must name \"Tarefa_id\""));
    const DbTransaction read(m_db, DbTransaction::Kind::Read);
    requireTarefa(call, id);
    auto q = m_db.query("SELECT id, xrec_id, numero_inventario, tipo_etiq, json, sent, updated FROM bens "
                        "WHERE tarefa_id=? AND deleted=0 ORDER BY numero_inventario, id",
                        {sqlInt(id)});
    Json rows = Json::array();
    while (q->step())
        rows.push_back(schema::shapeRow("TarefaBem", {{"id", q->int64(0)},
                                                      {"Tarefa_id", id},
                                                      {"XRec_id", q->text(1).toStdString()},
                                                      {"Bem_id", q->int64(0)},
                                                      {"numeroInventario", std::to_string(q->int64(2))},
                                                      {"tipoEtiq", q->text(3).toStdString()},
                                                      {"json", q->text(4).toStdString()},
                                                      {"status", q->int64(5)},
                                                      {"recDate", shownStamp(q->text(6).toStdString())}}));
    return rows;
}

Json TarefaService::tarefaObject(qint64 tarefaId)
{
    auto q = m_db.query("SELECT t.id, t.name, t.tipo_tarefa, t.status, "
                        "(SELECT count(*) FROM bens b WHERE b.tarefa_id=t.id AND b.deleted=0), t.obs, t.entidade_id, "
                        "t.user_id, t.created, t.updated FROM tarefas t WHERE t.id=?",
                        {sqlInt(tarefaId)});
    // Null when the id names no task; callers pass ids they have already found.
    if (!q->step())
        return nullptr;
    return schema::shapeRow("Tarefa", {{"id", q->int64(0)},
                                       {"name", q->text(1).toStdString()},
                                       {"tipoTarefa", q->text(2).toStdString()},
                                       {"status", q->int64(3)},
                                       {"numBens", q->int64(4)},
                                       {"obs", q->text(5).toStdString()},
                                       {"Entidade_id", q->int64(6)},
                                       {"User_id", q->int64(7)},
                                       {"dtInicio", shownStamp(q->text(8).toStdString())},
                                       {"recDate", shownStamp(q->text(9).toStdString())}});
}

Json TarefaService::getList(const ExtCall &call)
{
    const DbTransaction read(m_db, DbTransaction::Kind::Read);
    std::vector<qint64> ids;
    // The user's own tasks and the entity's unassigned ones: others' are not even named.
    auto q = m_db.query("SELECT id FROM tarefas WHERE entidade_id=? AND (user_id=0 OR user_id=?) ORDER BY id",
                        {sqlInt(call.entidadeId), sqlInt(call.userId)});
    while (q->step())
        ids.push_back(q->int64(0));
    // The id query is closed before tarefaObject runs its own query for each id.
    q.reset();
    Json rows = Json::array();
    for (qint64 id : ids)
        rows.push_back(tarefaObject(id));
    // total is the number of rows answered.
    return {{"success", true}, {"total", rows.size()}, {"data", rows}};
}

Json TarefaService::get(const ExtCall &call)
{
    const DbTransaction read(m_db, DbTransaction::Kind::Read);
    // Takes the id as a number; getRec takes it as text. Both check access first.
    return tarefaObject(requireTarefa(call, call.args[0].get<qint64>()).id);
}

Json TarefaService::getRec(const ExtCall &call)
{
    const qint64 id = idFromText(call.args[0].get<std::string>(), "id");
    const DbTransaction read(m_db, DbTransaction::Kind::Read);
    return tarefaObject(requireTarefa(call, id).id);
}

Json TarefaService::noteMessage(const ExtCall &call)
{
    // As a JSON string, so a caller's text cannot forge log lines.
    const std::string text =
        Json(call.args[0].get<std::string>().substr(0, 500)).dump(-1, ' ', true, Json::error_handler_t::replace);
    // The user id is cast to long long to match %lld.
    std::fprintf(stderr, "note from user %lld (%s.%s): %s\n", static_cast<long long>(call.userId), call.action.c_str(),
                 call.method.c_str(), text.c_str());
    return {{"success", true}, {"msg", ""}};
}

} // namespace zorv
