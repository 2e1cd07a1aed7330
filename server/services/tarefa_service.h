#pragma once

#include "server/direct/ext_call.h"

namespace zorv {

class ServerDb;
class UploadStore;

// The "tarefa" service: tasks, their assets, attachments and label states.
// Every method gets a call whose entity the router has already checked; the
// task ids it names are checked here against that entity.
class TarefaService
{
public:
    TarefaService(ServerDb &db, UploadStore &files);

    Json checkIn(const ExtCall &call);
    Json newTarefa(const ExtCall &call);
    Json getNovasTarefasUtilizador(const ExtCall &call);
    Json getAuditBens(const ExtCall &call);
    Json setTarefaStatus(const ExtCall &call);
    Json setTarefaStatusManual(const ExtCall &call);
    Json putTarefaBem(const ExtCall &call);
    Json delTarefaBem(const ExtCall &call);
    Json delTarefaBemFile(const ExtCall &call);
    Json putTarefaBemFile(const ExtCall &call);
    Json putTarefaTagStatus(const ExtCall &call);
    Json refreshCounters(const ExtCall &call);
    Json getTarefaBens(const ExtCall &call);
    Json getList(const ExtCall &call);
    Json get(const ExtCall &call);
    Json getRec(const ExtCall &call);
    Json noteMessage(const ExtCall &call);

    static constexpr int kTerminated = 300;
    // The largest record putTarefaBem keeps, as compact JSON.
    static constexpr size_t kMaxRecordBytes = 64 * 1024;

private:
    struct Tarefa
    {
        qint64 id = 0;
        int status = 0;
        std::string tipoTarefa;
    };
    // Called in a transaction; `rowLock` (SqlDialect) keeps the row read as it is until the transaction ends.
    Tarefa requireTarefa(const ExtCall &call, qint64 tarefaId, const char *rowLock = "");
    Tarefa requireOpenTarefa(const ExtCall &call, qint64 tarefaId);
    qint64 findBem(qint64 tarefaId, const std::string &xrecId, const char *rowLock = "");
    Json changeStatus(const ExtCall &call, const Tarefa &t, qint64 newStatus, const std::string &comment);
    Json tarefaObject(qint64 tarefaId);

    ServerDb &m_db;
    UploadStore &m_files;
};

} // namespace zorv
