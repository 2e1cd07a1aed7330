#pragma once

#include "foundation/json.h"

#include <QtGlobal>
#include <string>

namespace zorv {

class ServerDb;

// An entity's forms and value lists, as the session document carries them:
// {"Tables": {"GrupoCampos": [...], "CustomField": [...]}, "Dics": {...}}.
// An entity that has loaded none gets the server's own (the demonstration's).
namespace entityForms {

// The document the field program receives for the entity. Lock held.
Json served(ServerDb &db, qint64 entidadeId);
// The document checked whole and shaped as it will be served; throws
// EServerError listing what is wrong (at most the first 20 faults).
Json checked(const Json &doc);
// Replaces the entity's document. Lock held, inside a transaction.
void store(ServerDb &db, qint64 entidadeId, const Json &checkedDoc);
// The component kinds the field program knows.
bool isKnownFieldType(const std::string &type);

} // namespace entityForms

} // namespace zorv
