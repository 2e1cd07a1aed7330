/*
 * Sends a task's local changes to the server: records changed or deleted, attachment files added,
 * resized or removed, and pending label status changes. process() runs fixed phases, checking for
 * a stop request between them: load every local record, prepare the label call, scan each record's
 * folder to turn file changes into TXSyncRec commands, load the pending commands, sort them by
 * weight, and execute them. Each command becomes a Prepared call whose finish callback applies the
 * server's answer to the local store, sent alone or grouped with others in one batch request. A
 * session error prompts for the password and retries once; declining or failing ends the run
 * through the private Aborted type. Status text, counters and errors live in members and are
 * announced through onChange, while processEvents keeps the window responsive.
 */
#include "tasks/tarefa_sync.h"

#include "core/app_common.h"
#include "dictionaries/dic_man.h"
#include "foundation/app_id.h"
#include "foundation/date_time.h"
#include "foundation/exception.h"
#include "foundation/hv_config.h"
#include "foundation/log.h"
#include "foundation/text_limit.h"
#include "foundation/utils.h"
#include "foundation/zorv_util.h"
#include "remote/ext_channel.h"
#include "remote/ext_tarefa.h"
#include "store/data_store.h"
#include "store/record_files.h"
#include "store/x_anula_etiqueta.h"
#include "store/x_rec.h"
#include "store/x_session_info.h"
#include "store/x_sync_rec.h"
#include "tasks/tarefa_workspace.h"
#include "ui/prompts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>

namespace zorv {

namespace {

// Category of every log line written by logSync, so a run's trace can be picked out of the shared
// log.
const QString kCat = QStringLiteral("sync");
// Title of every prompt shown during a run, including the password prompt of relogin.
const QString kCaption = QStringLiteral("ZORV Field App");

// Values of TXSyncRec.syncStatus. Every comparison in this file lowercases the stored status
// first, so its case does not matter. "sync" and "file_sync" mark finished commands, which
// readCommands leaves out; the other four are pending work.
const QString kChanged = QStringLiteral("changed");
const QString kSync = QStringLiteral("sync");
const QString kToDelete = QStringLiteral("todelete");
const QString kFileChanged = QStringLiteral("file_changed");
const QString kFileSync = QStringLiteral("file_sync");
const QString kFileDelete = QStringLiteral("file_delete");

void logSync(const QString &text)
{
    LogCat(kCat, text);
}

// A text of the answer as it is kept and shown: trimmed and bounded.
QString answerText(const Json &answer, const char *name)
{
    // A non-object answer gives an empty text, which finishRecord treats as "no reason given"; a
    // present reason is trimmed and cut to kShownTextLimit before it is stored on the record or
    // shown.
    return answer.is_object() ? CutText(jsonMemberText(answer, name).trimmed(), kShownTextLimit) : QString();
}

QString classOf(const std::exception &e)
{
    return exceptionClassName(e);
}

} // namespace

// The run ends here: the user would not renew the expired session.
struct TTarefaSync::Aborted
{
};

// The default pump runs the Qt event loop only when an application object exists, so the class
// also works without one; callers may replace processEvents.
TTarefaSync::TTarefaSync(TAppCommon &app, TTarefaWorkspace &ws) : m_app(app), m_ws(ws)
{
    processEvents = [] {
        if (QCoreApplication::instance())
            QCoreApplication::processEvents();
    };
}

TTarefaSync::~TTarefaSync() = default;

// Lower weight runs first: file deletions (10), record deletions (100), record sends (200), then
// uploads (250); any other status gets 0. Keeping uploads last matters because executeCommands
// stops a batch at the first upload, so sorting them after every other command lets all batchable
// commands group together. Example: "changed" on one record and "file_delete" on another sort as
// the file_delete first.
int TTarefaSync::weight(const QString &syncStatus)
{
    const QString s = syncStatus.toLower();
    if (s == kFileDelete)
        return 10;
    if (s == kToDelete)
        return 100;
    if (s == kChanged)
        return 200;
    if (s == kFileChanged)
        return 250;
    return 0;
}

bool TTarefaSync::isSessionError(const std::exception &e)
{
    // Only server call errors can be session errors; any other exception, such as a local file
    // error, is never treated as one.
    if (!dynamic_cast<const EExtError *>(&e))
        return false;
    const QString m = exceptionMessage(e).toLower();
    // The lowercased message must mention "sess" and one of the listed words. Example: "Sessão
    // expirada" becomes "sessão expirada", holding "sess" and "expirada", so it returns true;
    // "Timeout" returns false and call() rethrows it.
    if (!m.contains(QLatin1String("sess")))
        return false;
    for (const char *word : {"inválida", "invalida", "expirada", "expirou", "invalid", "expired"})
        if (m.contains(QString::fromUtf8(word)))
            return true;
    return false;
}

// The ids in execution order; meaningful only after sortCommands has ordered srSorted.
QStringList TTarefaSync::sortedIds() const
{
    QStringList ids;
    for (const TXSyncRec *s : srSorted)
        ids << s->id();
    return ids;
}

// State shown by the window

void TTarefaSync::changed(Change what)
{
    if (onChange)
        onChange(what);
}

void TTarefaSync::pump()
{
    if (processEvents)
        processEvents();
}

bool TTarefaSync::checkStop()
{
    // The flags are read before and after pumping because the pump may run a Cancel click, which
    // calls stop() and sets m_toStop; the second read lets that click count in this same check.
    const bool stop = m_toStop || m_aborted;
    pump();
    return stop || m_toStop || m_aborted;
}

// red marks the status as an error. Pumping right away lets the text be painted even when the next
// step blocks for a long time.
void TTarefaSync::setStat(const QString &text, bool red)
{
    m_stat = text;
    m_statRed = red;
    changed(Change::Status);
    pump();
}

void TTarefaSync::setAvi(Animation a)
{
    m_avi = a;
    changed(Change::Animation);
}

// xCurr is reset only at the start of process, so it keeps growing across phases; xBase records
// where the new phase began. Example: after readRecords of 40 records xCurr is 40, and
// detectAttachments sets xBase to 40 with xMax 40.
void TTarefaSync::setXMax(qint64 value)
{
    c.xMax = value;
    c.xBase = c.xCurr;
    changed(Change::Progress);
}

// Starting clears both stop flags so a cancel or abort from an earlier run does not end this one
// at its first check; stopping clears the animation.
void TTarefaSync::setWorking(bool on)
{
    m_working = on;
    logSync(QStringLiteral("WORKING=") + (on ? QLatin1Char('1') : QLatin1Char('0')));
    if (on) {
        m_toStop = false;
        m_aborted = false;
    } else {
        m_avi = Animation::None;
    }
    changed(Change::Working);
}

// Every error raises c.XErr, which process reads at the end to choose between the error warning
// and the success message.
void TTarefaSync::addError(const QString &s)
{
    m_err << QStringLiteral("> ") + s;
    ++c.XErr;
    logSync(QStringLiteral("ERR: ") + s);
    changed(Change::Errors);
}

void TTarefaSync::unexpectedError(const QString &what, const std::exception &e)
{
    addError(QStringLiteral("UNHANDLED ERROR ON ") + what + QStringLiteral(": ") + exceptionMessage(e) +
             QStringLiteral(" (") + classOf(e) + QLatin1Char(')'));
}

// Ignored when idle or already stopping. The run only notices the flag at its next checkStop, so
// the call in progress finishes first.
void TTarefaSync::stop()
{
    if (!m_working || m_toStop)
        return;
    m_toStop = true;
    setStat(QStringLiteral("A parar sincronização..."));
    logSync(QStringLiteral("---CANCEL PRESSED---"));
    changed(Change::Working);
}

// The run

bool TTarefaSync::process()
{
    // Counters, errors and the stopped flag are reset per run, so a second run on the same object
    // starts from zero.
    c = Counters();
    m_err.clear();
    m_stopped = false;
    setWorking(true);
    logSync(QStringLiteral("----BEGIN----"));
    // Guarantees setWorking(false) when a phase throws anything other than Aborted; on the normal
    // path setWorking(false) has already run, so the guard finds m_working false and does nothing.
    struct EndWork
    {
        TTarefaSync &self;
        ~EndWork()
        {
            if (self.m_working)
                self.setWorking(false);
        }
    } endWork{*this};

    // Each command's outcome is committed on its own. While the run lasts a
    // commit is not flushed to disk at once: a power cut may lose the last
    // outcomes, which only means sending those commands again (the server
    // keeps each record and file once). Saves outside the run stay flushed.
    struct RelaxedCommits
    {
        TDataStore *tdb;
        explicit RelaxedCommits(TDataStore *db) : tdb(db)
        {
            if (tdb)
                tdb->db.ExecSQL(QStringLiteral("PRAGMA synchronous=NORMAL"));
        }
        // Restores flushed commits after the run. The error is caught because a throwing
        // destructor during unwinding would terminate the program; a null store is skipped both
        // ways.
        ~RelaxedCommits()
        {
            try {
                if (tdb)
                    tdb->db.ExecSQL(QStringLiteral("PRAGMA synchronous=FULL"));
            } catch (const std::exception &e) {
                LogError(QStringLiteral("TTarefaSync.process: restoring flushed commits"), e);
            }
        }
    } relaxed{m_ws.tdb.get()};

    // A new service object per run over the workspace channel; relogin authenticates on this
    // service's channel.
    svc = std::make_unique<TExt_tarefa>(m_ws.channel);
    // Only Aborted is caught here; any other exception leaves process, and the two guards above
    // still restore the working state and flushed commits.
    try {
        if (!checkStop())
            readRecords();
        if (!checkStop())
            sendEtiquetas();
        if (!checkStop())
            detectAttachments();
        if (!checkStop())
            readCommands();
        if (!checkStop()) {
            sortCommands();
            executeCommands();
        }
    } catch (const Aborted &) {
        // m_aborted makes every later checkStop true, so no further phase starts.
        m_aborted = true;
    }

    // Only the user's cancel counts as stopped. An abort after a refused session is not, so it
    // falls through to the error warning, since relogin has already added an error.
    m_stopped = m_toStop;
    setStat(m_stopped ? QStringLiteral("A SINCRONIZAÇÃO FOI CANCELADA.") : QStringLiteral("Sincronização Terminada."));
    // The record list is refreshed after every run, including cancelled and aborted ones; without
    // a rebuildGrid hook the workspace search runs with empty text.
    if (rebuildGrid)
        rebuildGrid();
    else
        m_ws.doSearchBens(QString());
    logSync(QStringLiteral("----END-----"));
    setWorking(false);
    // What the server now holds is the new starting point of the task's copies.
    m_ws.copyTaskDatabase(true);

    // The red status replaces the finished text when any error was recorded.
    if (c.XErr > 0)
        setStat(QStringLiteral("A sincronização terminou COM ERROS"), true);
    // A cancelled run ends quietly with false, showing no message.
    if (m_stopped)
        return false;
    if (c.XErr > 0) {
        prompts().beep();
        prompts().warning(kCaption, QStringLiteral("A sincronização terminou, mas ocorreram erros. Verifique os erros "
                                                   "no botão \"Detalhe\", corrija-os e sincronize de novo."));
        return false;
    }
    // c.XOK also counts the label call, so a run that only sent label changes still reports one
    // command sent; nothing sent still returns true, with a warning.
    if (c.XOK > 0) {
        prompts().information(kCaption,
                              QStringLiteral("A sincronização terminou, foram enviados %1 comandos.").arg(c.XOK));
    } else {
        prompts().beep();
        prompts().warning(kCaption, QStringLiteral("A sincronização não foi executada: não existe informação "
                                                   "disponível para enviar para o servidor."));
    }
    return true;
}

void TTarefaSync::readRecords()
{
    // Loads every TXRec into rec, keyed by id; a row whose object cannot be loaded is skipped. A
    // stop request leaves rec partial, and later phases then see only the loaded records.
    TDataStore &tdb = *m_ws.tdb;
    setAvi(Animation::Search);
    setStat(QStringLiteral("A ler registos locais..."));
    setXMax(0);
    rec.clear();
    const Json ids = tdb.query(QStringLiteral("SELECT [id] FROM [TXRec]"))["data"];
    setXMax(static_cast<qint64>(ids.size()));
    for (const Json &row : ids) {
        const QString id = jsonMemberText(row, "id");
        std::unique_ptr<TXRec> r = tdb.getObject<TXRec>(id);
        if (r) {
            // With sendAll, every record gets a "changed" command written before the commands are
            // read, so the whole task is sent again.
            if (sendAll) {
                TXSyncRec command;
                command.setXRec_id(r->id());
                command.setSyncStatus(kChanged);
                tdb.putObject(command);
            }
            rec[r->id()] = std::move(r);
        }
        ++c.xCurr;
        changed(Change::Progress);
        if (checkStop())
            break;
    }
    logSync(QStringLiteral("XRec count=%1").arg(rec.size()));
}

void TTarefaSync::sendEtiquetas()
{
    // When batching, the prepared label call stays in m_etiquetas and executeCommands puts it at
    // the head of the first group; otherwise it goes now, alone.
    m_etiquetas = prepareEtiquetas();
    // Batched, the call goes with the first batch of commands.
    if (m_etiquetas && !batching()) {
        sendAlone(*m_etiquetas);
        m_etiquetas.reset();
    }
}

std::optional<TTarefaSync::Prepared> TTarefaSync::prepareEtiquetas()
{
    TDataStore &tdb = *m_ws.tdb;
    // Only labels not yet confirmed are taken; with none there is nothing to send and no call is
    // made.
    const Json ids = tdb.query(QStringLiteral("SELECT [id] FROM [TXAnulaEtiqueta] WHERE is_Sync='0'"))["data"];
    if (ids.empty())
        return std::nullopt;
    // The loaded rows are held through a shared pointer so the copyable finish callback owns them
    // until the answer is applied.
    auto rows = std::make_shared<std::vector<std::unique_ptr<TXAnulaEtiqueta>>>();
    Json etiquetas = parseJson(std::string("{\"payload\":[]}"));
    for (const Json &row : ids) {
        std::unique_ptr<TXAnulaEtiqueta> e = tdb.getObject<TXAnulaEtiqueta>(jsonMemberText(row, "id"));
        if (!e)
            continue;
        // One payload entry per label, as {num, newstatus}; all labels go in a single call.
        etiquetas["payload"].push_back(Json{{"num", e->id()}, {"newstatus", e->etiquetaStatus()}});
        rows->push_back(std::move(e));
    }
    Prepared p;
    p.what = QStringLiteral("etiquetas");
    p.call = TExt_tarefa::putTarefaTagStatusCall(m_ws.Tarefa_id(), etiquetas);
    p.finish = [this, rows](const Answer &call) {
        TDataStore &tdb = *m_ws.tdb;
        Json answer;
        try {
            answer = call();
        } catch (const Aborted &) {
            // A refused session renewal must end the run, so Aborted passes through instead of
            // becoming a label error.
            throw;
        } catch (const std::exception &e) {
            addError(QStringLiteral("Erro ao enviar estado de etiquetas: ") + exceptionMessage(e));
            return;
        }
        // The server confirms with no content; an answer that says the labels were
        // refused keeps them unsent, or they would never be sent again.
        if (answer.is_object() && answer.contains("success") && !answerSuccess(answer)) {
            addError(QStringLiteral("Erro ao enviar estado de etiquetas: ") + answerMessage(answer, "msg"));
            return;
        }
        // One transaction, so either all sent labels are marked synced or none are.
        TransactionGuard tr(tdb, QStringLiteral("etiq"));
        for (auto &e : *rows) {
            e->setIs_Sync(1);
            tdb.putObject(*e);
        }
        tr.commit();
        // Pending work like the commands, sent in one call.
        ++c.XOK;
        changed(Change::Summary);
    };
    return p;
}

QString TTarefaSync::recordFolder(const TXRec &r) const
{
    // uploadFile appends the file name to this text with no separator, so the folder text is
    // expected to end with one.
    return pictureFolder(m_ws.folder, r.numeroInventario());
}

const TXRec *TTarefaSync::findRec(const QString &id) const
{
    // Null when the record is not in rec: it was deleted, or readRecords stopped before loading
    // it.
    const auto it = rec.find(id);
    return it == rec.end() ? nullptr : it->second.get();
}

void TTarefaSync::detectAttachments()
{
    setStat(QStringLiteral("A validar sincronizações..."));
    setXMax(static_cast<qint64>(rec.size()));
    // Each loaded record's folder is compared with what the store says was sent; a stop request
    // leaves the remaining folders unscanned.
    for (const auto &[id, r] : rec) {
        if (checkStop())
            break;
        checkFolder(*r);
        ++c.xCurr;
        changed(Change::Progress);
    }
}

void TTarefaSync::checkFolder(const TXRec &r)
{
    // A record with no folder has nothing to upload or delete, and its existing file commands are
    // left as they are.
    const QString folder = recordFolder(r);
    if (!QFileInfo(folder).isDir())
        return;
    TDataStore &tdb = *m_ws.tdb;
    const QList<TAttachEntry> listing = listAttachFolder(folder);
    QHash<QString, qint64> stored;
    // stored maps each attachment name to the size recorded for the record; a file is sent when it
    // is new, its size differs, or no command with the id record-id, dash, file name exists.
    for (const TAttachEntry &entry : parseAttachSummary(r.attach()))
        stored.insert(entry.name, entry.size);
    QSet<QString> present;
    for (const TAttachEntry &entry : listing) {
        if (entry.name.compare(QLatin1String("Thumbs.db"), Qt::CaseInsensitive) == 0)
            continue;
        // Names are kept lowercased and are added before the folder check, so a subfolder still
        // counts as present for the deletion pass below.
        present.insert(entry.name.toLower());
        // A folder made inside the record's folder cannot be uploaded; it would fail every run.
        if (QFileInfo(QDir(folder).filePath(entry.name)).isDir())
            continue;
        const qint64 size = entry.size;
        const auto known = stored.find(entry.name);
        bool send = false;
        if (known == stored.end()) {
            logSync(QStringLiteral("New file: ") + entry.name + QStringLiteral(" @") + r.id());
            send = true;
        } else if (known.value() != size) {
            logSync(QStringLiteral("Filesize changed: ") + entry.name + QStringLiteral(" @") + r.id());
            send = true;
        } else if (!tdb.getObject<TXSyncRec>(r.id() + QLatin1Char('-') + entry.name)) {
            logSync(QStringLiteral("New file (syncrec was missing): ") + entry.name + QStringLiteral(" @") + r.id());
            send = true;
        }
        if (!send)
            continue;
        // Writes an upload command; an existing command for the same file is expected to be
        // replaced by putObject.
        TXSyncRec command;
        command.setXRec_id(r.id());
        command.setFilename(entry.name);
        command.setFileSize(size);
        command.setSyncStatus(kFileChanged);
        tdb.putObject(command);
    }
    // Second pass: every command of this record that names a file no longer in the folder is
    // turned into a file deletion. Example: a command for b.jpg with b.jpg gone from the folder
    // becomes "file_delete".
    const Json ids =
        tdb.query(QStringLiteral("SELECT [id] FROM [TXSyncRec] WHERE [XRec_id]=") + SqlQuote(r.id()))["data"];
    for (const Json &row : ids) {
        std::unique_ptr<TXSyncRec> command = tdb.getObject<TXSyncRec>(jsonMemberText(row, "id"));
        // Record commands carry no file name and are skipped.
        if (!command || command->filename().isEmpty())
            continue;
        // Files still present, compared without case, and commands already marked for deletion are
        // left alone; finished uploads whose file vanished are marked too.
        if (present.contains(command->filename().toLower()) || command->syncStatus().toLower() == kFileDelete)
            continue;
        logSync(QStringLiteral("Deleted file: ") + command->filename() + QStringLiteral(" @") + r.id());
        command->setSyncStatus(kFileDelete);
        tdb.putObject(*command);
    }
}

void TTarefaSync::readCommands()
{
    TDataStore &tdb = *m_ws.tdb;
    setAvi(Animation::Search);
    setStat(QStringLiteral("A ler comandos de sincronização..."));
    setXMax(0);
    sr.clear();
    srSorted.clear();
    // Loads every pending command; finished ones ("sync", "file_sync") are excluded in the query
    // itself.
    const Json ids = tdb.query(QStringLiteral("SELECT [id] FROM [TXSyncRec] WHERE [syncStatus]<>") + SqlQuote(kSync) +
                               QStringLiteral(" AND [syncStatus]<>") + SqlQuote(kFileSync))["data"];
    setXMax(static_cast<qint64>(ids.size()));
    for (const Json &row : ids) {
        if (checkStop())
            break;
        std::unique_ptr<TXSyncRec> command = tdb.getObject<TXSyncRec>(jsonMemberText(row, "id"));
        if (command) {
            // Counts each kind for the summary the window shows; XFileSize sums the sizes of the
            // files to upload, and the finish handlers subtract as commands succeed.
            const QString status = command->syncStatus().toLower();
            if (status == kToDelete)
                ++c.XRecDel;
            else if (status == kChanged)
                ++c.XRecCount;
            else if (status == kFileDelete)
                ++c.XFileDel;
            else if (status == kFileChanged) {
                ++c.XFileCount;
                c.XFileSize += command->fileSize();
            }
            // srSorted holds raw pointers into the unique pointers owned by sr, valid until sr is
            // cleared at the next readCommands.
            srSorted.push_back(command.get());
            sr[command->id()] = std::move(command);
        }
        ++c.xCurr;
        changed(Change::Summary);
    }
    logSync(QStringLiteral("XSyncRec count=%1").arg(srSorted.size()));
}

void TTarefaSync::sortCommands()
{
    setXMax(0);
    setStat(QStringLiteral("A preparar comandos..."));
    // Equal weights keep a predictable order: by record number, then record id,
    // then file name; so a record's uploads follow in name order.
    const auto key = [this](const TXSyncRec *s) {
        // A command whose record is not loaded, such as a record deletion, gets number 0 and sorts
        // first within its weight.
        const TXRec *r = findRec(s->XRec_id());
        // The lowercased file name orders names regardless of case; the raw name breaks ties
        // between names differing only in case. Example: "B.jpg" and "a.jpg" run as a.jpg, then
        // B.jpg.
        return std::make_tuple(weight(s->syncStatus()), r ? r->numeroInventario() : 0, s->XRec_id(),
                               s->filename().toLower(), s->filename());
    };
    std::stable_sort(srSorted.begin(), srSorted.end(),
                     [&](const TXSyncRec *a, const TXSyncRec *b) { return key(a) < key(b); });
}

int TTarefaSync::defaultBatchSize()
{
    THVConfig settings(QStringLiteral("_net"));
    settings.LoadData();
    const int stored = settings.GetInt(QStringLiteral("syncBatchSize"));
    // A stored value of 0 or less gives 10, and a larger value is capped. Example: 500 gives
    // kMaxBatchSize, -3 gives 10.
    return stored <= 0 ? 10 : std::min(stored, kMaxBatchSize);
}

void TTarefaSync::executeCommands()
{
    setAvi(Animation::Copy);
    setXMax(static_cast<qint64>(srSorted.size()));
    // Progress and summary advance once per command taken, whether it succeeded, failed or was
    // skipped.
    const auto counted = [this] {
        ++c.xCurr;
        changed(Change::Summary);
    };
    // batchSize is clamped on use, so 0 still sends one call per group.
    const size_t most = static_cast<size_t>(std::clamp(batchSize, 1, kMaxBatchSize));
    size_t next = 0;
    // The loop also runs when there are no commands but a label call is pending, so that call is
    // always sent.
    while (next < srSorted.size() || m_etiquetas) {
        if (checkStop())
            break;
        // The label call first, then the calls that follow one another up to the batch size.
        std::vector<std::unique_ptr<Prepared>> group;
        if (m_etiquetas) {
            group.push_back(std::make_unique<Prepared>(std::move(*m_etiquetas)));
            m_etiquetas.reset();
        }
        size_t commands = 0;
        // Consecutive non-upload commands are prepared until the group holds most calls; the label
        // call counts toward that limit. An upload stops the group because it goes through
        // uploadFile, never in a batch. A command whose prepare gives nothing is still consumed
        // and stays pending in the store.
        while (batching() && next < srSorted.size() && group.size() < most &&
               srSorted[next]->syncStatus().toLower() != kFileChanged) {
            TXSyncRec &s = *srSorted[next++];
            ++commands;
            try {
                if (std::optional<Prepared> p = prepare(s))
                    group.push_back(std::make_unique<Prepared>(std::move(*p)));
            } catch (const Aborted &) {
                throw;
            } catch (const std::exception &e) {
                unexpectedError(s.id(), e);
            }
        }
        if (!group.empty()) {
            std::vector<Prepared *> calls;
            for (auto &p : group)
                calls.push_back(p.get());
            sendBatch(calls, true);
        }
        // Runs one command alone when none was grouped. Example with most 10, a pending label
        // call, 12 record sends and 2 uploads: pass one sends the label call plus 9 records, pass
        // two sends 3 records, and passes three and four each upload one file here. When not
        // batching, the label call goes first, then the first command runs alone in the same pass.
        if (commands == 0 && next < srSorted.size() && (group.empty() || !batching())) {
            executeOne(*srSorted[next++]);
            commands = 1;
        }
        for (size_t i = 0; i < commands; ++i)
            counted();
    }
}

// A failure other than Aborted is logged against the command's id and the run goes on with the
// next command; the command stays pending.
void TTarefaSync::executeOne(TXSyncRec &s)
{
    try {
        if (s.syncStatus().toLower() == kFileChanged) {
            uploadFile(s);
        } else if (std::optional<Prepared> p = prepare(s)) {
            Prepared &call = *p;
            // The local Prepared named call hides the member function, hence this->call, which
            // renews the session once on a session error.
            finish(call, [&] { return this->call([&] { return svc->_invoke(call.call); }); });
        }
    } catch (const Aborted &) {
        throw;
    } catch (const std::exception &e) {
        unexpectedError(s.id(), e);
    }
}

// Uploads never reach here; executeCommands sends them through executeOne. An unknown status is
// reported and the command stays pending, so it is reported again each run.
std::optional<TTarefaSync::Prepared> TTarefaSync::prepare(TXSyncRec &s)
{
    const QString status = s.syncStatus().toLower();
    if (status == kChanged)
        return prepareRecord(s);
    if (status == kToDelete)
        return prepareRecordDeletion(s);
    if (status == kFileDelete)
        return prepareFileDeletion(s);
    addError(s.id() + QStringLiteral(": unknown sync status [") + s.syncStatus() + QLatin1Char(']'));
    return std::nullopt;
}

// Applies an outcome; an error the command's own handling lets through is
// told as an unexpected one, as for a command sent alone.
void TTarefaSync::finish(Prepared &p, const Answer &answer)
{
    try {
        p.finish(answer);
    } catch (const Aborted &) {
        throw;
    } catch (const std::exception &e) {
        unexpectedError(p.what, e);
    }
}

// Sends one call through call(), so a session error prompts for the password and retries once.
void TTarefaSync::sendAlone(Prepared &p)
{
    finish(p, [&] { return call([&] { return svc->_invoke(p.call); }); });
}

void TTarefaSync::sendBatch(std::vector<Prepared *> calls, bool mayRenew)
{
    // A group that cannot go as one request is sent call by call. With mayRenew false the call
    // goes straight to the service, so a second session error after a renewal is applied as a
    // failure instead of prompting again.
    if (calls.empty())
        return;
    if (calls.size() == 1 || !batching()) {
        for (Prepared *p : calls) {
            if (mayRenew)
                sendAlone(*p);
            else
                finish(*p, [&] { return svc->_invoke(p->call); });
        }
        return;
    }
    std::vector<TExtCall> request;
    for (const Prepared *p : calls)
        request.push_back(p->call);
    std::vector<TExtCallOutcome> outcomes;
    try {
        outcomes = svc->_invokeBatch(request);
    } catch (const EExtBatchRefused &e) {
        // Nothing of the batch is known to be done: every call goes again, alone.
        logSync(QStringLiteral("the server does not take batches, single calls for the rest of the run: ") +
                e.message());
        // The flag is set before the same calls are passed back to sendBatch.
        m_batchRefused = true;
        sendBatch(std::move(calls), mayRenew);
        return;
    } catch (const Aborted &) {
        throw;
    } catch (const std::exception &) {
        // The request as a whole failed: each call stays pending with the message.
        const std::exception_ptr error = std::current_exception();
        // Each finish receives an answer that rethrows the request's error, so each command's own
        // handling records it; for a record that stores the message as its sync error.
        for (Prepared *p : calls)
            finish(*p, [&]() -> Json { std::rethrow_exception(error); });
        return;
    }
    std::vector<Prepared *> again;
    QString sessionMessage;
    // Outcomes are read by index, one per call in request order. Session errors are set aside to
    // renew once; all other outcomes are applied at once. Example: calls 2 and 4 of 5 fail with an
    // expired session: 1, 3 and 5 are applied, then one relogin, then 2 and 4 go again without
    // renewal.
    for (size_t i = 0; i < calls.size(); ++i) {
        if (mayRenew && outcomes[i].error) {
            try {
                std::rethrow_exception(outcomes[i].error);
            } catch (const std::exception &e) {
                if (isSessionError(e)) {
                    sessionMessage = exceptionMessage(e);
                    again.push_back(calls[i]);
                    continue;
                }
            }
        }
        finish(*calls[i], [&] { return outcomes[i].result(); });
    }
    if (again.empty())
        return;
    logSync(QStringLiteral("session no longer valid: ") + sessionMessage);
    relogin();
    sendBatch(std::move(again), false);
}

qint64 TTarefaSync::tipoFichaId(const TXRec &r) const
{
    // A missing "tipo" dictionary raises; prepareRecord turns that into an error stored on the
    // record.
    TFDic *tipo = m_ws.dics ? m_ws.dics->find(QStringLiteral("tipo")) : nullptr;
    if (!tipo)
        throw Exception(QStringLiteral("Dictionary \"tipo\" not found"));
    // Looked up by the record's type passed through getDupCheckName; any text that is not a number
    // of 1 or more gives 0.
    const QString text = tipo->getSimpleList(QStringLiteral("TipoFicha_id"), QStringLiteral("nameUniq=?"), true,
                                             {zorvUtil::getDupCheckName(r.tipo())});
    bool ok = false;
    const qint64 id = text.trimmed().toLongLong(&ok);
    return ok && id >= 1 ? id : 0;
}

Json TTarefaSync::buildRecordArgument(const TXRec &r, qint64 tipoFicha) const
{
    // Besides being sent, this argument is rebuilt in finishRecord from the stored record and
    // compared with what was sent, so every field added here also takes part in that change check.
    Json data = Json::object();
    data["name"] = ss(r.name());
    data["etiquetas"] = ss(r.etiquetas());
    data["etiquetasAntigas"] = ss(r.etiquetasAntigas());
    data["etiquetasNumSerie"] = ss(r.etiquetasNumSerie());
    data["tipoEtiq"] = ss(r.tipoEtiq());
    data["etiq"] = ss(r.etiq());
    data["dbID"] = r.dbID();
    data["TipoFicha_id"] = tipoFicha;
    data["numBens"] = r.numBens();
    data["numeroInventario"] = r.numeroInventario();
    data["dt_create"] = ss(DateText(r.dt_create()));
    data["dt_edit"] = ss(DateText(r.dt_edit()));
    data["localizacaoName"] = ss(jsonMemberText(r.json, "localizacao"));
    data["tipoName"] = ss(jsonMemberText(r.json, "Tipo_id"));
    data["auditDate"] = ss(DateText(r.auditDate()));
    data["auditObs"] = ss(r.auditObs());
    data["auditStatus"] = r.auditStatus();
    data["auditUser"] = r.auditUser();
    data["auditTipoEtiq"] = ss(r.auditTipoEtiq());
    data["newEtiq"] = r.newEtiq();
    Json arg = Json::object();
    arg["XRecData"] = std::move(data);
    // A record whose json is not an object sends an empty object.
    arg["json"] = r.json.is_object() ? r.json : Json::object();
    return arg;
}

std::optional<TTarefaSync::Prepared> TTarefaSync::prepareRecord(TXSyncRec &s)
{
    const auto it = rec.find(s.XRec_id());
    // Raised outside the try below, so it reaches executeOne or the batch loop as an unexpected
    // error.
    if (it == rec.end())
        throw Exception(QStringLiteral("XRec#") + s.id() + QStringLiteral(" não encontrado (DB Local)"));
    TXRec &r = *it->second;
    setStat(QStringLiteral("A enviar #") + QString::number(r.numeroInventario()) + QStringLiteral(" \"") + r.name() +
            QStringLiteral("\"..."));
    qint64 tipoFicha = 0;
    Json arg;
    try {
        tipoFicha = tipoFichaId(r);
        arg = buildRecordArgument(r, tipoFicha);
    } catch (const std::exception &e) {
        // A type or argument failure is stored on the record and nothing is sent; the command
        // stays pending.
        recordFailed(r, e);
        return std::nullopt;
    }
    Prepared p;
    p.what = s.id();
    p.call = TExt_tarefa::putTarefaBemCall(m_ws.Tarefa_id(), r.id(), arg);
    // s and r are captured by reference: they are owned by sr and rec, which stay untouched while
    // commands run. arg is copied so finishRecord compares against exactly what was sent.
    p.finish = [this, &s, &r, tipoFicha, arg](const Answer &answer) { finishRecord(s, r, tipoFicha, arg, answer); };
    return p;
}

void TTarefaSync::recordFailed(TXRec &r, const std::exception &e)
{
    // The message is stored on the record as loaded from the store now, not on the in-memory copy,
    // so other fields saved meanwhile are kept.
    const QString message = exceptionMessage(e);
    addError(QStringLiteral("Erro, num reg.") + QString::number(r.numeroInventario()) + QLatin1Char(' ') + message);
    // Onto the record as it is stored now, which another copy may have saved meanwhile.
    TDataStore &tdb = *m_ws.tdb;
    if (std::unique_ptr<TXRec> stored = tdb.getObject<TXRec>(r.id())) {
        stored->setSyncErrors(message);
        tdb.putObject(*stored);
    }
}

void TTarefaSync::finishRecord(TXSyncRec &s, TXRec &r, qint64 tipoFicha, const Json &arg, const Answer &call)
{
    TDataStore &tdb = *m_ws.tdb;
    const QString numero = QString::number(r.numeroInventario());
    try {
        // A failed call throws and is handled at the end by recordFailed, except Aborted, which
        // ends the run.
        const Json answer = call();
        const bool success = answerSuccess(answer);
        // Only a real server id replaces the one the record has: a refusal
        // with an empty or null id must not make later sends carry 0.
        const qint64 serverId = answer.is_object() ? jsonMemberInt64(answer, "id") : 0;
        QString error, warn;
        if (!success) {
            error = answerText(answer, "error");
            warn = answerText(answer, "warn");
            // The usual Ext refusal gives its reason in "msg".
            if (error.isEmpty() && warn.isEmpty())
                error = answerText(answer, "msg");
        }
        // The command and the record's outcome go together: a crash between
        // the two must not leave them disagreeing. The command is done only
        // when the record is still what was sent: another copy of the program
        // may have saved or deleted it meanwhile, and that must go next time.
        bool done = false;
        bool changedMeanwhile = false;
        {
            TransactionGuard tr(tdb, QStringLiteral("sync"));
            std::unique_ptr<TXRec> stored = tdb.getObject<TXRec>(r.id());
            // The type lookup is repeated only when the stored record's type differs. Example: the
            // name edited after readRecords makes the rebuilt argument differ, so the record is
            // updated but the command stays pending and a warning follows.
            changedMeanwhile =
                !stored ||
                buildRecordArgument(*stored, stored->tipo() == r.tipo() ? tipoFicha : tipoFichaId(*stored)) != arg;
            if (stored) {
                bool recChanged = false;
                if (serverId > 0 && serverId != stored->dbID()) {
                    stored->setDbID(serverId);
                    recChanged = true;
                }
                // A successful send clears errors and warnings left by earlier runs.
                if (success && (!stored->syncErrors().isEmpty() || !stored->syncWarnings().isEmpty())) {
                    stored->setSyncErrors(QString());
                    stored->setSyncWarnings(QString());
                    recChanged = true;
                }
                if (!error.isEmpty() && stored->syncErrors() != error) {
                    stored->setSyncErrors(error);
                    recChanged = true;
                }
                if (!warn.isEmpty() && stored->syncWarnings() != warn) {
                    stored->setSyncWarnings(warn);
                    recChanged = true;
                }
                if (recChanged)
                    tdb.putObject(*stored);
            }
            if (success && !changedMeanwhile) {
                s.setSyncStatus(kSync);
                tdb.putObject(s);
                done = true;
            }
            tr.commit();
        }
        // Keeps the in-memory copy's server id in step with the store.
        if (serverId > 0)
            r.setDbID(serverId);
        // Neither done nor a reason why: the command stays pending, and the user is told.
        if (!success && error.isEmpty() && warn.isEmpty())
            throw Exception(QString::fromLatin1(kUnrecognizedAnswer));
        // Only a finished command moves from the pending count to the sent count.
        if (done) {
            --c.XRecCount;
            ++c.XOK;
            changed(Change::Summary);
        }
        if (!error.isEmpty())
            addError(QStringLiteral("ERRO, num reg.") + numero + QLatin1Char(' ') + error);
        if (!warn.isEmpty())
            addError(QStringLiteral("AVISO, num reg.") + numero + QLatin1Char(' ') + warn);
        if (success && changedMeanwhile) {
            logSync(QStringLiteral("XRec#") + r.id() + QStringLiteral(" changed while it was sent: its command stays"));
            addError(QStringLiteral("AVISO, num reg.") + numero +
                     QStringLiteral(" o registo foi alterado durante a sincronização: sincronize de novo para enviar "
                                    "o que está guardado."));
        }
    } catch (const Aborted &) {
        throw;
    } catch (const std::exception &e) {
        recordFailed(r, e);
    }
}

TTarefaSync::Prepared TTarefaSync::prepareRecordDeletion(TXSyncRec &s)
{
    TDataStore &tdb = *m_ws.tdb;
    // A deletion is sent only for a record gone from both rec and the store; a record still
    // present raises instead.
    if (findRec(s.XRec_id()) || tdb.getObject<TXRec>(s.XRec_id()))
        throw Exception(QStringLiteral("Erro interno: XRec#") + s.id() + QStringLiteral(" ainda existe (DB Local)"));
    Prepared p;
    p.what = s.id();
    p.call = TExt_tarefa::delTarefaBemCall(m_ws.Tarefa_id(), s.XRec_id());
    p.finish = [this, &s](const Answer &call) {
        const Json answer = call();
        if (answerSuccess(answer)) {
            // On success the command row itself is removed instead of being marked done; on
            // failure it stays pending and is sent again next run.
            m_ws.tdb->deleteObject(&s);
            --c.XRecDel;
            ++c.XOK;
            changed(Change::Summary);
        } else {
            addError(QStringLiteral("ERRO ao apagar registo ") + s.id() + QStringLiteral(": ") +
                     answerMessage(answer, "msg"));
        }
    };
    return p;
}

void TTarefaSync::uploadFile(TXSyncRec &s)
{
    TDataStore &tdb = *m_ws.tdb;
    // A record no longer loaded gets no upload: the command is marked done and counted as sent.
    const TXRec *r = findRec(s.XRec_id());
    if (!r) {
        // The record is gone; its deletion takes its files with it.
        s.setSyncStatus(kFileSync);
        tdb.putObject(s);
        ++c.XOK;
        changed(Change::Summary);
        return;
    }
    // Names joined, not put through arg(): a name holding "%2" stays as it is.
    setStat(QStringLiteral("A enviar anexo ") + s.filename() + QStringLiteral(" (") + QString::number(s.fileSize()) +
            QStringLiteral(" bytes)\rRegisto#") + QString::number(r->numeroInventario()) + QStringLiteral(" \"") +
            r->name() + QStringLiteral("\"..."));
    // The name is checked after the status text is shown, so the status names the record the
    // failing command belongs to.
    if (s.filename().isEmpty())
        throw Exception(QStringLiteral("Erro interno: TXSyncRec.filename está vazio"));
    const QString path = recordFolder(*r) + s.filename();
    Json params = Json::object();
    params["Tarefa_id"] = m_ws.Tarefa_id();
    params["XRec_id"] = ss(r->id());
    // The size is read from disk now, for the refusal message; it may differ from the size
    // recorded in the command, and a missing file gives 0.
    const qint64 size = QFileInfo(path).size();
    const QString where = QStringLiteral("ERRO, UPLOAD, num reg.") + QString::number(r->numeroInventario()) +
                          QStringLiteral(" (fn:") + s.filename() + QStringLiteral("): ");
    Json answer;
    try {
        answer = call([&] { return svc->_fileUpload(QStringLiteral("putTarefaBemFile"), params, path); });
    } catch (const Aborted &) {
        throw;
    } catch (const std::exception &e) {
        // Only size refusals are turned into a readable error here; any other failure propagates
        // to executeOne as an unexpected error.
        if (!isSizeRefusal(exceptionMessage(e)))
            throw;
        addError(where + sizeRefusalText(size, exceptionMessage(e)));
        return;
    }
    logSync(QStringLiteral("FILEUPLOAD ") + s.filename() + QStringLiteral(" result=") + qs(jsonToAscii(answer)));
    // Success marks the command done instead of removing it, so checkFolder still finds the
    // record-id, dash, file name command next run and does not send the file again.
    if (answerSuccess(answer)) {
        s.setSyncStatus(kFileSync);
        tdb.putObject(s);
        --c.XFileCount;
        // The command's recorded size is subtracted, undoing what readCommands added for it.
        c.XFileSize -= s.fileSize();
        ++c.XOK;
        changed(Change::Summary);
        return;
    }
    const QString message = answerMessage(answer, "msg");
    // A refusal in the answer gets the same size check as a refusal raised as an error.
    addError(where + (isSizeRefusal(message) ? sizeRefusalText(size, message) : message));
}

bool TTarefaSync::isSizeRefusal(const QString &message)
{
    // HTTP 413, zorv-server's and PHP's own words for a body or file past their limit.
    static const QRegularExpression sizeWords(
        QStringLiteral("^Communication error: 413\\b|too large|upload_max_filesize|post_max_size|MAX_FILE_SIZE|"
                       "exceeds the maximum|tamanho m[aá]ximo"),
        QRegularExpression::CaseInsensitiveOption);
    // Matched anywhere in the message without case, except the 413 form, which must open it.
    return sizeWords.match(message).hasMatch();
}

QString TTarefaSync::sizeRefusalText(qint64 size, const QString &serverMessage)
{
    // Under 1000 bytes the plain count is shown; from 1000 the locale's SI text with one decimal
    // is followed by the exact count. Example: 2500000 shows the SI text, then "(2500000 bytes)".
    const QString shownSize =
        size < 1000 ? QStringLiteral("%1 bytes").arg(size)
                    : QStringLiteral("%1 (%2 bytes)")
                          .arg(QLocale(QLocale::Portuguese).formattedDataSize(size, 1, QLocale::DataSizeSIFormat))
                          .arg(size);
    // Both values are filled in one pass, so a "%" in the server's message is not taken as a
    // placeholder.
    return QStringLiteral("o servidor recusou o ficheiro de %1 pelo tamanho: o servidor limita o tamanho "
                          "dos ficheiros enviados. Escolha um tamanho máximo das fotografias menor (botão \"Conf. "
                          "Webcam\") e sincronize de novo. (%2)")
        .arg(shownSize, serverMessage);
}

TTarefaSync::Prepared TTarefaSync::prepareFileDeletion(TXSyncRec &s)
{
    // The status shows the record id, not the inventory number, since the record itself may be
    // gone.
    setStat(QStringLiteral("A apagar anexo \"") + s.filename() + QStringLiteral("\" (") +
            QString::number(s.fileSize()) + QStringLiteral(" bytes)\rRegisto#") + s.XRec_id());
    if (s.filename().isEmpty())
        throw Exception(QStringLiteral("Erro interno: TXSyncRec.filename está vazio"));
    Prepared p;
    p.what = s.id();
    p.call = TExt_tarefa::delTarefaBemFileCall(m_ws.Tarefa_id(), s.XRec_id(), s.filename());
    p.finish = [this, &s](const Answer &call) {
        const Json answer = call();
        if (answerSuccess(answer)) {
            // On success the command row is removed; on failure it stays as "file_delete" and is
            // sent again next run.
            m_ws.tdb->deleteObject(&s);
            --c.XFileDel;
            ++c.XOK;
            changed(Change::Summary);
        } else {
            addError(QStringLiteral("ERRO ao apagar, reg#") + s.XRec_id() + QStringLiteral(" (fn:") + s.filename() +
                     QStringLiteral("): ") + answerMessage(answer, "msg"));
        }
    };
    return p;
}

// The session

Json TTarefaSync::call(const std::function<Json()> &fn)
{
    // Exceptions other than EExtError, and EExtErrors that are not session errors, pass through
    // untouched.
    try {
        return fn();
    } catch (const EExtError &e) {
        if (!isSessionError(e))
            throw;
        logSync(QStringLiteral("session no longer valid: ") + e.message());
    }
    // After a renewal fn runs once more; a second failure of any kind propagates to the caller.
    relogin();
    return fn();
}

void TTarefaSync::relogin()
{
    // Without a session user there is nobody to renew, and the run aborts just as when the prompt
    // is declined.
    const QString user = m_app.sInfo ? m_app.sInfo->id() : QString();
    QString password;
    const bool typed =
        !user.isEmpty() &&
        prompts().password(kCaption,
                           QStringLiteral("A sua sessão no servidor expirou.\rIntroduza a palavra-passe de \"%1\" "
                                          "para continuar a sincronização.")
                               .arg(user),
                           password);
    if (!typed) {
        addError(QStringLiteral("A sessão no servidor expirou e não foi renovada: a sincronização foi interrompida. Os "
                                "registos por enviar ficam guardados neste PC."));
        throw Aborted();
    }
    TExtChannel &chan = svc->channel();
    try {
        // Authenticates on the service's own channel with user, password and the program's name
        // and version.
        chan.invoke(
            QStringLiteral("appSession"), QStringLiteral("doAuth"),
            Json::array({ss(user), ss(password), ss(appid::programFileName() + QLatin1Char('/') + appid::version())}));
    } catch (const std::exception &e) {
        // A failed renewal also aborts the run, since every later call would hit the same expired
        // session.
        addError(QStringLiteral("Não foi possível renovar a sessão no servidor: ") + exceptionMessage(e));
        throw Aborted();
    }
    logSync(QStringLiteral("session renewed for ") + user);
    // Later calls of the workspace use the renewed session too.
    TExtChannel *home = m_ws.channel ? m_ws.channel : TExtChannel::getGlobalInstance();
    if (home)
        home->takeCookiesFrom(chan);
}

} // namespace zorv
