#pragma once

#include <istream>
#include <string>
#include <vector>

namespace zorv::csv {

struct Row
{
    int line = 0; // the spreadsheet's row (the header is row 1): a quoted cell spanning lines is one row
    std::vector<std::string> fields;
    // Set when the row cannot be read as CSV: the column (1-based) and why. The
    // reader goes on with the next row as if the fault were not there.
    int badColumn = 0;
    std::string error;
};

// Reads RFC 4180 text one row at a time, from a stream it never holds whole:
// fields separated by `separator`, quoted with '"' (doubled inside); rows end
// in CRLF, LF or a lone CR; a UTF-8 byte order mark is skipped; blank rows are
// left out (but counted). A quote inside a field that does not start with one
// is a fault of that row, never the start of a quoted field. Throws EServerError
// for a quote left open at the end and for a row past `maxRowBytes`.
class Reader
{
public:
    static constexpr size_t kMaxRowBytes = 1024 * 1024;

    // The separator is ',' unless the header row reads as several columns with
    // ';' and as one (or not at all) with ',' (as spreadsheets in many locales
    // write CSV): a comma inside a quoted column name does not count.
    // `in` must be seekable: the header is read twice.
    explicit Reader(std::istream &in, size_t maxRowBytes = kMaxRowBytes);

    char separator() const { return m_separator; }
    // The next row that is not blank; false at the end.
    bool next(Row &row);

private:
    int get();
    int peek();
    // One record into `row` (fields and fault); false at the end of the text.
    bool record(Row &row, char separator);

    std::istream &m_in;
    size_t m_maxRowBytes;
    char m_separator = ',';
    int m_line = 0;
};

// One field as CSV writes it: quoted when it holds the separator, a quote, a
// line break or blanks at either end.
std::string field(const std::string &value, char separator = ',');
std::string line(const std::vector<std::string> &fields, char separator = ',');

// A cell a spreadsheet shows as text, never runs as a formula: a value that
// begins with = + - @, a tab or a carriage return gets a single quote before it.
// For every CSV that people open in a spreadsheet.
std::string spreadsheetCell(const std::string &value);
// The byte order mark that makes spreadsheets read a CSV file as UTF-8.
inline constexpr const char *kUtf8Bom = "\xEF\xBB\xBF";

} // namespace zorv::csv
