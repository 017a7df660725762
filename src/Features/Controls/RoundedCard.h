#pragma once

#include <QPalette>
#include <QWidget>

// A panel drawn as a card behind its children: its rectangle with rounded corners, filled with a colour of its
// palette (at an alpha of its own below 1, as the palette has it at 1), so that it follows the light and dark
// schemes. Unfilled, it draws nothing, as a plain widget.
class RoundedCard : public QWidget
{
    Q_OBJECT
public:
    static constexpr qreal kRadius = 8;

    explicit RoundedCard(QPalette::ColorRole fill, qreal alpha = 1.0, QWidget* parent = nullptr);

    void setFilled(bool filled);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPalette::ColorRole m_fill;
    qreal m_alpha;
    bool m_filled = true;
};
