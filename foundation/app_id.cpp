#include "foundation/app_id.h"

#include "platform/os_version.h"
#include "platform/paths.h"

#ifndef ZORV_VERSION
#define ZORV_VERSION "0.0.0.0"
#endif

// The version once more as a marker text in the program file, where the updater reads
// it on systems without version resources (platform::fileVersion).
extern const char kZorvFileVersionMarker[];
const char kZorvFileVersionMarker[] = "ZORV-FileVersion: " ZORV_VERSION "\n";

namespace zorv::appid {

namespace {
struct Identity
{
    QString applicationId = QStringLiteral("zorvfieldapp");
    QString productCode = QStringLiteral("???");
    QString applicationName = QStringLiteral("FieldApp");
};

Identity &identity()
{
    static Identity id;
    return id;
}
} // namespace

QString applicationId()
{
    return identity().applicationId;
}
void setApplicationId(const QString &id)
{
    identity().applicationId = id.toLower();
}
QString productCode()
{
    return identity().productCode;
}
// A fixed three-character field: longer codes are cut, shorter ones padded.
void setProductCode(const QString &code)
{
    identity().productCode = code.left(3).leftJustified(3, QLatin1Char(' '));
}
QString applicationName()
{
    return identity().applicationName;
}
void setApplicationName(const QString &name)
{
    identity().applicationName = name;
}

QString version()
{
    const QString v = QStringLiteral(ZORV_VERSION);
    return v.isEmpty() ? QStringLiteral("0.0.0.0") : v;
}

QString programFileName()
{
    return platform::programFileName();
}
QString programName()
{
    return programFileName().toLower();
}

QStringList buildFacts()
{
    return {QStringLiteral("Builder Platform=") + platform::builderPlatform(),
            QStringLiteral("Builder Settings=Qt6, C++20, SQLite3, libcurl")};
}

} // namespace zorv::appid
