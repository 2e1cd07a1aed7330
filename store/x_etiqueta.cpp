/*
 * Registers TXEtiqueta's two columns with the store: the numeric id and XRec_id.
 */
#include "store/x_etiqueta.h"

namespace zorv {

const PersistentClass &TXEtiqueta::staticClass()
{
    using T = TXEtiqueta;
    // Built once on the first call as a function-local static, then returned by reference every
    // time.
    static const PersistentClass cls =
        makePersistentClass<T>("TXEtiqueta", {
                                                 property<&T::id, &T::setId>("id", "Int64"),
                                                 property<&T::XRec_id, &T::setXRec_id>("XRec_id", "string"),
                                             });
    return cls;
}

} // namespace zorv
