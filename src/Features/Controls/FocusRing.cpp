/*
 * Draws a rounded outline just inside a rectangle and restores the painter's state afterwards.
 */
#include "Features/Controls/FocusRing.h"

#include <QPainter>
#include <QPalette>

namespace FocusRing {

void paint(QPainter* painter, const QRect& rect, const QPalette& palette)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPen pen(palette.color(QPalette::Active, QPalette::Highlight), 2);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    // The 2 wide pen reaches 1 to either side, so the ring covers 0.5 to 2.5 inside the edge.
    painter->drawRoundedRect(QRectF(rect).adjusted(1.5, 1.5, -1.5, -1.5), 4, 4);
    painter->restore();
}

} // namespace FocusRing
