#include "Features/Window/SplitDivider.h"

#include "Features/Controls/AccessibleElement.h"
#include "Features/Window/VerticalSplit.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QPainter>

namespace {

// Qt has no accessible form for a plain widget that adjusts a value, so the divider brings its own: a slider
// between the two bounds of the assistive steps, with the share spoken as "<n> percent" and the increase and
// decrease actions that screen readers offer.
class SplitDividerAccessible : public QAccessibleWidget, public QAccessibleValueInterface
{
public:
    explicit SplitDividerAccessible(SplitDivider* divider)
        : QAccessibleWidget(divider, QAccessible::Slider, QLatin1String(VerticalSplit::kAccessibleName))
    {
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return VerticalSplit::accessibleValue(divider()->fraction());
        return QAccessibleWidget::text(t);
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
            QAccessibleWidget::doAction(name);
    }

    QVariant currentValue() const override { return divider()->fraction(); }
    QVariant minimumValue() const override { return VerticalSplit::kMinimumStep; }
    QVariant maximumValue() const override { return VerticalSplit::kMaximumStep; }
    QVariant minimumStepSize() const override { return VerticalSplit::kStep; }

    // A value set by assistive technology is one step in its direction; the divider moves only in steps.
    void setCurrentValue(const QVariant& value) override
    {
        bool ok = false;
        const double wanted = value.toDouble(&ok);
        if (!ok)
            return;
        if (wanted > divider()->fraction())
            Q_EMIT divider()->incrementRequested();
        else if (wanted < divider()->fraction())
            Q_EMIT divider()->decrementRequested();
    }

private:
    SplitDivider* divider() const { return static_cast<SplitDivider*>(widget()); }
};

QAccessibleInterface* dividerFactory(const QString&, QObject* object)
{
    if (auto* divider = qobject_cast<SplitDivider*>(object))
        return new SplitDividerAccessible(divider);
    return nullptr;
}

} // namespace

SplitDivider::SplitDivider(QWidget* parent)
    : QWidget(parent)
{
    static const bool installed = [] {
        QAccessible::installFactory(dividerFactory);
        return true;
    }();
    Q_UNUSED(installed);
    AccessibleElement::renew<SplitDividerAccessible>(this);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::SizeVerCursor);
}

void SplitDivider::showFraction(double fraction)
{
    if (m_fraction == fraction)
        return;
    m_fraction = fraction;
    QAccessibleValueChangeEvent event(this, fraction);
    QAccessible::updateAccessibility(&event);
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
