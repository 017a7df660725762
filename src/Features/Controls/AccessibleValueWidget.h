#pragma once

#include <QAccessibleWidget>

// The element for assistive technology of a widget that adjusts a number: a slider whose spoken value and
// numbers come from the widget, and a value set by assistive technology reaches the widget as a number.
class AccessibleValueWidget : public QAccessibleWidget, public QAccessibleValueInterface
{
public:
    explicit AccessibleValueWidget(QWidget* widget, const QString& name = {});

    void* interface_cast(QAccessible::InterfaceType type) override;
    QString text(QAccessible::Text t) const override;
    void setCurrentValue(const QVariant& value) override;

protected:
    // The value as the widget shows it ("18 pt").
    virtual QString valueText() const = 0;
    // A number asked for by assistive technology; values that are not numbers never arrive.
    virtual void requestValue(double value) = 0;
};
