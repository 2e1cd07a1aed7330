#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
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
template <auto Getter, auto Setter = nullptr> PropertyInfo property(const char *name, const char *typeName)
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
