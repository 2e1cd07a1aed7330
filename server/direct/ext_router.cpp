/*
 * Routes Ext Direct remoting calls to session and task service handlers through a table built once
 * in the constructor: action name, then method name, then a Method giving argument kinds, access
 * level, handler, form fields and file/password flags. A JSON body is parsed by handleBody, which
 * sends a single object to dispatch or answers a batch array call by call into one JSON array.
 * handleForm rebuilds a form post as the same request object and dispatches it with its upload.
 * dispatch checks the request's shape, looks up the method, limits password checks, authorises the
 * caller, checks the arguments and runs the handler, turning every caught failure into an
 * "exception" answer that echoes the tid. One CallOutcome is shared by all calls of a request, so
 * log names and the password-check count add up across a batch.
 */
#include "server/direct/ext_router.h"

#include "foundation/int_text.h"
#include "foundation/sqlite_db.h"
#include "server/server_error.h"
#include "server/services/session_service.h"
#include "server/services/tarefa_service.h"

#include <cstdio>

namespace zorv {

namespace {

using Arg = ExtRouter::Arg;
using Access = ExtRouter::Access;

// Gives the wording for argument-kind errors from checkArgs; "?" is reached only by a value
// outside the enum.
const char *argKindName(Arg kind)
{
    switch (kind) {
    case Arg::Int:
        return "an integer";
    case Arg::Str:
        return "a string";
    case Arg::Obj:
        return "an object or null";
    case Arg::Any:
        return "any value";
    }
    return "?";
}

// Decides one positional argument against its declared kind; Obj also accepts null, and Any
// accepts every value.
bool argFits(Arg kind, const Json &v)
{
    switch (kind) {
    case Arg::Int:
        // Unsigned numbers beyond the 64-bit signed range would wrap when read.
        return v.is_number_integer() && jsonInt64(v).has_value();
    case Arg::Str:
        return v.is_string();
    case Arg::Obj:
        return v.is_object() || v.is_null();
    case Arg::Any:
        return true;
    }
    return false;
}

// Writes out only on success, so on failure out keeps its earlier value: "12" gives 12 and true,
// "abc" gives false.
bool parseWhole(const std::string &text, qint64 &out)
{
    const std::optional<qint64> n = parseInt64(text);
    if (n)
        out = *n;
    return n.has_value();
}

// Leaves out empty action and method, so a request that failed before its names were read gets
// only type, tid and message; the tid is echoed exactly as given, null when unknown.
Json exceptionAnswer(const Json &tid, const std::string &action, const std::string &method, const std::string &message)
{
    Json a = {{"type", "exception"}, {"tid", tid}};
    if (!action.empty())
        a["action"] = action;
    if (!method.empty())
        a["method"] = method;
    a["message"] = message;
    return a;
}

// Yields null for a non-object or a missing member, so even a malformed batch entry can be
// answered with its tid.
Json member(const Json &request, const char *name)
{
    return request.is_object() && request.contains(name) ? request[name] : Json(nullptr);
}

// Empty for a missing or non-string member.
std::string textMember(const Json &request, const char *name)
{
    const Json value = member(request, name);
    return value.is_string() ? value.get<std::string>() : std::string();
}

// Messages for failures that are not refusals: the caller gets the kind and
// text, the operator the same on the console.
std::string internalMessage(const std::exception &e)
{
    const std::string text =
        "Internal server error (" + exceptionClassName(e).toStdString() + "): " + exceptionMessage(e).toStdString();
    std::fprintf(stderr, "%s\n", text.c_str());
    return text;
}

} // namespace

// Registers appSessionAPI: doAuth is public and takes three strings, while doLogff and
// getSessionInfo need a session but no entity.
ExtRouter::ExtRouter(SessionService &session, TarefaService &tarefa, size_t maxBatchAnswerBytes)
    : m_session(session), m_maxBatchAnswer(maxBatchAnswerBytes)
{
    auto &s = m_actions["appSessionAPI"];
    s["doAuth"] = {{{"un", Arg::Str}, {"pw", Arg::Str}, {"origin", Arg::Str}},
                   Access::Public,
                   [this](ExtCall &c, const CallerInfo &ci, CallOutcome &o) { return m_session.doAuth(c, ci, o); }};
    // Set after the brace initialiser because checksPassword comes after formFields and takesFile
    // in Method's member order.
    s["doAuth"].checksPassword = true;
    s["doLogff"] = {{}, Access::Session, [this](ExtCall &c, const CallerInfo &, CallOutcome &o) {
                        return m_session.doLogff(c, o);
                    }};
    s["getSessionInfo"] = {{}, Access::Session, [this](ExtCall &c, const CallerInfo &, CallOutcome &) {
                               return m_session.getSessionInfo(c);
                           }};
    addTarefaMethods(tarefa);
}

void ExtRouter::addTarefaMethods(TarefaService &t)
{
    auto &m = m_actions["tarefaAPI"];
    // Adapts a TarefaService member into a Handler that ignores the caller and outcome; t is
    // captured by reference, so the service must outlive the router.
    const auto bind = [&t](Json (TarefaService::*fn)(const ExtCall &)) -> Handler {
        return [&t, fn](ExtCall &c, const CallerInfo &, CallOutcome &) { return (t.*fn)(c); };
    };
    // The method stays known, so its argument count and kinds are still checked before this
    // throws; a well-formed call gets the "not offered" message, not "Unknown method".
    const auto notOffered = [](ExtCall &c, const CallerInfo &, CallOutcome &) -> Json {
        throw EServerError("Method " + c.action + "." + c.method + " is not offered by this server");
    };
    m["refreshCounters"] = {{{"Tarefa_id", Arg::Str}}, Access::Entity, bind(&TarefaService::refreshCounters)};
    m["getTarefaBens"] = {{{"params", Arg::Obj}}, Access::Entity, bind(&TarefaService::getTarefaBens)};
    // getErrorInfo, queueErrorCheck and error all go to noteMessage.
    m["getErrorInfo"] = {{{"msg", Arg::Str}}, Access::Entity, bind(&TarefaService::noteMessage)};
    m["deleteMapping"] = {{{"id", Arg::Str}}, Access::Entity, notOffered};
    m["queueErrorCheck"] = {{{"errmsg", Arg::Str}}, Access::Entity, bind(&TarefaService::noteMessage)};
    m["saveMapping"] = {
        {{"dic", Arg::Str}, {"val", Arg::Str}, {"parentId", Arg::Str}, {"mappedId", Arg::Int}, {"errmsg", Arg::Str}},
        Access::Entity,
        notOffered};
    m["checkIn"] = {{{"Tarefa_id", Arg::Int}, {"app", Arg::Str}}, Access::Entity, bind(&TarefaService::checkIn)};
    // A form post carries only Tarefa_id and XRec_id; handleForm pads post and files with ""
    // because both are Str, giving data like [7, "abc", "", ""], and takesFile lets the upload
    // through dispatch.
    m["putTarefaBemFile"] = {{{"Tarefa_id", Arg::Int}, {"XRec_id", Arg::Str}, {"post", Arg::Str}, {"files", Arg::Str}},
                             Access::Entity,
                             bind(&TarefaService::putTarefaBemFile),
                             {"Tarefa_id", "XRec_id"},
                             true};
    m["delTarefaBemFile"] = {{{"Tarefa_id", Arg::Int}, {"XRec_id", Arg::Str}, {"origFilename", Arg::Str}},
                             Access::Entity,
                             bind(&TarefaService::delTarefaBemFile)};
    m["delTarefaBem"] = {
        {{"Tarefa_id", Arg::Int}, {"XRec_id", Arg::Str}}, Access::Entity, bind(&TarefaService::delTarefaBem)};
    m["putTarefaTagStatus"] = {
        {{"Tarefa_id", Arg::Int}, {"etiquetas", Arg::Any}}, Access::Entity, bind(&TarefaService::putTarefaTagStatus)};
    m["putTarefaBem"] = {{{"Tarefa_id", Arg::Int}, {"XRec_id", Arg::Str}, {"rec", Arg::Obj}},
                         Access::Entity,
                         bind(&TarefaService::putTarefaBem)};
    m["setTarefaStatusManual"] = {{{"Tarefa_id", Arg::Str}, {"oldstatus", Arg::Str}, {"newstatus", Arg::Str}},
                                  Access::Entity,
                                  bind(&TarefaService::setTarefaStatusManual)};
    m["setTarefaStatus"] = {{{"Tarefa_id", Arg::Int}, {"status", Arg::Int}, {"comment", Arg::Str}},
                            Access::Entity,
                            bind(&TarefaService::setTarefaStatus)};
    m["auditoriaPrepare"] = {{{"bensParams", Arg::Obj}, {"params", Arg::Obj}}, Access::Entity, notOffered};
    m["getNovasTarefasUtilizador"] = {{}, Access::Entity, bind(&TarefaService::getNovasTarefasUtilizador)};
    m["getAuditBens"] = {{{"Tarefa_id", Arg::Int}}, Access::Entity, bind(&TarefaService::getAuditBens)};
    m["auditoriaCreate"] = {{{"bensParams", Arg::Obj}, {"params", Arg::Obj}}, Access::Entity, notOffered};
    m["newTarefa"] = {{{"tipo", Arg::Str}, {"obs", Arg::Str}}, Access::Entity, bind(&TarefaService::newTarefa)};
    m["getList"] = {{{"params", Arg::Obj}}, Access::Entity, bind(&TarefaService::getList)};
    m["getRec"] = {{{"id", Arg::Str}}, Access::Entity, bind(&TarefaService::getRec)};
    m["get"] = {{{"id", Arg::Int}}, Access::Entity, bind(&TarefaService::get)};
    m["put"] = {{{"data", Arg::Str}}, Access::Entity, notOffered};
    m["destroy"] = {{{"id", Arg::Str}}, Access::Entity, notOffered};
    m["error"] = {{{"msg", Arg::Str}}, Access::Entity, bind(&TarefaService::noteMessage)};
}

// Unknown action and unknown method get different messages; only the constructor writes m_actions,
// so the returned reference stays valid.
const ExtRouter::Method &ExtRouter::findMethod(const std::string &action, const std::string &method) const
{
    const auto a = m_actions.find(action);
    if (a == m_actions.end())
        throw EServerError("Unknown action: \"" + action + "\"");
    const auto m = a->second.find(method);
    if (m == a->second.end())
        throw EServerError("Unknown method: \"" + action + "." + method + "\"");
    return m->second;
}

// The count must match exactly before kinds are checked by position, counted from 1: checkIn with
// ["5","web"] fails with "argument 1 (Tarefa_id) must be an integer, got string".
void ExtRouter::checkArgs(const std::string &name, const Method &m, const Json &args) const
{
    if (args.size() != m.args.size())
        throw EServerError(name + " expects " + std::to_string(m.args.size()) + " argument(s), got " +
                           std::to_string(args.size()));
    for (size_t i = 0; i < args.size(); ++i)
        if (!argFits(m.args[i].second, args[i]))
            throw EServerError(name + ": argument " + std::to_string(i + 1) + " (" + m.args[i].first + ") must be " +
                               argKindName(m.args[i].second) + ", got " + args[i].type_name());
}

// On success fills call.userId and, when a valid entity header is present, call.entidadeId; public
// methods skip every check.
void ExtRouter::authorise(ExtCall &call, const Method &m, const CallerInfo &caller)
{
    if (m.access == Access::Public)
        return;
    // The entity is read first, but a missing session is the first fault told.
    qint64 ent = 0;
    // The header must be a whole number above zero: "0", "-3" and "abc" all make it invalid.
    const bool entValid = !caller.entidade.empty() && parseWhole(caller.entidade, ent) && ent > 0;
    bool mayWork = false;
    // A userId of 0 means no usable session; only the entity form also reports through mayWork
    // whether the user may work in that entity.
    call.userId = entValid ? m_session.sessionUserFor(caller.sessionToken, call.sessionDigest, ent, mayWork)
                           : m_session.sessionUser(caller.sessionToken, call.sessionDigest);
    if (!call.userId)
        throw EServerError(std::string("Sessão inválida ou expirada: entre novamente no sistema."));
    // Without the header, Session calls go on with entidadeId 0; a header that is present but
    // invalid is refused even for Session calls.
    if (caller.entidade.empty()) {
        if (m.access == Access::Entity)
            throw EServerError(std::string("Falta o cabeçalho \"Entidade\": indique a entidade em que trabalha."));
        return;
    }
    if (!entValid)
        throw EServerError("Entidade inválida: \"" + caller.entidade + "\"");
    if (!mayWork)
        throw EServerError("Não tem acesso à entidade " + std::to_string(ent) + ".");
    call.entidadeId = ent;
}

// Runs one call and always returns an answer object, never throws for the errors it catches.
Json ExtRouter::dispatch(const Json &request, const UploadedFile *upload, const CallerInfo &caller,
                         CallOutcome &outcome)
{
    // A non-object gets a null tid since none can be read.
    if (!request.is_object())
        return exceptionAnswer(nullptr, {}, {}, "Each request must be a JSON object");
    // Read before the try so every exception answer below can echo it.
    const Json tid = member(request, "tid");
    ExtCall call;
    try {
        if (!request.contains("action") || !request["action"].is_string() || !request.contains("method") ||
            !request["method"].is_string())
            throw EServerError(std::string("A request needs the text members \"action\" and \"method\""));
        call.action = request["action"].get<std::string>();
        call.method = request["method"].get<std::string>();
        // Logged before the remaining checks, so rejected calls still appear; batch entries are
        // joined by commas, as in "appSessionAPI.doAuth,tarefaAPI.get".
        if (!outcome.callsForLog.empty())
            outcome.callsForLog += ",";
        outcome.callsForLog += call.action + "." + call.method;
        const auto type = request.find("type");
        // A missing type is refused like any value other than "rpc".
        if (type == request.end() || *type != "rpc")
            throw EServerError(std::string("Unsupported request type: only \"rpc\" is served"));
        // Missing or null data means no arguments, which suits methods declared with none.
        const Json data = request.contains("data") ? request["data"] : Json(nullptr);
        if (!data.is_null() && !data.is_array())
            throw EServerError(std::string("\"data\" must be an array of arguments"));
        call.args = data.is_null() ? Json::array() : data;

        // The counter lives in the shared outcome: with two doAuth calls in a batch the first
        // reads 0 and passes, the second reads 1 and is refused.
        const Method &m = findMethod(call.action, call.method);
        // Each check hashes a password: a batch of logins would cost the server, not the caller.
        if (m.checksPassword && outcome.passwordChecks++ > 0)
            throw EServerError("A request may hold at most one " + call.action + "." + call.method + " call");
        // Only handleForm passes an upload; JSON bodies always pass null.
        if (upload && !m.takesFile)
            throw EServerError(call.action + "." + call.method + " does not take a file");
        call.upload = upload;
        // Authorisation comes before argument checks, so a caller without a session learns nothing
        // about a method's argument shape.
        authorise(call, m, caller);
        checkArgs(call.action + "." + call.method, m, call.args);
        // The handler may also fill outcome, such as a Set-Cookie value.
        Json result = m.handler(call, caller, outcome);
        return {{"type", "rpc"}, {"tid", tid}, {"action", call.action}, {"method", call.method}, {"result", result}};
    } catch (const EServerError &e) {
        return exceptionAnswer(tid, call.action, call.method, e.message().toStdString());
    } catch (const ESQLiteException &e) {
        return exceptionAnswer(tid, call.action, call.method, internalMessage(e));
    } catch (const Exception &e) {
        return exceptionAnswer(tid, call.action, call.method, e.message().toStdString());
    } catch (const std::exception &e) {
        return exceptionAnswer(tid, call.action, call.method, internalMessage(e));
    }
}

std::string ExtRouter::handleBody(const std::string &body, const CallerInfo &caller, CallOutcome &outcome)
{
    Json request;
    try {
        // A body that does not parse answers with a null tid and adds nothing to the call log.
        request = parseJson(body);
    } catch (const std::exception &e) {
        return jsonToAscii(exceptionAnswer(nullptr, {}, {}, std::string("Malformed JSON request: ") + e.what()));
    }
    // Any non-array goes to dispatch, which refuses what is not an object.
    if (!request.is_array())
        return jsonToAscii(dispatch(request, nullptr, caller, outcome));
    if (request.empty())
        return jsonToAscii(exceptionAnswer(nullptr, {}, {}, "An empty batch holds no request"));
    // Each call's answer may be large: a short batch of many calls must not make a huge one.
    if (request.size() > kMaxBatchCalls)
        return jsonToAscii(exceptionAnswer(nullptr, {}, {},
                                           "A batch may hold at most " + std::to_string(kMaxBatchCalls) +
                                               " calls, this one holds " + std::to_string(request.size())));
    // Written call by call, so that the answer stops growing at its bound.
    std::string answer = "[";
    for (const Json &one : request) {
        // The size is checked before each call, so the answer may pass the bound by the last
        // call's answer plus the refusals; with a bound of 100 and a first answer of 150 bytes,
        // each later call is refused but still answered, keeping one answer per entry.
        if (answer.size() > m_maxBatchAnswer)
            answer += jsonToAscii(exceptionAnswer(
                member(one, "tid"), textMember(one, "action"), textMember(one, "method"),
                "The batch's answer grew past " + std::to_string(m_maxBatchAnswer) + " bytes; this call was not run"));
        else
            answer += jsonToAscii(dispatch(one, nullptr, caller, outcome));
        answer += ',';
    }
    // The batch is non-empty, so a trailing comma is always there to become the closing bracket.
    answer.back() = ']';
    return answer;
}

// A refusal has a null tid and no action or method.
std::string ExtRouter::refusal(const std::string &message)
{
    return jsonToAscii(exceptionAnswer(nullptr, {}, {}, message));
}

std::string ExtRouter::handleForm(const std::map<std::string, std::string> &fields, const UploadedFile *upload,
                                  const CallerInfo &caller, CallOutcome &outcome)
{
    const auto field = [&fields](const std::string &name) -> const std::string * {
        const auto it = fields.find(name);
        return it == fields.end() ? nullptr : &it->second;
    };
    const std::string *action = field("extAction");
    const std::string *method = field("extMethod");
    Json tid = nullptr;
    qint64 tidValue = 0;
    // A non-numeric extTID is dropped and the answer's tid is null.
    if (const std::string *t = field("extTID"); t && parseWhole(*t, tidValue))
        tid = tidValue;
    // Refused here without a call-log entry.
    if (!action || !method)
        return jsonToAscii(
            exceptionAnswer(tid, {}, {}, "A form post needs the fields \"extAction\" and \"extMethod\""));

    // Built in the body's request shape so dispatch repeats every check, including the method
    // lookup and the file check.
    Json request = {{"action", *action}, {"method", *method}, {"type", "rpc"}, {"tid", tid}, {"data", Json::array()}};
    try {
        const Method &m = findMethod(*action, *method);
        // Without declared form fields, the fields are the argument names in order.
        std::vector<std::string> names = m.formFields;
        if (names.empty())
            for (const auto &a : m.args)
                names.push_back(a.first);
        for (const std::string &name : names) {
            // A field not among the arguments is passed on as text.
            Arg kind = Arg::Str;
            for (const auto &a : m.args)
                if (a.first == name)
                    kind = a.second;
            const std::string *text = field(name);
            if (!text)
                throw EServerError("The form post lacks the field \"" + name + "\"");
            qint64 number = 0;
            // Int fields must parse whole; Obj and Any fields are read as JSON text, whose parse
            // errors reach the catch that reports malformed JSON.
            if (kind == Arg::Int && !parseWhole(*text, number))
                throw EServerError("The form field \"" + name + "\" must be a whole number");
            if (kind == Arg::Int)
                request["data"].push_back(number);
            else if (kind == Arg::Str)
                request["data"].push_back(*text);
            else
                request["data"].push_back(parseJson(*text));
        }
        // Only with declared form fields: trailing arguments get "" when Str and null otherwise,
        // so the count matches in checkArgs.
        if (!m.formFields.empty())
            for (size_t i = names.size(); i < m.args.size(); ++i)
                request["data"].push_back(m.args[i].second == Arg::Str ? Json("") : Json(nullptr));
    } catch (const Exception &e) {
        // Logged here because dispatch, which logs otherwise, never runs for this post.
        outcome.callsForLog += *action + "." + *method;
        return jsonToAscii(exceptionAnswer(tid, *action, *method, e.message().toStdString()));
    } catch (const std::exception &e) {
        outcome.callsForLog += *action + "." + *method;
        return jsonToAscii(
            exceptionAnswer(tid, *action, *method, std::string("Malformed JSON in a form field: ") + e.what()));
    }
    // The upload is checked against takesFile and attached inside dispatch.
    return jsonToAscii(dispatch(request, upload, caller, outcome));
}

} // namespace zorv
