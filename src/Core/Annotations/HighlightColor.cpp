/*
 * Lists the highlight colours and converts them to and from their stored text. Reading searches
 * all() and compares with rawValue, so both directions share one spelling.
 */
#include "Core/Annotations/HighlightColor.h"

namespace HighlightColors {

const QList<HighlightColor>& all()
{
    // Built once and handed out by reference. A colour missing here would be stored by rawValue
    // yet not recognised by fromRawValue.
    static const QList<HighlightColor> colors { HighlightColor::yellow, HighlightColor::green, HighlightColor::blue,
        HighlightColor::pink, HighlightColor::purple };
    return colors;
}

QString rawValue(HighlightColor color)
{
    switch (color) {
    case HighlightColor::yellow:
        return QStringLiteral("yellow");
    case HighlightColor::green:
        return QStringLiteral("green");
    case HighlightColor::blue:
        return QStringLiteral("blue");
    case HighlightColor::pink:
        return QStringLiteral("pink");
    case HighlightColor::purple:
        return QStringLiteral("purple");
    }
    return QStringLiteral("yellow");
}

std::optional<HighlightColor> fromRawValue(QStringView text)
{
    for (HighlightColor color : all()) {
        if (text == rawValue(color))
            return color;
    }
    return std::nullopt;
}

} // namespace HighlightColors
