#pragma once

#include "foundation/exception.h"

#include <QDateTime>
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

    // When the task's database was refused and a copy of it exists: when that
    // copy was made (invalid otherwise).
    QDateTime copyMade;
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
        // Offered instead of `refused` when the refused task's database has a
        // copy (ETaskUnavailable::copyMade): true when the database was rebuilt
        // from it, and the same task is then opened again.
        std::function<bool(qint64 tarefaId, const ETaskUnavailable &)> restore;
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
