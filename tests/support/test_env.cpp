#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace zorv::test {

static QString g_root;

void setHomeRoot(const QString &root) { g_root = root; }
QString homeRoot() { return g_root; }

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

QString serverBinary()
{
    return qEnvironmentVariable("ZORV_SERVER_BIN");
}

} // namespace zorv::test
