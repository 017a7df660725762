#pragma once

#include <QString>
#include <QStringView>

// Blanks within a line: the tab and Unicode's space separators, never a line break. Typed queries and references
// are judged empty by these alone, so a pasted line break still reaches the parser.
namespace HorizontalSpace {
bool isHorizontalSpace(QChar c);
QStringView trimmed(QStringView text);
inline bool isBlank(QStringView text)
{
    return trimmed(text).isEmpty();
}
} // namespace HorizontalSpace
