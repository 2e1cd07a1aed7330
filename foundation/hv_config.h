#pragma once

#include "foundation/exception.h"
#include "foundation/utils.h"

#include <QString>
#include <QStringList>

namespace zorv {

// A settings value that could not be read or written.
class ERegistryException : public Exception
{
public:
    using Exception::Exception;
    const char *className() const override { return "ERegistryException"; }
};

// Small per-user settings of one application key, all held in memory as
// name=value lines and read or written as a whole. A name is a path
// "group\sub\value"; values are always text, the typed accessors convert.
// Stored with QSettings under the company name: the registry on Windows,
// ~/.config/<company>/<App>.conf elsewhere.
class THVConfig
{
public:
    explicit THVConfig(const QString &app);
    virtual ~THVConfig();

    // Replaces Params with everything stored under the application key.
    virtual void LoadData();
    // Writes every line of Params; stored names missing from Params stay.
    virtual void SaveData();

    // Names compare without regard to case; an absent name reads as "".
    QString Get(const QString &name) const;
    // Storing "" removes the name from Params (the stored value is untouched).
    void Put(const QString &name, const QString &value);

    int GetInt(const QString &name) const;
    void PutInt(const QString &name, int value);
    qint64 GetInt64(const QString &name) const;
    void PutInt64(const QString &name, qint64 value);
    // True only for "T"; an absent name is added as "F" first.
    bool GetBool(const QString &name);
    void PutBool(const QString &name, bool value);
    // Reads "," or "." as decimal mark; writes the user's locale form.
    double GetDouble(const QString &name) const;
    void PutDouble(const QString &name, double value);
    Currency getCurrency(const QString &name) const;
    void setCurrency(const QString &name, Currency value);
    // Whole days only: the time of day is dropped when stored.
    TDateTime getDate(const QString &name) const;
    void SetDate(const QString &name, TDateTime value);
    TDateTime GetDateTime(const QString &name) const;
    void SetDateTime(const QString &name, TDateTime value);
    // An address kept as a number; meaningful only inside this process.
    void *getObject(const QString &name) const;
    void SetObject(const QString &name, const void *value);

    // Params as a PHP serialised array of strings, in list order.
    QString PHPSerialize() const;
    // Replaces Params with the pairs of a PHP serialised array of strings.
    void PHPUnserialize(const QString &s);

    // The company folder (registry key) of every instance; "Halvoren".
    static QString companyName();
    static void setCompanyName(const QString &name);

    QString App;
    QStringList Params;
    bool NoZeroes = false;
    // When on, multi-line values are kept as comma-separated text.
    bool CSVMode = false;

private:
    qsizetype indexOfName(const QString &name) const;
};

} // namespace zorv
