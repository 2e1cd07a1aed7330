/*
 * Reads CSV one record at a time straight from the stream's buffer, and writes fields and lines
 * back out. The constructor skips a UTF-8 byte order mark, reads the header once with ',' and once
 * with ';' to choose the separator, then rewinds so that next() returns the header again as row 1.
 * next() calls record() and drops blank rows; record() splits quoted and unquoted fields, keeps
 * only the first fault of a row, and throws when a row passes the byte bound or a quote is left
 * open.
 */
#include "server/registers/csv_text.h"

#include "server/server_error.h"

#include <string_view>

namespace zorv::csv {

namespace {

// The end marker that sbumpc() and sgetc() return, compared against every byte read.
constexpr int kEnd = std::char_traits<char>::eof();

} // namespace

Reader::Reader(std::istream &in, size_t maxRowBytes) : m_in(in), m_maxRowBytes(maxRowBytes)
{
    // peek() gives the byte as a non-negative int, so 0xEF compares directly; when the three bytes
    // are not a byte order mark, reading starts over from byte 0.
    if (m_in.peek() == 0xEF) {
        char bom[3] = {};
        m_in.read(bom, 3);
        if (std::string(bom, 3) != "\xEF\xBB\xBF")
            m_in.seekg(0);
    }
    // The header read with each separator: semicolons when they read it as
    // several columns and commas cannot (a comma inside quotes does not count).
    const auto start = m_in.tellg();
    const auto readHeader = [&](char separator, Row &header) {
        // clear() comes first because a header that ran to the end of the text left end-of-file
        // set, which would make seekg fail.
        m_in.clear();
        m_in.seekg(start);
        // Reset so that the header counts as row 1 each time.
        m_line = 0;
        return record(header, separator);
    };
    Row commas, semicolons;
    // For example, "a;b" gives one field with ',' and two with ';', so ';' wins; for a;b;"c,d" the
    // comma reading faults on a quote mid-field, so ';' wins again; "a,b;c" gives two fields with
    // ',' and stays ','.
    if (readHeader(',', commas) && readHeader(';', semicolons) && semicolons.error.empty() &&
        semicolons.fields.size() > 1 && (!commas.error.empty() || commas.fields.size() == 1))
        m_separator = ';';
    m_in.clear();
    m_in.seekg(start);
    m_line = 0;
}

int Reader::get()
{
    // Reads the buffer directly, bypassing the istream's sentry and state flags; end of text comes
    // back as kEnd.
    return m_in.rdbuf()->sbumpc();
}

int Reader::peek()
{
    return m_in.rdbuf()->sgetc();
}

bool Reader::record(Row &row, char separator)
{
    row.fields.clear();
    row.badColumn = 0;
    row.error.clear();
    // The count goes up even for blank rows and for the final call that finds nothing, so row
    // numbers match the lines of the file.
    row.line = ++m_line;
    int c = peek();
    // False only when nothing is left where a record would start: a final line break produces no
    // empty last row.
    if (c == kEnd)
        return false;
    std::string current;
    size_t bytes = 0;
    const auto fault = [&](const std::string &why) {
        if (row.error.empty()) {
            row.badColumn = static_cast<int>(row.fields.size()) + 1;
            row.error = why;
        }
    };
    // Every byte counts against the bound, separators too.
    const auto take = [&] {
        // The count covers the whole record, line breaks inside quotes included; with the default
        // bound, past 1048576 bytes the error reads "longer than 1024 KB".
        if (++bytes > m_maxRowBytes)
            throw EServerError("row " + std::to_string(row.line) + " is longer than " +
                               std::to_string(m_maxRowBytes / 1024) + " KB; is it a CSV file?");
        return get();
    };
    bool quotedField = false; // the current field started with a quote (and it was closed)
    for (;;) {
        c = take();
        // A lone CR ends the row as well; for CRLF, the LF is taken here so that it cannot start
        // an empty row.
        if (c == kEnd || c == '\n' || c == '\r' || c == separator) {
            row.fields.push_back(std::move(current));
            current.clear();
            quotedField = false;
            if (c == separator)
                continue;
            if (c == '\r' && peek() == '\n')
                get();
            return true;
        }
        // A quote opens a quoted field only when everything before it in the field is blanks, so `
        // "a"` reads as a.
        if (c == '"' && !quotedField && current.find_first_not_of(" \t") == std::string::npos) {
            // A quoted field (blanks before its quote are dropped): up to the quote that is not doubled.
            current.clear();
            const int opened = row.line;
            for (;;) {
                c = take();
                if (c == kEnd)
                    throw EServerError("row " + std::to_string(opened) + ": a quoted field is never closed");
                if (c == '"') {
                    // "" inside quotes stands for one quote; a single quote ends the field.
                    if (peek() != '"')
                        break;
                    get();
                }
                current += static_cast<char>(c);
            }
            quotedField = true;
            continue;
        }
        // For "a"b the field stays a and the row gets a fault at this column; the rest of the row
        // is still split into fields.
        if (quotedField) {
            // Blanks after the closing quote are dropped; anything else is a fault.
            if (c != ' ' && c != '\t')
                fault("text after the closing quote of a quoted field (a quote inside a field must be doubled)");
            continue;
        }
        // The quote stays in the field's text; only the row is marked faulty.
        if (c == '"')
            fault("a quote (\") inside a field that does not start with one (a field with quotes is written "
                  "whole between quotes, its own quotes doubled)");
        current += static_cast<char>(c);
    }
}

bool Reader::next(Row &row)
{
    while (record(row, m_separator)) {
        // A blank row is one empty field without a fault, so a line holding only "" counts as
        // blank as well.
        const bool blank = row.error.empty() && row.fields.size() == 1 && row.fields[0].empty();
        if (!blank)
            return true;
    }
    return false;
}

std::string field(const std::string &value, char separator)
{
    // ',' and ';' are always quoted, whatever the separator, so a field reads back the same with
    // either one; for example, a"b is written "a""b".
    const bool quote = value.find_first_of(",;\"\r\n") != std::string::npos ||
                       value.find(separator) != std::string::npos ||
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

std::string line(const std::vector<std::string> &fields, char separator)
{
    std::string out;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i)
            out += separator;
        out += field(fields[i], separator);
    }
    // Each line ends in CRLF, the separator goes only between fields, and an empty field list
    // gives just CRLF.
    return out + "\r\n";
}

std::string spreadsheetCell(const std::string &value)
{
    // For example, "=SUM(A1)" becomes "'=SUM(A1)" and "-5" becomes "'-5"; any other value is
    // returned unchanged.
    if (!value.empty() && std::string_view("=+-@\t\r").find(value.front()) != std::string_view::npos)
        return "'" + value;
    return value;
}

} // namespace zorv::csv
