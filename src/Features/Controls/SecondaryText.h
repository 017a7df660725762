#pragma once

#include <QColor>
#include <QPalette>

// The colour of text that stands second to the text beside it (details, counts, captions, section heads): the
// palette's own text colour, partly see-through, so that it follows the light and dark schemes.
namespace SecondaryText {

inline constexpr qreal kAlpha = 0.62;

QColor color(const QPalette& palette, QPalette::ColorRole role = QPalette::Text,
    QPalette::ColorGroup group = QPalette::Current);

} // namespace SecondaryText
