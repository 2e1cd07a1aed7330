#pragma once

#include "foundation/json.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace zorv {

class TDataStore;

// How the manager shows its progress while it builds the dictionaries; the
// screens hand in the wait panels, tests and batch work leave it empty.
struct DicWaitHooks
{
    std::function<int(const QString &caption)> start;
    std::function<void(int handle, const QString &message)> message;
    std::function<void()> stopAll;
};

// One value list of the server, kept as the table "dic_<id>" of the task database.
class TFDic
{
public:
    static inline const QString kInvalid = QStringLiteral("** invalid **");

    // `params` is the dictionary's description from the session document;
    // online (offline false) its "data" refreshes the table.
    TFDic(TDataStore &stor, const Json &params, bool offline);
    TFDic(const TFDic &) = delete;
    TFDic &operator=(const TFDic &) = delete;

    const char *className() const { return "TFDic"; }

    bool literal = false;
    TDataStore &ds;
    QString id;
    QString tbl;
    // Cache key of the last full list; any value that is no key invalidates it.
    QString lastSimpleList = kInvalid;
    QString slCache;
    bool simpleListChanged = false;

    // `field` is a column expression and `cond` an SQL condition without WHERE;
    // values in the condition go as "?" with `params`. With onlyfirst the first
    // row's first column (empty when none), else every row's first column,
    // sorted without regard to case, each line ending in CR LF.
    QString getSimpleList(const QString &field, const QString &cond, bool onlyfirst,
                          const std::vector<QVariant> &params = {});
    // name=value lines from the first two selected columns.
    QStringList queryAssoc(const QString &fields, const QString &cond, const std::vector<QVariant> &params = {});
    // Stores a value typed by the user unless the list holds it already (by its
    // duplicate-check key, and its parent's when given); true when stored.
    bool addNewValue(const QString &value, const QString &parentValue);

private:
    void refreshFromServer(const Json &data);
    QString selectFrom(const QString &fields, const QString &cond) const;
};

// The dictionaries of one open task, built from the session document.
class TDicMan
{
public:
    // Builds every dictionary the session document lists under "Dics".
    TDicMan(TDataStore &stor, const Json &sessionInfo, bool offline, const DicWaitHooks &wait = {});
    // The same with the session and mode of the application context.
    explicit TDicMan(TDataStore &stor, const DicWaitHooks &wait = {});
    ~TDicMan();
    TDicMan(const TDicMan &) = delete;
    TDicMan &operator=(const TDicMan &) = delete;

    const char *className() const { return "TDicMan"; }

    TDataStore &ds;
    std::map<QString, std::unique_ptr<TFDic>> dic;

    // nullptr when the session has no such dictionary.
    TFDic *find(const QString &id) const;
    // Raises when the session has no such dictionary.
    TFDic &operator[](const QString &id) const;

private:
    void build(const Json &sessionInfo, bool offline, const DicWaitHooks &wait);
};

} // namespace zorv
