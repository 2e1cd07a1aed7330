#pragma once

#include "foundation/json.h"
#include "remote/ext_call.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace zorv {

class TAppCommon;
class TExtChannel;
class TExt_tarefa;
class TTarefaWorkspace;
class TXRec;
class TXSyncRec;

// One synchronisation run of a task, without a window: the damaged labels,
// the attachment changes found in the record folders and the pending
// commands go to the server's task service, and every outcome is written to
// the task database at once, so that a later run carries on where this one
// stopped. The window (TTarefaSyncForm) shows its status, counters and error
// lines; the engine tells it through onChange and lets it breathe between steps.
class TTarefaSync
{
public:
    TTarefaSync(TAppCommon &app, TTarefaWorkspace &ws);
    ~TTarefaSync();
    TTarefaSync(const TTarefaSync &) = delete;
    TTarefaSync &operator=(const TTarefaSync &) = delete;

    const char *className() const { return "TTarefaSync"; }

    enum class Animation
    {
        None,
        Search,
        Copy
    };
    enum class Change
    {
        Status,
        Summary,
        Progress,
        Errors,
        Working,
        Animation
    };

    // Every local record is queued as "changed" before sending.
    bool sendAll = false;
    // Calls sent together in one request (an Ext Direct batch): the label
    // call, record sends and deletions and file deletions that follow one
    // another. 1 sends every call on its own. Uploads always go alone.
    int batchSize = defaultBatchSize();
    // The stored setting "syncBatchSize" of the network settings, 10 when
    // unset, within 1 and kMaxBatchSize.
    static int defaultBatchSize();
    // The most calls zorv-server takes in one request.
    static constexpr int kMaxBatchSize = 25;

    // One complete run, ending with the final message; true when the window
    // may close by itself (finished without errors and not stopped). An error
    // outside a command (the database) ends the working state and is raised.
    bool process();
    // "Parar": the command in progress finishes, the run stops at the next check.
    void stop();

    bool working() const { return m_working; }
    bool toStop() const { return m_toStop; }
    bool stopped() const { return m_stopped; }
    const QString &stat() const { return m_stat; }
    bool statRed() const { return m_statRed; }
    Animation avi() const { return m_avi; }
    const QStringList &errorLines() const { return m_err; }

    struct Counters
    {
        qint64 xMax = 0;
        qint64 xCurr = 0;
        qint64 xBase = 0; // xCurr when the current phase began: the bar shows xCurr - xBase of xMax
        qint64 XRecCount = 0;
        qint64 XRecDel = 0;
        qint64 XFileCount = 0;
        qint64 XFileSize = 0;
        qint64 XFileDel = 0;
        qint64 XErr = 0;
        qint64 XOK = 0;
    };
    const Counters &counters() const { return c; }

    // The command ids in execution order, as the last run sorted them.
    QStringList sortedIds() const;

    // Told of every change the window shows.
    std::function<void(Change)> onChange;
    // Lets the window process pending events; the default processes the
    // application's events, when there is an application.
    std::function<void()> processEvents;
    // Rebuilds the workspace's record list at the end of a run; unset, the
    // whole list is loaded again.
    std::function<void()> rebuildGrid;

    // Weight of a status in the execution order: file deletions, record
    // deletions, record sends, uploads.
    static int weight(const QString &syncStatus);
    // Whether an upload's error says that the server refused the file for its size,
    // and the error line's text for it.
    static bool isSizeRefusal(const QString &message);
    static QString sizeRefusalText(qint64 size, const QString &serverMessage);
    // Whether a server error says that the session is no longer valid.
    static bool isSessionError(const std::exception &e);

private:
    struct Aborted;
    // A command's call made ready, and what its answer does.
    struct Prepared
    {
        QString what; // names the command in an unexpected error
        TExtCall call;
        // Applies the outcome: `answer` gives the call's result or raises its error.
        std::function<void(const std::function<Json()> &answer)> finish;
    };
    using Answer = std::function<Json()>;

    void readRecords();
    void sendEtiquetas();
    void detectAttachments();
    void checkFolder(const TXRec &rec);
    void readCommands();
    void sortCommands();
    void executeCommands();
    void executeOne(TXSyncRec &sr);
    // The call of a command other than an upload; none when it cannot be sent (said in an error line).
    std::optional<Prepared> prepare(TXSyncRec &sr);
    std::optional<Prepared> prepareRecord(TXSyncRec &sr);
    std::optional<Prepared> prepareEtiquetas();
    Prepared prepareRecordDeletion(TXSyncRec &sr);
    Prepared prepareFileDeletion(TXSyncRec &sr);
    void finishRecord(TXSyncRec &sr, TXRec &r, qint64 tipoFicha, const Json &arg, const Answer &answer);
    void recordFailed(TXRec &r, const std::exception &e);
    // Sends the calls in one request and applies each outcome in call order;
    // calls refused for an expired session go again once it is renewed.
    void sendBatch(std::vector<Prepared *> calls, bool mayRenew);
    void sendAlone(Prepared &p);
    void finish(Prepared &p, const Answer &answer);
    bool batching() const { return batchSize > 1 && !m_batchRefused; }
    void uploadFile(TXSyncRec &sr);
    // The record as putTarefaBem sends it, with the form id of its type.
    Json buildRecordArgument(const TXRec &rec, qint64 tipoFicha) const;
    qint64 tipoFichaId(const TXRec &rec) const;

    // A server call; an expired session is renewed once (the password asked)
    // and the call made again. Raises Aborted when the user refuses.
    Json call(const std::function<Json()> &fn);
    void relogin();

    bool checkStop();
    void pump();
    void addError(const QString &s);
    // An error a command's own handling did not expect, naming the command.
    void unexpectedError(const QString &what, const std::exception &e);
    void setStat(const QString &text, bool red = false);
    void setWorking(bool on);
    void setAvi(Animation a);
    void setXMax(qint64 value);
    void changed(Change what);
    QString recordFolder(const TXRec &rec) const;
    const TXRec *findRec(const QString &id) const;

    TAppCommon &m_app;
    TTarefaWorkspace &m_ws;
    std::unique_ptr<TExt_tarefa> svc;
    std::map<QString, std::unique_ptr<TXRec>> rec;
    std::map<QString, std::unique_ptr<TXSyncRec>> sr;
    std::vector<TXSyncRec *> srSorted;
    QStringList m_err;
    QString m_stat;
    bool m_statRed = false;
    Animation m_avi = Animation::None;
    bool m_working = false;
    bool m_toStop = false;
    bool m_aborted = false;
    bool m_stopped = false;
    // The server answered a batch with no list: single calls for the rest of the run.
    bool m_batchRefused = false;
    // The label call, sent with the first batch.
    std::optional<Prepared> m_etiquetas;
    Counters c;
};

} // namespace zorv
