#include "Features/Window/SplitDivider.h"

#include "Features/Controls/AccessibleElement.h"
#include "Features/Controls/AccessibleValueWidget.h"
#include "Features/Window/VerticalSplit.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QPainter>

namespace {

// Qt has no accessible form for a plain widget that adjusts a value, so the divider brings its own: a slider
// between the two bounds of the assistive steps, with the share spoken as "<n> percent" and the increase and
// decrease actions that screen readers offer.
class SplitDividerAccessible : public AccessibleValueWidget
{
public:
    explicit SplitDividerAccessible(SplitDivider* divider)
        : AccessibleValueWidget(divider, QLatin1String(VerticalSplit::kAccessibleName))
    {
    }

    // Its children, if it ever had any, are not separate elements.
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }

    QStringList actionNames() const override { return { increaseAction(), decreaseAction(), setFocusAction() }; }

    void doAction(const QString& name) override
    {
        if (name == increaseAction())
            Q_EMIT divider()->incrementRequested();
        else if (name == decreaseAction())
            Q_EMIT divider()->decrementRequested();
        else
            AccessibleValueWidget::doAction(name);
    }

    QVariant minimumValue() const override { return VerticalSplit::kMinimumStep; }
    QVariant maximumValue() const override { return VerticalSplit::kMaximumStep; }
    QVariant minimumStepSize() const override { return VerticalSplit::kStep; }

protected:
    double number() const override { return divider()->fraction(); }
    QString valueText() const override { return VerticalSplit::accessibleValue(divider()->fraction()); }

    // A value set by assistive technology is one step in its direction; the divider moves only in steps.
    void requestValue(double value) override
    {
        if (value > divider()->fraction())
            Q_EMIT divider()->incrementRequested();
        else if (value < divider()->fraction())
            Q_EMIT divider()->decrementRequested();
    }

private:
    SplitDivider* divider() const { return static_cast<SplitDivider*>(widget()); }
};

} // namespace

SplitDivider::SplitDivider(QWidget* parent)
    : QWidget(parent)
{
    AccessibleElement::adopt<SplitDivider, SplitDividerAccessible>(this);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::SizeVerCursor);
}

void SplitDivider::showFraction(double fraction)
{
    if (m_fraction == fraction)
        return;
    m_fraction = fraction;
    AccessibleValueWidget::notifyValueShown(this, AccessibleValueWidget::roundedToStep(fraction, VerticalSplit::kStep));
}

void SplitDivider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // A focused divider shows it with the highlight colour and a thicker line.
    if (hasFocus())
        painter.setPen(QPen(palette().color(QPalette::Highlight), 3));
    else
        painter.setPen(palette().color(QPalette::Mid));
    const int y = height() / 2;
    painter.drawLine(0, y, width(), y);
}

void SplitDivider::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Up:
        Q_EMIT decrementRequested();
        break;
    case Qt::Key_Down:
        Q_EMIT incrementRequested();
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}
