#pragma once

#include <QString>

namespace zorv {

// Texts from outside (server messages, error pages, documents) can be any
// length; what is shown or logged of them is bounded.
constexpr qsizetype kShownTextLimit = 4000;
constexpr qsizetype kLoggedTextLimit = 8000;

// The text itself when it has at most maxChars characters; otherwise its first
// maxChars characters and a note of the whole length.
QString CutText(const QString &text, qsizetype maxChars);

} // namespace zorv
