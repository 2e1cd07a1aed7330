#pragma once

#include <QString>

namespace zorv {

// The per-user (or per-machine) data folder of the application with its Temp
// and Logs sub-folders. Temp holds files of one run only: it is emptied when
// the object is created and again when it is destroyed.
class THVAppData
{
public:
    // subFolder may name a sub-path with "\" or "/" between its parts.
    // commonAppData picks the all-users folder, localAppData the local
    // (non-roaming) one, neither the roaming one; both at once is an error.
    THVAppData(const QString &subFolder, const QString &companyName, bool commonAppData, bool localAppData);
    ~THVAppData();
    THVAppData(const THVAppData &) = delete;
    THVAppData &operator=(const THVAppData &) = delete;

    // A path in tempFolder, named after the current time, that does not exist
    // yet. No file is created.
    QString getTempFN(const QString &extension) const;
    void hideAppFolder() const;

    static const char *className() { return "THVAppData"; }

    // Each ends with the native separator.
    QString appFolder;
    QString tempFolder;
    QString logfolder;

private:
    QString subFolder;
    QString companyName;
};

} // namespace zorv
