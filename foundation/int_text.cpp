/*
 * Parses a strict signed decimal qint64 with std::from_chars after stripping surrounding blanks.
 * Any fault returns no value.
 */
#include "foundation/int_text.h"

#include <charconv>

namespace zorv {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

} // namespace

std::optional<qint64> parseInt64(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    // from_chars takes "-" but not "+"; a "+" must still be followed by a digit.
    if (text.size() > 1 && text.front() == '+' && text[1] >= '0' && text[1] <= '9')
        text.remove_prefix(1);
    qint64 value = 0;
    const char *end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, 10);
    // Examples: " +42 " gives 42. "+-1" keeps its "+" and fails, "12abc" stops before the end, and
    // a value past qint64 gives result_out_of_range.
    if (text.empty() || ec != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

std::optional<qint64> parseInt64(const QString &text)
{
    // trimmed also drops Unicode blanks that the byte-level trim would miss.
    const QByteArray utf8 = text.trimmed().toUtf8();
    return parseInt64(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
}

} // namespace zorv
