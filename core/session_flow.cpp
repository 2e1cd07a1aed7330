/*
 * Runs what follows a started session: it asks for a task, tries to open it, and on
 * ETaskUnavailable either opens the same task again after a restore from its copy, or reports the
 * refusal and asks again. Choosing no task ends the program.
 */
#include "core/session_flow.h"

#include "core/app_common.h"
#include "foundation/exception.h"
#include "foundation/log.h"
#include "store/data_store.h"
#include "store/x_tarefa.h"

namespace zorv {

TSessionFlow::TSessionFlow(TAppCommon &app, Steps steps) : m_app(app), m_steps(std::move(steps)) {}

void TSessionFlow::run()
{
    if (!m_app.EntDB)
        throw Exception(QStringLiteral("There is no session"));
    // Carries a task rebuilt from its copy into the next round, so that round opens it without
    // asking. It is cleared right after use.
    qint64 restored = 0;
    for (;;) {
        const qint64 tarefaId = restored > 0 ? restored : (m_steps.chooseTask ? m_steps.chooseTask() : 0);
        restored = 0;
        LogObj(this, QStringLiteral("task chosen: %1").arg(tarefaId));
        if (tarefaId <= 0) {
            if (m_steps.endProgram)
                m_steps.endProgram();
            return;
        }
        if (!m_steps.openTask)
            return;
        try {
            m_steps.openTask(tarefaId, taskCaption(m_app, tarefaId));
            return;
        } catch (const ETaskUnavailable &e) {
            // Another task can still be chosen: back to the choice.
            LogObj(this, QStringLiteral("task %1 not opened: ").arg(tarefaId) + e.message());
            // Restore is offered only when a copy exists and the hook is set. A false answer falls
            // through to the refusal.
            if (e.copyMade.isValid() && m_steps.restore && m_steps.restore(tarefaId, e)) {
                restored = tarefaId;
                continue;
            }
            if (!m_steps.refused)
                throw;
            m_steps.refused(e);
        }
    }
}

QString TSessionFlow::taskCaption(TAppCommon &app, qint64 tarefaId)
{
    // Without a session or such a task, the name part is empty, so id 42 gives " (id:42)".
    const std::unique_ptr<TXTarefa> t = app.EntDB ? app.EntDB->getObject<TXTarefa>(tarefaId) : nullptr;
    return (t ? t->name() : QString()) + QStringLiteral(" (id:") + QString::number(tarefaId) + QLatin1Char(')');
}

} // namespace zorv
