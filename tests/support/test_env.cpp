#include "support/test_env.h"

#include "foundation/exception.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace zorv::test {

static QString g_root;

void setHomeRoot(const QString &root)
{
    g_root = root;
}
QString homeRoot()
{
    return g_root;
}

QString freshDir(const QString &name)
{
    const QString path = g_root + "/t/" + name + "-" + QUuid::createUuid().toString(QUuid::Id128).left(8);
    QDir().mkpath(path);
    return path;
}

void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(content);
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

static QString program(const char *envName, const QString &inBuildTree)
{
    const QString fromEnv = qEnvironmentVariable(envName);
    return fromEnv.isEmpty() ? QStringLiteral(ZORV_BINARY_DIR) + inBuildTree : fromEnv;
}

QString serverBinary()
{
    return program("ZORV_SERVER_BIN", QStringLiteral("/server/zorv-server"));
}

QString appBinary()
{
    return program("ZORV_APP_BIN", QStringLiteral("/app/ZORVFieldApp"));
}

QString refrexBinary()
{
    return program("ZORV_REFREX_BIN", QStringLiteral("/app/refrex"));
}

QString errorOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const std::exception &e) {
        return exceptionMessage(e);
    }
    return QStringLiteral("<no error>");
}

} // namespace zorv::test
