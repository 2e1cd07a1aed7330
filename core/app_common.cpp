#include "core/app_common.h"

#include "foundation/app_data.h"
#include "foundation/guid.h"
#include "foundation/log.h"
#include "foundation/zorv_util.h"
#include "platform/paths.h"
#include "remote/ext_dbo_utils.h"
#include "store/data_store.h"
#include "store/x_session_info.h"

#include <QFile>
#include <QObject>
#include <QTextStream>

#ifndef ZORV_DEFAULT_DOMAIN
#define ZORV_DEFAULT_DOMAIN "127.0.0.1:8080"
#endif

namespace zorv {

namespace {
std::unique_ptr<TAppCommon> g_instance;
std::function<std::unique_ptr<QObject>()> g_headerFactory;
} // namespace

TAppCommon &TAppCommon::init(const QString &appId)
{
    if (g_instance)
        throw Exception(QStringLiteral("AppCommon was already initialized"));
    g_instance = std::make_unique<TAppCommon>(appId);
    return *g_instance;
}

TAppCommon *TAppCommon::instance()
{
    return g_instance.get();
}

void TAppCommon::finalize()
{
    g_instance.reset();
}

void TAppCommon::setHeaderFactory(std::function<std::unique_ptr<QObject>()> factory)
{
    g_headerFactory = std::move(factory);
}

QString TAppCommon::defaultDomain()
{
    return QStringLiteral(ZORV_DEFAULT_DOMAIN);
}

TAppCommon::TAppCommon(const QString &appId) : m_appId(appId)
{
    GrupoCampos = TExtDBOUtils::getMT_GrupoCampos();
    CustomField = TExtDBOUtils::getMT_CustomField();

    domain = defaultDomain();
    readEndpointIni();

    const QString subFolder = domain == defaultDomain() ? QStringLiteral("Default") : domain;
    appdata = std::make_unique<THVAppData>(appId + QLatin1Char('\\') + subFolder, QStringLiteral("Halvoren"), false,
                                           false);
    LogObj(this, QStringLiteral("AppData folder=") + appdata->appFolder);
    LogObj(this, QStringLiteral("AppData temp=") + appdata->tempFolder);

    AppDB = std::make_unique<TDataStore>(appdata->appFolder + QStringLiteral("app.zorvdb"));
    if (g_headerFactory)
        header = g_headerFactory();
}

TAppCommon::~TAppCommon()
{
    // Freed in this order: the data folder first (it empties Temp), the databases, then the rest.
    appdata.reset();
    AppDB.reset();
    EntDB.reset();
    header.reset();
    GrupoCampos.reset();
    CustomField.reset();
    sInfo.reset();
}

void TAppCommon::readEndpointIni()
{
    const QString path = platform::programFolder() + QStringLiteral("endpoint.ini");
    QFile file(path);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        throw Exception(QStringLiteral("Cannot open file \"%1\". %2").arg(path, file.errorString()));

    QString iniDomain;
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        const QString name = line.left(eq);
        const QString value = line.mid(eq + 1).trimmed();
        if (name.compare(QLatin1String("domain"), Qt::CaseInsensitive) == 0)
            iniDomain = value;
        else if (name.compare(QLatin1String("scheme"), Qt::CaseInsensitive) == 0
                 && value.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0)
            scheme = QStringLiteral("https");
    }

    if (!iniDomain.isEmpty()) {
        domain = iniDomain;
        LogObj(this, QStringLiteral("domain fetched from endpoint.ini: ") + domain);
    } else {
        LogObj(this, QStringLiteral("WARNING: endpoint.ini exists, but the domain parameter does not exist. "
                                    "Reverting to default domain: ")
                         + domain);
    }
}

void TAppCommon::setOffline(bool value)
{
    if (value && !FOfflineAllowed)
        throw Exception(QStringLiteral("Esta aplicação não permite funcionar em modo offline."));
    FOffline = value;
}

QString TAppCommon::genUniqueID() const
{
    const QString id = zorv::genUniqueID();
    if (id.size() != 36)
        throw Exception(QStringLiteral("TAppCommon.genGUID failed"));
    return id;
}

void TAppCommon::onlineRequired() const
{
    if (FOffline)
        throw Exception(QStringLiteral("Está a funcionar em modo Offline. "
                                       "A operação que escolheu requer que esteja em modo Online."));
}

void TAppCommon::fixEtiquetas(QStringList &sl)
{
    zorv::fixEtiquetas(sl);
}

} // namespace zorv
