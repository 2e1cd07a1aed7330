#pragma once

#include <QDateTime>
#include <QString>
#include <exception>
#include <functional>

namespace zorv {

// Plain-text diagnostic log: one main file for uncategorised lines and error
// blocks, one file per category and day. No operation ever throws.

void LogText(const QString &message);
void LogCat(const QString &category, const QString &message);
// The object forms prefix the line with "[<class> @<address>] ", or "[nil] "
// when there is no object.
void LogObj(const char *className, const void *object, const QString &message);
void LogCatObj(const QString &category, const char *className, const void *object, const QString &message);
void LogError(const QString &where, const std::exception &error);

// Convenience for classes that have className().
template <class T> void LogObj(const T *object, const QString &message)
{
    LogObj(object ? object->className() : nullptr, object, message);
}
template <class T> void LogCatObj(const QString &category, const T *object, const QString &message)
{
    LogCatObj(category, object ? object->className() : nullptr, object, message);
}

namespace log {
// Program start: computes the main log file from the program file and creates it.
void init(const QString &programFilePath);
void setDisabled(bool disabled);
bool disabled();
void setTimestamps(bool on);
// Folder of the category files (ends with a separator).
void setFolder(const QString &folder);
QString folder();
// Forget that the main file was created, then create it if missing.
void recreateMainFile();
QString mainFile();
// Tests replace the clock to see day changes; an empty function restores the real one.
void setClockForTest(std::function<QDateTime()> clock);
} // namespace log

} // namespace zorv
