#pragma once

#include "store/data_store.h"
#include "support/test_env.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace zorv::test {

// Records every statement the connection runs, with its bound values filled in.
class SqlTrace
{
public:
    explicit SqlTrace(SqliteDb &db) : m_db(db.handle())
    {
        sqlite3_trace_v2(m_db, SQLITE_TRACE_STMT, &SqlTrace::callback, this);
    }
    ~SqlTrace() { sqlite3_trace_v2(m_db, 0, nullptr, nullptr); }
    SqlTrace(const SqlTrace &) = delete;
    SqlTrace &operator=(const SqlTrace &) = delete;

    QStringList all;
    // Everything but plain reads.
    QStringList writes() const
    {
        QStringList list;
        for (const QString &sql : all)
            if (!sql.startsWith(QLatin1String("SELECT"), Qt::CaseInsensitive) &&
                !sql.startsWith(QLatin1String("pragma"), Qt::CaseInsensitive))
                list.append(sql);
        return list;
    }

private:
    static int callback(unsigned, void *ctx, void *p, void *)
    {
        auto *self = static_cast<SqlTrace *>(ctx);
        char *expanded = sqlite3_expanded_sql(static_cast<sqlite3_stmt *>(p));
        self->all.append(QString::fromUtf8(expanded ? expanded : sqlite3_sql(static_cast<sqlite3_stmt *>(p))));
        sqlite3_free(expanded);
        return 0;
    }
    sqlite3 *m_db;
};

// A store on a fresh file per test.
class StoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = freshDir(QString::fromLatin1(info->test_suite_name()) + QLatin1Char('_') +
                       QString::fromLatin1(info->name()).replace(QLatin1Char('/'), QLatin1Char('_')));
        path = dir + QStringLiteral("/test.zorvdb");
        ds = std::make_unique<TDataStore>(path);
    }
    // A second store on the same file, as the next program start would open it.
    void reopen() { ds = std::make_unique<TDataStore>(path); }

    QStringList column(const QString &sql)
    {
        QStringList list;
        ds->db.GetTableStrings(sql, list);
        return list;
    }

    QString dir;
    QString path;
    std::unique_ptr<TDataStore> ds;
};

} // namespace zorv::test

// Readable QString values in failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE
