/*
 * Fills the widget's rounded rectangle with a palette colour looked up at each paint; setFilled()
 * switches the fill and asks for a repaint only when the state changes.
 */
#include "Features/Controls/RoundedCard.h"

#include <QPainter>
#include <QPainterPath>

RoundedCard::RoundedCard(QPalette::ColorRole fill, qreal alpha, QWidget* parent)
    : QWidget(parent)
    , m_fill(fill)
    , m_alpha(alpha)
{
}

void RoundedCard::setFilled(bool filled)
{
    if (m_filled == filled)
        return;
    m_filled = filled;
    update();
}

void RoundedCard::paintEvent(QPaintEvent* event)
{
    if (!m_filled)
        return QWidget::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(m_fill);
    // Replaces the palette colour's own alpha and does not multiply it.
    if (m_alpha < 1.0)
        fill.setAlphaF(m_alpha);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    painter.fillPath(path, fill);
}
