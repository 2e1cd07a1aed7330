#pragma once

#include "foundation/exception.h"

#include <QString>
#include <exception>
#include <functional>

namespace zorv {

class TAppCommon;

// The chosen task cannot be opened now (open in another copy of the program,
// its database missing or damaged); another task can still be chosen.
class ETaskUnavailable : public Exception
{
public:
    using Exception::Exception;
    const char *className() const override { return "ETaskUnavailable"; }
};

// What follows a started session, without a window: the task is chosen, then
// its workspace opens; choosing no task ends the program. The screens supply
// the steps; an error of a step reaches the caller (the session start, which
// then undoes the session).
class TSessionFlow
{
public:
    struct Steps
    {
        // The task choice; 0 when no task was chosen.
        std::function<qint64()> chooseTask;
        // Opens the chosen task; caption is "<name> (id:<id>)".
        std::function<void(qint64 tarefaId, const QString &caption)> openTask;
        std::function<void()> endProgram;
        // Tells why the chosen task cannot be opened now (ETaskUnavailable);
        // the choice is then offered again. Unset, the error reaches the caller.
        std::function<void(const std::exception &)> refused;
    };

    TSessionFlow(TAppCommon &app, Steps steps);
    const char *className() const { return "TSessionFlow"; }

    void run();

    // "<name> (id:<id>)" of a task kept in the entity database; only the id when it is not there.
    static QString taskCaption(TAppCommon &app, qint64 tarefaId);

private:
    TAppCommon &m_app;
    Steps m_steps;
};

} // namespace zorv
