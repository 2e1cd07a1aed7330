/*
 * Describes TXRec's columns to the store and implements the members that do more than get or set a
 * field: construction defaults, id generation, checks on tipoRec and tipoEtiq, and conversion of
 * json to and from text. tipoEtiq has no field of its own. It lives as a key inside json, so it is
 * stored through the JSONData column as well as its own. JSONData is registered with a third
 * accessor, JSONDataUtf8, which gives the same text as bytes.
 */
#include "store/x_rec.h"

#include "foundation/exception.h"
#include "foundation/guid.h"
#include "foundation/log.h"

namespace zorv {

const PersistentClass &TXRec::staticClass()
{
    using T = TXRec;
    static const PersistentClass cls = makePersistentClass<T>(
        "TXRec", {
                     property<&T::id, &T::setId>("id", "string"),
                     property<&T::numeroInventario, &T::setNumeroInventario>("numeroInventario", "Int64"),
                     property<&T::numBens, &T::setNumBens>("numBens", "Int64"),
                     property<&T::etiquetas, &T::setEtiquetas>("etiquetas", "string"),
                     property<&T::etiquetasAntigas, &T::setEtiquetasAntigas>("etiquetasAntigas", "string"),
                     property<&T::etiquetasNumSerie, &T::setEtiquetasNumSerie>("etiquetasNumSerie", "string"),
                     property<&T::numBens_manual, &T::setNumBens_manual>("numBens_manual", "Int64"),
                     property<&T::tipoRec, &T::setTipoRec>("tipoRec", "string"),
                     property<&T::tipoEtiq, &T::setTipoEtiq>("tipoEtiq", "string"),
                     property<&T::tipo, &T::setTipo>("tipo", "string"),
                     property<&T::nameLocaliz, &T::setNameLocaliz>("nameLocaliz", "string"),
                     property<&T::name, &T::setName>("name", "string"),
                     property<&T::etiq, &T::setEtiq>("etiq", "string"),
                     property<&T::dt_create, &T::setDt_create>("dt_create", "TDateTime"),
                     property<&T::dt_edit, &T::setDt_edit>("dt_edit", "TDateTime"),
                     property<&T::dbID, &T::setDbID>("dbID", "Int64"),
                     property<&T::auditDate, &T::setAuditDate>("auditDate", "TDateTime"),
                     property<&T::auditUser, &T::setAuditUser>("auditUser", "Int64"),
                     property<&T::auditObs, &T::setAuditObs>("auditObs", "string"),
                     property<&T::auditStatus, &T::setAuditStatus>("auditStatus", "Int64"),
                     property<&T::auditBem_id, &T::setAuditBem_id>("auditBem_id", "Int64"),
                     property<&T::auditTipoEtiq, &T::setAuditTipoEtiq>("auditTipoEtiq", "string"),
                     property<&T::newEtiq, &T::setNewEtiq>("newEtiq", "Int64"),
                     property<&T::newEtiqTxt, &T::setNewEtiqTxt>("newEtiqTxt", "string"),
                     property<&T::JSONData, &T::setJSONData, &T::JSONDataUtf8>("JSONData", "string"),
                     property<&T::attach, &T::setAttach>("attach", "string"),
                     property<&T::attachSize, &T::setAttachSize>("attachSize", "Int64"),
                     property<&T::syncErrors, &T::setSyncErrors>("syncErrors", "string"),
                     property<&T::syncWarnings, &T::setSyncWarnings>("syncWarnings", "string"),
                 });
    return cls;
}

// A new record is a task record ("TarefaBem", a value setTipoRec accepts) stamped with the current
// time. This initialiser overrides the 0 given to Fdt_create in the declaration. json starts as an
// empty object.
TXRec::TXRec() : json(Json::object()), FtipoRec(QStringLiteral("TarefaBem")), Fdt_create(NowDT()) {}

TXRec::~TXRec()
{
    // Logs the id in brackets, for example "[abc] Destroy". A record whose setId was never called
    // logs "[] Destroy".
    LogObj(this, QLatin1Char('[') + Fid + QStringLiteral("] Destroy"));
}

QString TXRec::id() const
{
    return Fid;
}

void TXRec::setId(const QString &value)
{
    // Empty input gets a fresh id from genUniqueID instead, so setId("") never leaves Fid empty
    // unless genUniqueID itself returns empty text.
    Fid = value.isEmpty() ? genUniqueID() : value;
}

QString TXRec::tipoRec() const
{
    return FtipoRec;
}

void TXRec::setTipoRec(const QString &value)
{
    static const QStringList allowed = {QStringLiteral("Template"), QStringLiteral("Bem"), QStringLiteral("TarefaBem")};
    // The comparison is case-sensitive, and empty text is rejected. The exception is thrown before
    // the assignment, so FtipoRec keeps its previous value.
    if (!allowed.contains(value))
        throw Exception(QStringLiteral("Invalid value for TXRec.tipoRec: ") + value);
    FtipoRec = value;
}

QString TXRec::tipoEtiq() const
{
    // Gives empty text whenever json is not an object, lacks the key, or holds a non-string there.
    // Unlike the setter, the getter does not fall back to "single_com" when nothing was set.
    if (!json.is_object())
        return QString();
    const auto it = json.find("tipoEtiq");
    if (it == json.end() || !it->is_string())
        return QString();
    return qs(it->get<std::string>());
}

void TXRec::setTipoEtiq(const QString &value)
{
    static const QStringList allowed = {QStringLiteral("single_com"), QStringLiteral("single_sem"),
                                        QStringLiteral("multi_com"), QStringLiteral("multi_sem")};
    // Empty input means the default kind: setTipoEtiq("") stores "single_com".
    const QString kind = value.isEmpty() ? QStringLiteral("single_com") : value;
    // Invalid kinds throw before json is touched, so the document stays as it was.
    if (!allowed.contains(kind))
        throw Exception(QString::fromLatin1(className()) + QStringLiteral(".tipoEtiq invalid: ") + value);
    // A document that is not an object, such as an array parsed by setJSONData, is discarded and
    // replaced here.
    if (!json.is_object())
        json = Json::object();
    // is_multi is derived from the prefix and written together with tipoEtiq, so the two keys
    // agree: "multi_sem" gives true and "single_com" gives false.
    json["is_multi"] = kind.startsWith(QLatin1String("multi"));
    json["tipoEtiq"] = ss(kind);
}

QString TXRec::JSONData() const
{
    // Serialises the whole document on every call; nothing is cached.
    return qs(jsonToAscii(json));
}

QByteArray TXRec::JSONDataUtf8() const
{
    // The same serialisation as JSONData, passed on as bytes without going through a QString.
    return QByteArray::fromStdString(jsonToAscii(json));
}

// A non-empty value replaces the whole document, tipoEtiq and is_multi included. If it parses to
// something that is not an object, tipoEtiq then reads empty.
void TXRec::setJSONData(const QString &value)
{
    // Rows written before the column existed hold no text: that is an empty document.
    json = value.isEmpty() ? Json::object() : parseJson(value);
}

} // namespace zorv
