/*
 * Hands files and programs to the system: on Windows through ShellExecuteW, elsewhere through Qt's
 * desktop services and a detached process.
 */
#include "platform/shell.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#ifdef _WIN32
#include <QDir>
#include <shellapi.h>
#include <windows.h>
#endif

namespace zorv::platform {

bool ShellOpen(const QString &file, const QString &parameters)
{
#ifdef _WIN32
    const std::wstring target = QDir::toNativeSeparators(file).toStdWString();
    const std::wstring params = parameters.toStdWString();
    const auto result = reinterpret_cast<INT_PTR>(ShellExecuteW(
        nullptr, L"open", target.c_str(), params.empty() ? nullptr : params.c_str(), nullptr, SW_SHOWNORMAL));
    // ShellExecuteW returns a value above 32 on success and an error code of 32 or less on
    // failure.
    return result > 32;
#else
    Q_UNUSED(parameters);
    // An existing file becomes an absolute file URL; anything else is parsed as user input, such
    // as a web address.
    const QUrl url =
        QFileInfo::exists(file) ? QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath()) : QUrl::fromUserInput(file);
    return QDesktopServices::openUrl(url);
#endif
}

QString executableName(const QString &stem)
{
#ifdef _WIN32
    return stem + QStringLiteral(".exe");
#else
    return stem;
#endif
}

bool StartProgram(const QString &programFile)
{
#ifdef _WIN32
    // On Windows, opening a program file through the shell starts it.
    return ShellOpen(programFile);
#else
    // The desktop's "open" does not run programs; start it as a process of its own.
    return QFileInfo(programFile).isExecutable() &&
           QProcess::startDetached(programFile, {}, QFileInfo(programFile).absolutePath());
#endif
}

} // namespace zorv::platform
