#include "server/registers/csv_text.h"

#include "server/server_error.h"

#include <string_view>

namespace zorv::csv {

std::vector<Row> parse(const std::string &text, char separator)
{
    std::vector<Row> rows;
    size_t i = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    int line = 1;
    Row row{line, {}};
    std::string current;
    bool quoted = false;
    bool any = false; // the row has some character
    int quoteLine = 0;
    const auto endRow = [&] {
        row.fields.push_back(std::move(current));
        current.clear();
        if (any)
            rows.push_back(std::move(row));
        row = Row{line, {}};
        any = false;
    };
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"') {
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    current += '"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                if (c == '\n')
                    ++line;
                current += c;
            }
            continue;
        }
        if (c == '"') {
            quoted = true;
            quoteLine = line;
            any = true;
        } else if (c == separator) {
            row.fields.push_back(std::move(current));
            current.clear();
            any = true;
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        } else if (c == '\n') {
            ++line;
            endRow();
        } else {
            current += c;
            any = true;
        }
    }
    if (quoted)
        throw EServerError("row " + std::to_string(quoteLine) + ": a quoted field is never closed");
    endRow();
    return rows;
}

char guessSeparator(const std::string &text)
{
    const std::string first = text.substr(0, text.find('\n'));
    return first.find(',') == std::string::npos && first.find(';') != std::string::npos ? ';' : ',';
}

bool isValidUtf8(const std::string &text)
{
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        int more = 0;
        unsigned int cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            more = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            more = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            more = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + size_t(more) >= n)
            return false;
        for (int k = 1; k <= more; ++k) {
            if ((s[i + size_t(k)] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (s[i + size_t(k)] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((more == 1 && cp < 0x80) || (more == 2 && cp < 0x800) || (more == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += size_t(more) + 1;
    }
    return true;
}

std::string field(const std::string &value)
{
    const bool quote = value.find_first_of(",;\"\r\n") != std::string::npos ||
                       (!value.empty() && (value.front() == ' ' || value.back() == ' '));
    if (!quote)
        return value;
    std::string out = "\"";
    for (char c : value) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + '"';
}

std::string line(const std::vector<std::string> &fields)
{
    std::string out;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i)
            out += ',';
        out += field(fields[i]);
    }
    return out + "\r\n";
}

std::string spreadsheetCell(const std::string &value)
{
    if (!value.empty() && std::string_view("=+-@\t\r").find(value.front()) != std::string_view::npos)
        return "'" + value;
    return value;
}

} // namespace zorv::csv
