/*
 * Keeps the server's value lists of a task as local tables "dic_<id>" and answers the editor's
 * queries on them. TDicMan builds one TFDic for each entry of the session document's "Dics", or,
 * when that member is missing, one offline TFDic for each dic_ table already in the database.
 * Online, a TFDic merges its entry's "data" into the table by server id inside one transaction. It
 * serves sorted lists through a one-entry cache keyed by the query, and stores values typed by the
 * user without a server id. WaitScope closes the progress panels on every way out of building.
 */
#include "dictionaries/dic_man.h"

#include "core/app_common.h"
#include "foundation/exception.h"
#include "foundation/log.h"
#include "foundation/text_limit.h"
#include "foundation/zorv_util.h"
#include "store/data_store.h"
#include "store/database_files.h"
#include "store/x_dic_rec.h"
#include "store/x_session_info.h"

#include <QCollator>
#include <algorithm>

namespace zorv {

namespace {

// Neither a cache key, which always starts with "SELECT ", nor kInvalid. Setting lastSimpleList to
// it makes the next full list read again.
const QString kAdded = QStringLiteral("* invalid *");
const QString kDicCategory = QStringLiteral("dic");
const QString kTablePrefix = QStringLiteral("dic_");

QString col(const char *name)
{
    return TDataStore::quoteName(QLatin1String(name));
}

QString paramsText(const std::vector<QVariant> &params)
{
    QStringList parts;
    for (const QVariant &p : params)
        parts << p.toString();
    // The 0x1f separator keeps parameter lists apart in the cache key: {"a|b"} and {"a","b"} give
    // different keys.
    return parts.join(QChar(0x1f));
}

// Closes the wait panels on every way out of the manager's construction.
class WaitScope
{
public:
    // A panel starts only when a start hook is given. Otherwise the handle stays 0 and is passed
    // to message as it is.
    WaitScope(const DicWaitHooks &hooks, const QString &caption) : m_hooks(hooks)
    {
        if (m_hooks.start)
            m_handle = m_hooks.start(caption);
    }
    ~WaitScope()
    {
        if (m_hooks.stopAll)
            m_hooks.stopAll();
    }
    WaitScope(const WaitScope &) = delete;
    WaitScope &operator=(const WaitScope &) = delete;
    void message(const QString &text)
    {
        if (m_hooks.message)
            m_hooks.message(m_handle, text);
    }

private:
    // Only a reference is kept; the hooks are build's parameter and outlive this local scope.
    const DicWaitHooks &m_hooks;
    int m_handle = 0;
};

} // namespace

// ---- TFDic ----

TFDic::TFDic(TDataStore &stor, const Json &params, bool offline) : ds(stor)
{
    id = jsonMemberText(params, "id");
    literal = jsonMemberFlag(params, "literal");
    // For example, id "uf" gives the table "dic_uf".
    tbl = kTablePrefix + id;
    LogObj(this, QStringLiteral("Create (id=") + id + QLatin1Char(')'));
    // The table is prepared before the offline return, so queries also find it in offline mode.
    prepareDictionaryTable(ds, tbl);
    if (offline)
        return;
    // A description that is not an object, or that has no "data" list, leaves the local rows
    // untouched.
    const auto data = params.is_object() ? params.find("data") : params.end();
    if (data == params.end() || !data->is_array()) {
        LogObj(this, QStringLiteral("No \"data\" for dictionary ") + id + QStringLiteral(": the local table is kept"));
        return;
    }
    refreshFromServer(*data);
}

void TFDic::refreshFromServer(const Json &data)
{
    // The cache is dropped before merging, so no list read before the refresh is served
    // afterwards.
    lastSimpleList = kInvalid;
    slCache.clear();
    LogObj(this, QStringLiteral("  SYNCHRONIZING!"));
    try {
        // The commit is reached only after every entry was handled. Any error ends in the rethrow
        // below, which adds the dictionary id and the error's class.
        TransactionGuard transaction(ds, QStringLiteral("dic"));
        const QString findSql = QStringLiteral("SELECT ") + col("id") + QStringLiteral(" FROM ") +
                                TDataStore::quoteName(tbl) + QStringLiteral(" WHERE ") + col("dbid") +
                                QStringLiteral("=?");
        for (const Json &e : data) {
            TXDicRec rec;
            rec.setDbid(jsonMemberInt64(e, "id"));
            // Values added here have the id 0: an entry without a server id would overwrite one of them.
            if (rec.dbid() <= 0) {
                LogObj(this, QStringLiteral("refresh entry without a server id left out: ") +
                                 CutText(qs(jsonToAscii(e)), kLoggedTextLimit));
                continue;
            }
            rec.setName(jsonMemberText(e, "name"));
            rec.setCode(jsonMemberText(e, "code"));
            rec.setParentName(jsonMemberText(e, "parentName"));
            rec.setParentDBid(jsonMemberInt64(e, "Parent_id"));
            rec.setTaxaAmortizPerc(jsonMemberNumber(e, "taxaAmortizPerc"));
            rec.setPathName(jsonMemberText(e, "pathName"));
            rec.setTipoFicha_id(jsonMemberInt64(e, "TipoFicha_id"));
            rec.setTipoClassificador_id(jsonMemberInt64(e, "TipoClassificador_id"));
            // Finds the local row by server id. A match keeps its local id and is overwritten;
            // otherwise a fresh GUID is used and the row goes in as new.
            const QString existing = ds.db.GetTableString(findSql, {QString::number(rec.dbid())});
            if (!existing.isEmpty()) {
                rec.setId(existing);
                ds.putObject(rec, tbl);
            } else {
                rec.setId(TDataStore::newGUID());
                ds.putObject(rec, tbl, true);
            }
        }
        transaction.commit();
    } catch (const std::exception &e) {
        throw Exception(QStringLiteral("Ocorreu um erro ao sincronizar o dicionário [") + id + QStringLiteral("]: ") +
                        exceptionMessage(e) + QStringLiteral(" (") + exceptionClassName(e) + QLatin1Char(')'));
    }
}

QString TFDic::selectFrom(const QString &fields, const QString &cond) const
{
    QString sql = QStringLiteral("SELECT ") + fields + QStringLiteral(" from ") + TDataStore::quoteName(tbl);
    if (!cond.isEmpty())
        sql += QStringLiteral(" WHERE ") + cond;
    return sql;
}

QString TFDic::getSimpleList(const QString &field, const QString &cond, bool onlyfirst,
                             const std::vector<QVariant> &params)
{
    const QString sql = selectFrom(field, cond);
    const QString digit = onlyfirst ? QStringLiteral("1") : QStringLiteral("0");
    // Key example: field "name", no condition, full list and no params give the SELECT text
    // followed by "|0". A different condition, mode or parameter value changes the key.
    QString key = sql + QLatin1Char('|') + digit;
    if (!params.empty())
        key += QLatin1Char('|') + paramsText(params);
    const QString logged =
        QStringLiteral("getSimpleList ") + SqlWithValues(sql, params) + QStringLiteral(" onlyfirst=") + digit;
    // Only full lists set lastSimpleList, so first-value lookups never hit and are never cached.
    if (key == lastSimpleList) {
        LogObj(this, logged + QStringLiteral(" CACHE HIT"));
        return slCache;
    }
    LogObj(this, logged);

    if (onlyfirst) {
        // No row, or no such column, simply means no value.
        try {
            return ds.db.GetTableString(sql, params);
        } catch (const std::exception &e) {
            LogObj(this, QStringLiteral("getSimpleList: ") + exceptionMessage(e));
            return QString();
        }
    }

    QStringList list;
    std::unique_ptr<SqliteStatement> st = ds.db.prepare(sql);
    st->bindAll(params);
    while (st->step())
        list << st->text(0);
    // Locale-aware comparison, ignoring case. stable_sort keeps the database order of values that
    // compare equal.
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(list.begin(), list.end(),
                     [&collator](const QString &a, const QString &b) { return collator.compare(a, b) < 0; });
    QString text;
    for (const QString &line : list)
        text += line + QStringLiteral("\r\n");
    lastSimpleList = key;
    // True when the text differs from the previous full list, even one read by another query.
    simpleListChanged = text != slCache;
    slCache = text;
    return text;
}

QStringList TFDic::queryAssoc(const QString &fields, const QString &cond, const std::vector<QVariant> &params)
{
    const QString sql = selectFrom(fields, cond);
    LogObj(this, QStringLiteral("queryAssoc ") + SqlWithValues(sql, params));
    return ds.QueryToStringListAssoc(sql, params);
}

bool TFDic::addNewValue(const QString &value, const QString &parentValue)
{
    // Blank or all-space values are refused without a lookup.
    if (value.trimmed().isEmpty())
        return false;
    QString sql = QStringLiteral("SELECT ") + col("id") + QStringLiteral(" from ") + TDataStore::quoteName(tbl) +
                  QStringLiteral(" WHERE ") + col("nameUniq") + QStringLiteral("=?");
    // Duplicates compare by their getDupCheckName form against nameUniq. The parent is compared
    // against parentNameCheck only when one is given, so without a parent a name under any parent
    // counts.
    std::vector<QVariant> params{zorvUtil::getDupCheckName(value)};
    if (!parentValue.isEmpty()) {
        sql += QStringLiteral(" AND ") + col("parentNameCheck") + QStringLiteral("=?");
        params.emplace_back(zorvUtil::getDupCheckName(parentValue));
    }
    const QString found = ds.db.GetTableString(sql, params);
    // A non-blank id means the value is already stored.
    if (!found.trimmed().isEmpty())
        return false;
    LogCat(kDicCategory, tbl + QStringLiteral(" add (") + value + QStringLiteral(" / ") + parentValue +
                             QStringLiteral(") in ") + SqlWithValues(sql, params) + QLatin1Char('=') + found);
    TXDicRec rec;
    rec.setId(TDataStore::newGUID());
    rec.setName(value);
    rec.setParentName(parentValue);
    // The new row has no server id (dbid 0). The refresh skips server entries with id 0 or less,
    // so it never matches these rows.
    ds.putObject(rec, tbl, true);
    // New value: the next full list must be read again.
    lastSimpleList = kAdded;
    return true;
}

// ---- TDicMan ----

TDicMan::TDicMan(TDataStore &stor, const Json &sessionInfo, bool offline, const DicWaitHooks &wait) : ds(stor)
{
    build(sessionInfo, offline, wait);
}

TDicMan::TDicMan(TDataStore &stor, const DicWaitHooks &wait) : ds(stor)
{
    TAppCommon *app = TAppCommon::instance();
    // Raises without an application context or without a session document in it.
    if (!app || !app->sInfo)
        throw Exception(QStringLiteral("TDicMan: no session"));
    build(app->sInfo->si, app->Offline(), wait);
}

TDicMan::~TDicMan()
{
    LogObj(this, QStringLiteral("Destroy..."));
}

void TDicMan::build(const Json &sessionInfo, bool offline, const DicWaitHooks &wait)
{
    WaitScope panel(wait, QStringLiteral("A inicializar dicionários..."));
    const auto dics = sessionInfo.is_object() ? sessionInfo.find("Dics") : sessionInfo.end();
    // An object or an array of descriptions is accepted; iteration yields each description either
    // way.
    if (dics != sessionInfo.end() && dics->is_structured()) {
        for (const Json &params : *dics) {
            panel.message(jsonMemberText(params, "name"));
            auto d = std::make_unique<TFDic>(ds, params, offline);
            // The id is copied before the move empties d. A later description with the same id
            // replaces the earlier one.
            const QString key = d->id;
            dic[key] = std::move(d);
        }
        return;
    }
    // Without the server's list the tables kept from earlier sessions still serve the editor.
    LogObj(this, QStringLiteral("The session document has no \"Dics\": the local dictionaries are used as they are"));
    QStringList tables;
    // The escaped underscore makes the pattern match "dic_" literally; an unescaped "_" would
    // match any character.
    ds.db.GetTableStrings(QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' AND name LIKE 'dic\\_%' "
                                         "ESCAPE '\\' ORDER BY name"),
                          tables);
    for (const QString &table : tables) {
        // Strips the prefix: "dic_uf" gives "uf".
        const QString id = table.mid(kTablePrefix.size());
        panel.message(id);
        // Built offline from a bare id, so only the table is prepared and nothing is fetched.
        dic[id] = std::make_unique<TFDic>(ds, Json{{"id", ss(id)}}, true);
    }
}

TFDic *TDicMan::find(const QString &id) const
{
    const auto it = dic.find(id);
    return it == dic.end() ? nullptr : it->second.get();
}

TFDic &TDicMan::operator[](const QString &id) const
{
    TFDic *d = find(id);
    if (!d)
        throw Exception(QStringLiteral("Dictionary not found: ") + id);
    return *d;
}

} // namespace zorv
