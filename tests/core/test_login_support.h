#pragma once

// Helpers of the login, session and task tests: a stand-in for the login
// panel, a tiny Ext Direct server for answers zorv-server never gives, and a
// program/data folder pointed at a server.

#include "core/app_common.h"
#include "core/login.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "platform/paths.h"
#include "remote/ext_channel.h"
#include "support/recording_server.h"
#include "support/test_env.h"

#include <QCoreApplication>
#include <QSettings>
#include <QStringList>
#include <deque>
#include <functional>
#include <stdexcept>
#include <vector>

namespace zorv::test {

// What the login panel would show, recorded; offline questions answered from a queue.
class RecordingLoginView : public TLoginView
{
public:
    QStringList waitTexts;
    QStringList questions;
    std::deque<bool> answers;
    int beeps = 0;
    int loginPages = 0;
    QString userName;

    void waitmsg(const QString &text) override { waitTexts << text; }
    void showLoginPage() override { ++loginPages; }
    void beep() override { ++beeps; }
    bool askOffline(const QString &text) override
    {
        questions << text;
        if (answers.empty())
            return false;
        const bool yes = answers.front();
        answers.pop_front();
        return yes;
    }
    void showUserName(const QString &name) override { userName = name; }
};

// Answers every Ext Direct call through one function, a batch call by call;
// a handler that throws std::runtime_error answers an Ext Direct exception
// with its text.
class StubDirectServer
{
public:
    using Handler = std::function<Json(const std::string &action, const std::string &method, const Json &data)>;

    explicit StubDirectServer(Handler handler)
        : m_server(0, [handler = std::move(handler)](const RecordedRequest &req, httplib::Response &res) {
              const auto answerOne = [&handler](const Json &call) {
                  Json answer = {{"type", "rpc"}, {"tid", call.value("tid", 0)}};
                  try {
                      answer["result"] = handler(call.value("action", ""), call.value("method", ""), call["data"]);
                  } catch (const std::runtime_error &e) {
                      answer = {{"type", "exception"}, {"tid", call.value("tid", 0)}, {"message", e.what()}};
                  }
                  return answer;
              };
              const Json request = Json::parse(req.body, nullptr, false);
              Json answer;
              if (request.is_array()) {
                  answer = Json::array();
                  for (const Json &call : request)
                      answer.push_back(answerOne(call));
              } else {
                  answer = answerOne(request);
              }
              res.set_content(answer.dump(), "application/json");
          })
    {
    }

    int port() const { return m_server.port(); }
    // The calls received, in order (those of a batch one by one).
    std::vector<Json> calls() const
    {
        std::vector<Json> calls;
        for (const RecordedRequest &req : m_server.requests()) {
            if (req.path != "/app.direct")
                continue;
            const Json request = Json::parse(req.body, nullptr, false);
            if (request.is_array())
                calls.insert(calls.end(), request.begin(), request.end());
            else
                calls.push_back(request);
        }
        return calls;
    }
    // How many requests reached the router.
    size_t requestCount() const
    {
        size_t n = 0;
        for (const RecordedRequest &req : m_server.requests())
            n += req.path == "/app.direct" ? 1 : 0;
        return n;
    }

private:
    RecordingServer m_server;
};

// A session document as zorv-server makes it, for stand-in servers and offline starts.
inline Json sessionDocument(qint64 entity, const Json &entidades)
{
    return {{"CurrEntidade", entity},    {"entidadeName", "Entidade de Teste"},
            {"entidades", entidades},    {"f", {{"id", 5}, {"name", "Ana Teste"}, {"email", "ana@example.test"}}},
            {"flags", {{"9000", true}}}, {"Tables", {{"GrupoCampos", Json::array()}, {"CustomField", Json::array()}}}};
}

// A fresh program folder (endpoint.ini naming the server) and a fresh data
// folder, the log in the program folder, no recent names, no global channel.
inline void prepareProgramFolder(int port)
{
    const QString program = freshDir(QStringLiteral("program"));
    platform::setProgramFolderOverride(program);
    qputenv("XDG_DATA_HOME", freshDir(QStringLiteral("data")).toUtf8());
    if (port > 0)
        writeFile(program + QStringLiteral("/endpoint.ini"), "domain=127.0.0.1:" + QByteArray::number(port) + "\n");
    log::init(QCoreApplication::applicationFilePath());
    QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Halvoren"), QStringLiteral("zorv2MRU"))
        .clear();
    TExtChannel::setGlobalInstance(nullptr);
}

inline QString mainLogText()
{
    return QString::fromUtf8(readFile(log::mainFile()));
}

} // namespace zorv::test
