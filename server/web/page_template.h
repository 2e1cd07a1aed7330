#pragma once

#include <QtGlobal>
#include <kainjow/mustache.hpp>
#include <string>

namespace zorv::web {

// What a template is rendered with: objects, lists, text and true/false.
// Numbers go in as text (num), never as int: an int would become a bool.
using Data = kainjow::mustache::data;

inline Data list()
{
    return Data(Data::type::list);
}
inline std::string num(qint64 n)
{
    return std::to_string(n);
}

// The template server/web/templates/<name>.mustache rendered with `data`.
// Every {{value}} is HTML-escaped (& < > " '); only {{{value}}} is not, and
// the templates use it for nothing but markup this program made.
std::string render(const std::string &name, const Data &data);

// A file of server/web/templates as it was compiled in (the stylesheet).
const std::string &asset(const std::string &fileName);

// Text for HTML: & < > " and ' as entities.
std::string escapeHtml(const std::string &text);

} // namespace zorv::web
