/*
 * Registers the columns of TXAnulaEtiqueta with the store: its numeric id, etiquetaStatus and
 * is_Sync, each paired with its getter and setter.
 */
#include "store/x_anula_etiqueta.h"

namespace zorv {

const PersistentClass &TXAnulaEtiqueta::staticClass()
{
    using T = TXAnulaEtiqueta;
    // Built once, on the first call, as a function-local static (its initialisation is thread-safe
    // in C++), then handed out by reference on every call.
    static const PersistentClass cls = makePersistentClass<T>(
        "TXAnulaEtiqueta", {
                               property<&T::id, &T::setId>("id", "Int64"),
                               property<&T::etiquetaStatus, &T::setEtiquetaStatus>("etiquetaStatus", "Integer"),
                               property<&T::is_Sync, &T::setIs_Sync>("is_Sync", "Integer"),
                           });
    return cls;
}

} // namespace zorv
