/*
 * Declares the client for the remote "tarefa" service and two helpers that read its answers. Every
 * server method has a blocking member that returns the answer Json and an Async member that
 * delivers it to a receiver along with the caller's callid. Four methods also have a static
 * builder that returns the call as a TExtCall.
 */
#pragma once

#include "remote/ext_call.h"
#include "remote/ext_service.h"

namespace zorv {

// What the task service's answers say. "success" comes as a boolean, a number
// or text; anything else, or no object at all, is no success.
bool answerSuccess(const Json &answer);
// The answer's text member for the user (bounded), or kUnrecognizedAnswer
// when the answer has none: a refusal never ends in an empty message.
QString answerMessage(const Json &answer, const char *name);
// The exact text that answerMessage falls back to, so a caller can compare against it to tell a
// missing message from a real one.
inline constexpr const char *kUnrecognizedAnswer = "Unrecognized response from server";

// The task service. Most ids travel as JSON integers; refreshCounters and
// setTarefaStatusManual take the task id as text, as the server expects.
class TExt_tarefa : public TExtService
{
public:
    // Every call made through this object goes to the service named "tarefa" over achan, which may
    // be left as nullptr at construction.
    explicit TExt_tarefa(TExtChannel *achan = nullptr) : TExtService(QStringLiteral("tarefa"), achan) {}

    // The synchronisation's calls as they travel, alone or in a batch.
    static TExtCall delTarefaBemFileCall(qint64 Tarefa_id, const QString &XRec_id, const QString &origFilename);
    static TExtCall delTarefaBemCall(qint64 Tarefa_id, const QString &XRec_id);
    static TExtCall putTarefaTagStatusCall(qint64 Tarefa_id, const Json &etiquetas);
    // These need no object, since they only assemble the method name and arguments; the matching
    // blocking members send what they return.
    static TExtCall putTarefaBemCall(qint64 Tarefa_id, const QString &XRec_id, const Json &rec);

    // From here on the members come in pairs: the blocking form returns the answer, and the Async
    // form returns nothing and hands the answer to receiver.
    Json refreshCounters(const QString &Tarefa_id);
    void refreshCountersAsync(const QString &callid, ExtReceiverPtr receiver, const QString &Tarefa_id);
    Json getTarefaBens(const Json &params);
    void getTarefaBensAsync(const QString &callid, ExtReceiverPtr receiver, const Json &params);
    Json getErrorInfo(const QString &msg);
    void getErrorInfoAsync(const QString &callid, ExtReceiverPtr receiver, const QString &msg);
    Json deleteMapping(const QString &id);
    void deleteMappingAsync(const QString &callid, ExtReceiverPtr receiver, const QString &id);
    Json queueErrorCheck(const QString &errmsg);
    void queueErrorCheckAsync(const QString &callid, ExtReceiverPtr receiver, const QString &errmsg);
    // mappedId is the only integer among five arguments, and the order of the parameters is the
    // order in which they are sent.
    Json saveMapping(const QString &dic, const QString &val, const QString &parentId, qint64 mappedId,
                     const QString &errmsg);
    void saveMappingAsync(const QString &callid, ExtReceiverPtr receiver, const QString &dic, const QString &val,
                          const QString &parentId, qint64 mappedId, const QString &errmsg);
    Json checkIn(qint64 Tarefa_id, const QString &app);
    void checkInAsync(const QString &callid, ExtReceiverPtr receiver, qint64 Tarefa_id, const QString &app);
    // post and files are plain text, not Json.
    Json putTarefaBemFile(qint64 Tarefa_id, const QString &XRec_id, const QString &post, const QString &files);
    void putTarefaBemFileAsync(const QString &callid, ExtReceiverPtr receiver, qint64 Tarefa_id, const QString &XRec_id,
                               const QString &post, const QString &files);
    Json delTarefaBemFile(qint64 Tarefa_id, const QString &XRec_id, const QString &origFilename);
    void delTarefaBemFileAsync(const QString &callid, ExtReceiverPtr receiver, qint64 Tarefa_id, const QString &XRec_id,
                               const QString &origFilename);
    Json delTarefaBem(qint64 Tarefa_id, const QString &XRec_id);
    void delTarefaBemAsync(const QString &callid, ExtReceiverPtr receiver, qint64 Tarefa_id, const QString &XRec_id);
    Json putTarefaTagStatus(qint64 Tarefa_id, const Json &etiquetas);
    void putTarefaTagStatusAsync(const QString &callid, ExtReceiverPtr receiver, qint64 Tarefa_id,
                                 const Json &etiquetas);
    Json putTarefaBem(qint64 Tarefa_id, const QString &XRec_id, const Json &rec);
    void putTarefaBemAsync(const QString &callid, ExtReceiverPtr receiver, qint64 Tarefa_id, const QString &XRec_id,
                           const Json &rec);
    // The only status change that takes both the old and the new status, each as text.
    Json setTarefaStatusManual(const QString &Tarefa_id, const QString &oldstatus, const QString &newstatus);
    void setTarefaStatusManualAsync(const QString &callid, ExtReceiverPtr receiver, const QString &Tarefa_id,
                                    const QString &oldstatus, const QString &newstatus);
    Json setTarefaStatus(qint64 Tarefa_id, qint64 status, const QString &comment);
    void setTarefaStatusAsync(const QString &callid, ExtReceiverPtr receiver, qint64 Tarefa_id, qint64 status,
                              const QString &comment);
    Json auditoriaPrepare(const Json &bensParams, const Json &params);
    void auditoriaPrepareAsync(const QString &callid, ExtReceiverPtr receiver, const Json &bensParams,
                               const Json &params);
    // Takes no arguments at all.
    Json getNovasTarefasUtilizador();
    void getNovasTarefasUtilizadorAsync(const QString &callid, ExtReceiverPtr receiver);
    Json getAuditBens(qint64 Tarefa_id);
    void getAuditBensAsync(const QString &callid, ExtReceiverPtr receiver, qint64 Tarefa_id);
    Json auditoriaCreate(const Json &bensParams, const Json &params);
    void auditoriaCreateAsync(const QString &callid, ExtReceiverPtr receiver, const Json &bensParams,
                              const Json &params);
    Json newTarefa(const QString &tipo, const QString &obs);
    void newTarefaAsync(const QString &callid, ExtReceiverPtr receiver, const QString &tipo, const QString &obs);
    Json getList(const Json &params);
    void getListAsync(const QString &callid, ExtReceiverPtr receiver, const Json &params);
    Json getRec(const QString &id);
    void getRecAsync(const QString &callid, ExtReceiverPtr receiver, const QString &id);
    // Same id idea as getRec but as an integer; the two reach different server methods.
    Json get(qint64 id);
    void getAsync(const QString &callid, ExtReceiverPtr receiver, qint64 id);
    // data is text, not Json, unlike the record arguments of putTarefaBem.
    Json put(const QString &data);
    void putAsync(const QString &callid, ExtReceiverPtr receiver, const QString &data);
    Json destroy(const QString &id);
    void destroyAsync(const QString &callid, ExtReceiverPtr receiver, const QString &id);
    Json error(const QString &msg);
    void errorAsync(const QString &callid, ExtReceiverPtr receiver, const QString &msg);
};

} // namespace zorv
