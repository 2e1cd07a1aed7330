/*
 * Gathers facts about the machine into plain value structs. On Windows it reads the registry,
 * environment variables and Win32 calls. On Linux it reads /proc, /sys, the environment and the
 * password database. Data that cannot be read gives empty strings or zeros rather than errors,
 * except captureDesktop, which throws std::runtime_error when it cannot produce an image. The
 * screen functions go through QGuiApplication and so need one to exist.
 */
#include "platform/machine_info.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QSettings>
#include <QSysInfo>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <pwd.h>
#include <unistd.h>
#endif

namespace zorv::platform {

namespace {

#ifndef _WIN32
// A small text file of the system (/proc, /sys, /etc); empty when unreadable.
QString readSmallFile(const QString &path, qint64 limit = 1 << 20)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Reading up to a fixed limit instead of by file size also works for /proc files, which report
    // a size of zero; anything past the limit is cut off.
    return QString::fromUtf8(file.read(limit));
}

// "name : value" or "name=value" lines; the first line of that name.
QString fieldOf(const QString &text, const QString &name, QChar separator)
{
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        // at > 0 skips lines without the separator (-1) and lines that start with it (empty name);
        // the name is compared whole after trimming, so "model\t\t: 158" matches "model" but
        // "model name\t: ..." does not.
        const qsizetype at = line.indexOf(separator);
        if (at > 0 && line.left(at).trimmed() == name)
            return line.mid(at + 1).trimmed();
    }
    return {};
}

// Traced on the example: the field is "16314628 kB", its first space-separated part is "16314628",
// and times 1024 gives 16706179072 bytes; a missing field gives 0.
qint64 meminfoBytes(const QString &meminfo, const QString &name)
{
    // "MemTotal:       16314628 kB"
    return fieldOf(meminfo, name, QLatin1Char(':')).section(QLatin1Char(' '), 0, 0).toLongLong() * 1024;
}
#else
QString machineValue(const QString &key, const QString &name)
{
    // A missing key or value reads as an empty string.
    QSettings reg(QStringLiteral("HKEY_LOCAL_MACHINE\\") + key, QSettings::NativeFormat);
    return reg.value(name).toString();
}
#endif

} // namespace

QString productType()
{
#ifdef _WIN32
    // Only "WinNT" counts as a workstation; any other value, including an empty one from an
    // unreadable key, reports Server.
    return machineValue(QStringLiteral("SYSTEM\\CurrentControlSet\\Control\\ProductOptions"),
                        QStringLiteral("ProductType")) == QLatin1String("WinNT")
               ? QStringLiteral("Workstation")
               : QStringLiteral("Server");
#else
    return QSysInfo::productType();
#endif
}

QString userDomain()
{
#ifdef _WIN32
    return qEnvironmentVariable("USERDOMAIN");
#else
    // The DNS domain of a fully qualified host name; none for a bare host name.
    return QSysInfo::machineHostName().section(QLatin1Char('.'), 1);
#endif
}

QString biosName()
{
#ifdef _WIN32
    return machineValue(QStringLiteral("HARDWARE\\DESCRIPTION\\System\\BIOS"), QStringLiteral("BIOSVendor"));
#else
    const QString vendor = readSmallFile(QStringLiteral("/sys/class/dmi/id/bios_vendor"), 256).trimmed();
    const QString version = readSmallFile(QStringLiteral("/sys/class/dmi/id/bios_version"), 256).trimmed();
    // Trimming after the join removes the stray space when either part is missing; both missing
    // gives an empty string.
    return (vendor + QLatin1Char(' ') + version).trimmed();
#endif
}

CpuFacts cpuFacts()
{
    CpuFacts cpu;
#ifdef _WIN32
    const QString key = QStringLiteral("HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0");
    cpu.vendorId = machineValue(key, QStringLiteral("VendorIdentifier"));
    cpu.name = machineValue(key, QStringLiteral("ProcessorNameString")).trimmed();
    // The registry value is in MHz, so 3600 becomes 3.6.
    cpu.ghz = machineValue(key, QStringLiteral("~MHz")).toDouble() / 1000.0;
    // "Intel64 Family 6 Model 158 Stepping 10, GenuineIntel"
    const QStringList id = machineValue(key, QStringLiteral("Identifier")).split(QLatin1Char(' '));
    // For "Family 6" the word after "Family" is "6". If a word is absent, indexOf gives -1 and
    // value(0) is the first word ("Intel64"), whose toInt is 0. Stepping's "10," needs its comma
    // removed before toInt.
    cpu.family = id.value(id.indexOf(QStringLiteral("Family")) + 1).toInt();
    cpu.model = id.value(id.indexOf(QStringLiteral("Model")) + 1).toInt();
    cpu.stepping = id.value(id.indexOf(QStringLiteral("Stepping")) + 1).remove(QLatin1Char(',')).toInt();
    SYSTEM_INFO si;
    GetNativeSystemInfo(&si);
    cpu.cpuType = static_cast<int>(si.dwProcessorType);
    cpu.pType = static_cast<int>(si.wProcessorArchitecture);
#else
    // The first processor's block of /proc/cpuinfo.
    const QString info = readSmallFile(QStringLiteral("/proc/cpuinfo")).section(QStringLiteral("\n\n"), 0, 0);
    cpu.vendorId = fieldOf(info, QStringLiteral("vendor_id"), QLatin1Char(':'));
    cpu.name = fieldOf(info, QStringLiteral("model name"), QLatin1Char(':'));
    cpu.ghz = fieldOf(info, QStringLiteral("cpu MHz"), QLatin1Char(':')).toDouble() / 1000.0;
    cpu.family = fieldOf(info, QStringLiteral("cpu family"), QLatin1Char(':')).toInt();
    cpu.model = fieldOf(info, QStringLiteral("model"), QLatin1Char(':')).toInt();
    cpu.stepping = fieldOf(info, QStringLiteral("stepping"), QLatin1Char(':')).toInt();
#endif
    // A vendor id that is neither known string, or is absent, falls back to the architecture name
    // Qt reports, for example "arm64".
    if (cpu.vendorId == QLatin1String("GenuineIntel"))
        cpu.manufacturer = QStringLiteral("Intel");
    else if (cpu.vendorId == QLatin1String("AuthenticAMD"))
        cpu.manufacturer = QStringLiteral("AMD");
    else
        cpu.manufacturer = QSysInfo::currentCpuArchitecture();
    return cpu;
}

MemoryFacts memoryFacts()
{
    MemoryFacts mem;
#ifdef _WIN32
    MEMORYSTATUSEX status;
    // GlobalMemoryStatusEx needs dwLength set before the call; if the call fails the struct keeps
    // its default values.
    status.dwLength = sizeof(status);
    if (GlobalMemoryStatusEx(&status)) {
        mem.physical = static_cast<qint64>(status.ullTotalPhys);
        mem.physicalFree = static_cast<qint64>(status.ullAvailPhys);
        mem.swap = static_cast<qint64>(status.ullTotalPageFile);
        mem.swapFree = static_cast<qint64>(status.ullAvailPageFile);
    }
#else
    const QString info = readSmallFile(QStringLiteral("/proc/meminfo"));
    mem.physical = meminfoBytes(info, QStringLiteral("MemTotal"));
    mem.physicalFree = meminfoBytes(info, QStringLiteral("MemAvailable"));
    mem.swap = meminfoBytes(info, QStringLiteral("SwapTotal"));
    mem.swapFree = meminfoBytes(info, QStringLiteral("SwapFree"));
#endif
    return mem;
}

QString shellProgram()
{
#ifdef _WIN32
    const QString shell = machineValue(QStringLiteral("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon"),
                                       QStringLiteral("Shell"));
    return shell.isEmpty() ? QStringLiteral("explorer.exe") : shell;
#else
    QString shell = qEnvironmentVariable("SHELL");
    // SHELL is used when set; only otherwise does the user's entry in the password database
    // decide, and an empty string remains if both give nothing.
    if (shell.isEmpty()) {
        const passwd *pw = getpwuid(getuid());
        if (pw && pw->pw_shell)
            shell = QString::fromLocal8Bit(pw->pw_shell);
    }
    return shell;
#endif
}

FolderFacts folderFacts()
{
    FolderFacts folders;
    folders.temp = QDir::toNativeSeparators(QDir::tempPath());
#ifdef _WIN32
    folders.windows = qEnvironmentVariable("SystemRoot");
    // System32 is appended only when SystemRoot is set, so an unset variable leaves both fields
    // empty.
    folders.system = folders.windows.isEmpty() ? QString() : folders.windows + QStringLiteral("\\System32");
    folders.programFiles = qEnvironmentVariable("ProgramFiles");
    folders.commonFiles = qEnvironmentVariable("CommonProgramFiles");
#else
    // The nearest places of a Linux system.
    folders.windows = QStringLiteral("/");
    folders.system = QStringLiteral("/usr/lib");
    folders.programFiles = QStringLiteral("/usr/bin");
    folders.commonFiles = QStringLiteral("/usr/share");
#endif
    return folders;
}

MonitorFacts monitorFacts()
{
    MonitorFacts facts;
    for (const QScreen *screen : QGuiApplication::screens()) {
        facts.monitors.append(screen->geometry());
        // The union is the bounding rectangle of all screens, which also covers any gaps between
        // screens of different sizes or positions.
        facts.desktop = facts.desktop.united(screen->geometry());
    }
    if (const QScreen *primary = QGuiApplication::primaryScreen())
        facts.primary = primary->geometry();
    return facts;
}

QImage captureDesktop()
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    if (screens.isEmpty())
        throw std::runtime_error("no screen to capture");
    QRect desktop;
    for (const QScreen *screen : screens)
        desktop = desktop.united(screen->geometry());
    // A set of screens whose geometries are all empty gives an empty union and no image size to
    // allocate.
    if (desktop.isEmpty())
        throw std::runtime_error("the desktop has no area");
    QImage image(desktop.size(), QImage::Format_RGB32);
    // Black fill leaves gaps in the bounding rectangle, and screens whose grab failed, black
    // instead of uninitialised.
    image.fill(Qt::black);
    QPainter painter(&image);
    bool any = false;
    for (QScreen *screen : screens) {
        // Window id 0 asks for the whole screen.
        const QPixmap shot = screen->grabWindow(0);
        if (shot.isNull())
            continue;
        any = true;
        // Screen coordinates can be negative; subtracting the union's top-left maps them into the
        // image, so a screen at (-1920,0) lands at (0,0) and the primary at (0,0) lands at
        // (1920,0).
        painter.drawPixmap(screen->geometry().topLeft() - desktop.topLeft(), shot);
    }
    // The painter is ended before the image is returned so that all drawing has finished.
    painter.end();
    if (!any)
        throw std::runtime_error("the screen could not be captured");
    return image;
}

} // namespace zorv::platform
