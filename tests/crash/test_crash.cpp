// A program killed with SIGKILL in the middle of its real work loses nothing.
// A child process (this binary again) saves records, imports an audit file,
// changes damaged labels or synchronises a task, and dies before the N-th
// statement of the task database, at the K-th write or flush of a database
// file, or after a seeded random delay. The parent then opens the databases
// again and checks them against what the child reported done.
//
// ZORV_CRASH_POINTS=all tries every statement and write (a long local run);
// a number tries that many points of each kind. ZORV_CRASH_SEED picks the delays.
#include "core/session_flow.h"
#include "crash/kill_points.h"
#include "editor/editor_logic.h"
#include "foundation/sqlite_db.h"
#include "foundation/utils.h"
#include "store/data_store.h"
#include "store/database_files.h"
#include "store/record_files.h"
#include "store/x_anula_etiqueta.h"
#include "store/x_etiqueta.h"
#include "store/x_rec.h"
#include "store/x_sync_rec.h"
#include "support/scripted_prompts.h"
#include "tasks/demo_login_fixture.h"
#include "tasks/tarefa_sync.h"
#include "tasks/tarefa_workspace.h"
#include "tasks/task_select.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <random>
#include <unistd.h>

using namespace zorv;

namespace {

// ---- reports of the child ----

// A line the parent reads: written straight to the pipe once the program's
// call has returned, so a kill right after it cannot lose it.
void report(const QString &line)
{
    const QByteArray bytes = "CRASH " + line.toUtf8() + '\n';
    [[maybe_unused]] const ssize_t n = ::write(STDOUT_FILENO, bytes.constData(), static_cast<size_t>(bytes.size()));
}

QStringList numbers(const QList<int> &labels, int offset)
{
    QStringList out;
    for (int n : labels)
        out << QString::number(n + offset);
    return out;
}

QSet<QString> labelSet(const QString &joined)
{
    QSet<QString> set;
    for (const QString &l : joined.split(QLatin1Char(','), Qt::SkipEmptyParts))
        set.insert(l.trimmed());
    return set;
}

// ---- the record script ----

// New records of the four label kinds, an edit that gives up one label and
// takes two, deletes, and a new record taking a label over from a deleted one.
// A longer run repeats it with labels 100 higher each round.
struct SaveStep
{
    char kind; // 'n'ew, 'e'dit, 'd'elete
    const char *tipoEtiq;
    QList<int> labels; // of single_com: the number box; of multi_sem: the count
    int target;        // the step that created the edited or deleted record
};
const std::vector<SaveStep> kSaveSteps = {
    {'n', "single_com", {11}, -1}, {'n', "single_sem", {}, -1},         {'n', "multi_com", {21, 22, 23}, -1},
    {'n', "multi_sem", {3}, -1},   {'e', nullptr, {21, 23, 24, 25}, 2}, {'d', nullptr, {}, 1},
    {'d', nullptr, {}, 0},         {'n', "single_com", {11}, -1},
};
constexpr int kRounds = 10;

SaveStep saveStep(int i)
{
    SaveStep s = kSaveSteps[static_cast<size_t>(i) % kSaveSteps.size()];
    const int round = i / static_cast<int>(kSaveSteps.size());
    if (s.target >= 0)
        s.target += round * static_cast<int>(kSaveSteps.size());
    if (QLatin1String(s.tipoEtiq ? s.tipoEtiq : "") != QLatin1String("multi_sem"))
        for (int &l : s.labels)
            l += 100 * round;
    return s;
}

// The labels a record holds after the step that saved it.
QSet<QString> savedLabels(const SaveStep &s)
{
    if (s.tipoEtiq && QLatin1String(s.tipoEtiq) == QLatin1String("multi_sem"))
        return {};
    const QStringList l = numbers(s.labels, 0);
    return QSet<QString>(l.begin(), l.end());
}

// Saves a new record through the editor's logic, as "Gravar" does.
QString saveNew(TAppCommon &app, TTarefaWorkspace &ws, const SaveStep &s)
{
    std::unique_ptr<TXRec> rec = ws.newRecord(QString::fromLatin1(s.tipoEtiq), QString());
    rec->json["Tipo_id"] = "Mesa";
    rec->json["ProprietBem"] = "Câmara Municipal";
    rec->json["marca"] = "Marca";
    TEditorLogic logic(app, *ws.tdb, ws.isAudit());
    logic.picFolder = pictureFolder(ws.folder, rec->numeroInventario());
    logic.isNew = true;
    if (QLatin1String(s.tipoEtiq) == QLatin1String("multi_com"))
        logic.etiquetas = numbers(s.labels, 0);
    TSaveInput in;
    in.number = s.labels.isEmpty() ? 0 : s.labels.first();
    logic.save(*rec, in);
    return rec->id();
}

void saveSteps(TAppCommon &app, TTarefaWorkspace &ws, std::map<int, QString> &ids, int from, int to)
{
    for (int i = from; i < to; ++i) {
        const SaveStep s = saveStep(i);
        TEditorLogic logic(app, *ws.tdb, ws.isAudit());
        if (s.kind == 'n') {
            ids[i] = saveNew(app, ws, s);
        } else {
            ids[i] = ids[s.target];
            std::unique_ptr<TXRec> rec = ws.tdb->getObject<TXRec>(ids[i]);
            if (s.kind == 'e') {
                logic.loadLabels(*rec);
                logic.etiquetas = numbers(s.labels, 0);
                logic.save(*rec, TSaveInput());
            } else {
                logic.deleteRecord(*rec);
            }
        }
        report(QStringLiteral("step %1 %2").arg(i).arg(ids[i]));
    }
}

void childSave(TAppCommon &app, TTarefaWorkspace &ws, bool longRun)
{
    std::map<int, QString> ids;
    saveSteps(app, ws, ids, 0, static_cast<int>(kSaveSteps.size()) * (longRun ? kRounds : 1));
}

// ---- the damaged-label script ----

// Label 50 was sent before (the parent's starting state); a longer run repeats
// the script with labels 1000 higher each round.
struct LabelStep
{
    char kind; // 'a'dd, 'r'emove
    int label;
};
const std::vector<LabelStep> kLabelSteps = {{'a', 101}, {'a', 102}, {'a', 103}, {'r', 102},
                                            {'r', 50},  {'a', 102}, {'r', 101}};

LabelStep labelStep(int i)
{
    LabelStep s = kLabelSteps[static_cast<size_t>(i) % kLabelSteps.size()];
    s.label += 1000 * (i / static_cast<int>(kLabelSteps.size()));
    return s;
}

void childLabels(TAppCommon &, TTarefaWorkspace &ws, bool longRun)
{
    const int steps = static_cast<int>(kLabelSteps.size()) * (longRun ? kRounds : 1);
    for (int i = 0; i < steps; ++i) {
        const LabelStep s = labelStep(i);
        if (s.kind == 'a')
            ws.addEtiquetaAnul(QString::number(s.label));
        else
            ws.removeEtiquetaAnul(QString::number(s.label).rightJustified(6));
        report(QStringLiteral("step %1").arg(i));
    }
}

// ---- audit import and synchronisation ----

// The downloaded file waits next to its place; the child puts it there and imports.
QString stashedAuditFile(const QString &auditFile, bool longRun)
{
    return auditFile + (longRun ? QStringLiteral(".long") : QStringLiteral(".short"));
}

// The download's file is in place before the kill is armed: a kill while it
// is copied would leave no download, which the program never sees.
void placeDownload(TAppCommon &app, TTarefaWorkspace &ws, bool longRun)
{
    const QString fn = TTaskDownload::auditFileName(app.entfolder, ws.Tarefa_id());
    QFile::copy(stashedAuditFile(fn, longRun), fn);
}

void childImport(TAppCommon &, TTarefaWorkspace &ws, bool)
{
    report(QStringLiteral("imported %1").arg(ws.importAuditBens()));
}

void childSync(TAppCommon &app, TTarefaWorkspace &ws, bool)
{
    TTarefaSync engine(app, ws);
    // Killed right after the N-th outcome is written: inside a batch, its
    // answer read and its later outcomes not yet written.
    const qint64 atOutcome = qEnvironmentVariable("ZORV_CRASH_AT_OUTCOME").toLongLong();
    engine.onChange = [&](TTarefaSync::Change what) {
        if (atOutcome > 0 && what == TTarefaSync::Change::Summary && engine.counters().XOK == atOutcome)
            ::kill(::getpid(), SIGKILL);
    };
    engine.process();
    report(QStringLiteral("synced %1 %2").arg(engine.counters().XOK).arg(engine.errorLines().join(QLatin1Char('|'))));
}

// ---- saves, labels and deletions, then damage ----

// The record script and the damaged-label script, each step reported once it
// returned. ZORV_CRASH_MOMENT says what comes around them: "saving" (killed
// at the armed point), "saved" (killed after the last step), "closed" (the
// task closes, which copies its database), "copying" (killed in the middle of
// that copy), "synced" (the first records are sent, which copies the
// database, and the rest saved after it; then killed).
void childKeep(TAppCommon &app, TTarefaWorkspace &ws)
{
    const QString moment = qEnvironmentVariable("ZORV_CRASH_MOMENT");
    const int steps = static_cast<int>(kSaveSteps.size());
    const int beforeSync = moment == QLatin1String("synced") ? 4 : steps;
    std::map<int, QString> ids;
    saveSteps(app, ws, ids, 0, beforeSync);
    if (moment == QLatin1String("synced")) {
        TTarefaSync engine(app, ws);
        engine.process();
        report(QStringLiteral("synced %1").arg(engine.counters().XOK));
        saveSteps(app, ws, ids, beforeSync, steps);
    }
    for (int i = 0; i < static_cast<int>(kLabelSteps.size()); ++i) {
        const LabelStep s = labelStep(i);
        if (s.kind == 'a')
            ws.addEtiquetaAnul(QString::number(s.label));
        else
            ws.removeEtiquetaAnul(QString::number(s.label).rightJustified(6));
        report(QStringLiteral("label %1").arg(i));
    }
    if (moment == QLatin1String("copying")) {
        // The third write of the copy tears it.
        test::arm(ws.tdb->db.handle(), {0, test::writesSeen() + 3});
        ws.copyTaskDatabase(false);
    }
}

// ---- the parent ----

struct Outcome
{
    QStringList reports; // "step 3 <id>", ... without the "CRASH " prefix
    bool finished = false;
    qint64 statements = 0;
    qint64 writes = 0;
    qint64 ms = 0;
};

// How many of the things reported done each run found again, summed over the runs.
struct Tally
{
    int reported = 0;
    int lost = 0;
    int killed = 0; // runs that died before their end
};

class CrashTest;

struct Operation
{
    const char *name;
    void (*child)(TAppCommon &, TTarefaWorkspace &, bool longRun);
    void (CrashTest::*prepare)();
    // After a run (killed or not): checks the task against the reports.
    void (CrashTest::*check)(const Outcome &, bool longRun, Tally &);
    // Kills right after these outcomes of the synchronisation (the middle of its batches).
    QList<qint64> outcomeKills = {};
};

const Operation &operation(const QString &name);

// The kill points of one kind: all of them, or an even spread.
QList<qint64> spread(qint64 total, int inCi)
{
    const QString wanted = qEnvironmentVariable("ZORV_CRASH_POINTS");
    qint64 count = wanted == QLatin1String("all") ? total : (wanted.isEmpty() ? inCi : wanted.toLongLong());
    count = std::min(count, total);
    QList<qint64> points;
    for (qint64 i = 0; i < count; ++i) {
        const qint64 p = count == 1 ? total : 1 + i * (total - 1) / (count - 1);
        if (points.isEmpty() || points.last() != p)
            points << p;
    }
    return points;
}

void copyTree(const QString &from, const QString &to)
{
    QDir().mkpath(to);
    QDirIterator it(from, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = to + QDir(from).relativeFilePath(path).prepend(QLatin1Char('/'));
        QDir().mkpath(QFileInfo(target).absolutePath());
        QFile::copy(path, target);
    }
}

class CrashTest : public test::DemoLoginTest
{
public:
    CrashTest() { serverArgs << QStringLiteral("--quiet"); }
    void TearDown() override
    {
        ws.reset();
        test::DemoLoginTest::TearDown();
    }

    // Counts the operation's statements and writes, kills it at a spread of
    // them and after random delays, and finally synchronises what is left.
    void drive(const Operation &op)
    {
        (this->*op.prepare)();
        ws.reset();
        const QString baseline = test::freshDir(QStringLiteral("baseline"));
        copyTree(taskFolder(), baseline);

        Tally tally;
        int tried = 0;
        const auto once = [&](const test::KillPlan &plan, int delayMs, bool longRun, qint64 atOutcome = 0) {
            restore(baseline);
            const Outcome out = runChild(op, plan, delayMs, longRun, atOutcome);
            tally.killed += out.finished ? 0 : 1;
            (this->*op.check)(out, longRun, tally);
            return out;
        };
        const Outcome counted = once({}, -1, false);
        ASSERT_TRUE(counted.finished);
        ASSERT_GT(counted.statements, 0);
        const QList<qint64> statements = spread(counted.statements, 10);
        const QList<qint64> writes = spread(counted.writes, 8);
        for (qint64 n : statements)
            once({n, 0}, -1, false);
        for (qint64 k : writes)
            once({0, k}, -1, false);
        tried += static_cast<int>(statements.size() + writes.size());
        for (qint64 n : op.outcomeKills) {
            const Outcome out = once({}, -1, false, n);
            EXPECT_FALSE(out.finished) << "no kill after outcome " << n;
        }
        tried += static_cast<int>(op.outcomeKills.size());

        const Outcome longCount = once({}, -1, true);
        ASSERT_TRUE(longCount.finished);
        const unsigned seed =
            qEnvironmentVariableIsEmpty("ZORV_CRASH_SEED") ? 16u : qEnvironmentVariable("ZORV_CRASH_SEED").toUInt();
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> delay(0, static_cast<int>(longCount.ms));
        const int delays = qEnvironmentVariable("ZORV_CRASH_POINTS") == QLatin1String("all") ? 20 : 4;
        for (int i = 0; i < delays; ++i)
            once({}, delay(random), true);
        tried += delays;

        finalSync();
        std::printf("CRASH SUMMARY %s: %d kill points (%lld of %lld statements, %lld of %lld writes, %d delays, "
                    "seed %u), %d runs killed, %d reported saved, %d lost\n",
                    op.name, tried, static_cast<long long>(statements.size()),
                    static_cast<long long>(counted.statements), static_cast<long long>(writes.size()),
                    static_cast<long long>(counted.writes), delays, seed, tally.killed, tally.reported, tally.lost);
        std::fflush(stdout);
        EXPECT_EQ(tally.lost, 0);
    }

    Outcome runChild(const Operation &op, const test::KillPlan &plan, int delayMs, bool longRun, qint64 atOutcome)
    {
        ws.reset();
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZORV_CRASH_OP", QString::fromLatin1(op.name));
        env.insert("ZORV_CRASH_DATA", qEnvironmentVariable("XDG_DATA_HOME"));
        env.insert("ZORV_CRASH_PROGRAM", platform::programFolder());
        env.insert("ZORV_CRASH_TASK", QString::number(tarefaId));
        env.insert("ZORV_CRASH_AT_STATEMENT", QString::number(plan.atStatement));
        env.insert("ZORV_CRASH_AT_WRITE", QString::number(plan.atWrite));
        env.insert("ZORV_CRASH_LONG", longRun ? "1" : "0");
        env.insert("ZORV_CRASH_AT_OUTCOME", QString::number(atOutcome));
        env.insert("ZORV_CRASH_MOMENT", moment);
        test::startTestChild(child, QStringLiteral("CrashChild.RunsOneOperation"), env);
        EXPECT_TRUE(child.waitForStarted(10000));
        // Taken now: once the child has ended its id reads 0, and kill(0) would end this test's own group.
        const auto pid = static_cast<pid_t>(child.processId());
        QByteArray out;
        if (delayMs >= 0) {
            while (!out.contains("CRASH armed") && child.state() == QProcess::Running && child.waitForReadyRead(60000))
                out += child.readAllStandardOutput();
            QThread::msleep(static_cast<unsigned long>(delayMs));
            if (pid > 0 && child.state() == QProcess::Running)
                ::kill(pid, SIGKILL);
        }
        EXPECT_TRUE(child.waitForFinished(120000));
        out += child.readAllStandardOutput();

        Outcome o;
        for (const QByteArray &raw : out.split('\n')) {
            if (!raw.startsWith("CRASH "))
                continue;
            const QString line = QString::fromUtf8(raw.mid(6));
            const QStringList w = line.split(QLatin1Char(' '));
            if (w[0] == QLatin1String("done")) {
                o.finished = true;
                o.statements = w.value(1).toLongLong();
                o.writes = w.value(2).toLongLong();
                o.ms = w.value(3).toLongLong();
            } else if (w[0] != QLatin1String("armed")) {
                o.reports << line;
            }
        }
        const bool killed = child.exitStatus() == QProcess::CrashExit;
        EXPECT_TRUE(o.finished || killed) << child.readAllStandardError().right(3000).toStdString();
        EXPECT_TRUE(out.contains("CRASH armed")) << child.readAllStandardError().right(3000).toStdString();
        return o;
    }

    QString taskFolder() const { return zorv::taskFolder(app->entfolder, tarefaId); }
    void restore(const QString &baseline)
    {
        ws.reset();
        QDir(taskFolder()).removeRecursively();
        copyTree(baseline, taskFolder());
    }
    TTarefaWorkspace &openWs()
    {
        ws = std::make_unique<TTarefaWorkspace>(*app);
        ws->setTarefa_id(tarefaId);
        return *ws;
    }
    SqliteDb serverDb() { return SqliteDb(server->dataDir() + QStringLiteral("/zorv-server.db")); }

    // Every database file the program touched is sound, and the task holds
    // no half record: each record has its command (unless it came from the
    // server) and, with a command, exactly its own label rows; every label row
    // has its record (or a record deleted here); every record command matches
    // whether the record is there.
    void checkSound(TDataStore &tdb)
    {
        for (const QString &file : {tdb.fileName(), app->EntDB->fileName(), app->AppDB->fileName()}) {
            SqliteDb db(file);
            EXPECT_EQ(db.GetTableString(QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"))
                << file.toStdString();
        }
        for (const PersistentClass *cls :
             {&TXRec::staticClass(), &TXSyncRec::staticClass(), &TXEtiqueta::staticClass()})
            tdb.checkDDL(*cls);
        const auto ids = [&](const char *sql) {
            QStringList out;
            tdb.db.GetTableStrings(QString::fromLatin1(sql), out);
            return out;
        };
        EXPECT_EQ(ids("SELECT r.id FROM TXRec r WHERE NOT EXISTS (SELECT 1 FROM TXSyncRec s WHERE s.id=r.id) AND "
                      "ifnull(r.dbID,'') IN ('','0')"),
                  QStringList())
            << "records without their command";
        EXPECT_EQ(ids("SELECT e.id FROM TXEtiqueta e WHERE NOT EXISTS (SELECT 1 FROM TXRec r WHERE r.id=e.XRec_id) "
                      "AND NOT EXISTS (SELECT 1 FROM TXSyncRec s WHERE s.id=e.XRec_id AND s.syncStatus='todelete')"),
                  QStringList())
            << "label rows without their record";
        EXPECT_EQ(ids("SELECT s.id FROM TXSyncRec s WHERE ifnull(s.filename,'')='' AND (s.syncStatus='todelete') = "
                      "EXISTS (SELECT 1 FROM TXRec r WHERE r.id=s.XRec_id)"),
                  QStringList())
            << "record commands that disagree with the record";
        EXPECT_EQ(ids("SELECT XRec_id || '-' || ifnull(filename,'') FROM TXSyncRec GROUP BY XRec_id, "
                      "lower(ifnull(filename,'')) HAVING count(*) > 1"),
                  QStringList())
            << "commands twice";
        for (const QString &id : ids("SELECT s.id FROM TXSyncRec s JOIN TXRec r ON r.id=s.id")) {
            QStringList rows;
            tdb.db.GetTableStrings(QStringLiteral("SELECT id FROM TXEtiqueta WHERE XRec_id=%1").arg(SqlQuote(id)),
                                   rows);
            EXPECT_EQ(QSet<QString>(rows.begin(), rows.end()), labelSet(tdb.getObject<TXRec>(id)->etiquetas()))
                << "label rows of " << id.toStdString();
        }
    }

    // ---- the record save ----
    void prepareLev()
    {
        TTaskSelect select(*app, TExtChannel::getGlobalInstance());
        tarefaId = select.createTask(QStringLiteral("Piso 2"));
        openWs();
    }
    void checkSave(const Outcome &out, bool longRun, Tally &tally)
    {
        TDataStore &tdb = *openWs().tdb;
        checkSound(tdb);
        checkRecords(tdb, out, static_cast<int>(kSaveSteps.size()) * (longRun ? kRounds : 1), false, tally);
    }

    // Every record the reported steps saved holds its labels and is queued (or,
    // when a synchronisation may have run, sent); every deleted one is gone
    // with its deletion queued (or done). The step under way when the child
    // was killed may have finished.
    void checkRecords(TDataStore &tdb, const Outcome &out, int steps, bool maySync, Tally &tally)
    {
        std::map<int, QString> ids;
        for (const QString &line : out.reports)
            if (line.startsWith(QLatin1String("step ")))
                ids[line.section(' ', 1, 1).toInt()] = line.section(' ', 2, 2);
        const int done = static_cast<int>(ids.size());
        // What each reported record should hold: its labels, or nothing once deleted.
        std::map<QString, std::optional<QSet<QString>>> expected;
        for (int i = 0; i < done; ++i) {
            const SaveStep s = saveStep(i);
            if (s.kind != 'd')
                ++tally.reported;
            expected[ids[i]] = s.kind == 'd' ? std::nullopt : std::optional(savedLabels(s));
        }
        std::optional<std::pair<QString, std::optional<QSet<QString>>>> underWay;
        if (!out.finished && done < steps) {
            const SaveStep s = saveStep(done);
            if (s.kind != 'n')
                underWay.emplace(ids[s.target], s.kind == 'd' ? std::nullopt : std::optional(savedLabels(s)));
        }
        const auto holds = [&](const QString &id, const std::optional<QSet<QString>> &labels) {
            const auto rec = tdb.getObject<TXRec>(id);
            const auto command = tdb.getObject<TXSyncRec>(id);
            const QString status = command ? command->syncStatus() : QString();
            if (!labels)
                return !rec && (status == QLatin1String("todelete") || (maySync && status.isEmpty()));
            return rec && labelSet(rec->etiquetas()) == *labels &&
                   (status == QLatin1String("changed") || (maySync && status == QLatin1String("sync")));
        };
        for (const auto &[id, labels] : expected) {
            const bool ok = holds(id, labels) || (underWay && underWay->first == id && holds(id, underWay->second));
            EXPECT_TRUE(ok) << "record " << id.toStdString() << " is not as reported";
            tally.lost += ok ? 0 : 1;
        }
    }

    // ---- the audit import ----
    void prepareAudit()
    {
        tarefaId = 1201;
        TTaskSelect select(*app, TExtChannel::getGlobalInstance());
        TTaskDownload(*app, *select.sv()).download({QString::number(tarefaId), "Auditoria", "240", "audit"});
        // A longer file: the download ten times over, each asset under its own id.
        const QString fn = TTaskDownload::auditFileName(app->entfolder, tarefaId);
        const Json items = parseJson(test::readFile(fn).toStdString());
        Json many = Json::array();
        for (int copy = 0; copy < 10; ++copy)
            for (Json item : items) {
                if (copy > 0)
                    item["XRec_id"] = jsonMemberText(item, "XRec_id").toStdString() + "-" + std::to_string(copy);
                many.push_back(item);
            }
        test::writeFile(stashedAuditFile(fn, false), test::readFile(fn));
        test::writeFile(stashedAuditFile(fn, true), QByteArray::fromStdString(many.dump()));
        QFile::remove(fn);
        openWs();
    }
    void checkImport(const Outcome &out, bool longRun, Tally &tally)
    {
        const QString fn = TTaskDownload::auditFileName(app->entfolder, tarefaId);
        {
            TDataStore tdb(taskDatabasePath(app->entfolder, tarefaId));
            checkSound(tdb);
        }
        // The next opening finishes (or redoes) the import.
        ScriptedPrompts prompts;
        TDataStore &tdb = *openWs().tdb;
        EXPECT_EQ(prompts.count(Prompts::Kind::Error), 0)
            << prompts.texts(Prompts::Kind::Error).join('\n').toStdString();
        EXPECT_FALSE(QFile::exists(fn));
        const Json items = parseJson(test::readFile(stashedAuditFile(fn, longRun)).toStdString());
        if (!out.reports.isEmpty())
            tally.reported += static_cast<int>(items.size());
        int missing = 0;
        for (const Json &item : items)
            missing += tdb.getObject<TXRec>(jsonMemberText(item, "XRec_id")) ? 0 : 1;
        EXPECT_EQ(missing, 0);
        EXPECT_EQ(tdb.queryInt64("SELECT count(*) FROM TXRec"), static_cast<qint64>(items.size()));
        tally.lost += out.reports.isEmpty() ? 0 : missing;
        QFile::remove(fn);
    }

    // ---- the damaged labels ----
    void prepareLabels()
    {
        prepareLev();
        TXAnulaEtiqueta sent;
        sent.setId(50);
        sent.setEtiquetaStatus(900);
        sent.setIs_Sync(1);
        ws->tdb->putObject(sent);
    }
    static QStringList labelsAfter(int steps)
    {
        QStringList list{QStringLiteral("    50")};
        for (int i = 0; i < steps; ++i) {
            const LabelStep s = labelStep(i);
            const QString line = QString::number(s.label).rightJustified(6);
            list.removeAll(line);
            if (s.kind == 'a')
                list << line;
        }
        list.sort();
        return list;
    }
    void checkLabels(const Outcome &out, bool, Tally &tally)
    {
        TTarefaWorkspace &w = openWs();
        checkSound(*w.tdb);
        const int done = static_cast<int>(out.reports.size());
        tally.reported += done;
        const QStringList now = w.loadEtiquetasAnul();
        const bool ok = now == labelsAfter(done) || (!out.finished && now == labelsAfter(done + 1));
        EXPECT_TRUE(ok) << now.join('|').toStdString() << " after " << done << " steps";
        tally.lost += ok ? 0 : 1;
    }

    // ---- the synchronisation ----
    static constexpr int kSyncRecords = 12;
    static constexpr int kSyncPhotos = 4;
    void prepareSync()
    {
        prepareLev();
        for (int i = 1; i <= kSyncRecords; ++i) {
            if (i <= kSyncPhotos)
                test::writeFile(pictureFolder(ws->folder, i) + QStringLiteral("B0001_%1.jpg").arg(i),
                                QByteArray(3000, 'p'));
            saveNew(*app, *ws, {'n', "single_com", {i}, -1});
        }
        ws->addEtiquetaAnul(QStringLiteral("700"));
    }
    void checkSync(const Outcome &, bool, Tally &tally)
    {
        TDataStore &tdb = *openWs().tdb;
        checkSound(tdb);
        tally.reported += kSyncRecords;
        const qint64 here = tdb.queryInt64("SELECT count(*) FROM TXRec");
        EXPECT_EQ(here, kSyncRecords);
        tally.lost += static_cast<int>(kSyncRecords - here);
        // A command marked sent is on the server.
        SqliteDb server = serverDb();
        QStringList sent;
        tdb.db.GetTableStrings(QStringLiteral("SELECT XRec_id || '|' || ifnull(filename,'') FROM TXSyncRec WHERE "
                                              "syncStatus IN ('sync','file_sync')"),
                               sent);
        for (const QString &s : sent) {
            const QString file = s.section('|', 1);
            const qint64 held =
                file.isEmpty()
                    ? server.GetTableValue(QStringLiteral("SELECT count(*) FROM bens WHERE tarefa_id=? AND "
                                                          "xrec_id=? AND deleted=0"),
                                           {tarefaId, s.section('|', 0, 0)})
                    : server.GetTableValue(QStringLiteral("SELECT count(*) FROM bem_files f JOIN bens b ON "
                                                          "b.id=f.bem_id WHERE b.tarefa_id=? AND b.xrec_id=? AND "
                                                          "f.filename=?"),
                                           {tarefaId, s.section('|', 0, 0), file});
            EXPECT_EQ(held, 1) << "marked sent but not on the server: " << s.toStdString();
            tally.lost += held == 1 ? 0 : 1;
        }
    }

    // After the kills: a real run sends what is left without an error, and the
    // server holds each record and file of the task exactly once.
    void finalSync()
    {
        ScriptedPrompts prompts;
        TTarefaWorkspace &w = openWs();
        TTarefaSync engine(*app, w);
        engine.process();
        EXPECT_TRUE(engine.errorLines().isEmpty()) << engine.errorLines().join('\n').toStdString();
        EXPECT_EQ(w.countPendingSync(), 0);

        // Records saved here are on the server once; the server has no record
        // that is not here.
        QStringList local, saved;
        w.tdb->db.GetTableStrings(QStringLiteral("SELECT id FROM TXRec ORDER BY id"), local);
        w.tdb->db.GetTableStrings(
            QStringLiteral("SELECT r.id FROM TXRec r JOIN TXSyncRec s ON s.id=r.id ORDER BY r.id"), saved);
        int localFiles = 0;
        for (const QString &id : saved)
            localFiles += static_cast<int>(
                listAttachFolder(pictureFolder(w.folder, w.tdb->getObject<TXRec>(id)->numeroInventario())).size());
        SqliteDb db = serverDb();
        QStringList held;
        db.GetTableStrings(
            QStringLiteral("SELECT xrec_id FROM bens WHERE tarefa_id=%1 AND deleted=0 ORDER BY xrec_id").arg(tarefaId),
            held);
        for (const QString &id : saved)
            EXPECT_EQ(held.count(id), 1) << id.toStdString();
        for (const QString &id : held)
            EXPECT_TRUE(local.contains(id)) << id.toStdString();
        EXPECT_EQ(db.GetTableValue(QStringLiteral("SELECT count(*) - count(DISTINCT xrec_id) FROM bens WHERE "
                                                  "tarefa_id=?"),
                                   {tarefaId}),
                  0);
        EXPECT_EQ(db.GetTableValue(QStringLiteral("SELECT count(*) FROM bem_files f JOIN bens b ON b.id=f.bem_id "
                                                  "WHERE b.tarefa_id=?"),
                                   {tarefaId}),
                  localFiles);
        int stored = 0;
        for (QDirIterator it(server->dataDir() + QStringLiteral("/files/t%1").arg(tarefaId), QDir::Files | QDir::Hidden,
                             QDirIterator::Subdirectories);
             it.hasNext(); it.next())
            ++stored;
        EXPECT_EQ(stored, localFiles);
    }

    // ---- damage after the saves ----

    // The task's database made unreadable in one of the ways its opening refuses.
    struct Damage
    {
        const char *name;
        void (*apply)(const QString &path);
    };
    static QByteArray garbage(qint64 size, int seed)
    {
        QByteArray bytes(size, '\0');
        for (qint64 i = 0; i < size; ++i)
            bytes[i] = static_cast<char>((i * 131 + seed) % 251);
        return bytes;
    }
    static void overwrite(const QString &path, qint64 at, const QByteArray &bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.seek(at);
        f.write(bytes);
    }
    static const Damage *damages()
    {
        static const Damage list[] = {
            {"missing", [](const QString &p) { QFile::remove(p); }},
            {"zero length", [](const QString &p) { QFile(p).resize(0); }},
            {"truncated", [](const QString &p) { QFile(p).resize(QFileInfo(p).size() / 2 / 4096 * 4096 + 100); }},
            {"garbage header", [](const QString &p) { overwrite(p, 0, garbage(100, 7)); }},
            {"garbage pages", [](const QString &p) { overwrite(p, 4096, garbage(QFileInfo(p).size() - 4096, 3)); }},
            {nullptr, nullptr},
        };
        return list;
    }

    // Opens the damaged task as the program does: refused, with a copy
    // offered; restoring it opens the task. Then every saved record, label
    // and deletion the child reported is there.
    void restoreAndCheck(const Outcome &out, const Damage &damage, Tally &tally)
    {
        const QString path = taskDatabasePath(app->entfolder, tarefaId);
        // Damage meets a file at rest; a missing file leaves its write-ahead log behind.
        if (QLatin1String(damage.name) != QLatin1String("missing")) {
            SqliteDb(path).ExecSQL(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        }
        damage.apply(path);
        const std::optional<QByteArray> damaged =
            QFileInfo::exists(path) ? std::optional(test::readFile(path)) : std::nullopt;

        ws = std::make_unique<TTarefaWorkspace>(*app);
        std::optional<ETaskUnavailable> refusal;
        try {
            ws->setTarefa_id(tarefaId);
        } catch (const ETaskUnavailable &e) {
            refusal = e;
        }
        ASSERT_TRUE(refusal) << "not refused";
        ASSERT_TRUE(refusal->copyMade.isValid()) << "no copy offered: " << refusal->message().toStdString();
        ScriptedPrompts prompts;
        prompts.answerQuestion(true);
        ASSERT_TRUE(TTarefaWorkspace::offerRestore(*app, tarefaId, refusal->message(), refusal->copyMade));
        EXPECT_TRUE(prompts.texts(Prompts::Kind::Question)
                        .value(0)
                        .contains(QStringLiteral("Existe uma cópia de "
                                                 "segurança desta tarefa, de ")));
        // The damaged file is set aside as it was.
        const QStringList aside = QDir(taskFolder()).entryList({QStringLiteral("tdb.zorvdb.damaged-*")}, QDir::Files);
        if (damaged) {
            ASSERT_EQ(aside.filter(QRegularExpression(QStringLiteral("-\\d+$"))).size(), 1)
                << aside.join(' ').toStdString();
            EXPECT_EQ(test::readFile(taskFolder() + aside.filter(QRegularExpression(QStringLiteral("-\\d+$")))[0]),
                      *damaged);
        }

        TTarefaWorkspace &w = openWs();
        EXPECT_EQ(prompts.texts(Prompts::Kind::Information).value(0),
                  QStringLiteral("A tarefa foi reposta a partir da cópia de segurança de ") +
                      refusal->copyMade.toString(QStringLiteral("dd/MM/yyyy 'às' HH:mm:ss")) +
                      QStringLiteral(": %1 registos repostos.").arg(w.tdb->queryInt64("SELECT count(*) FROM TXRec")) +
                      (damaged ? QStringLiteral("\rO ficheiro danificado foi guardado como ") +
                                     QDir::toNativeSeparators(taskFolder() + aside.value(0)) + QLatin1Char('.')
                               : QString()));
        checkSound(*w.tdb);

        checkRecords(*w.tdb, out, static_cast<int>(kSaveSteps.size()), moment == QLatin1String("synced"), tally);
        int labelsDone = 0;
        for (const QString &line : out.reports)
            labelsDone += line.startsWith(QLatin1String("label ")) ? 1 : 0;
        const QStringList now = w.loadEtiquetasAnul();
        const bool labelsOk = now == labelsAfter(labelsDone) ||
                              (labelsDone < static_cast<int>(kLabelSteps.size()) && now == labelsAfter(labelsDone + 1));
        EXPECT_TRUE(labelsOk) << now.join('|').toStdString() << " after " << labelsDone << " label steps";
        tally.reported += labelsDone;
        tally.lost += labelsOk ? 0 : 1;
    }

    QString moment;
    std::unique_ptr<TTarefaWorkspace> ws;
    qint64 tarefaId = 0;
};

const Operation kOperations[] = {
    {"save", childSave, &CrashTest::prepareLev, &CrashTest::checkSave},
    {"import", childImport, &CrashTest::prepareAudit, &CrashTest::checkImport},
    {"labels", childLabels, &CrashTest::prepareLabels, &CrashTest::checkLabels},
    // Twelve records and the label call make a batch of ten and one of three.
    {"sync", childSync, &CrashTest::prepareSync, &CrashTest::checkSync, {3, 7, 12}},
};

const Operation &operation(const QString &name)
{
    for (const Operation &op : kOperations)
        if (name == QLatin1String(op.name))
            return op;
    throw std::invalid_argument("no such operation: " + name.toStdString());
}

TEST_F(CrashTest, SavedRecordsKeepTheirLabelsAndCommands)
{
    drive(operation(QStringLiteral("save")));
}

TEST_F(CrashTest, AnInterruptedAuditImportIsFinishedByTheNextOpening)
{
    drive(operation(QStringLiteral("import")));
}

TEST_F(CrashTest, TheDamagedLabelListIsTheOldOrTheNewOne)
{
    drive(operation(QStringLiteral("labels")));
}

TEST_F(CrashTest, AnInterruptedSynchronisationIsFinishedByTheNextRun)
{
    drive(operation(QStringLiteral("sync")));
}

// Records, labels and deletions saved, then the task database damaged in each
// way its opening refuses, at each moment: in the middle of a save, after the
// saves, after the task closed, in the middle of the copy made at closing, and
// after a synchronisation followed by more saves. Restoring from the copy
// offered brings back everything saved, and a final run puts each record on
// the server once.
TEST_F(CrashTest, NothingSavedIsLostWhenTheTaskDatabaseIsDamaged)
{
    prepareLabels();
    ws->copyTaskDatabase(true); // label 50, sent before, is in the copy the synchronisation left
    ws.reset();
    const QString baseline = test::freshDir(QStringLiteral("baseline"));
    copyTree(taskFolder(), baseline);
    const QString after = test::freshDir(QStringLiteral("after"));

    Tally tally;
    int cells = 0;
    const Operation keep{"keep", nullptr, nullptr, nullptr};
    const auto cell = [&](const QString &when, const test::KillPlan &plan) {
        moment = when;
        restore(baseline);
        const Outcome out = runChild(keep, plan, -1, false, 0);
        QDir(after).removeRecursively();
        copyTree(taskFolder(), after);
        for (const Damage *d = damages(); d->name; ++d) {
            SCOPED_TRACE(when.toStdString() + ", " + d->name);
            restore(after);
            restoreAndCheck(out, *d, tally);
            ++cells;
        }
        return out;
    };
    const Outcome saved = cell(QStringLiteral("saved"), {});
    ASSERT_TRUE(saved.finished);
    for (qint64 n : spread(saved.statements, 3))
        cell(QStringLiteral("saving"), {n, 0});
    for (qint64 k : spread(saved.writes, 3))
        cell(QStringLiteral("saving"), {0, k});
    EXPECT_TRUE(cell(QStringLiteral("closed"), {}).finished);
    cell(QStringLiteral("copying"), {});
    cell(QStringLiteral("synced"), {});

    finalSync();
    std::printf("CRASH SUMMARY damage: %d cells (%d moments x 5 damages), %d reported saved, %d lost\n", cells,
                cells / 5, tally.reported, tally.lost);
    std::fflush(stdout);
    EXPECT_EQ(tally.lost, 0);
}

// Runs only as the child of the tests above.
TEST(CrashChild, RunsOneOperation)
{
    if (qEnvironmentVariableIsEmpty("ZORV_CRASH_OP"))
        GTEST_SKIP() << "started by the crash tests";
    test::installWriteCounter();
    qputenv("XDG_DATA_HOME", qgetenv("ZORV_CRASH_DATA"));
    platform::setProgramFolderOverride(qEnvironmentVariable("ZORV_CRASH_PROGRAM"));
    TAppCommon app(QStringLiteral("ZORVFieldApp"));
    test::RecordingLoginView view;
    TCommonLogin(app, view).doLogin(QStringLiteral("demo"), QStringLiteral("demo"));
    ScriptedPrompts prompts;
    TTarefaWorkspace ws(app);
    ws.setTarefa_id(qEnvironmentVariable("ZORV_CRASH_TASK").toLongLong());

    test::KillPlan plan;
    plan.atStatement = qEnvironmentVariable("ZORV_CRASH_AT_STATEMENT").toLongLong();
    plan.atWrite = qEnvironmentVariable("ZORV_CRASH_AT_WRITE").toLongLong();
    const QString op = qEnvironmentVariable("ZORV_CRASH_OP");
    if (op == QLatin1String("import"))
        placeDownload(app, ws, qEnvironmentVariable("ZORV_CRASH_LONG") == "1");
    QElapsedTimer clock;
    clock.start();
    test::arm(ws.tdb->db.handle(), plan);
    report(QStringLiteral("armed"));
    if (op == QLatin1String("keep"))
        childKeep(app, ws);
    else
        operation(op).child(app, ws, qEnvironmentVariable("ZORV_CRASH_LONG") == "1");
    report(QStringLiteral("done %1 %2 %3").arg(test::statementsSeen()).arg(test::writesSeen()).arg(clock.elapsed()));
    // Gone before the task closes: its database is left as the saves left it.
    if (op == QLatin1String("keep") && qEnvironmentVariable("ZORV_CRASH_MOMENT") != QLatin1String("closed"))
        ::kill(::getpid(), SIGKILL);
}

} // namespace
