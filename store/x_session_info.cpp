/*
 * Registers TXSessionInfo's columns and keeps the sessionInfo text as a parsed JSON document si.
 * Its "entidades" array is mirrored into the in-memory table ent, which has id, role and name
 * columns keyed by id. Every setSessionInfo re-parses the text and then refills ent, so the table
 * always reflects the last text set. CurrEntidade reads one number from the same document.
 */
#include "store/x_session_info.h"

#include "foundation/log.h"
#include "foundation/mem_table.h"
#include "foundation/mem_table_json.h"

namespace zorv {

const PersistentClass &TXSessionInfo::staticClass()
{
    using T = TXSessionInfo;
    static const PersistentClass cls = makePersistentClass<T>(
        "TXSessionInfo", {
                             property<&T::id, &T::setId>("id", "string"),
                             property<&T::lastComm, &T::setLastComm>("lastComm", "TDateTime"),
                             property<&T::lastLogin, &T::setLastLogin>("lastLogin", "TDateTime"),
                             property<&T::lastAppVersion, &T::setLastAppVersion>("lastAppVersion", "string"),
                             property<&T::sessionInfo, &T::setSessionInfo>("sessionInfo", "string"),
                             property<&T::cred, &T::setCred>("cred", "string"),
                         });
    return cls;
}

// ent gets its columns and primary key and is opened only here. refreshEnt only refills it, so any
// column added later must be added before open().
TXSessionInfo::TXSessionInfo() : si(Json::object()), ent(std::make_unique<MemTable>())
{
    ent->addField(QStringLiteral("id"), FieldKind::LargeInt);
    ent->addField(QStringLiteral("role"), FieldKind::String, 2);
    ent->addField(QStringLiteral("name"), FieldKind::String, 100);
    ent->setPrimaryKey(QStringLiteral("id"));
    ent->open();
    LogObj(this, QStringLiteral("ent table instantiated"));
    LogObj(this, QStringLiteral("NEW!"));
}

TXSessionInfo::~TXSessionInfo() = default;

qint64 TXSessionInfo::CurrEntidade() const
{
    // Returns 0 when si is not an object or has no "CurrEntidade" key; otherwise the value goes
    // through jsonAsLargeInt.
    if (!si.is_object())
        return 0;
    const auto it = si.find("CurrEntidade");
    return it == si.end() ? 0 : jsonAsLargeInt(*it);
}

QString TXSessionInfo::sessionInfo() const
{
    return qs(jsonToAscii(si));
}

void TXSessionInfo::setSessionInfo(const QString &value)
{
    // Empty text becomes an empty object. refreshEnt must follow, or ent would keep the entities
    // of the previous text.
    si = value.isEmpty() ? Json::object() : parseJson(value);
    refreshEnt();
}

void TXSessionInfo::refreshEnt()
{
    // si.end() serves as the "missing" marker for both cases, si not being an object or lacking
    // "entidades". Either way copyArrayToMT is handed a null Json instead of an array.
    const auto it = si.is_object() ? si.find("entidades") : si.end();
    copyArrayToMT(it == si.end() ? Json() : *it, *ent);
    // Logs how many rows ent holds after the refill.
    LogObj(this, QStringLiteral("Entidades=") + QString::number(ent->recordCount()));
}

} // namespace zorv
