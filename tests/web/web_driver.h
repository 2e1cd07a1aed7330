/*
 * Drives a headless Chromium for web tests by sending WebDriver commands as JSON over HTTP to a
 * chromedriver child process. The constructor starts chromedriver on a port, polls its status,
 * then opens one browser session whose id prefixes every later command path. Each public action
 * goes through a single request helper that throws on transport failure or a non-200 status,
 * unless told to tolerate it. Element actions first look the element up by CSS selector. The
 * destructor ends the session and then kills the driver.
 */
#pragma once

// A headless Chromium driven through chromedriver's WebDriver protocol (plain
// JSON over HTTP): the web view tested as a person uses it, in a real browser.

#include "foundation/json.h"
#include "support/test_env.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <httplib.h>
#include <memory>
#include <stdexcept>
#include <string>

namespace zorv::test {

// Owns the chromedriver process, its HTTP client and the session, so each instance is one browser
// for the length of a test.
class WebDriver
{
public:
    // Starts chromedriver and a browser with a window of `width` x `height`.
    WebDriver(int width, int height)
    {
        const QString driver = QStandardPaths::findExecutable(QStringLiteral("chromedriver"));
        if (driver.isEmpty())
            throw std::runtime_error(
                "chromedriver is not installed (Debian: chromium-driver, scripts/install-deps.sh)");
        // The port chosen here is passed to chromedriver and then used by the client, so both must
        // stay the same.
        m_port = closedPort();
        m_driver.setProgram(driver);
        m_driver.setArguments({QStringLiteral("--port=%1").arg(m_port)});
        m_driver.setProcessChannelMode(QProcess::MergedChannels);
        endWithTestProcess(m_driver);
        m_driver.start();
        m_http = std::make_unique<httplib::Client>("127.0.0.1", m_port);
        m_http->set_read_timeout(60, 0);
        // Polls /status up to 200 times at 50 ms, about 10 s. It never throws here, so a driver
        // that is still down surfaces as the session request failing below.
        for (int i = 0; i < 200; ++i) {
            if (auto res = m_http->Get("/status"); res && res->status == 200)
                break;
            QThread::msleep(50);
        }
        const std::string profile = freshDir(QStringLiteral("chromium-profile")).toStdString();
        const Json caps = {
            {"capabilities",
             {{"alwaysMatch",
               {{"browserName", "chrome"},
                {"goog:chromeOptions",
                 {{"binary", chromium()},
                  {"args",
                   Json::array({"--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                                "--hide-scrollbars", "--force-device-scale-factor=1", "--user-data-dir=" + profile,
                                "--window-size=" + std::to_string(width) + "," + std::to_string(height)})}}}}}}}};
        // A non-200 answer throws inside call. A 200 answer with no sessionId leaves the id empty
        // and is caught just after.
        const Json answer = call("POST", "/session", caps);
        m_session = answer["value"].value("sessionId", "");
        if (m_session.empty())
            throw std::runtime_error("no browser session: " + answer.dump());
        // Sets the window rect through WebDriver again, on top of the --window-size launch flag.
        resize(width, height);
    }
    ~WebDriver()
    {
        // The session is deleted only if one was opened. The driver is then killed and given up to
        // 5 s to exit.
        if (!m_session.empty())
            m_http->Delete("/session/" + m_session);
        m_driver.kill();
        m_driver.waitForFinished(5000);
    }

    void resize(int width, int height) { call("POST", at("/window/rect"), {{"width", width}, {"height", height}}); }
    void go(const std::string &url) { call("POST", at("/url"), {{"url", url}}); }
    std::string url() { return call("GET", at("/url"))["value"].get<std::string>(); }
    std::string source() { return call("GET", at("/source"))["value"].get<std::string>(); }
    std::string title() { return call("GET", at("/title"))["value"].get<std::string>(); }
    // The element's id, empty when the page has none.
    std::string find(const std::string &css)
    {
        // mayFail is set so a missing element returns the driver's error body instead of throwing.
        // That body holds no kElement key, so the result is the empty string.
        const Json v = call("POST", at("/element"), {{"using", "css selector"}, {"value", css}}, true)["value"];
        return v.is_object() && v.contains(kElement) ? v[kElement].get<std::string>() : std::string();
    }
    void type(const std::string &css, const std::string &text)
    {
        call("POST", at("/element/" + need(css) + "/value"), {{"text", text}});
    }
    void click(const std::string &css) { call("POST", at("/element/" + need(css) + "/click"), Json::object()); }
    Json script(const std::string &body)
    {
        return call("POST", at("/execute/sync"), {{"script", body}, {"args", Json::array()}})["value"];
    }
    // The script's first answer that is not null, within 10 s.
    Json waitFor(const std::string &body)
    {
        Json v;
        // Makes up to 100 tries 100 ms apart. If every answer is null, null is returned rather
        // than an error.
        for (int i = 0; i < 100 && (v = script(body)).is_null(); ++i)
            QThread::msleep(100);
        return v;
    }
    // The address once it is `expected` (a form's answer may come a moment after the click), within 10 s.
    std::string waitForUrl(const std::string &expected)
    {
        // Returns the last address seen even when it never matched, so the caller must compare it
        // with `expected`.
        std::string now = url();
        for (int i = 0; i < 100 && now != expected; ++i) {
            QThread::msleep(100);
            now = url();
        }
        return now;
    }
    Json cookies() { return call("GET", at("/cookie"))["value"]; }
    // A PNG of the window.
    void screenshot(const QString &file)
    {
        const std::string b64 = call("GET", at("/screenshot"))["value"].get<std::string>();
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        out.write(QByteArray::fromBase64(QByteArray::fromStdString(b64)));
    }

private:
    // The key under which WebDriver answers carry an element's id.
    static constexpr const char *kElement = "element-6066-11e4-a52e-4f735466cecf";

    static std::string chromium()
    {
        // The fixed library paths are checked before each name is searched on PATH, so they win
        // over any wrapper found there.
        for (const char *name : {"chromium", "chromium-browser", "google-chrome"}) {
            // Debian's /usr/bin/chromium is a wrapper script; chromedriver wants the binary it starts.
            for (const char *path : {"/usr/lib/chromium/chromium", "/usr/lib/chromium-browser/chromium-browser"})
                if (QFile::exists(path))
                    return path;
            const QString found = QStandardPaths::findExecutable(QString::fromLatin1(name));
            if (!found.isEmpty())
                return found.toStdString();
        }
        throw std::runtime_error("chromium is not installed (scripts/install-deps.sh)");
    }
    std::string at(const std::string &path) const { return "/session/" + m_session + path; }
    std::string need(const std::string &css)
    {
        const std::string id = find(css);
        if (id.empty())
            throw std::runtime_error("no element " + css + " on " + url());
        return id;
    }
    // Only GET is sent as GET and every other method goes out as POST. A null body is sent as
    // "{}". The body is parsed without exceptions before the status check, so an unparsable body
    // does not throw by itself. An error message keeps only the first 500 characters of the reply.
    Json call(const std::string &method, const std::string &path, const Json &body = nullptr, bool mayFail = false)
    {
        httplib::Result res = method == "GET"
                                  ? m_http->Get(path)
                                  : m_http->Post(path, body.is_null() ? "{}" : body.dump(), "application/json");
        if (!res)
            throw std::runtime_error("chromedriver did not answer " + path);
        Json answer = Json::parse(res->body, nullptr, false);
        if (res->status != 200 && !mayFail)
            throw std::runtime_error(path + ": " + res->body.substr(0, 500));
        return answer;
    }

    QProcess m_driver;
    int m_port = 0;
    std::unique_ptr<httplib::Client> m_http;
    std::string m_session;
};

} // namespace zorv::test
