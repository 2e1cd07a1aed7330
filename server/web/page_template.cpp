/*
 * Looks up the templates and assets compiled into the program by file name and renders mustache
 * templates into pages. Inside a template, every {{value}} goes through escapeHtml.
 */
#include "server/web/page_template.h"

#include "server/server_error.h"

#include <map>

namespace zorv::web {

namespace {

const std::map<std::string, std::string> &files()
{
    // The table is built once, on first use, from the name and content pairs of the included file.
    // C++ makes that first use thread-safe.
    static const std::map<std::string, std::string> table = {
#include "web_templates.inc"
    };
    return table;
}

} // namespace

const std::string &asset(const std::string &fileName)
{
    const auto it = files().find(fileName);
    // An unknown name is a server fault, not an empty page.
    if (it == files().end())
        throw EServerError("no web template " + fileName);
    return it->second;
}

std::string escapeHtml(const std::string &text)
{
    std::string out;
    out.reserve(text.size() + 16);
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string render(const std::string &name, const Data &data)
{
    // Parsed for each page: a few microseconds, and no state shared between the server's threads.
    kainjow::mustache::mustache tmpl(asset(name + ".mustache"));
    if (!tmpl.is_valid())
        throw EServerError("web template " + name + ": " + tmpl.error_message());
    // Replaces the library's own escaping, so every {{value}} escapes exactly the five characters
    // below.
    tmpl.set_custom_escape(escapeHtml);
    const std::string out = tmpl.render(data);
    // Rendering can fail after a valid parse, for example on a broken section, and reports this
    // only through error_message.
    if (!tmpl.error_message().empty())
        throw EServerError("web template " + name + ": " + tmpl.error_message());
    return out;
}

} // namespace zorv::web
