#pragma once

#include <QString>
#include <QtGlobal>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace zorv {

// JSON documents keep their member order and keep 64-bit integers apart from doubles.
using Json = nlohmann::ordered_json;

// Compact text, plain ASCII: every character below 32 or above 127 as a \u
// escape with four lower-case hex digits (pairs beyond the BMP), "/" as "\/".
std::string jsonToAscii(const Json &value);
// The same escapes, indented by `indent` spaces per level, lines ending in `newline`.
std::string jsonToAsciiIndented(const Json &value, int indent = 2, const char *newline = "\r\n");
// Parses text; throws zorv::Exception with the parser's message when invalid.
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
inline std::string ss(const QString &s)
{
    return s.toStdString();
}

} // namespace zorv
