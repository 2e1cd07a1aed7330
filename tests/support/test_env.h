#pragma once

#include <QString>
#include <functional>

class QProcess;
class QProcessEnvironment;

namespace zorv::test {

// The temporary folder that stands in for the user's home during the run.
QString homeRoot();
// A fresh, empty folder below homeRoot() for one test.
QString freshDir(const QString &name);
// Writes a text file, creating its folder.
void writeFile(const QString &path, const QByteArray &content);
QByteArray readFile(const QString &path);
// The programs built next to the tests ($ZORV_SERVER_BIN / $ZORV_APP_BIN override).
QString serverBinary();
QString appBinary();
QString refrexBinary();
// Call before start(): the child ends with the test process however that ends
// (a crash, an abort, a kill by the test runner) instead of outliving it.
void endWithTestProcess(QProcess &process);
// Starts this test program again as a child that runs only the test `name`
// ("Suite.Test") with `env`; the child ends with the test process.
void startTestChild(QProcess &child, const QString &name, const QProcessEnvironment &env);
// A TCP port on 127.0.0.1 that nothing listens on.
int closedPort();

// The message of the error the action raises, or "<no error>".
QString errorOf(const std::function<void()> &action);

// Lets the windows process their events (paint, layout) for `ms` milliseconds.
void settle(int ms);
// Settles, then takes a picture of the whole X screen into
// $ZORV_SCREENSHOT_DIR/<name>.png (screenshot tests only).
void shootScreen(const QString &name, int ms = 500);

} // namespace zorv::test
