/*
 * Sets up the application's data folders under the platform's common, local or roaming base, and
 * makes temporary file names in its Temp folder. The constructor picks the base, creates the
 * company and sub-folder path with its Temp and Logs sub-folders, and empties Temp; the destructor
 * empties Temp again. getTempFN only builds an unused name; creating the file is up to the caller.
 */
#include "foundation/app_data.h"

#include "foundation/exception.h"
#include "platform/file_attributes.h"
#include "platform/paths.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cmath>

namespace zorv {

namespace {

constexpr int kMaxTempNameTries = 1000;

QString createFolder(const QString &path)
{
    // mkpath also creates missing parent folders and succeeds when the folder already exists.
    if (!QDir().mkpath(path))
        throw Exception(QStringLiteral("Unable to create directory %1").arg(path));
    return path;
}

QString baseFolder(bool commonAppData, bool localAppData)
{
    if (commonAppData && localAppData)
        throw Exception(QStringLiteral("%1: cannot specify commonAppData and localAppData at the same time")
                            .arg(QLatin1String(THVAppData::className())));
    if (commonAppData)
        return platform::commonAppDataFolder();
    if (localAppData)
        return platform::localAppDataFolder();
    return platform::roamingAppDataFolder();
}

// Deletes every file below the folder; the sub-folders stay, and a file that
// cannot be deleted (held open by another program) is left for next time.
void emptyFolder(const QString &folder)
{
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        QFile::remove(it.next());
}

} // namespace

THVAppData::THVAppData(const QString &subFolder, const QString &companyName, bool commonAppData, bool localAppData)
    : subFolder(subFolder), companyName(companyName)
{
    // Backslashes become "/", so a sub-path such as "a\b" turns into two folder levels.
    const QString sub = QString(subFolder).replace(QLatin1Char('\\'), QLatin1Char('/'));
    appFolder =
        createFolder(platform::withSeparator(baseFolder(commonAppData, localAppData) + companyName + '/' + sub));
    tempFolder = createFolder(platform::withSeparator(appFolder + QStringLiteral("Temp")));
    logfolder = createFolder(platform::withSeparator(appFolder + QStringLiteral("Logs")));
    // Files left over from an earlier run are removed here.
    emptyFolder(tempFolder);
}

THVAppData::~THVAppData()
{
    emptyFolder(tempFolder);
}

QString THVAppData::getTempFN(const QString &extension) const
{
    for (int attempt = 1;; ++attempt) {
        // The check comes before each try, so at most 999 names are tried before the exception.
        if (attempt >= kMaxTempNameTries)
            throw Exception(QStringLiteral("%1: Could not create temporary file after %2 tries")
                                .arg(QLatin1String(className()))
                                .arg(attempt));
        // A random number from 0 to 1000: a draw of 0.4567 gives lround(456.7) = 457.
        const long number = std::lround(QRandomGenerator::global()->generateDouble() * 1000.0);
        const QString candidate = tempFolder +
                                  QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-HH-mm-ss-zzz")) +
                                  '-' + QString::number(number) + '.' + extension;
        // A name that already exists simply leads to another try with a fresh timestamp and
        // number.
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
}

void THVAppData::hideAppFolder() const
{
    platform::setHidden(appFolder);
}

} // namespace zorv
