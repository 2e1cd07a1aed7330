#pragma once

#include <QImage>
#include <QList>
#include <QRect>
#include <QString>

namespace zorv::platform {

// Facts about the machine for error reports and support requests (the system's
// name and version are in system_info.h). Every reader answers what it can and
// leaves the rest empty or zero; only the screen capture raises.

// "Workstation" or "Server" on Windows; the distribution's id elsewhere.
QString productType();
// The account's domain (Windows), or the machine's DNS domain.
QString userDomain();
// The machine's BIOS name where the system records one, else empty.
QString biosName();

struct CpuFacts
{
    QString manufacturer, vendorId, name;
    double ghz = 0;
    int cpuType = 0, pType = 0, family = 0, model = 0, stepping = 0;
};
CpuFacts cpuFacts();

struct MemoryFacts
{
    qint64 physical = 0, physicalFree = 0, swap = 0, swapFree = 0;
};
MemoryFacts memoryFacts();

// The user's command shell.
QString shellProgram();

struct FolderFacts
{
    QString windows, system, temp, programFiles, commonFiles;
};
FolderFacts folderFacts();

struct MonitorFacts
{
    QList<QRect> monitors;
    QRect desktop; // the union of every monitor
    QRect primary; // the primary screen
};
MonitorFacts monitorFacts();

// The whole desktop as one image; raises std::runtime_error when it cannot be taken.
QImage captureDesktop();

} // namespace zorv::platform
