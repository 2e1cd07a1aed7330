/*
 * Writes diagnostic lines to one main log file and to one file per category and day. log::init
 * derives the file names from the program's path and turns logging on; every line then takes a
 * copy of the paths under the lock, creates the main file if needed, empties it once it is
 * oversized, picks its target file and appends itself there in UTF-8 with CRLF, timestamped if
 * asked. The flags are atomics read without the lock, and failures are swallowed so logging never
 * throws to its caller.
 */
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
#include <mutex>

namespace zorv {

namespace {

// Bigger than this, the main file is emptied before the next line.
constexpr qint64 kMaxMainFileSize = 5000000;

// The file names and the clock, copied out under the lock by every line.
struct LogPaths
{
    // Ends with a separator, so file names are appended to it directly.
    QString folder;
    QString mainFile;
    // The program's file name without its last suffix.
    QString programBaseName;
    // Empty means the real clock is used.
    std::function<QDateTime()> clock;
};

// Process-wide state. Worker threads (the update check, the reachability meter)
// log while the main thread may still be moving the category files into the data
// folder: the flags are atomics and the paths are only read as a copy taken under
// the lock.
struct LogState
{
    std::atomic<bool> disabled{false};
    std::atomic<bool> timestamps{false};
    // Set once the main file has been created, so each line does not check the disk;
    // recreateMainFile clears it.
    std::atomic<bool> created{false};
    std::mutex lock;
    LogPaths paths;
};

// A function-local static, built on first use with thread-safe initialisation, so it is ready even
// for lines logged before init.
LogState &state()
{
    static LogState s;
    return s;
}

// Returns a copy so that all file work runs outside the lock.
LogPaths paths()
{
    LogState &s = state();
    const std::lock_guard<std::mutex> guard(s.lock);
    return s.paths;
}

template <class Change> void changePaths(Change change)
{
    LogState &s = state();
    const std::lock_guard<std::mutex> guard(s.lock);
    change(s.paths);
}

QDateTime now(const LogPaths &p)
{
    return p.clock ? p.clock() : QDateTime::currentDateTime();
}

QString timestampText(const QDateTime &at)
{
    // English day names whatever the user's locale: the format-string overload uses the C locale.
    return at.toString(QStringLiteral("ddd yy/MM/dd HH:mm:ss.zzz"));
}

// Opening for writing creates an empty file. The flag is not set when the file already exists, so
// a file deleted later is created again.
void createMainFileOnce(const LogPaths &p)
{
    LogState &s = state();
    if (s.created || p.mainFile.isEmpty() || QFileInfo::exists(p.mainFile))
        return;
    s.created = true;
    QDir().mkpath(p.folder);
    QDir().mkpath(QFileInfo(p.mainFile).absolutePath());
    QFile file(p.mainFile);
    file.open(QIODevice::WriteOnly);
}

// A file larger than 5,000,000 bytes is truncated to empty; at exactly 5,000,000 bytes it is kept.
void emptyOversizedMainFile(const LogPaths &p)
{
    const QString &path = p.mainFile;
    if (path.isEmpty())
        return;
    const QFileInfo info(path);
    if (!info.exists() || info.size() <= kMaxMainFileSize)
        return;
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
}

// Gives "<folder><base>.<category>.<yyyyMMdd>.vlog", so each category starts a new file when the
// clock's day changes.
QString categoryFile(const LogPaths &p, const QString &category)
{
    return p.folder + p.programBaseName + '.' + category + '.' + now(p).toString(QStringLiteral("yyyyMMdd")) +
           QStringLiteral(".vlog");
}

// An empty category means the main file. A missing category file is created before the line is
// appended to it.
QString targetFile(const LogPaths &p, const QString &category)
{
    if (category.isEmpty())
        return p.mainFile;
    // Before init there is no folder; a relative name would land in the working directory.
    if (p.folder.isEmpty())
        return QString();
    const QString path = categoryFile(p, category);
    if (!QFileInfo::exists(path)) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        file.open(QIODevice::WriteOnly);
    }
    return path;
}

// An empty path, or a file that cannot be opened, drops the line silently. A timestamp, when
// enabled, is followed by two spaces.
void appendLine(const LogPaths &p, const QString &path, const QString &message)
{
    if (path.isEmpty())
        return;
    QString line = message;
    if (state().timestamps)
        line = timestampText(now(p)) + QStringLiteral("  ") + message;
    line += QStringLiteral("\r\n");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    file.write(line.toUtf8());
}

// The message is cut by CutText to kLoggedTextLimit before it is written.
void writeLine(const QString &category, const QString &message)
{
    if (state().disabled)
        return;
    try {
        const LogPaths p = paths();
        createMainFileOnce(p);
        emptyOversizedMainFile(p);
        appendLine(p, targetFile(p, category), CutText(message, kLoggedTextLimit));
    } catch (...) {
        // Logging never interrupts the caller; the line is lost.
    }
}

// The address is written as a decimal integer.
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

// Checked here as well, so no prefix is formatted while logging is off.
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

// Writes a five-line block into the main file giving the place, the exception's class name and its
// message.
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

// Logging is off while the paths change, so lines from other threads are dropped in that time.
// "tool.exe" gives the base "tool", "a.b.exe" gives "a.b", and a name with no suffix stays as it
// is. The main file is "<programFolder>logs/<base>.vlog".
void init(const QString &programFilePath)
{
    LogState &s = state();
    s.disabled = true;
    s.created = false;
    s.timestamps = false;
    const QFileInfo program(programFilePath);
    const QString name = program.fileName();
    changePaths([&](LogPaths &p) {
        p.programBaseName = program.suffix().isEmpty() ? name : name.left(name.size() - program.suffix().size() - 1);
        p.folder = platform::withSeparator(platform::programFolder() + QStringLiteral("logs"));
        p.mainFile = p.folder + p.programBaseName + QStringLiteral(".vlog");
    });
    s.disabled = false;
    createMainFileOnce(paths());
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

// Only the category files follow the new folder; the main file keeps the path set by init.
void setFolder(const QString &folder)
{
    const QString value = platform::withSeparator(folder);
    changePaths([&](LogPaths &p) { p.folder = value; });
}

QString folder()
{
    return paths().folder;
}

// Exceptions from creating the file are swallowed, as in every other logging call.
void recreateMainFile()
{
    state().created = false;
    try {
        createMainFileOnce(paths());
    } catch (...) {
    }
}

QString mainFile()
{
    return paths().mainFile;
}

// The clock is stored with the paths, so lines written later read it through their copy.
void setClockForTest(std::function<QDateTime()> clock)
{
    changePaths([&](LogPaths &p) { p.clock = std::move(clock); });
}

} // namespace log

} // namespace zorv
