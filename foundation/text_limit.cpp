/*
 * Bounds text by UTF-16 code units and appends a note of the full length.
 */
#include "foundation/text_limit.h"

#include <algorithm>

namespace zorv {

QString CutText(const QString &text, qsizetype maxChars)
{
    if (text.size() <= maxChars)
        return text;
    qsizetype keep = std::max<qsizetype>(0, maxChars);
    // Never half a character.
    if (keep > 0 && text.at(keep - 1).isHighSurrogate())
        --keep;
    return text.left(keep) + QStringLiteral("... (%1 characters in all)").arg(text.size());
}

} // namespace zorv
