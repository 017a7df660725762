#pragma once

#include <QRect>

class QPainter;
class QPalette;

// The ring around a drawn part that has the keyboard focus (an item of a list or table that paints its own
// content), in the accent colour, so the place the keys act on shows whatever the style draws.
namespace FocusRing {

void paint(QPainter* painter, const QRect& rect, const QPalette& palette);

} // namespace FocusRing
