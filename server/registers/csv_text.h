#pragma once

#include <string>
#include <vector>

namespace zorv::csv {

struct Row
{
    int line = 0; // the file's row (the header is row 1), as a spreadsheet numbers it
    std::vector<std::string> fields;
};

// Parses RFC 4180 text: fields separated by `separator`, quoted with '"' (doubled
// inside), rows ending in CRLF or LF; a UTF-8 byte order mark is skipped. Blank
// rows are left out. Throws EServerError for a quote left open.
std::vector<Row> parse(const std::string &text, char separator);
// ',' unless the first row has no comma but a semicolon (as spreadsheets in
// many locales write CSV).
char guessSeparator(const std::string &text);
bool isValidUtf8(const std::string &text);

// One field as CSV writes it: quoted when it holds the separator, a quote, a
// line break or blanks at either end.
std::string field(const std::string &value);
std::string line(const std::vector<std::string> &fields);

// A cell a spreadsheet shows as text, never runs as a formula: a value that
// begins with = + - @, a tab or a carriage return gets a single quote before it.
// For every CSV that people open in a spreadsheet.
std::string spreadsheetCell(const std::string &value);
// The byte order mark that makes spreadsheets read a CSV file as UTF-8.
inline constexpr const char *kUtf8Bom = "\xEF\xBB\xBF";

} // namespace zorv::csv
