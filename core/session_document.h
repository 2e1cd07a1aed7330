#pragma once

#include "foundation/json.h"

namespace zorv {

// Refuses a session document (the answer of doAuth) that does not have the
// shape the session relies on, before anything is opened or stored from it:
// an object whose "CurrEntidade" (when given) and entity, user ids are
// positive whole numbers in range, "entidades" a list of entities, "Tables"
// an object with the lists "GrupoCampos" and "CustomField", and "f", "flags"
// and "Dics" objects when present. Numbers may come as their decimal text.
// Raises with a message that names the faulty member.
void checkSessionDocument(const Json &doc);

} // namespace zorv
