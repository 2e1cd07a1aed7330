/*
 * Registers the task type with the persistence layer: one entry per stored field, each pairing a
 * name and a type string with the getter and setter that read and write it.
 */
#include "store/x_tarefa.h"

namespace zorv {

const PersistentClass &TXTarefa::staticClass()
{
    using T = TXTarefa;
    static const PersistentClass cls = makePersistentClass<T>(
        "TXTarefa", {
                        property<&T::id, &T::setId>("id", "Int64"),
                        property<&T::tipoTarefa, &T::setTipoTarefa>("tipoTarefa", "string"),
                        property<&T::name, &T::setName>("name", "string"),
                        property<&T::status, &T::setStatus>("status", "Int64"),
                        property<&T::bensAtServidor, &T::setBensAtServidor>("bensAtServidor", "Int64"),
                    });
    return cls;
}

} // namespace zorv
