/*
 * Describes TXDicRec's columns to the store and implements the two name setters, each of which
 * stores a name and recomputes the duplicate-check key that goes with it.
 */
#include "store/x_dic_rec.h"

#include "foundation/zorv_util.h"

namespace zorv {

const PersistentClass &TXDicRec::staticClass()
{
    using T = TXDicRec;
    // nameUniq and parentNameCheck are registered with a getter only, so the descriptor gives them
    // no setter; their values follow from name and parentName through the setters below.
    static const PersistentClass cls = makePersistentClass<T>(
        "TXDicRec",
        {
            property<&T::id, &T::setId>("id", "string"),
            property<&T::dbid, &T::setDbid>("dbid", "Int64"),
            property<&T::code, &T::setCode>("code", "string"),
            property<&T::name, &T::setName>("name", "string"),
            property<&T::nameUniq>("nameUniq", "string"),
            property<&T::pathName, &T::setPathName>("pathName", "string"),
            property<&T::TipoFicha_id, &T::setTipoFicha_id>("TipoFicha_id", "Int64"),
            property<&T::TipoClassificador_id, &T::setTipoClassificador_id>("TipoClassificador_id", "Int64"),
            property<&T::parentDBid, &T::setParentDBid>("parentDBid", "Int64"),
            property<&T::parentName, &T::setParentName>("parentName", "string"),
            property<&T::parentNameCheck>("parentNameCheck", "string"),
            property<&T::taxaAmortizPerc, &T::setTaxaAmortizPerc>("taxaAmortizPerc", "Currency"),
        });
    return cls;
}

void TXDicRec::setName(const QString &value)
{
    // The key is recomputed on every call, so name and nameUniq always come from the same text.
    Fname = value;
    FnameUniq = zorvUtil::getDupCheckName(value);
}

void TXDicRec::setParentName(const QString &value)
{
    FparentName = value;
    // Same pairing as setName: parentNameCheck is rewritten whenever parentName changes.
    FparentNameCheck = zorvUtil::getDupCheckName(value);
}

} // namespace zorv
