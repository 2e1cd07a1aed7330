#pragma once

#include <QString>
#include <functional>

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

// The message of the error the action raises, or "<no error>".
QString errorOf(const std::function<void()> &action);

} // namespace zorv::test
