#include "platform/file_version.h"

#include <QFile>

#ifdef _WIN32
#include <vector>
#include <windows.h>
#endif

namespace zorv::platform {

namespace {

constexpr qint64 kChunk = 1 << 20;
constexpr int kMaxVersionLength = 32;

bool isVersionChar(char c)
{
    return (c >= '0' && c <= '9') || c == '.';
}

// The version after the first marker of the file that is followed by one.
QString scanForMarker(const QString &programFile)
{
    QFile file(programFile);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray marker = fileVersionMarker();
    // Each read keeps the tail of the one before, so a marker across two chunks is found.
    const qsizetype keep = marker.size() + kMaxVersionLength;
    QByteArray window;
    while (!file.atEnd()) {
        window += file.read(kChunk);
        for (qsizetype at = window.indexOf(marker); at >= 0; at = window.indexOf(marker, at + 1)) {
            qsizetype end = at + marker.size();
            while (end < window.size() && end - at - marker.size() < kMaxVersionLength && isVersionChar(window[end]))
                ++end;
            if (end == window.size() && !file.atEnd())
                break; // the version may go on in the next chunk
            const QByteArray version = window.mid(at + marker.size(), end - at - marker.size());
            if (!version.isEmpty() && end < window.size() && window[end] == '\n')
                return QString::fromLatin1(version);
        }
        if (window.size() > keep)
            window = window.right(keep);
    }
    return QString();
}

} // namespace

QByteArray fileVersionMarker()
{
    // Put together at run time, so that the programs that read markers do not carry one.
    return QByteArray("ZORV-File") + QByteArray("Version: ");
}

QString fileVersion(const QString &programFile)
{
#ifdef _WIN32
    const std::wstring path = programFile.toStdWString();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size > 0) {
        std::vector<char> data(size);
        VS_FIXEDFILEINFO *info = nullptr;
        UINT len = 0;
        if (GetFileVersionInfoW(path.c_str(), 0, size, data.data()) &&
            VerQueryValueW(data.data(), L"\\", reinterpret_cast<void **>(&info), &len) && info)
            return QStringLiteral("%1.%2.%3.%4")
                .arg(HIWORD(info->dwFileVersionMS))
                .arg(LOWORD(info->dwFileVersionMS))
                .arg(HIWORD(info->dwFileVersionLS))
                .arg(LOWORD(info->dwFileVersionLS));
    }
#endif
    return scanForMarker(programFile);
}

} // namespace zorv::platform
