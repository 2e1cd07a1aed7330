#pragma once

#include <QString>

namespace zorv::platform {

// The file version of a program file: its version resource on Windows. Other
// systems have no such resource, so programs carry a marker text with the version
// (see fileVersionMarker) and it is read from there. Empty when none is found.
QString fileVersion(const QString &programFile);

// The text that precedes the version in a program file that has no version
// resource; the version follows it, digits and dots, ended by a line break.
QByteArray fileVersionMarker();

} // namespace zorv::platform
