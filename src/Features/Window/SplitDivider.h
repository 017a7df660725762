#pragma once

#include <QWidget>

// The band between the two views of a VerticalSplit: draws the separator line, takes keyboard focus and the
// arrow keys, and is one adjustable element for assistive technology, named after what it resizes, whose value
// is the top view's share as "<n> percent". It holds only a copy of the fraction to show; the split owns it.
class SplitDivider : public QWidget
{
    Q_OBJECT
public:
    explicit SplitDivider(QWidget* parent = nullptr);

    double fraction() const { return m_fraction; }
    // Shows a new fraction and tells assistive technology that the value changed.
    void showFraction(double fraction);

Q_SIGNALS:
    // A larger or smaller top view by one assistive step; the down and up arrow keys ask for them too.
    void incrementRequested();
    void decrementRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    double m_fraction = 0;
};
