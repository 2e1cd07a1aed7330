/*
 * Keeps an application's settings as name=value lines in Params and loads or saves them as a whole
 * through QSettings. Typed getters and setters all go through Get and Put as text. Names are
 * backslash paths that match without regard to case through indexOfName, and toSettingsKey and
 * fromSettingsKey translate them to and from QSettings keys. PHPSerialize and PHPUnserialize turn
 * the same list into a PHP array of strings and back. Reads see stored values only after LoadData,
 * and changes reach storage only on SaveData.
 */
#include "foundation/hv_config.h"

#include <QHash>
#include <QLocale>
#include <QSettings>
#include <cmath>
#include <cstdint>
#include <utility>

namespace zorv {

namespace {

// A function-local static, shared by every instance through companyName and setCompanyName.
QString &companyNameValue()
{
    static QString name = QStringLiteral("Halvoren");
    return name;
}

// Our names use "\" between parts; QSettings uses "/". A "/" inside a part
// (camera names may hold one) is escaped so that it stays one part.
QString toSettingsKey(const QString &name)
{
    // Example: "Cams\A/B" becomes "Cams/A%2FB". "%" is escaped first, so a name holding "%2F"
    // becomes "%252F" and reads back unchanged.
    QStringList parts = name.split(QLatin1Char('\\'));
    for (QString &part : parts)
        part = part.replace(QLatin1Char('%'), QStringLiteral("%25")).replace(QLatin1Char('/'), QStringLiteral("%2F"));
    return parts.join(QLatin1Char('/'));
}

QString fromSettingsKey(const QString &key)
{
    // Undoes toSettingsKey in the reverse order, "%2F" before "%25", so "%252F" turns back into
    // "%2F" and not into "/".
    QStringList parts = key.split(QLatin1Char('/'));
    for (QString &part : parts)
        part = part.replace(QStringLiteral("%2F"), QStringLiteral("/"))
                   .replace(QStringLiteral("%25"), QStringLiteral("%"));
    return parts.join(QLatin1Char('\\'));
}

QString settingText(const QString &key, const QVariant &value)
{
    // Only text or byte-array values are accepted. Any other stored type makes LoadData throw.
    const int type = value.typeId();
    if (type == QMetaType::QString || type == QMetaType::QByteArray)
        return value.toString();
    throw ERegistryException(QStringLiteral("Invalid data type for '%1'").arg(key));
}

void checkStatus(const QSettings &settings)
{
    if (settings.status() == QSettings::AccessError)
        throw ERegistryException(QStringLiteral("Failed to access settings %1").arg(settings.fileName()));
    if (settings.status() == QSettings::FormatError)
        throw ERegistryException(QStringLiteral("Invalid settings file %1").arg(settings.fileName()));
}

QString nameOf(const QString &line)
{
    // The text before the first "="; a line with no "=" is all name.
    return line.section(QLatin1Char('='), 0, 0);
}

QString phpString(const QString &text)
{
    // The length is the QString's size, so "abc" becomes s:3:"abc";.
    return QStringLiteral("s:%1:\"%2\";").arg(text.size()).arg(text);
}

// Reads one s:<length>:"<text>"; element at pos and moves pos past it.
QString readPhpString(const QString &s, qsizetype &pos)
{
    pos += 2;
    const qsizetype colon = s.indexOf(QLatin1Char(':'), pos);
    bool ok = false;
    const qsizetype length = colon < 0 ? -1 : s.mid(pos, colon - pos).toLongLong(&ok);
    // Stop at a broken element instead of reading past the text.
    if (!ok || length < 0 || colon + 2 + length > s.size())
        throw Exception(QStringLiteral("Invalid PHPSerialized string"));
    // Trace on s:3:"abc"; from 0: pos goes to 2, the colon is at 3, the length is 3 and the text
    // is read from 5. pos then ends at 10, past the closing quote and semicolon.
    pos = colon + 2;
    const QString text = s.mid(pos, length);
    pos += length + 2;
    return text;
}

} // namespace

THVConfig::THVConfig(const QString &app) : App(app) {}

THVConfig::~THVConfig() = default;

QString THVConfig::companyName()
{
    return companyNameValue();
}

void THVConfig::setCompanyName(const QString &name)
{
    companyNameValue() = name;
}

void THVConfig::LoadData()
{
    // Params is cleared first, so a failed status check leaves it empty.
    Params.clear();
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, companyName(), App);
    checkStatus(settings);
    for (const QString &key : settings.allKeys()) {
        // A file written before names were matched without case may hold two spellings: keep one.
        const QString name = fromSettingsKey(key);
        if (indexOfName(name) < 0)
            Params << name + QLatin1Char('=') + settingText(key, settings.value(key));
    }
}

void THVConfig::SaveData()
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, companyName(), App);
    // Names ignore case, but a settings file does not: a name stored before
    // with another spelling is replaced, or the stale one could win on reload.
    QHash<QString, QStringList> stored;
    // Maps each lower-cased key to every spelling stored, e.g. "main/width" to "Main/Width".
    for (const QString &key : settings.allKeys())
        stored[key.toLower()] << key;
    for (const QString &line : std::as_const(Params)) {
        const QString name = nameOf(line);
        // A name whose last part is empty, such as "" or "group\", has no value key and is not
        // written.
        if (name.section(QLatin1Char('\\'), -1).isEmpty())
            continue;
        const QString key = toSettingsKey(name);
        for (const QString &old : stored.value(key.toLower()))
            if (old != key)
                settings.remove(old);
        settings.setValue(key, line.mid(name.size() + 1));
    }
    // sync runs before the status check, so a failed write is reported.
    settings.sync();
    checkStatus(settings);
}

qsizetype THVConfig::indexOfName(const QString &name) const
{
    // Linear search; the first line whose name matches without regard to case wins.
    for (qsizetype i = 0; i < Params.size(); ++i)
        if (nameOf(Params[i]).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

QString THVConfig::Get(const QString &name) const
{
    const qsizetype i = indexOfName(name);
    if (i < 0)
        return QString();
    const QString value = Params[i].mid(Params[i].indexOf(QLatin1Char('=')) + 1);
    // In CSVMode the stored comma text is split by ParseCommaText and its items are joined with
    // CR.
    return CSVMode ? ParseCommaText(value).join(QLatin1Char('\r')) : value;
}

void THVConfig::Put(const QString &name, const QString &value)
{
    const QString stored = CSVMode ? CommaText(TextLines(value)) : value;
    const qsizetype i = indexOfName(name);
    // An empty result only removes the line, so SaveData leaves the stored value as it was.
    if (stored.isEmpty()) {
        if (i >= 0)
            Params.removeAt(i);
        return;
    }
    const QString line = name + QLatin1Char('=') + stored;
    if (i >= 0)
        Params[i] = line;
    else
        Params << line;
}

int THVConfig::GetInt(const QString &name) const
{
    return StrToIntVal(Get(name));
}

void THVConfig::PutInt(const QString &name, int value)
{
    Put(name, QString::number(value));
}

qint64 THVConfig::GetInt64(const QString &name) const
{
    return StrToInt64Val(Get(name));
}

void THVConfig::PutInt64(const QString &name, qint64 value)
{
    Put(name, QString::number(value));
}

bool THVConfig::GetBool(const QString &name)
{
    // The default "F" is put into Params, so a later SaveData writes it.
    if (indexOfName(name) < 0)
        Put(name, QStringLiteral("F"));
    return Get(name) == QLatin1String("T");
}

void THVConfig::PutBool(const QString &name, bool value)
{
    Put(name, value ? QStringLiteral("T") : QStringLiteral("F"));
}

double THVConfig::GetDouble(const QString &name) const
{
    bool ok = false;
    const double value = Get(name).replace(QLatin1Char(','), QLatin1Char('.')).trimmed().toDouble(&ok);
    return ok ? value : 0.0;
}

void THVConfig::PutDouble(const QString &name, double value)
{
    // The user's locale (the default locale unless a test sets another),
    // without group separators so that GetDouble reads it back.
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    // Uses the shortest digits that read back to the same double, e.g. 0.1 as "0.1" in English or
    // "0,1" in German.
    Put(name, locale.toString(value, 'f', QLocale::FloatingPointShortest));
}

Currency THVConfig::getCurrency(const QString &name) const
{
    // Rounded to four decimal places: 1.23456 reads as 1.2346.
    return std::round(GetDouble(name) * 10000.0) / 10000.0;
}

void THVConfig::setCurrency(const QString &name, Currency value)
{
    PutDouble(name, std::round(value * 10000.0) / 10000.0);
}

TDateTime THVConfig::getDate(const QString &name) const
{
    return GetInt(name);
}

void THVConfig::SetDate(const QString &name, TDateTime value)
{
    // DateOf truncates toward zero, so 45000.75 is stored as "45000".
    PutInt(name, static_cast<int>(DateOf(value)));
}

TDateTime THVConfig::GetDateTime(const QString &name) const
{
    return GetDouble(name);
}

void THVConfig::SetDateTime(const QString &name, TDateTime value)
{
    PutDouble(name, value);
}

void *THVConfig::getObject(const QString &name) const
{
    return reinterpret_cast<void *>(static_cast<std::intptr_t>(GetInt64(name)));
}

void THVConfig::SetObject(const QString &name, const void *value)
{
    PutInt64(name, static_cast<qint64>(reinterpret_cast<std::intptr_t>(value)));
}

QString THVConfig::PHPSerialize() const
{
    // Example: Params {"a=1"} gives a:1:{s:1:"a";s:1:"1";}.
    QString out = QStringLiteral("a:%1:{").arg(Params.size());
    for (const QString &line : Params) {
        const QString name = nameOf(line);
        out += phpString(name) + phpString(line.mid(name.size() + 1));
    }
    return out + QLatin1Char('}');
}

void THVConfig::PHPUnserialize(const QString &s)
{
    if (!s.startsWith(QLatin1Char('a')))
        throw Exception(QStringLiteral("Invalid PHPSerialized string"));
    const qsizetype countEnd = s.indexOf(QLatin1Char(':'), 2);
    // The count sits between "a:" and the next colon. No digits, more than 100 characters, or
    // unreadable ones give 0 and an empty list.
    const qsizetype count = (countEnd > 2 && countEnd <= 102) ? s.mid(2, countEnd - 2).toLongLong() : 0;
    // Refused text leaves the list as it was.
    QStringList before = std::exchange(Params, QStringList());
    try {
        qsizetype pos = s.indexOf(QLatin1Char('{')) + 1;
        // Stops at the end of the text even when fewer pairs than counted were read. With no "{",
        // pos is 0 and nothing is read.
        for (qsizetype i = 0; i < count && pos > 0 && pos < s.size(); ++i) {
            const QString name = readPhpString(s, pos);
            const QString value = readPhpString(s, pos);
            // A name holding "=" cannot be a line of the list: it would be
            // found under another name and never replaced.
            if (name.contains(QLatin1Char('=')))
                throw Exception(QStringLiteral("Invalid PHPSerialized string"));
            // Put drops a pair with an empty value, and a repeated name replaces the earlier one.
            Put(name, value);
        }
    } catch (...) {
        Params = std::move(before);
        throw;
    }
}

} // namespace zorv
