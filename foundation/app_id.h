#pragma once

#include <QString>
#include <QStringList>

namespace zorv::appid {

// Identity of the running program, sent with update checks, pings, task
// check-ins and error reports.
QString applicationId(); // "zorvfieldapp"
void setApplicationId(const QString &id);
QString productCode(); // three characters, "???" until set
void setProductCode(const QString &code);
QString applicationName(); // "FieldApp"
void setApplicationName(const QString &name);
QString version();         // compiled-in file version, "0.0.0.0" when unknown
QString programName();     // the program file's name, lower case
QString programFileName(); // the program file's name as it is
QStringList buildFacts();  // "Builder Platform=…", "Builder Settings=…"

} // namespace zorv::appid
