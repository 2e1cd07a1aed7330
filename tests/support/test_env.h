#pragma once

#include <QString>

namespace zorv::test {

// The temporary folder that stands in for the user's home during the run.
QString homeRoot();
// A fresh, empty folder below homeRoot() for one test.
QString freshDir(const QString &name);
// Writes a text file, creating its folder.
void writeFile(const QString &path, const QByteArray &content);
QByteArray readFile(const QString &path);
// Path of the zorv-server program built next to the tests.
QString serverBinary();

} // namespace zorv::test
