#pragma once

#include <QString>
#include <QVariant>
#include <vector>

namespace zorv {

// What the form asks of one value list of the task: its sorted names, the
// first value of a column, and the addition of a value the user typed.
// Conditions take their values as "?" parameters.
class EditorDic
{
public:
    virtual ~EditorDic() = default;
    // With onlyfirst the first row's first column (empty when none); otherwise
    // every row's first column, sorted, each line followed by CR LF.
    virtual QString getSimpleList(const QString &field, const QString &cond, bool onlyfirst,
                                  const std::vector<QVariant> &params = {}) = 0;
    // True when the value was new and stored (with server id 0).
    virtual bool addNewValue(const QString &value, const QString &parentValue) = 0;
    // The next full list reads the table again instead of the cached answer.
    virtual void forceReload() = 0;
};

// The value lists of the open task, by dictionary id.
class EditorDics
{
public:
    virtual ~EditorDics() = default;
    // nullptr when the session has no such dictionary.
    virtual EditorDic *find(const QString &id) = 0;
};

// The names of a full list answer, in its order.
QStringList simpleListNames(const QString &list);

} // namespace zorv
