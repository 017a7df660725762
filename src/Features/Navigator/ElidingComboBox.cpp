/*
 * Draws the closed combo box with its entry shortened to the width the style leaves for text. The
 * shortening is done on the style option alone, so currentText() and the tooltip keep the full
 * entry.
 */
#include "Features/Navigator/ElidingComboBox.h"

#include <QEvent>
#include <QStyleOptionComboBox>
#include <QStylePainter>

ElidingComboBox::ElidingComboBox(QWidget* parent)
    : QComboBox(parent)
{
}

bool ElidingComboBox::event(QEvent* event)
{
    // Taken when asked: the entries are often changed with the box's signals blocked.
    if (event->type() == QEvent::ToolTip)
        setToolTip(currentText());
    return QComboBox::event(event);
}

QRect ElidingComboBox::textRect() const
{
    QStyleOptionComboBox option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
}

QString ElidingComboBox::shownText() const
{
    // The style draws an icon inside the same field, so its width and 4 pixels more come off: a
    // field of 100 with a 16-pixel icon leaves 80. The result may be negative in a very narrow
    // box, hence the floor at 0.
    int room = textRect().width();
    if (!itemIcon(currentIndex()).isNull())
        room -= iconSize().width() + 4;
    return fontMetrics().elidedText(currentText(), Qt::ElideRight, std::max(0, room));
}

void ElidingComboBox::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    option.currentText = shownText();
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}
