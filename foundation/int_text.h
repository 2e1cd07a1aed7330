#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>
#include <string_view>

namespace zorv {

// A whole decimal number in the range of qint64: blanks around it and one
// leading sign allowed, nothing else. "12abc", "1e3", "1.0", "" and numbers
// out of range are not numbers. The one reader of integers from text, on
// both sides of the wire: real servers send numbers as text ("1201").
std::optional<qint64> parseInt64(std::string_view text);
std::optional<qint64> parseInt64(const QString &text);

} // namespace zorv
