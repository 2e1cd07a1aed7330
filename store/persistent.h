#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <type_traits>
#include <vector>

namespace zorv {

class TPersistent;

// The stored kinds, recognised by the property's type name.
enum class PropKind
{
    String,
    Int64,
    Integer,
    Boolean,
    Currency,
    DateTime,
    Unknown
};
PropKind propKindOf(const QString &typeName);

// One persisted property: its column name, its type name ("string", "Int64",
// "Integer", "Boolean", "Currency", "TDateTime"), and typed access. The value
// travels as QString, qint64, int, bool or double. A property without a
// setter is read-only.
struct PropertyInfo
{
    QString name;
    QString typeName;
    PropKind kind = PropKind::Unknown;
    QVariant (*get)(const TPersistent &object) = nullptr;
    void (*set)(TPersistent &object, const QVariant &value) = nullptr;
    // The column text as UTF-8 straight from the getter, for the kinds whose
    // text is the value as it is (text, whole numbers, flags); nullptr otherwise.
    QByteArray (*utf8)(const TPersistent &object) = nullptr;
};

using PropertyList = std::vector<PropertyInfo>;

// What the store knows about a record class: its name, its properties in
// column order, and how to make a fresh instance with the class's defaults.
struct PersistentClass
{
    QString name;
    QByteArray latin1Name;
    PropertyList properties;
    std::unique_ptr<TPersistent> (*create)() = nullptr;

    // Case-insensitive, as column names are; nullptr when absent.
    const PropertyInfo *find(const QString &propName) const;
    QStringList names() const;
};

// Base of every record class the store keeps.
class TPersistent
{
public:
    virtual ~TPersistent() = default;
    virtual const PersistentClass &persistentClass() const = 0;
    const char *className() const;
};

namespace detail {

template <class T> struct MemberOf;
template <class C, class R> struct MemberOf<R (C::*)() const>
{
    using Class = C;
    using Value = std::decay_t<R>;
};

} // namespace detail

// Describes a property through its getter and (optional) setter member functions:
//   property<&TXTarefa::id, &TXTarefa::setId>("id", "Int64")
// A text property may name a third member that gives its column text as UTF-8
// directly, where that is cheaper than through the QString getter.
template <auto Getter, auto Setter = nullptr, auto Utf8Getter = nullptr>
PropertyInfo property(const char *name, const char *typeName)
{
    using C = typename detail::MemberOf<decltype(Getter)>::Class;
    using V = typename detail::MemberOf<decltype(Getter)>::Value;
    PropertyInfo info;
    info.name = QString::fromLatin1(name);
    info.typeName = QString::fromLatin1(typeName);
    info.kind = propKindOf(info.typeName);
    info.get = [](const TPersistent &o) -> QVariant {
        return QVariant::fromValue((static_cast<const C &>(o).*Getter)());
    };
    if constexpr (!std::is_same_v<decltype(Setter), std::nullptr_t>)
        info.set = [](TPersistent &o, const QVariant &v) { (static_cast<C &>(o).*Setter)(v.value<V>()); };
    if constexpr (!std::is_same_v<decltype(Utf8Getter), std::nullptr_t>) {
        static_assert(std::is_same_v<V, QString>, "a UTF-8 getter belongs to a text property");
        info.utf8 = [](const TPersistent &o) { return (static_cast<const C &>(o).*Utf8Getter)(); };
    } else if constexpr (std::is_same_v<V, QString>) {
        if (info.kind == PropKind::String)
            info.utf8 = [](const TPersistent &o) { return (static_cast<const C &>(o).*Getter)().toUtf8(); };
    } else if constexpr (std::is_same_v<V, qint64>) {
        if (info.kind == PropKind::Int64)
            info.utf8 = [](const TPersistent &o) { return QByteArray::number((static_cast<const C &>(o).*Getter)()); };
    } else if constexpr (std::is_same_v<V, int>) {
        if (info.kind == PropKind::Integer)
            info.utf8 = [](const TPersistent &o) { return QByteArray::number((static_cast<const C &>(o).*Getter)()); };
    } else if constexpr (std::is_same_v<V, bool>) {
        if (info.kind == PropKind::Boolean)
            info.utf8 = [](const TPersistent &o) {
                return (static_cast<const C &>(o).*Getter)() ? QByteArrayLiteral("1") : QByteArrayLiteral("0");
            };
    }
    return info;
}

// The class descriptor of T, made once from T's own property table.
template <class T> PersistentClass makePersistentClass(const char *name, PropertyList properties)
{
    PersistentClass c;
    c.name = QString::fromLatin1(name);
    c.latin1Name = QByteArray(name);
    c.properties = std::move(properties);
    c.create = []() -> std::unique_ptr<TPersistent> { return std::make_unique<T>(); };
    return c;
}

} // namespace zorv
