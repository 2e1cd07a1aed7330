#pragma once

#include "server/direct/ext_call.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zorv {

class SessionService;
class TarefaService;

// The remoting router: Ext Direct requests (one object or a batch array) and
// form posts, checked for shape, session, entity and arguments before any
// service method runs. Every failure becomes an "exception" answer.
class ExtRouter
{
public:
    // A batch's answer stops growing past maxBatchAnswerBytes: the calls after
    // that point are not run and answer an exception.
    ExtRouter(SessionService &session, TarefaService &tarefa, size_t maxBatchAnswerBytes = kMaxBatchAnswerBytes);

    // A JSON body; the answer is the JSON text to send back.
    std::string handleBody(const std::string &body, const CallerInfo &caller, CallOutcome &outcome);
    // A form post with the ext… fields and an optional file part.
    std::string handleForm(const std::map<std::string, std::string> &fields, const UploadedFile *upload,
                           const CallerInfo &caller, CallOutcome &outcome);
    // The exception answer for a request refused before it reached the router.
    static std::string refusal(const std::string &message);

    static constexpr size_t kMaxBatchCalls = 25;
    static constexpr size_t kMaxBatchAnswerBytes = 32 * 1024 * 1024;

    enum class Arg
    {
        Int,
        Str,
        Obj, // object or null
        Any
    };
    enum class Access
    {
        Public,  // no session needed
        Session, // a session, any or no entity
        Entity   // a session and an entity of its user
    };
    using Handler = std::function<Json(ExtCall &, const CallerInfo &, CallOutcome &)>;
    struct Method
    {
        std::vector<std::pair<std::string, Arg>> args{};
        Access access = Access::Entity;
        Handler handler{};
        std::vector<std::string> formFields{}; // the fields a form post carries; empty: the argument names
        bool takesFile = false;
        bool checksPassword = false; // at most one such call per request
    };

private:
    Json dispatch(const Json &request, const UploadedFile *upload, const CallerInfo &caller, CallOutcome &outcome);
    const Method &findMethod(const std::string &action, const std::string &method) const;
    void checkArgs(const std::string &name, const Method &m, const Json &args) const;
    void authorise(ExtCall &call, const Method &m, const CallerInfo &caller);
    void addTarefaMethods(TarefaService &tarefa);

    SessionService &m_session;
    size_t m_maxBatchAnswer;
    std::map<std::string, std::map<std::string, Method>> m_actions;
};

} // namespace zorv
