#include "foundation/log.h"

#include "foundation/exception.h"
#include "foundation/text_limit.h"
#include "platform/paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <cstdint>

namespace zorv {

namespace {

// Bigger than this, the main file is emptied before the next line.
constexpr qint64 kMaxMainFileSize = 5000000;

// Process-wide state. The flags are atomics because worker threads log too;
// the paths are set on the main thread at start-up only.
struct LogState
{
    std::atomic<bool> disabled{false};
    std::atomic<bool> timestamps{false};
    std::atomic<bool> created{false};
    QString folder;
    QString mainFile;
    QString programBaseName;
    std::function<QDateTime()> clock;
};

LogState &state()
{
    static LogState s;
    return s;
}

QDateTime now()
{
    const auto &clock = state().clock;
    return clock ? clock() : QDateTime::currentDateTime();
}

QString withSeparator(QString path)
{
    path = QDir::toNativeSeparators(path);
    if (!path.isEmpty() && !path.endsWith(QDir::separator()))
        path += QDir::separator();
    return path;
}

QString timestampText(const QDateTime &at)
{
    // English day names whatever the user's locale: the format-string overload uses the C locale.
    return at.toString(QStringLiteral("ddd yy/MM/dd HH:mm:ss.zzz"));
}

void createMainFileOnce()
{
    LogState &s = state();
    if (s.created || s.mainFile.isEmpty() || QFileInfo::exists(s.mainFile))
        return;
    s.created = true;
    QDir().mkpath(s.folder);
    QDir().mkpath(QFileInfo(s.mainFile).absolutePath());
    QFile file(s.mainFile);
    file.open(QIODevice::WriteOnly);
}

void emptyOversizedMainFile()
{
    const QString &path = state().mainFile;
    if (path.isEmpty())
        return;
    const QFileInfo info(path);
    if (!info.exists() || info.size() <= kMaxMainFileSize)
        return;
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
}

QString categoryFile(const QString &category)
{
    const LogState &s = state();
    return s.folder + s.programBaseName + '.' + category + '.' + now().toString(QStringLiteral("yyyyMMdd")) +
           QStringLiteral(".vlog");
}

QString targetFile(const QString &category)
{
    if (category.isEmpty())
        return state().mainFile;
    // Before init there is no folder; a relative name would land in the working directory.
    if (state().folder.isEmpty())
        return QString();
    const QString path = categoryFile(category);
    if (!QFileInfo::exists(path)) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        file.open(QIODevice::WriteOnly);
    }
    return path;
}

void appendLine(const QString &path, const QString &message)
{
    if (path.isEmpty())
        return;
    QString line = message;
    if (state().timestamps)
        line = timestampText(now()) + QStringLiteral("  ") + message;
    line += QStringLiteral("\r\n");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    file.write(line.toUtf8());
}

void writeLine(const QString &category, const QString &message)
{
    if (state().disabled)
        return;
    try {
        createMainFileOnce();
        emptyOversizedMainFile();
        appendLine(targetFile(category), CutText(message, kLoggedTextLimit));
    } catch (...) {
        // Logging never interrupts the caller; the line is lost.
    }
}

QString objectPrefix(const char *className, const void *object)
{
    if (!className || !object)
        return QStringLiteral("[nil] ");
    const auto address = static_cast<qint64>(reinterpret_cast<std::intptr_t>(object));
    return QStringLiteral("[%1 @%2] ").arg(QString::fromLatin1(className)).arg(address);
}

} // namespace

void LogText(const QString &message)
{
    writeLine(QString(), message);
}

void LogCat(const QString &category, const QString &message)
{
    writeLine(category, message);
}

void LogObj(const char *className, const void *object, const QString &message)
{
    if (state().disabled)
        return;
    writeLine(QString(), objectPrefix(className, object) + message);
}

void LogCatObj(const QString &category, const char *className, const void *object, const QString &message)
{
    if (state().disabled)
        return;
    writeLine(category, objectPrefix(className, object) + message);
}

void LogError(const QString &where, const std::exception &error)
{
    if (state().disabled)
        return;
    try {
        writeLine(QString(), QStringLiteral("--- EXCEPTION ---"));
        writeLine(QString(), QStringLiteral("An error ocurred in: ") + where);
        writeLine(QString(), QStringLiteral("class: ") + exceptionClassName(error));
        writeLine(QString(), QStringLiteral("mesg.: ") + exceptionMessage(error));
        writeLine(QString(), QStringLiteral("-----------------"));
    } catch (...) {
    }
}

namespace log {

void init(const QString &programFilePath)
{
    LogState &s = state();
    s.disabled = true;
    s.created = false;
    s.timestamps = false;
    const QFileInfo program(programFilePath);
    const QString name = program.fileName();
    s.programBaseName = program.suffix().isEmpty() ? name : name.left(name.size() - program.suffix().size() - 1);
    s.folder = withSeparator(platform::programFolder() + QStringLiteral("logs"));
    s.mainFile = s.folder + s.programBaseName + QStringLiteral(".vlog");
    s.disabled = false;
    createMainFileOnce();
}

void setDisabled(bool disabled)
{
    state().disabled = disabled;
}

bool disabled()
{
    return state().disabled;
}

void setTimestamps(bool on)
{
    state().timestamps = on;
}

void setFolder(const QString &folder)
{
    state().folder = withSeparator(folder);
}

QString folder()
{
    return state().folder;
}

void recreateMainFile()
{
    state().created = false;
    try {
        createMainFileOnce();
    } catch (...) {
    }
}

QString mainFile()
{
    return state().mainFile;
}

void setClockForTest(std::function<QDateTime()> clock)
{
    state().clock = std::move(clock);
}

} // namespace log

} // namespace zorv
