#pragma once

#include "foundation/json.h"

#include <QList>
#include <QString>
#include <memory>

namespace zorv {

class TAppCommon;
class TExtChannel;
class TExt_tarefa;

// The tasks kept on this PC and what the selection window does with them:
// check-in, creating a survey task and fetching the audit tasks on offer.
// Online it talks to the server through its own task proxy on `channel`
// (the session's); offline it has none.
class TTaskSelect
{
public:
    TTaskSelect(TAppCommon &app, TExtChannel *channel);
    ~TTaskSelect();
    TTaskSelect(const TTaskSelect &) = delete;
    TTaskSelect &operator=(const TTaskSelect &) = delete;

    const char *className() const { return "TTaskSelect"; }

    struct Entry
    {
        qint64 id = 0;
        QString name;
    };
    // Open tasks (status '0', empty or null), in the order of the rows.
    QList<Entry> loadList() const;

    // Tells the server the task is being opened here; offline it does nothing.
    void checkIn(qint64 tarefaId);
    // A new survey task on the server, stored here and checked in; returns its id.
    qint64 createTask(const QString &obs);
    // The audit tasks the server holds for the user.
    Json fetchAuditTasks();

    bool offline() const;
    TExt_tarefa *sv() const { return m_sv.get(); }

private:
    TAppCommon &m_app;
    std::unique_ptr<TExt_tarefa> m_sv;
};

// One audit task on offer and its download for offline work.
class TTaskDownload
{
public:
    struct Item
    {
        QString id;
        QString name;
        QString bens;
        QString tipoTarefa;
    };
    // One item per element of the server's list, every member read as text.
    static QList<Item> items(const Json &list);
    // t<id>.auditbens in the entity folder.
    static QString auditFileName(const QString &entfolder, qint64 tarefaId);

    TTaskDownload(TAppCommon &app, TExt_tarefa &sv);
    const char *className() const { return "TTaskDownload"; }

    // Writes the task's assets to its .auditbens file (replacing an earlier
    // one), then its task row; a failed download writes no row.
    void download(const Item &item);

private:
    TAppCommon &m_app;
    TExt_tarefa &m_sv;
};

// A JSON integer or a decimal text as a number; anything else raises.
qint64 jsonToInt64(const Json &value);

} // namespace zorv
