/*
 * Wraps each method of the remote "tarefa" service in two forms that send the same method name and
 * the same arguments. The blocking form returns the answer as Json through _invoke. The Async form
 * hands the call, the receiver and the caller's callid to _invokeAsync and returns nothing. Four
 * methods also have a static *Call builder, and their blocking form sends exactly what the builder
 * returns, so a call built for a batch and a call sent alone match. No method here checks or
 * changes its arguments, which go to args in parameter order, and answerSuccess and answerMessage
 * read the answers that come back.
 */
#include "remote/ext_tarefa.h"

#include "foundation/json.h"
#include "foundation/text_limit.h"

namespace zorv {

// Looks only at the "success" member; whatever else the answer holds has no say in the result.
bool answerSuccess(const Json &answer)
{
    return jsonMemberFlag(answer, "success");
}

// name picks which text member is shown, so one helper serves answers that put their message under
// different keys.
QString answerMessage(const Json &answer, const char *name)
{
    // A non-object answer (array, number, null) gives an empty text without any lookup. Trimming
    // makes a member that holds only blanks count as missing.
    const QString text = answer.is_object() ? jsonMemberText(answer, name).trimmed() : QString();
    // An empty text gives kUnrecognizedAnswer; anything else is bounded by CutText to
    // kShownTextLimit, so a long server message reaches the user shortened.
    return text.isEmpty() ? QString::fromLatin1(kUnrecognizedAnswer) : CutText(text, kShownTextLimit);
}

// The id is passed through untouched as text; it is not parsed or checked here.
Json TExt_tarefa::refreshCounters(const QString &Tarefa_id)
{
    return _invoke(QStringLiteral("refreshCounters"), args(Tarefa_id));
}

// The answer reaches receiver later; the same method name and single argument as refreshCounters
// go out.
void TExt_tarefa::refreshCountersAsync(const QString &callid, ExtReceiverPtr receiver, const QString &Tarefa_id)
{
    _invokeAsync(QStringLiteral("refreshCounters"), args(Tarefa_id), std::move(receiver), callid);
}

// params goes out as one Json argument, not spread into separate ones; its members are whatever
// the caller put in.
Json TExt_tarefa::getTarefaBens(const Json &params)
{
    return _invoke(QStringLiteral("getTarefaBens"), args(params));
}

void TExt_tarefa::getTarefaBensAsync(const QString &callid, ExtReceiverPtr receiver, const Json &params)
{
    _invokeAsync(QStringLiteral("getTarefaBens"), args(params), std::move(receiver), callid);
}

Json TExt_tarefa::getErrorInfo(const QString &msg)
{
    return _invoke(QStringLiteral("getErrorInfo"), args(msg));
}

void TExt_tarefa::getErrorInfoAsync(const QString &callid, ExtReceiverPtr receiver, const QString &msg)
{
    _invokeAsync(QStringLiteral("getErrorInfo"), args(msg), std::move(receiver), callid);
}

Json TExt_tarefa::deleteMapping(const QString &id)
{
    return _invoke(QStringLiteral("deleteMapping"), args(id));
}

void TExt_tarefa::deleteMappingAsync(const QString &callid, ExtReceiverPtr receiver, const QString &id)
{
    _invokeAsync(QStringLiteral("deleteMapping"), args(id), std::move(receiver), callid);
}

Json TExt_tarefa::queueErrorCheck(const QString &errmsg)
{
    return _invoke(QStringLiteral("queueErrorCheck"), args(errmsg));
}

void TExt_tarefa::queueErrorCheckAsync(const QString &callid, ExtReceiverPtr receiver, const QString &errmsg)
{
    _invokeAsync(QStringLiteral("queueErrorCheck"), args(errmsg), std::move(receiver), callid);
}

// Five arguments in this order: dic, val and parentId as text, mappedId as an integer, then
// errmsg. saveMappingAsync must keep the same order, or the two forms send different calls.
Json TExt_tarefa::saveMapping(const QString &dic, const QString &val, const QString &parentId, qint64 mappedId,
                              const QString &errmsg)
{
    return _invoke(QStringLiteral("saveMapping"), args(dic, val, parentId, mappedId, errmsg));
}

void TExt_tarefa::saveMappingAsync(const QString &callid, ExtReceiverPtr receiver, const QString &dic,
                                   const QString &val, const QString &parentId, qint64 mappedId, const QString &errmsg)
{
    _invokeAsync(QStringLiteral("saveMapping"), args(dic, val, parentId, mappedId, errmsg), std::move(receiver),
                 callid);
}

// The task id goes as an integer, followed by the app text.
Json TExt_tarefa::checkIn(qint64 Tarefa_id, const QString &app)
{
    return _invoke(QStringLiteral("checkIn"), args(Tarefa_id, app));
}

void TExt_tarefa::checkInAsync(const QString &callid, ExtReceiverPtr receiver, qint64 Tarefa_id, const QString &app)
{
    _invokeAsync(QStringLiteral("checkIn"), args(Tarefa_id, app), std::move(receiver), callid);
}

// post and files are both plain text here, and any structure inside them is built by the caller.
Json TExt_tarefa::putTarefaBemFile(qint64 Tarefa_id, const QString &XRec_id, const QString &post, const QString &files)
{
    return _invoke(QStringLiteral("putTarefaBemFile"), args(Tarefa_id, XRec_id, post, files));
}

void TExt_tarefa::putTarefaBemFileAsync(const QString &callid, ExtReceiverPtr receiver, qint64 Tarefa_id,
                                        const QString &XRec_id, const QString &post, const QString &files)
{
    _invokeAsync(QStringLiteral("putTarefaBemFile"), args(Tarefa_id, XRec_id, post, files), std::move(receiver),
                 callid);
}

// Static and tied to no channel, so the call can be built before any connection exists;
// delTarefaBemFile sends exactly this value.
TExtCall TExt_tarefa::delTarefaBemFileCall(qint64 Tarefa_id, const QString &XRec_id, const QString &origFilename)
{
    return {QStringLiteral("delTarefaBemFile"), args(Tarefa_id, XRec_id, origFilename)};
}

Json TExt_tarefa::delTarefaBemFile(qint64 Tarefa_id, const QString &XRec_id, const QString &origFilename)
{
    return _invoke(delTarefaBemFileCall(Tarefa_id, XRec_id, origFilename));
}

void TExt_tarefa::delTarefaBemFileAsync(const QString &callid, ExtReceiverPtr receiver, qint64 Tarefa_id,
                                        const QString &XRec_id, const QString &origFilename)
{
    // Builds the name and arguments itself instead of taking them from delTarefaBemFileCall, so a
    // change to the builder must be repeated here to keep both forms sending the same call.
    _invokeAsync(QStringLiteral("delTarefaBemFile"), args(Tarefa_id, XRec_id, origFilename), std::move(receiver),
                 callid);
}

// The single definition of what delTarefaBem sends: the integer task id, then the record id as
// text.
TExtCall TExt_tarefa::delTarefaBemCall(qint64 Tarefa_id, const QString &XRec_id)
{
    return {QStringLiteral("delTarefaBem"), args(Tarefa_id, XRec_id)};
}

Json TExt_tarefa::delTarefaBem(qint64 Tarefa_id, const QString &XRec_id)
{
    return _invoke(delTarefaBemCall(Tarefa_id, XRec_id));
}

void TExt_tarefa::delTarefaBemAsync(const QString &callid, ExtReceiverPtr receiver, qint64 Tarefa_id,
                                    const QString &XRec_id)
{
    // Repeats the name and arguments of delTarefaBemCall rather than calling it; the two must be
    // kept alike by hand.
    _invokeAsync(QStringLiteral("delTarefaBem"), args(Tarefa_id, XRec_id), std::move(receiver), callid);
}

// etiquetas travels as one Json argument after the integer task id.
TExtCall TExt_tarefa::putTarefaTagStatusCall(qint64 Tarefa_id, const Json &etiquetas)
{
    return {QStringLiteral("putTarefaTagStatus"), args(Tarefa_id, etiquetas)};
}

Json TExt_tarefa::putTarefaTagStatus(qint64 Tarefa_id, const Json &etiquetas)
{
    return _invoke(putTarefaTagStatusCall(Tarefa_id, etiquetas));
}

void TExt_tarefa::putTarefaTagStatusAsync(const QString &callid, ExtReceiverPtr receiver, qint64 Tarefa_id,
                                          const Json &etiquetas)
{
    _invokeAsync(QStringLiteral("putTarefaTagStatus"), args(Tarefa_id, etiquetas), std::move(receiver), callid);
}

// rec is the whole record as one Json argument, named by XRec_id as text under an integer task id.
TExtCall TExt_tarefa::putTarefaBemCall(qint64 Tarefa_id, const QString &XRec_id, const Json &rec)
{
    return {QStringLiteral("putTarefaBem"), args(Tarefa_id, XRec_id, rec)};
}

Json TExt_tarefa::putTarefaBem(qint64 Tarefa_id, const QString &XRec_id, const Json &rec)
{
    return _invoke(putTarefaBemCall(Tarefa_id, XRec_id, rec));
}

void TExt_tarefa::putTarefaBemAsync(const QString &callid, ExtReceiverPtr receiver, qint64 Tarefa_id,
                                    const QString &XRec_id, const Json &rec)
{
    _invokeAsync(QStringLiteral("putTarefaBem"), args(Tarefa_id, XRec_id, rec), std::move(receiver), callid);
}

// All three values are text, the statuses included, whereas setTarefaStatus sends an integer
// status plus a comment.
Json TExt_tarefa::setTarefaStatusManual(const QString &Tarefa_id, const QString &oldstatus, const QString &newstatus)
{
    return _invoke(QStringLiteral("setTarefaStatusManual"), args(Tarefa_id, oldstatus, newstatus));
}

void TExt_tarefa::setTarefaStatusManualAsync(const QString &callid, ExtReceiverPtr receiver, const QString &Tarefa_id,
                                             const QString &oldstatus, const QString &newstatus)
{
    _invokeAsync(QStringLiteral("setTarefaStatusManual"), args(Tarefa_id, oldstatus, newstatus), std::move(receiver),
                 callid);
}

// status is an integer here, unlike the text statuses of setTarefaStatusManual.
Json TExt_tarefa::setTarefaStatus(qint64 Tarefa_id, qint64 status, const QString &comment)
{
    return _invoke(QStringLiteral("setTarefaStatus"), args(Tarefa_id, status, comment));
}

void TExt_tarefa::setTarefaStatusAsync(const QString &callid, ExtReceiverPtr receiver, qint64 Tarefa_id, qint64 status,
                                       const QString &comment)
{
    _invokeAsync(QStringLiteral("setTarefaStatus"), args(Tarefa_id, status, comment), std::move(receiver), callid);
}

// bensParams and params go as two separate Json arguments, in the same order auditoriaCreate uses.
Json TExt_tarefa::auditoriaPrepare(const Json &bensParams, const Json &params)
{
    return _invoke(QStringLiteral("auditoriaPrepare"), args(bensParams, params));
}

void TExt_tarefa::auditoriaPrepareAsync(const QString &callid, ExtReceiverPtr receiver, const Json &bensParams,
                                        const Json &params)
{
    _invokeAsync(QStringLiteral("auditoriaPrepare"), args(bensParams, params), std::move(receiver), callid);
}

Json TExt_tarefa::getNovasTarefasUtilizador()
{
    // args() with nothing gives an empty argument list; only the method name identifies the call.
    return _invoke(QStringLiteral("getNovasTarefasUtilizador"), args());
}

void TExt_tarefa::getNovasTarefasUtilizadorAsync(const QString &callid, ExtReceiverPtr receiver)
{
    _invokeAsync(QStringLiteral("getNovasTarefasUtilizador"), args(), std::move(receiver), callid);
}

Json TExt_tarefa::getAuditBens(qint64 Tarefa_id)
{
    return _invoke(QStringLiteral("getAuditBens"), args(Tarefa_id));
}

void TExt_tarefa::getAuditBensAsync(const QString &callid, ExtReceiverPtr receiver, qint64 Tarefa_id)
{
    _invokeAsync(QStringLiteral("getAuditBens"), args(Tarefa_id), std::move(receiver), callid);
}

Json TExt_tarefa::auditoriaCreate(const Json &bensParams, const Json &params)
{
    return _invoke(QStringLiteral("auditoriaCreate"), args(bensParams, params));
}

void TExt_tarefa::auditoriaCreateAsync(const QString &callid, ExtReceiverPtr receiver, const Json &bensParams,
                                       const Json &params)
{
    _invokeAsync(QStringLiteral("auditoriaCreate"), args(bensParams, params), std::move(receiver), callid);
}

Json TExt_tarefa::newTarefa(const QString &tipo, const QString &obs)
{
    return _invoke(QStringLiteral("newTarefa"), args(tipo, obs));
}

void TExt_tarefa::newTarefaAsync(const QString &callid, ExtReceiverPtr receiver, const QString &tipo,
                                 const QString &obs)
{
    _invokeAsync(QStringLiteral("newTarefa"), args(tipo, obs), std::move(receiver), callid);
}

Json TExt_tarefa::getList(const Json &params)
{
    return _invoke(QStringLiteral("getList"), args(params));
}

void TExt_tarefa::getListAsync(const QString &callid, ExtReceiverPtr receiver, const Json &params)
{
    _invokeAsync(QStringLiteral("getList"), args(params), std::move(receiver), callid);
}

// getRec takes its id as text while get takes an integer; they call two different server methods.
Json TExt_tarefa::getRec(const QString &id)
{
    return _invoke(QStringLiteral("getRec"), args(id));
}

void TExt_tarefa::getRecAsync(const QString &callid, ExtReceiverPtr receiver, const QString &id)
{
    _invokeAsync(QStringLiteral("getRec"), args(id), std::move(receiver), callid);
}

Json TExt_tarefa::get(qint64 id)
{
    return _invoke(QStringLiteral("get"), args(id));
}

void TExt_tarefa::getAsync(const QString &callid, ExtReceiverPtr receiver, qint64 id)
{
    _invokeAsync(QStringLiteral("get"), args(id), std::move(receiver), callid);
}

// data is sent as the text it is; nothing here turns a Json value into text for the caller.
Json TExt_tarefa::put(const QString &data)
{
    return _invoke(QStringLiteral("put"), args(data));
}

void TExt_tarefa::putAsync(const QString &callid, ExtReceiverPtr receiver, const QString &data)
{
    _invokeAsync(QStringLiteral("put"), args(data), std::move(receiver), callid);
}

Json TExt_tarefa::destroy(const QString &id)
{
    return _invoke(QStringLiteral("destroy"), args(id));
}

void TExt_tarefa::destroyAsync(const QString &callid, ExtReceiverPtr receiver, const QString &id)
{
    _invokeAsync(QStringLiteral("destroy"), args(id), std::move(receiver), callid);
}

// The message goes to the server's "error" method and its answer is returned like any other;
// nothing is logged locally.
Json TExt_tarefa::error(const QString &msg)
{
    return _invoke(QStringLiteral("error"), args(msg));
}

void TExt_tarefa::errorAsync(const QString &callid, ExtReceiverPtr receiver, const QString &msg)
{
    _invokeAsync(QStringLiteral("error"), args(msg), std::move(receiver), callid);
}

} // namespace zorv
