/*
 * Builds and tears down the single application context. The constructor reads endpoint.ini to
 * settle scheme, domain and trusted CA, then picks a data folder from the domain and opens the
 * global store. init registers the object that instance() answers until its destructor clears it.
 * sessionStarted opens the entity database, stores the session record, fills the header and report
 * identity and reloads the two field tables from the session document; if any step throws,
 * undoSessionStart restores the earlier record and clears that state. hasFlag, User_id and
 * onlineSession read the installed document, and logoff relies on them.
 */
#include "core/app_common.h"

#include "foundation/app_data.h"
#include "foundation/date_time.h"
#include "foundation/guid.h"
#include "foundation/log.h"
#include "foundation/mem_table.h"
#include "foundation/support_target.h"
#include "foundation/utils.h"
#include "foundation/zorv_util.h"
#include "platform/paths.h"
#include "remote/ext_app_session.h"
#include "remote/ext_channel.h"
#include "remote/ext_dbo_utils.h"
#include "store/data_store.h"
#include "store/database_files.h"
#include "store/x_session_info.h"

#include <QDir>
#include <QFileInfo>
#include <QObject>

#ifndef ZORV_DEFAULT_DOMAIN
// A build may define ZORV_DEFAULT_DOMAIN itself; this value is used only when it does not.
#define ZORV_DEFAULT_DOMAIN "127.0.0.1:8080"
#endif

namespace zorv {

namespace {
// Not owning: the context belongs to main() (or a test), so that it never
// outlives the application object, not even when Qt ends the process with exit().
TAppCommon *g_instance = nullptr;
// Read only inside the constructor, so a factory set after a TAppCommon is built gives that
// instance no header.
std::function<std::unique_ptr<QObject>()> g_headerFactory;
} // namespace

// The destructor clears g_instance, so once main's pointer is destroyed a later init succeeds
// again.
std::unique_ptr<TAppCommon> TAppCommon::init(const QString &appId)
{
    if (g_instance)
        throw Exception(QStringLiteral("AppCommon was already initialized"));
    auto app = std::make_unique<TAppCommon>(appId);
    g_instance = app.get();
    return app;
}

TAppCommon *TAppCommon::instance()
{
    return g_instance;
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
    // These two tables are later filled by updateSessionTables, and undoSessionStart fetches them
    // again after a failed start.
    GrupoCampos = TExtDBOUtils::getMT_GrupoCampos();
    CustomField = TExtDBOUtils::getMT_CustomField();

    domain = defaultDomain();
    // Must run before the data folder is chosen, because the subfolder name depends on the domain
    // it may set.
    readEndpointIni();

    // With the default domain the folder is "<appId>\Default"; any domain from endpoint.ini
    // becomes the subfolder name itself, so each server keeps its own folder and app.zorvdb.
    const QString subFolder = domain == defaultDomain() ? QStringLiteral("Default") : domain;
    appdata =
        std::make_unique<THVAppData>(appId + QLatin1Char('\\') + subFolder, QStringLiteral("Halvoren"), false, false);
    LogObj(this, QStringLiteral("AppData folder=") + appdata->appFolder);
    LogObj(this, QStringLiteral("AppData temp=") + appdata->tempFolder);
    SetSupportWorkFolder(appdata->tempFolder);

    AppDB = std::make_unique<TDataStore>(appdata->appFolder + QStringLiteral("app.zorvdb"));
    if (g_headerFactory)
        header = g_headerFactory();
}

TAppCommon::~TAppCommon()
{
    // Only the registered object unregisters, so a TAppCommon built directly with the constructor
    // leaves the one from init in place.
    if (g_instance == this)
        g_instance = nullptr;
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
    // Beside the program, else the user's or the machine's configuration
    // folder (~/.config/zorvfieldapp/, /etc/zorvfieldapp/) of an installed program.
    const QString path = platform::findConfigFile(QStringLiteral("endpoint.ini"), m_appId.toLower());
    // Reset before any early return, so a missing endpoint.ini, or one without caFile, leaves no
    // CA file named.
    TExtChannel::setTrustedCaFile(QString());
    if (path.isEmpty())
        return;
    NameValues ini;
    // A file that is found but cannot be read makes the constructor throw.
    if (!ReadNameValueFile(path, ini))
        throw Exception(QStringLiteral("Cannot open file \"%1\".").arg(path));

    const QString iniDomain = NameValue(ini, QStringLiteral("domain")).trimmed();
    // Only a case-insensitive "https" switches the scheme; any other value keeps "http".
    if (NameValue(ini, QStringLiteral("scheme")).trimmed().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0)
        scheme = QStringLiteral("https");
    // An organisation whose server has a certificate of its own CA names that CA here;
    // the certificate is still checked, against it instead of the system's.
    const QString caFile = NameValue(ini, QStringLiteral("caFile")).trimmed();
    // A relative name is resolved against the folder of endpoint.ini: "certs/ca.pem" beside
    // /etc/zorvfieldapp/endpoint.ini becomes /etc/zorvfieldapp/certs/ca.pem.
    TExtChannel::setTrustedCaFile(
        caFile.isEmpty() || QDir::isAbsolutePath(caFile) ? caFile : QFileInfo(path).absoluteDir().filePath(caFile));

    if (!iniDomain.isEmpty()) {
        domain = iniDomain;
        LogObj(this, QStringLiteral("domain fetched from endpoint.ini: ") + domain);
    } else {
        LogObj(this, QStringLiteral("WARNING: endpoint.ini exists, but the domain parameter does not exist. "
                                    "Reverting to default domain: ") +
                         domain);
    }
}

void TAppCommon::setOffline(bool value)
{
    // Going offline requires OfflineAllowed; going back online always succeeds.
    if (value && !FOfflineAllowed)
        throw Exception(QStringLiteral("Esta aplicação não permite funcionar em modo offline."));
    FOffline = value;
}

QString TAppCommon::genUniqueID() const
{
    const QString id = zorv::genUniqueID();
    // 36 is the length of a GUID written with hyphens; any other length raises.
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

void TAppCommon::sessionStarted(std::unique_ptr<TXSessionInfo> si)
{
    // EntDB is set only by a successful start, since undoSessionStart resets it, so after a failed
    // start another login may try again.
    if (EntDB)
        throw Exception(QStringLiteral("EntDB is already instantiated. Cannot continue."));

    // What a failed start must put back: the stored session record it replaced.
    const QString recordId = si->id();
    std::unique_ptr<TXSessionInfo> replaced;
    bool stored = false;
    try {
        const qint64 entity = si->CurrEntidade();
        entfolder = entityFolder(appdata->appFolder, entity);
        EntDB = openEntityDatabase(appdata->appFolder, entity);

        si->setLastLogin(NowDT());
        // The earlier record with the same id is kept so a failure can write it back; stored turns
        // true only after putObject, so undo knows whether the store was changed.
        replaced = AppDB->getObject<TXSessionInfo>(recordId);
        AppDB->putObject(*si);
        stored = true;

        const Json &doc = si->si;
        // A missing or non-object "f" gives an empty user, so the names and email come out empty.
        const Json user = doc.is_object() ? doc.value("f", Json::object()) : Json::object();
        const QString userName = jsonMemberText(user, "name");
        const QString entityName = jsonMemberText(doc, "entidadeName");
        if (header) {
            header->setProperty("username", userName);
            header->setProperty("entityname", entityName);
        }
        reportIdentity = {userName, entityName, jsonMemberText(user, "email")};

        // Must come before updateSessionTables, which reads the document through sInfo.
        sInfo = std::move(si);
        updateSessionTables();

        // Runs last; an exception thrown by the callback also undoes the whole start.
        if (onSessionStarted)
            onSessionStarted();
    } catch (...) {
        // Undo first, then rethrow the original exception to the caller.
        undoSessionStart(recordId, std::move(replaced), stored);
        throw;
    }
}

// A session that failed to start leaves nothing behind, so the next login starts clean.
void TAppCommon::undoSessionStart(const QString &recordId, std::unique_ptr<TXSessionInfo> replaced, bool stored)
{
    try {
        // Three cases: stored over an earlier record puts that record back; stored with none
        // before deletes the new record by id; not stored leaves the store untouched.
        if (stored && replaced) {
            AppDB->putObject(*replaced);
        } else if (stored) {
            TXSessionInfo gone;
            gone.setId(recordId);
            AppDB->deleteObject(&gone);
        }
    } catch (const std::exception &e) {
        // Only logged, so the exception rethrown by sessionStarted stays the original one.
        LogError(QStringLiteral("TAppCommon.sessionStarted"), e);
    }
    EntDB.reset();
    entfolder.clear();
    sInfo.reset();
    // Replaced rather than kept, because updateSessionTables may have filled them part way.
    GrupoCampos = TExtDBOUtils::getMT_GrupoCampos();
    CustomField = TExtDBOUtils::getMT_CustomField();
    reportIdentity = {};
    if (header) {
        header->setProperty("username", QString());
        header->setProperty("entityname", QString());
    }
}

void TAppCommon::updateSessionTables()
{
    const Json &doc = sInfo->si;
    const Json tables = doc.is_object() ? doc.value("Tables", Json()) : Json();
    // A missing "Tables" object or array yields a null Json, which is what copyArrayToMT receives.
    auto array = [&tables](const char *name) { return tables.is_object() ? tables.value(name, Json()) : Json(); };
    TExtChannel::copyArrayToMT(array("GrupoCampos"), *GrupoCampos);
    LogObj(this, QStringLiteral("updateSessionTables: GrupoCampos: %1 records").arg(GrupoCampos->recordCount()));
    TExtChannel::copyArrayToMT(array("CustomField"), *CustomField);
    LogObj(this, QStringLiteral("updateSessionTables: CustomField: %1 records").arg(CustomField->recordCount()));
}

bool TAppCommon::hasFlag(int flagId) const
{
    try {
        if (!sInfo)
            throw Exception(QStringLiteral("There is no session"));
        const Json &doc = sInfo->si;
        const auto flags = doc.is_object() ? doc.find("flags") : doc.end();
        if (flags == doc.end() || !flags->is_object())
            throw Exception(QStringLiteral("The session has no flags"));
        // Keys are the decimal text of the id: hasFlag(12) looks up "12". True or any non-zero
        // number (0.5 included) gives true; a missing flag, string or null gives false.
        const auto flag = flags->find(std::to_string(flagId));
        if (flag == flags->end())
            return false;
        if (flag->is_boolean())
            return flag->get<bool>();
        if (flag->is_number())
            return flag->get<double>() != 0;
        return false;
    } catch (const std::exception &e) {
        LogError(QStringLiteral("TAppCommon.hasFlag(%1)").arg(flagId), e);
        return false;
    }
}

qint64 TAppCommon::User_id() const
{
    try {
        if (!sInfo || !sInfo->si.is_object())
            return 0;
        // at() throws when "f" or "id" is missing, which the catch turns into 0; a floating-point
        // id also gives 0.
        const Json &id = sInfo->si.at("f").at("id");
        return id.is_number_float() ? 0 : jsonInt64(id).value_or(0);
    } catch (...) {
        return 0;
    }
}

bool TAppCommon::onlineSession() const
{
    // Offline mode or no user id means there is no server session to end.
    return !FOffline && User_id() > 0;
}

void TAppCommon::logoff(TExtChannel *channel)
{
    if (!onlineSession() || !channel)
        return;
    try {
        TExt_appSession session(channel);
        session.doLogff();
    } catch (const std::exception &e) {
        // The server ends forgotten sessions on its own; closing must not fail here.
        LogObj(this,
               QStringLiteral("logoff failed: ") + exceptionClassName(e) + QStringLiteral("/") + exceptionMessage(e));
    }
}

} // namespace zorv
