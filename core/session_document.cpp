/*
 * Checks the session document before login uses it: checkSessionDocument tests each member later
 * code reads (CurrEntidade, entidades, Tables with its two row lists, f with its id, flags and
 * Dics) and throws through refuse with a message naming the first bad member. Ids pass as positive
 * 64-bit integers or their decimal text, so the order of the checks decides which message the user
 * sees.
 */
#include "core/session_document.h"

#include "foundation/exception.h"

#include <limits>

namespace zorv {

namespace {

[[noreturn]] void refuse(const QString &what)
{
    throw Exception(QStringLiteral("O servidor enviou uma sessão inválida: ") + what + QLatin1Char('.'));
}

QString quoted(const QString &name)
{
    return QLatin1Char('"') + name + QLatin1Char('"');
}

// A whole number above 0 that fits 64 bits, as a JSON integer or its decimal
// text; 1e300 or -3 would name folders and headers that do not exist.
bool isPositiveId(const Json &v)
{
    // Unsigned values above the largest qint64 are refused: 2^63 fails, 2^63-1 passes.
    if (v.is_number_unsigned())
        return v.get<quint64>() > 0 && v.get<quint64>() <= quint64(std::numeric_limits<qint64>::max());
    if (v.is_number_integer())
        return v.get<qint64>() > 0;
    if (v.is_string()) {
        bool ok = false;
        // " 42 " passes after trimming; "4.2", "0x10" and "" fail toLongLong.
        const qint64 n = QString::fromStdString(v.get<std::string>()).trimmed().toLongLong(&ok);
        return ok && n > 0;
    }
    return false;
}

bool isZero(const Json &v)
{
    // Only the integer 0 or the text "0" counts; "00" and 0.0 do not.
    return (v.is_number_integer() && v.get<qint64>() == 0) ||
           (v.is_string() && QString::fromStdString(v.get<std::string>()).trimmed() == QLatin1String("0"));
}

bool isTextOrAbsent(const Json &obj, const char *name)
{
    const auto it = obj.find(name);
    // Absent, string, null and number pass; objects, arrays and booleans are refused.
    return it == obj.end() || it->is_string() || it->is_null() || it->is_number();
}

void checkObjectIfPresent(const Json &doc, const char *name)
{
    const auto it = doc.find(name);
    if (it != doc.end() && !it->is_object())
        refuse(quoted(QString::fromLatin1(name)) + QStringLiteral(" não é um objecto"));
}

void checkEntidades(const Json &doc)
{
    const auto list = doc.find("entidades");
    if (list == doc.end() || !list->is_array())
        refuse(QStringLiteral("\"entidades\" não é uma lista"));
    int index = 0;
    for (const Json &e : *list) {
        const QString where = QStringLiteral("\"entidades\"[%1]").arg(index++);
        if (!e.is_object())
            refuse(where + QStringLiteral(" não é um objecto"));
        // A missing "id" becomes a null Json, which isPositiveId refuses.
        if (!isPositiveId(e.value("id", Json())))
            refuse(where + QStringLiteral(" não tem um \"id\" válido"));
        if (!isTextOrAbsent(e, "name") || !isTextOrAbsent(e, "role"))
            refuse(where + QStringLiteral(" tem \"name\" ou \"role\" que não são texto"));
    }
}

void checkTables(const Json &doc)
{
    const auto tables = doc.find("Tables");
    if (tables == doc.end() || !tables->is_object())
        refuse(QStringLiteral("\"Tables\" não é um objecto"));
    for (const char *name : {"GrupoCampos", "CustomField"}) {
        const auto rows = tables->find(name);
        bool good = rows != tables->end() && rows->is_array();
        // Stops at the first row that is not an object; an empty list passes.
        for (auto it = good ? rows->begin() : tables->end(); good && it != rows->end(); ++it)
            good = it->is_object();
        if (!good)
            refuse(QStringLiteral("\"Tables\".") + quoted(QString::fromLatin1(name)) +
                   QStringLiteral(" não é uma lista de objectos"));
    }
}

} // namespace

void checkSessionDocument(const Json &doc)
{
    if (!doc.is_object())
        refuse(QStringLiteral("a resposta não é um objecto"));
    // No current entity at all has a message of its own at login.
    const auto current = doc.find("CurrEntidade");
    // Missing, null, 0 and "0" pass here, so login can report "no entity selected" itself.
    if (current != doc.end() && !current->is_null() && !isZero(*current) && !isPositiveId(*current))
        refuse(QStringLiteral("\"CurrEntidade\" não é um identificador válido"));
    checkEntidades(doc);
    checkTables(doc);
    checkObjectIfPresent(doc, "f");
    // Runs after "f" is known to be an object when present; a missing "id" passes.
    if (const auto f = doc.find("f"); f != doc.end() && f->contains("id") && !isPositiveId(f->at("id")))
        refuse(QStringLiteral("\"f\".\"id\" não é um identificador válido"));
    checkObjectIfPresent(doc, "flags");
    checkObjectIfPresent(doc, "Dics");
}

} // namespace zorv
