/*
 * Formats a double with std::to_chars, which ignores the locale, after handling NaN and infinity
 * itself.
 */
#include "Core/Support/NumberText.h"

#include <charconv>
#include <cmath>

QString NumberText::fixed(double value, int decimals)
{
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    char buffer[400]; // the largest double has 309 digits before the point
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    // With a sign and the point, 309 digits leave room for 89 decimals; when the buffer is too
    // small, Qt formats the value.
    if (ec != std::errc())
        return QString::number(value, 'f', decimals);
    return QString::fromLatin1(buffer, end - buffer);
}
