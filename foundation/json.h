#pragma once

#include "foundation/exception.h"
#include "foundation/json_object_map.h"

#include <QString>
#include <QtGlobal>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace zorv {

// JSON documents keep their member order and keep 64-bit integers apart from doubles.
using Json = nlohmann::basic_json<JsonObjectMap>;

// The deepest nesting a document may have. Our answers and requests nest a few
// levels; a document nested thousands deep would exhaust the stack of the
// recursive walks over it (copying, comparing, writing), so it is refused
// before anything walks it.
inline constexpr int kMaxJsonDepth = 64;

// A document refused for its shape rather than its syntax (too deep).
class EJsonLimit : public Exception
{
public:
    using Exception::Exception;
    const char *className() const override { return "EJsonLimit"; }
};

// Compact text, plain ASCII: every character below 32 or above 127 as a \u
// escape with four lower-case hex digits (pairs beyond the BMP), "/" as "\/".
std::string jsonToAscii(const Json &value);
// The same escapes, indented by `indent` spaces per level, lines ending in `newline`.
std::string jsonToAsciiIndented(const Json &value, int indent = 2, const char *newline = "\r\n");
// Parses text, whoever sent it: throws EJsonLimit when it nests deeper than
// kMaxJsonDepth, zorv::Exception with the parser's message when it is not JSON.
// Objects with any number of members parse in time proportional to their size.
Json parseJson(const char *text, std::size_t size);
Json parseJson(const std::string &text);
Json parseJson(const QString &text);

inline QString qs(const std::string &s)
{
    return QString::fromStdString(s);
}
// A member of an object as text: strings as they are, other values in their
// JSON form, empty when the member is missing or null.
QString jsonMemberText(const Json &obj, const char *name);
std::string jsonMemberString(const Json &obj, const char *name);
// A whole number from a JSON number (a fraction cut off) or from text that
// spells one ("1201"); nothing for other values and numbers out of range.
std::optional<qint64> jsonInt64(const Json &value);
// A member of an object as a number. Servers may send numbers as text
// ("numeroInventario":"12"): a decimal text reads as the number it spells. A
// missing or null member, or the empty text, reads as 0; anything else raises
// EConvertError naming the member.
qint64 jsonMemberInt64(const Json &obj, const char *name);
double jsonMemberNumber(const Json &obj, const char *name);
// A yes/no member as servers send it: true, a number other than 0, or the text
// "true" or "1". Anything else, and a missing member, is no.
bool jsonMemberFlag(const Json &obj, const char *name);
inline std::string ss(const QString &s)
{
    return s.toStdString();
}

} // namespace zorv
