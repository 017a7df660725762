#pragma once

#include <QComboBox>

// A combo box narrower than its current entry: the entry ends in "…" and the whole of it is the tooltip.
class ElidingComboBox : public QComboBox
{
    Q_OBJECT
public:
    explicit ElidingComboBox(QWidget* parent = nullptr);

    // The text drawn in the closed box at its present width.
    QString shownText() const;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QRect textRect() const;
};
