/*
 * Checks how TAppCommon starts up: where endpoint.ini is looked for, how its domain and scheme set
 * the server endpoint and the data folder for each domain, that init runs once, the offline-mode
 * rules and the form of generated ids. The fixture points the program folder and XDG_DATA_HOME at
 * fresh directories and starts the log, so each test works only in its own files. TearDown drops
 * any instance made by init and clears the program folder override.
 */
#include "core/app_common.h"
#include "foundation/app_data.h"
#include "foundation/exception.h"
#include "foundation/log.h"
#include "platform/paths.h"
#include "store/data_store.h"
#include "support/test_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace zorv;

namespace {

class AppCommonTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The overrides must be in place before any TAppCommon is built, as its constructor reads
        // the program folder and creates the data folders.
        programDir = test::freshDir(QStringLiteral("program"));
        dataHome = test::freshDir(QStringLiteral("data"));
        platform::setProgramFolderOverride(programDir);
        qputenv("XDG_DATA_HOME", dataHome.toUtf8());
        log::init(QCoreApplication::applicationFilePath());
    }
    void TearDown() override
    {
        // Destroys the instance made by init so that it does not outlive the test.
        owned.reset();
        platform::setProgramFolderOverride(QString());
    }
    QString mainLog() const { return QString::fromUtf8(test::readFile(log::mainFile())); }

    QString programDir;
    QString dataHome;
    std::unique_ptr<TAppCommon> owned;
};

TEST_F(AppCommonTest, EndpointIniChoosesServerAndDataFolder)
{
    // lastFolder is the data subfolder named after the domain, "Default" when the file gives none.
    // logLine, when not empty, must appear in the main log.
    struct Case
    {
        QByteArray ini; // empty: no file at all
        QString endpoint;
        QString lastFolder;
        QString logLine;
    };
    const QString def = TAppCommon::defaultDomain();
    // The key is matched in any case and CRLF endings are accepted, while the value keeps its
    // case. scheme=https changes the endpoint's scheme. A file without a domain logs a warning and
    // falls back to the default domain.
    const Case cases[] = {
        {QByteArray(), QStringLiteral("http://") + def, QStringLiteral("Default"), QString()},
        {"domain=example.test\n", QStringLiteral("http://example.test"), QStringLiteral("example.test"),
         QStringLiteral("domain fetched from endpoint.ini: example.test")},
        {"x=1\r\nDOMAIN=Other.Host\r\n", QStringLiteral("http://Other.Host"), QStringLiteral("Other.Host"),
         QStringLiteral("domain fetched from endpoint.ini: Other.Host")},
        {"scheme=https\ndomain=secure.test\n", QStringLiteral("https://secure.test"), QStringLiteral("secure.test"),
         QString()},
        {"server=x\n", QStringLiteral("http://") + def, QStringLiteral("Default"),
         QStringLiteral("WARNING: endpoint.ini exists, but the domain parameter does not exist. Reverting to default "
                        "domain: ") +
             def},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ini.toStdString());
        QFile::remove(programDir + "/endpoint.ini");
        if (!c.ini.isEmpty())
            test::writeFile(programDir + "/endpoint.ini", c.ini);
        TAppCommon app(QStringLiteral("ZORVFieldApp"));
        EXPECT_EQ(app.endpoint(), c.endpoint);
        // The data folder lies under the data home in the program's own folder, one level per
        // domain.
        const QString expected = QDir(dataHome).filePath(QStringLiteral("Halvoren/ZORVFieldApp/")) + c.lastFolder + "/";
        EXPECT_EQ(QDir::fromNativeSeparators(app.appdata->appFolder), expected);
        // Building the app creates the Temp and Logs folders and the database file there.
        EXPECT_TRUE(QFileInfo(expected + "Temp").isDir());
        EXPECT_TRUE(QFileInfo(expected + "Logs").isDir());
        EXPECT_TRUE(QFileInfo(expected + "app.zorvdb").isFile());
        if (!c.logLine.isEmpty()) {
            EXPECT_TRUE(mainLog().contains(c.logLine)) << mainLog().toStdString();
        }
    }
}

// An installed program finds endpoint.ini in the configuration folders; the
// first place that has the file decides, whatever it holds.
TEST_F(AppCommonTest, EndpointIniFromProgramThenUserThenMachineFolder)
{
    const QString user = test::freshDir(QStringLiteral("config"));
    const QString machine = test::freshDir(QStringLiteral("etc"));
    // The old values are put back at the end so later tests see the environment unchanged.
    const QByteArray oldUser = qgetenv("XDG_CONFIG_HOME"), oldMachine = qgetenv("ZORV_SYSTEM_CONFIG");
    qputenv("XDG_CONFIG_HOME", user.toUtf8());
    qputenv("ZORV_SYSTEM_CONFIG", machine.toUtf8());
    const QString def = TAppCommon::defaultDomain();
    struct Case
    {
        QByteArray program, user, machine; // empty: no file there
        QString domain;
    };
    // The program folder wins over the user folder, which wins over the machine folder. In the
    // last case the user file has no domain, yet it still decides, giving the default.
    const Case cases[] = {
        {"", "", "domain=machine.test\n", QStringLiteral("machine.test")},
        {"", "domain=user.test\n", "domain=machine.test\n", QStringLiteral("user.test")},
        {"domain=program.test\n", "domain=user.test\n", "domain=machine.test\n", QStringLiteral("program.test")},
        {"", "scheme=https\n", "domain=machine.test\n", def},
    };
    // In the user and machine configuration folders the file sits in a lower-case program
    // subfolder.
    const QString files[] = {programDir + "/endpoint.ini", user + "/zorvfieldapp/endpoint.ini",
                             machine + "/zorvfieldapp/endpoint.ini"};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.domain.toStdString());
        const QByteArray contents[] = {c.program, c.user, c.machine};
        for (int i = 0; i < 3; ++i) {
            QFile::remove(files[i]);
            if (!contents[i].isEmpty())
                test::writeFile(files[i], contents[i]);
        }
        TAppCommon app(QStringLiteral("ZORVFieldApp"));
        EXPECT_EQ(app.domain, c.domain);
    }
    qputenv("XDG_CONFIG_HOME", oldUser);
    qputenv("ZORV_SYSTEM_CONFIG", oldMachine);
}

TEST_F(AppCommonTest, InitOnlyOnce)
{
    owned = TAppCommon::init(QStringLiteral("ZORVFieldApp"));
    EXPECT_EQ(TAppCommon::instance(), owned.get());
    // While the first instance lives, a second init throws with this message.
    try {
        TAppCommon::init(QStringLiteral("ZORVFieldApp"));
        FAIL() << "second init accepted";
    } catch (const Exception &e) {
        EXPECT_EQ(e.message(), QStringLiteral("AppCommon was already initialized"));
    }
}

TEST_F(AppCommonTest, OfflineModeRules)
{
    // Offline is off and not allowed by default. setOffline(true) then throws and leaves the mode
    // unchanged, while onlineRequired passes.
    TAppCommon app(QStringLiteral("ZORVFieldApp"));
    EXPECT_FALSE(app.OfflineAllowed());
    EXPECT_FALSE(app.Offline());
    try {
        app.setOffline(true);
        FAIL() << "offline accepted while not allowed";
    } catch (const Exception &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Esta aplicação não permite funcionar em modo offline."));
    }
    EXPECT_FALSE(app.Offline());
    EXPECT_NO_THROW(app.onlineRequired());

    // Once allowed, offline can be set, and from then on onlineRequired throws.
    app.setOfflineAllowed(true);
    app.setOffline(true);
    EXPECT_TRUE(app.Offline());
    try {
        app.onlineRequired();
        FAIL() << "online operation accepted offline";
    } catch (const Exception &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Está a funcionar em modo Offline. A operação que escolheu requer que "
                                              "esteja em modo Online."));
    }
}

TEST_F(AppCommonTest, UniqueIdsAreUpperCaseGuidsWithoutBraces)
{
    TAppCommon app(QStringLiteral("ZORVFieldApp"));
    // 8-4-4-4-12 upper-case hex digits with no braces; two calls in a row must differ.
    const QRegularExpression form(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    const QString a = app.genUniqueID();
    EXPECT_TRUE(form.match(a).hasMatch()) << a.toStdString();
    EXPECT_NE(a, app.genUniqueID());
}

} // namespace
