/*
 * Keeps the open tasks stored on this PC and makes the server calls the task-selection window
 * needs: listing open TXTarefa rows, checking a task in, creating a survey task, fetching the
 * audit tasks on offer and downloading one of them. The constructor checks the TXTarefa table
 * before the offline test, so the local list works either way. Only online does it build a task
 * proxy over the channel; offline m_sv stays null, so checkIn returns early and createTask refuses
 * before using it. TTaskDownload borrows the app and a proxy. Its download first checks the
 * server's answer, then writes the .auditbens file, then the task row. Answers of the wrong shape
 * raise with kUnrecognizedAnswer.
 */
#include "tasks/task_select.h"

#include "core/app_common.h"
#include "foundation/app_id.h"
#include "foundation/exception.h"
#include "foundation/int_text.h"
#include "foundation/log.h"
#include "remote/ext_tarefa.h"
#include "store/data_store.h"
#include "store/database_files.h"
#include "store/x_tarefa.h"
#include "tasks/tarefa_workspace.h"

#include <QSaveFile>

namespace zorv {

namespace {

// A non-object answer is treated like a missing member: in both cases an empty Json goes to
// jsonToInt64.
qint64 memberInt64(const Json &obj, const char *name)
{
    return jsonToInt64(obj.is_object() ? obj.value(name, Json()) : Json());
}

// Task ids name files and rows: only a positive whole number is taken.
qint64 taskIdFromText(const QString &text)
{
    // Text that does not parse becomes 0, so it meets the same refusal as 0 and negatives: "abc"
    // and "-3" both throw.
    const qint64 id = parseInt64(text).value_or(0);
    if (id <= 0)
        throw EConvertError(QStringLiteral("Invalid task id: \"%1\"").arg(text));
    return id;
}

} // namespace

// The float test comes first, so 12.0 raises even though it is whole.
qint64 jsonToInt64(const Json &value)
{
    // Whole numbers only: a fraction is not cut off here.
    if (!value.is_number_float())
        if (const std::optional<qint64> n = jsonInt64(value))
            return *n;
    throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(qs(value.dump())));
}

TTaskSelect::TTaskSelect(TAppCommon &app, TExtChannel *channel) : m_app(app)
{
    // Runs before the offline return, so loadList and the row writes have their table in both
    // modes.
    m_app.EntDB->checkDDL(TXTarefa::staticClass());
    if (offline())
        return;
    if (!channel)
        throw Exception(QStringLiteral("Global EXTChannel is not assigned"));
    // The proxy is owned here and goes away with this object; sv() hands out the raw pointer.
    m_sv = std::make_unique<TExt_tarefa>(channel);
}

TTaskSelect::~TTaskSelect() = default;

bool TTaskSelect::offline() const
{
    return m_app.Offline();
}

QList<TTaskSelect::Entry> TTaskSelect::loadList() const
{
    const QStringList rows = m_app.EntDB->QueryToStringListAssoc(
        QStringLiteral("SELECT [id],[name] FROM [TXTarefa] where status='0' or status='' or status is null"));
    QList<Entry> list;
    for (const QString &row : rows) {
        // The split is at the first '=', so a name that contains '=' stays whole. The text before
        // it must parse as a number, or the entry's id becomes 0.
        const int eq = row.indexOf(QLatin1Char('='));
        list.append({parseInt64(row.left(eq)).value_or(0), row.mid(eq + 1)});
    }
    return list;
}

void TTaskSelect::checkIn(qint64 tarefaId)
{
    if (offline())
        return;
    // The second argument is the application id and version joined by '/'.
    const Json answer = m_sv->checkIn(tarefaId, appid::applicationId() + QLatin1Char('/') + appid::version());
    qint64 code = 0;
    // An answer that is not an integer counts as code 0, so it ends in the refusal below and not
    // in a conversion error.
    try {
        code = jsonToInt64(answer);
    } catch (const EConvertError &) {
        code = 0;
    }
    LogObj(this, QStringLiteral("checkIn %1: %2").arg(tarefaId).arg(code));
    // Any code under 10 is a refusal, including the 0 from an unreadable answer; the log line
    // above still records it.
    if (code < 10)
        throw Exception(QString::fromLatin1(kUnrecognizedAnswer));
}

qint64 TTaskSelect::createTask(const QString &obs)
{
    if (offline())
        throw Exception(QStringLiteral("Não é possível criar tarefa: está a funcionar em modo \"Offline\"."));
    if (obs.trimmed().isEmpty())
        throw Exception(QStringLiteral("O campo \"Observações\" tem de estar preenchido"));

    const Json answer = m_sv->newTarefa(QStringLiteral("lev"), obs);
    TXTarefa t;
    // memberInt64 raises when the answer has no usable id, and then no row is written and no
    // check-in is made.
    t.setId(memberInt64(answer, "id"));
    t.setName(jsonMemberText(answer, "name"));
    t.setTipoTarefa(jsonMemberText(answer, "tipoTarefa"));
    t.setStatus(0);
    // Called only after the server has answered, and before putObject, so the new row is stored
    // after whatever is forgotten for this id.
    forgetTaskDatabaseWork(m_app.entfolder, t.id(), *m_app.EntDB);
    m_app.EntDB->putObject(t);
    // If the check-in is refused, the row stays stored and the exception reaches the caller
    // without the id.
    checkIn(t.id());
    return t.id();
}

Json TTaskSelect::fetchAuditTasks()
{
    m_app.onlineRequired();
    Json tasks = m_sv->getNovasTarefasUtilizador();
    // Anything but a list would be shown as "no new tasks" and hide the failure.
    if (!tasks.is_array()) {
        LogObj(this, QStringLiteral("getNovasTarefasUtilizador answered %1, not a list").arg(qs(tasks.type_name())));
        throw Exception(QString::fromLatin1(kUnrecognizedAnswer));
    }
    return tasks;
}

QList<TTaskDownload::Item> TTaskDownload::items(const Json &list)
{
    QList<Item> result;
    // A non-list gives an empty result rather than an error.
    if (!list.is_array())
        return result;
    for (const Json &e : list)
        result.append({jsonMemberText(e, "id"), jsonMemberText(e, "name"), jsonMemberText(e, "numBens"),
                       jsonMemberText(e, "tipoTarefa")});
    return result;
}

QString TTaskDownload::auditFileName(const QString &entfolder, qint64 tarefaId)
{
    // No separator is inserted, so entfolder must end with one: "/e/" and 42 give
    // "/e/t42.auditbens".
    return entfolder + QLatin1Char('t') + QString::number(tarefaId) + QStringLiteral(".auditbens");
}

TTaskDownload::TTaskDownload(TAppCommon &app, TExt_tarefa &sv) : m_app(app), m_sv(sv) {}

void TTaskDownload::download(const Item &item)
{
    // A bad id raises here, before the server is asked.
    const qint64 id = taskIdFromText(item.id);
    const Json answer = m_sv.getAuditBens(id);
    // Only a list of assets is a download; a refusal or null written as the
    // file would open later as an empty audit.
    if (!answer.is_array()) {
        LogObj(this, QStringLiteral("getAuditBens %1 answered %2, not a list").arg(id).arg(qs(answer.type_name())));
        throw Exception(QString::fromLatin1(kUnrecognizedAnswer));
    }
    // A list the task's opening cannot import is refused now, while the worker
    // is still in front of the download: no file, no task row.
    try {
        // A nonzero count of duplicates is only logged; the list is still taken.
        if (const int twice = checkAuditBens(answer))
            LogObj(this, QStringLiteral("getAuditBens %1: %2 record(s) named twice in the list, the later one taken")
                             .arg(id)
                             .arg(twice));
    } catch (const std::exception &e) {
        LogObj(this, QStringLiteral("getAuditBens %1: ").arg(id) + exceptionMessage(e));
        // Any std::exception from the check becomes an Exception whose text keeps the reason, so
        // the user sees why.
        throw Exception(QString::fromLatin1(kUnrecognizedAnswer) + QStringLiteral(": ") + exceptionMessage(e));
    }

    const QString fn = auditFileName(m_app.entfolder, id);
    // QSaveFile replaces fn only on commit, so a failed write leaves any earlier file as it was
    // and writes no row.
    QSaveFile file(fn);
    // Indented by two spaces with CRLF line ends.
    const std::string text = jsonToAsciiIndented(answer, 2, "\r\n");
    if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), qint64(text.size())) != qint64(text.size()) ||
        !file.commit())
        throw Exception(QStringLiteral("Cannot write \"%1\": %2").arg(fn, file.errorString()));
    LogObj(this, QStringLiteral("audit file written: ") + fn);

    // An existing row keeps its other fields. Only a new row is preceded by
    // forgetTaskDatabaseWork.
    std::unique_ptr<TXTarefa> t = m_app.EntDB->getObject<TXTarefa>(QString::number(id));
    if (!t) {
        t = std::make_unique<TXTarefa>();
        forgetTaskDatabaseWork(m_app.entfolder, id, *m_app.EntDB);
    }
    t->setTipoTarefa(item.tipoTarefa);
    // A count that does not parse is stored as 0.
    t->setBensAtServidor(parseInt64(item.bens).value_or(0));
    t->setName(item.name);
    t->setId(id);
    // Status 0 puts the task back among loadList's open tasks.
    t->setStatus(0);
    m_app.EntDB->putObject(*t);
}

} // namespace zorv
