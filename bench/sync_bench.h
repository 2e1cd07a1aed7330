// What the synchronisation benchmarks share: the program's folders in a
// temporary folder, zorv-server with the demo organisation on loopback, a
// program that asks nothing, and records as the editor leaves them.
#pragma once

#include "core/login.h"
#include "foundation/json.h"
#include "platform/paths.h"
#include "server/admin/demo_seed.h"
#include "server/zorv_server.h"
#include "store/data_store.h"
#include "store/record_files.h"
#include "store/x_rec.h"
#include "store/x_sync_rec.h"
#include "tasks/tarefa_workspace.h"
#include "ui/prompts.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace zorv::bench {

class SilentPrompts : public zorv::Prompts
{
public:
    void message(Kind, const QString &, const QString &text) override { last = text; }
    bool question(const QString &, const QString &) override { return false; }
    void beep() override {}
    QString openFileName(const QString &, const QString &, const QString &) override { return {}; }
    QStringList openFileNames(const QString &, const QString &, const QString &) override { return {}; }
    QString saveFileName(const QString &, const QString &, const QString &) override { return {}; }
    QString existingFolder(const QString &, const QString &) override { return {}; }
    QString last;
};

class QuietLoginView : public zorv::TLoginView
{
public:
    void waitmsg(const QString &) override {}
    void showLoginPage() override {}
    void beep() override {}
    bool askOffline(const QString &) override { return false; }
    void showUserName(const QString &) override {}
};

[[noreturn]] inline void fail(const char *what)
{
    std::fprintf(stderr, "benchmark stopped: %s\n", what);
    std::exit(1);
}

// Points the home, data and configuration folders into `dir`; before the
// QApplication is made.
inline void useFoldersIn(const QTemporaryDir &dir)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("HOME", dir.path().toUtf8());
    qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
    qputenv("ZORV_COMMON_DATA", dir.filePath(QStringLiteral("common")).toUtf8());
}

// zorv-server with the demo organisation on a free loopback port, answering on
// a thread of its own until stop().
class DemoServer
{
public:
    explicit DemoServer(const QString &dataDir)
    {
        zorv::ServerSettings settings;
        settings.dataDir = dataDir.toStdString();
        settings.port = 0;
        settings.requestLog = false;
        m_server = std::make_unique<zorv::ZorvServer>(settings);
        zorv::seedDemo(m_server->db(), settings.dataDir, "demo");
        m_port = m_server->bind();
        m_serving = std::thread([this] { m_server->run(); });
    }
    ~DemoServer() { stop(); }
    int port() const { return m_port; }
    void stop()
    {
        if (!m_server)
            return;
        m_server->stop();
        m_serving.join();
        m_server.reset();
    }

private:
    std::unique_ptr<zorv::ZorvServer> m_server;
    std::thread m_serving;
    int m_port = 0;
};

// A program folder in `dir` whose endpoint.ini names 127.0.0.1:port.
inline void programTalksTo(const QTemporaryDir &dir, int port)
{
    const QString program = dir.filePath(QStringLiteral("program"));
    QDir().mkpath(program);
    zorv::platform::setProgramFolderOverride(program);
    QFile ini(program + QStringLiteral("/endpoint.ini"));
    if (!ini.open(QIODevice::WriteOnly))
        fail("cannot write endpoint.ini");
    ini.write("domain=127.0.0.1:" + QByteArray::number(port) + "\n");
}

inline zorv::Json recordJson(int i)
{
    return {{"Tipo_id", "Computador Portátil"},
            {"localizacao", "Edifício Sede / Piso 1 / Gabinete " + std::to_string(i % 40)},
            {"ProprietBem", "Câmara Municipal de Vale Formoso"},
            {"marca", "Lenovo"},
            {"modelo", "Pro 450"},
            {"numSerie", "PF3K" + std::to_string(100000 + i)},
            {"is_imobilizado", 1},
            {"estado", "Bom"},
            {"observacoes", "Portátil atribuído ao gabinete de apoio; verificar bateria."}};
}

// Records 1..count as the editor leaves them: the row, its folder's listing and
// a "changed" command. Records 1..withFiles get their files from `attach`
// (record number, its folder) first.
inline void fillTask(zorv::TTarefaWorkspace &ws, int count, int withFiles,
                     const std::function<void(int, const QString &)> &attach)
{
    using namespace zorv;
    TransactionGuard tr(*ws.tdb, QStringLiteral("bench"));
    for (int i = 1; i <= count; ++i) {
        TXRec rec;
        rec.setId(QString());
        rec.setTipoEtiq(QStringLiteral("single_com"));
        rec.setNumeroInventario(i);
        rec.setNumBens(1);
        rec.setName(QStringLiteral("Computador Portátil %1").arg(i));
        rec.setTipo(QStringLiteral("Computador Portátil"));
        rec.json = recordJson(i);
        if (i <= withFiles) {
            const QString folder = pictureFolder(ws.folder, i);
            QDir().mkpath(folder);
            attach(i, folder);
            const QList<TAttachEntry> entries = listAttachFolder(folder);
            rec.setAttach(attachSummary(entries));
            rec.setAttachSize(attachTotal(entries));
        }
        ws.tdb->putObject(rec);
        TXSyncRec command;
        command.setXRec_id(rec.id());
        command.setSyncStatus(QStringLiteral("changed"));
        ws.tdb->putObject(command);
    }
    tr.commit();
}

} // namespace zorv::bench
