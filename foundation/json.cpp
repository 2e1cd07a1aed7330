/*
 * Writes Json values as JSON text made only of ASCII, escaping every non-ASCII UTF-16 unit. It
 * reads text into Json either whole with parseJson or element by element with parseJsonArray. Both
 * readers refuse nesting past kMaxJsonDepth with EJsonLimit and turn parser faults into Exception.
 * parseJsonArray drives ArrayReader through the parser's SAX events, building each list element
 * (optionally cut to chosen top-level members) and handing it to the caller once it closes. The
 * member helpers read loosely typed server values and treat missing, null and blank members alike.
 */
#include "foundation/json.h"
#include "foundation/json_stream.h"

#include "foundation/exception.h"
#include "foundation/int_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <utility>
#include <vector>

namespace zorv {

namespace {

// \u and four lower-case hex digits of a UTF-16 unit.
void appendEscape(std::string &out, unsigned cp)
{
    static constexpr char kHex[] = "0123456789abcdef";
    const char escape[6] = {'\\',         'u', kHex[(cp >> 12) & 15], kHex[(cp >> 8) & 15], kHex[(cp >> 4) & 15],
                            kHex[cp & 15]};
    out.append(escape, sizeof escape);
}

void writeUnit(std::string &out, unsigned c)
{
    switch (c) {
    case '"':
        out += "\\\"";
        break;
    case '\\':
        out += "\\\\";
        break;
    case '/':
        out += "\\/";
        break;
    default:
        // Controls below 32 and units above 127 are escaped; 127 itself is written as is.
        if (c < 32 || c > 127)
            appendEscape(out, c); // UTF-16 units, so characters beyond the BMP become a pair
        else
            out += static_cast<char>(c);
    }
}

void writeString(std::string &out, const std::string &utf8)
{
    out += '"';
    // Plain ASCII, the usual case, is its own UTF-16; anything else goes through the decoder.
    if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        // Runs of characters that need no escape go in at once.
        const char *run = utf8.data();
        const char *const end = run + utf8.size();
        for (const char *p = run; p != end; ++p) {
            const auto c = static_cast<unsigned char>(*p);
            // Only controls, quote, backslash and slash break a run.
            if (c >= 32 && c != '"' && c != '\\' && c != '/')
                continue;
            // Flushes the plain run that comes before the escaped character.
            out.append(run, static_cast<std::size_t>(p - run));
            writeUnit(out, c);
            run = p + 1;
        }
        out.append(run, static_cast<std::size_t>(end - run));
    } else {
        for (const QChar ch : QString::fromStdString(utf8))
            writeUnit(out, ch.unicode());
    }
    out += '"';
}

// A whole number in decimal, as dump() writes it.
template <class Int> void appendNumber(std::string &out, Int n)
{
    // 24 characters cover the 20 digits of the largest unsigned value and the sign and 19 digits
    // of the smallest signed one.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out.append(digits, static_cast<std::size_t>(end - digits));
}

void write(std::string &out, const Json &v, int indent, const char *newline, int level)
{
    const bool pretty = indent > 0;
    // Example with indent 2 and newline "\n": {"a":[1]} comes out over five lines: { first, then
    // "a": [ at two spaces, 1 at four, ] at two, and } last.
    auto breakLine = [&](int lvl) {
        if (!pretty)
            return;
        out += newline;
        out.append(static_cast<size_t>(lvl * indent), ' ');
    };
    switch (v.type()) {
    case Json::value_t::object: {
        if (v.empty()) {
            out += "{}";
            return;
        }
        out += '{';
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first)
                out += ',';
            first = false;
            breakLine(level + 1);
            writeString(out, it.key());
            out += pretty ? ": " : ":";
            write(out, it.value(), indent, newline, level + 1);
        }
        breakLine(level);
        out += '}';
        return;
    }
    case Json::value_t::array: {
        if (v.empty()) {
            out += "[]";
            return;
        }
        out += '[';
        bool first = true;
        for (const auto &item : v) {
            if (!first)
                out += ',';
            first = false;
            breakLine(level + 1);
            write(out, item, indent, newline, level + 1);
        }
        breakLine(level);
        out += ']';
        return;
    }
    case Json::value_t::string:
        writeString(out, v.get_ref<const std::string &>());
        return;
    case Json::value_t::number_integer:
        // Integers go through to_chars directly rather than through dump.
        appendNumber(out, v.get<std::int64_t>());
        return;
    case Json::value_t::number_unsigned:
        appendNumber(out, v.get<std::uint64_t>());
        return;
    default:
        out += v.dump(); // fractions, booleans, null
    }
}

} // namespace

std::string jsonToAscii(const Json &value)
{
    std::string out;
    // Indent 0 gives compact text with no newlines and no space after colons.
    write(out, value, 0, "", 0);
    return out;
}

std::string jsonToAsciiIndented(const Json &value, int indent, const char *newline)
{
    std::string out;
    write(out, value, indent, newline, 0);
    return out;
}

namespace {

// Counts brackets outside strings. For valid JSON this is the parser's own
// nesting; for broken JSON the parser stops at the fault, no deeper than counted.
bool nestedTooDeep(const char *text, std::size_t size)
{
    // Example: [["[",{}]] reaches depth 3; the "[" inside the string is passed over. Unbalanced
    // closers may push depth below zero, which has no effect here.
    int depth = 0;
    bool inString = false, escaped = false;
    for (const char *p = text, *end = text + size; p != end; ++p) {
        const char c = *p;
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxJsonDepth)
                return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

} // namespace

Json parseJson(const char *text, std::size_t size)
{
    // This check runs before Json::parse, so deep text raises EJsonLimit. That throw is outside
    // the try and is not rewrapped.
    if (nestedTooDeep(text, size))
        throw EJsonLimit(QStringLiteral("JSON nested deeper than %1 levels").arg(kMaxJsonDepth));
    try {
        return Json::parse(text, text + size);
    } catch (const Json::exception &e) {
        throw Exception(QStringLiteral("Invalid JSON: ") + QString::fromUtf8(e.what()));
    }
}

namespace {

// parseJsonArray's reader, on the parser's events: each element of the list
// is built as a document of its own and handed over once complete.
class ArrayReader
{
public:
    // take and keep are held by reference; both parseJsonArray overloads use the reader only
    // within their own call.
    ArrayReader(const JsonElementTaker &take, const JsonMemberFilter &keep) : m_take(take), m_keep(keep) {}

    template <typename... Input> bool read(Input &&...input)
    {
        // sax_parse returns false after parse_error, so m_error holds the parser's message, while
        // EJsonLimit from open passes straight through. The result is true only when the top value
        // was an array.
        if (!Json::sax_parse(std::forward<Input>(input)..., this))
            throw Exception(QStringLiteral("Invalid JSON: ") + QString::fromUtf8(m_error));
        return m_isList;
    }

    // The parser's events.
    bool null() { return value(Json(nullptr)); }
    bool boolean(bool b) { return value(Json(b)); }
    bool number_integer(Json::number_integer_t n) { return value(Json(n)); }
    bool number_unsigned(Json::number_unsigned_t n) { return value(Json(n)); }
    bool number_float(Json::number_float_t x, const Json::string_t &) { return value(Json(x)); }
    bool string(Json::string_t &text) { return value(Json(std::move(text))); }
    bool binary(Json::binary_t &bytes) { return value(Json(std::move(bytes))); }
    bool start_object(std::size_t) { return open(Json::value_t::object); }
    bool start_array(std::size_t) { return open(Json::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(Json::string_t &name)
    {
        if (m_skipping > 0)
            return true;
        // The element's own members: only those asked for are kept.
        if (m_open.size() == 1 && m_keep && !m_keep(name)) {
            // An m_open of size 1 means the name is a member of the element object itself. A
            // refused name makes the next value, scalar or container, be read over.
            m_skipNext = true;
            return true;
        }
        // A member named twice keeps its first place and its last value, as when parsed whole.
        m_slot = &m_open.back()->get_ref<Json::object_t &>()[std::move(name)];
        return true;
    }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &e)
    {
        // Returning false makes sax_parse stop and return false to read.
        m_error = e.what();
        return false;
    }

private:
    // Where a value goes: into the open array, or the member just named.
    Json *place(Json &&v)
    {
        // The pointers in m_open stay valid because only the innermost open container gains items.
        // Its parents grow again only after it is closed and popped.
        Json &parent = *m_open.back();
        if (parent.is_array()) {
            auto &items = parent.get_ref<Json::array_t &>();
            items.push_back(std::move(v));
            return &items.back();
        }
        *m_slot = std::move(v);
        return m_slot;
    }
    bool value(Json &&v)
    {
        // Order matters: values inside a skipped container, then the value of a refused member,
        // are dropped before anything is placed.
        if (m_skipping > 0)
            return true;
        if (m_skipNext) {
            m_skipNext = false;
            return true;
        }
        if (m_depth == 0)
            return true; // a single value, no list
        // At depth 1 a scalar is an element itself, so [1,"a"] hands over 1 and then "a".
        if (m_open.empty())
            m_take(std::move(v)); // an element that is no object
        else
            place(std::move(v));
        return true;
    }
    bool open(Json::value_t type)
    {
        // The limit counts skipped containers too, and the throw leaves sax_parse.
        if (m_depth >= kMaxJsonDepth)
            throw EJsonLimit(QStringLiteral("JSON nested deeper than %1 levels").arg(kMaxJsonDepth));
        ++m_depth;
        // Example: with keep refusing "b" in [{"a":1,"b":{"c":[2]}}], the inner object and array
        // are counted through m_skipping and read over. The element handed over is {"a":1}.
        if (m_skipping > 0 || m_skipNext) {
            m_skipNext = false;
            ++m_skipping;
            return true;
        }
        if (m_depth == 1) {
            // Anything but a list is read to its end (faults still raise) and kept nowhere.
            if (type == Json::value_t::array)
                m_isList = true;
            else
                m_skipping = 1;
            return true;
        }
        // Depth 2 with nothing open starts a new element; deeper containers are placed into their
        // parent and opened inside it.
        if (m_open.empty()) {
            m_element = Json(type);
            m_open.push_back(&m_element);
        } else {
            m_open.push_back(place(Json(type)));
        }
        return true;
    }
    bool close()
    {
        --m_depth;
        if (m_skipping > 0) {
            --m_skipping;
            return true;
        }
        // Nothing open at a close means the top array itself ends; a skipped top value was counted
        // off above.
        if (m_open.empty())
            return true; // the end of the list
        m_open.pop_back();
        if (m_open.empty()) {
            // The finished element is moved out and m_element is reset, ready for the next one.
            Json element = std::move(m_element);
            m_element = Json();
            m_take(std::move(element));
        }
        return true;
    }

    const JsonElementTaker &m_take;
    const JsonMemberFilter &m_keep;
    bool m_isList = false;
    int m_depth = 0;
    // The element being built, and its containers still open (innermost last).
    Json m_element;
    std::vector<Json *> m_open;
    // Points at the member created by the last key; it is used only while the innermost container
    // is an object.
    Json *m_slot = nullptr;
    // Containers open inside a value read over; the next value is read over.
    int m_skipping = 0;
    bool m_skipNext = false;
    std::string m_error;
};

} // namespace

bool parseJsonArray(const char *text, std::size_t size, const JsonElementTaker &take, const JsonMemberFilter &keep)
{
    return ArrayReader(take, keep).read(text, text + size);
}

bool parseJsonArray(std::istream &text, const JsonElementTaker &take, const JsonMemberFilter &keep)
{
    return ArrayReader(take, keep).read(text);
}

Json parseJson(const std::string &text)
{
    return parseJson(text.data(), text.size());
}

std::string jsonMemberString(const Json &obj, const char *name)
{
    if (!obj.is_object())
        return {};
    const auto it = obj.find(name);
    if (it == obj.end() || it->is_null())
        return {};
    // Non-string members come back as their JSON text, such as "12" for 12 and "true" for true; a
    // missing or null member gives "".
    return it->is_string() ? it->get<std::string>() : it->dump();
}

QString jsonMemberText(const Json &obj, const char *name)
{
    return qs(jsonMemberString(obj, name));
}

std::optional<qint64> jsonInt64(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::number_integer:
        return value.get<qint64>();
    case Json::value_t::number_unsigned: {
        const auto n = value.get<quint64>();
        if (n > static_cast<quint64>(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return static_cast<qint64>(n);
    }
    case Json::value_t::number_float: {
        // 2^63 is exact as a double; anything at or beyond it does not fit.
        const double d = std::trunc(value.get<double>());
        // Fractions are cut toward zero first, so 3.9 gives 3 and -3.9 gives -3.
        if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
            return std::nullopt;
        return static_cast<qint64>(d);
    }
    case Json::value_t::string:
        // The text must be a whole number: "1201" gives 1201, while "12.0" gives nothing.
        return parseInt64(value.get_ref<const std::string &>());
    default:
        return std::nullopt;
    }
}

namespace {

const Json *memberOrNull(const Json &obj, const char *name)
{
    if (!obj.is_object())
        return nullptr;
    const auto it = obj.find(name);
    if (it == obj.end() || it->is_null())
        return nullptr;
    // A string of only blanks counts as absent, like a missing or null member, so the readers
    // below return 0 or false for it.
    if (it->is_string() && it->get_ref<const std::string &>().find_first_not_of(" \t\r\n") == std::string::npos)
        return nullptr;
    return &*it;
}

[[noreturn]] void notANumber(const char *name, const Json &value)
{
    std::string shown = value.dump();
    // Long values are cut to 60 characters to keep the message short.
    if (shown.size() > 60)
        shown = shown.substr(0, 60) + "...";
    throw EConvertError(QStringLiteral("The member \"%1\" is not a number: %2").arg(QLatin1String(name), qs(shown)));
}

} // namespace

qint64 jsonMemberInt64(const Json &obj, const char *name)
{
    const Json *v = memberOrNull(obj, name);
    if (!v)
        return 0;
    // A fraction is accepted only when it is whole, so 5.0 gives 5 and 5.5 throws. "12" gives 12,
    // while true or "abc" throws.
    if (const std::optional<qint64> n = jsonInt64(*v); n && (!v->is_number_float() || v->get<double>() == double(*n)))
        return *n;
    notANumber(name, *v);
}

bool jsonMemberFlag(const Json &obj, const char *name)
{
    const Json *v = memberOrNull(obj, name);
    if (!v)
        return false;
    if (v->is_boolean())
        return v->get<bool>();
    // Any non-zero number is true, e.g. 0.5.
    if (v->is_number())
        return v->get<double>() != 0;
    if (v->is_string()) {
        const QString t = qs(v->get<std::string>()).trimmed().toLower();
        // Only "true" and "1" count, after trimming and without regard to case; "yes" and "T" are
        // false.
        return t == QLatin1String("true") || t == QLatin1String("1");
    }
    return false;
}

double jsonMemberNumber(const Json &obj, const char *name)
{
    const Json *v = memberOrNull(obj, name);
    if (!v)
        return 0;
    if (v->is_number())
        return v->get<double>();
    if (v->is_string()) {
        bool ok = false;
        const double d = qs(v->get<std::string>()).trimmed().toDouble(&ok);
        if (ok && std::isfinite(d))
            return d;
    }
    notANumber(name, *v);
}

Json parseJson(const QString &text)
{
    // toStdString gives UTF-8.
    return parseJson(text.toStdString());
}

} // namespace zorv
