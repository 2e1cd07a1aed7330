/*
 * Maps component class names to factories through one fixed table of ten entries. createComponent
 * scans the table and builds a new component with no parent, and componentClassName turns a field
 * type word into a name that can be looked up there.
 */
#include "form/component_registry.h"

#include "form/comp_classificador.h"
#include "form/comp_dic.h"
#include "form/comp_number.h"
#include "form/comp_text.h"

namespace zorv {

namespace {

// One factory instance per component type, so the table can store plain function pointers.
template <class T> std::unique_ptr<TBaseComponent> make()
{
    return std::make_unique<T>();
}

struct Registered
{
    const char *name;
    std::unique_ptr<TBaseComponent> (*create)();
};

const Registered kComponents[] = {
    {"TCompString", &make<TCompString>},
    {"TCompDic", &make<TCompDic>},
    {"TCompMemo", &make<TCompMemo>},
    {"TCompDicmulti", &make<TCompDicmulti>},
    {"TCompClassificador", &make<TCompClassificador>},
    {"TCompTipo", &make<TCompTipo>},
    {"TCompDim", &make<TCompDim>},
    {"TCompNumeric", &make<TCompNumeric>},
    {"TCompConjfunc", &make<TCompConjfunc>},
    {"TCompCheckbox", &make<TCompCheckbox>},
};

} // namespace

QString componentClassName(const QString &fieldType)
{
    // An empty type gives the bare prefix, which matches no table entry.
    if (fieldType.isEmpty())
        return QStringLiteral("TComp");
    // The first character is upper-cased and mid(1, 99) keeps at most 99 more, so "dim" gives
    // "TCompDim".
    return QStringLiteral("TComp") + fieldType.left(1).toUpper() + fieldType.mid(1, 99);
}

std::unique_ptr<TBaseComponent> createComponent(const QString &className)
{
    // Linear case-insensitive scan where the first match wins; an unknown name returns nullptr.
    for (const Registered &r : kComponents)
        if (className.compare(QLatin1String(r.name), Qt::CaseInsensitive) == 0)
            return r.create();
    return nullptr;
}

} // namespace zorv
