/*
 * Takes a colour from the palette and sets its alpha to kAlpha.
 */
#include "Features/Controls/SecondaryText.h"

QColor SecondaryText::color(const QPalette& palette, QPalette::ColorRole role, QPalette::ColorGroup group)
{
    QColor color = palette.color(group, role);
    color.setAlphaF(kAlpha);
    return color;
}
