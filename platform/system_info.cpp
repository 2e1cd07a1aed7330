/*
 * Gathers the system's product name, version numbers and 64-bit flag, the registered owner and
 * organisation, and the milliseconds since boot. On Windows the numbers come from RtlGetVersion,
 * and the CurrentVersion registry key supplies the owner, the organisation and a product name that
 * replaces Qt's when it is present. Other systems parse the kernel version and report no owner.
 */
#include "platform/system_info.h"

#include <QRegularExpression>
#include <QSysInfo>

#ifdef _WIN32
#include <QSettings>
#include <windows.h>
#else
#include <ctime>
#endif

namespace zorv::platform {

namespace {

#ifdef _WIN32
QString currentVersionValue(const QString &name)
{
    // A value missing from the key reads as an empty string.
    const QSettings key(QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"),
                        QSettings::NativeFormat);
    return key.value(name).toString();
}
#endif

} // namespace

OsFacts osFacts()
{
    OsFacts facts;
    facts.productName = QSysInfo::prettyProductName();
    // Examples: "x86_64" and "arm64" contain "64" and set the flag; "i386" does not.
    facts.is64Bit = QSysInfo::currentCpuArchitecture().contains(QLatin1String("64"));
#ifdef _WIN32
    using RtlGetVersionFn = LONG(WINAPI *)(OSVERSIONINFOEXW *);
    OSVERSIONINFOEXW info = {};
    info.dwOSVersionInfoSize = sizeof(info);
    // GetVersionEx lies to programs without a manifest; the kernel's own call does not.
    if (auto fn = reinterpret_cast<RtlGetVersionFn>(
            reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
        fn && fn(&info) == 0) {
        // These fields stay zero when RtlGetVersion is missing or fails.
        facts.major = static_cast<int>(info.dwMajorVersion);
        facts.minor = static_cast<int>(info.dwMinorVersion);
        facts.build = static_cast<int>(info.dwBuildNumber);
        facts.servicePack = QString::fromWCharArray(info.szCSDVersion);
        facts.servicePackMajor = info.wServicePackMajor;
    }
    const QString product = currentVersionValue(QStringLiteral("ProductName"));
    // An empty registry value keeps Qt's pretty product name.
    if (!product.isEmpty())
        facts.productName = product;
#else
    // "6.1.0-18-amd64": major, minor and the third number as the build.
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?")).match(QSysInfo::kernelVersion());
    // Missing groups give 0: "5.15" yields major 5, minor 15 and build 0. A version that does not
    // start with a digit leaves all three at zero.
    if (m.hasMatch()) {
        facts.major = m.captured(1).toInt();
        facts.minor = m.captured(2).toInt();
        facts.build = m.captured(3).toInt();
    }
#endif
    return facts;
}

QString registeredOwner()
{
#ifdef _WIN32
    return currentVersionValue(QStringLiteral("RegisteredOwner"));
#else
    return QString();
#endif
}

QString registeredOrganization()
{
#ifdef _WIN32
    return currentVersionValue(QStringLiteral("RegisteredOrganization"));
#else
    return QString();
#endif
}

qint64 tickCount()
{
#ifdef _WIN32
    return static_cast<qint64>(GetTickCount64());
#else
    timespec ts = {};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    // CLOCK_BOOTTIME also counts time spent suspended. Example: 12 s and 345,000,000 ns give 12345
    // ms.
    return static_cast<qint64>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
#endif
}

} // namespace zorv::platform
