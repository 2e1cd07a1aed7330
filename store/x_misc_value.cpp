/*
 * Registers TXMiscValue's three columns with the store: a text id, intval and stringval.
 */
#include "store/x_misc_value.h"

namespace zorv {

const PersistentClass &TXMiscValue::staticClass()
{
    using T = TXMiscValue;
    // A function-local static, so the descriptor is built on the first call only and every caller
    // shares the same instance.
    static const PersistentClass cls =
        makePersistentClass<T>("TXMiscValue", {
                                                  property<&T::id, &T::setId>("id", "string"),
                                                  property<&T::intval, &T::setIntval>("intval", "Int64"),
                                                  property<&T::stringval, &T::setStringval>("stringval", "string"),
                                              });
    return cls;
}

} // namespace zorv
