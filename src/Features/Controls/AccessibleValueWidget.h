#pragma once

#include <QAccessibleWidget>

// The element for assistive technology of a widget that adjusts a number: a slider whose spoken value and
// numbers come from the widget, and a value set by assistive technology reaches the widget as a number. The
// number is rounded to the step, so steps taken in floating point never read as 0.7300000000000001. Qt's bridge
// to AT-SPI carries the number alone, so the value as the widget shows it ("18 pt", "30 percent") is also the
// element's description, which a screen reader speaks with the slider; a value that is a bare number is not
// repeated there.
class AccessibleValueWidget : public QAccessibleWidget, public QAccessibleValueInterface
{
public:
    explicit AccessibleValueWidget(QWidget* widget, const QString& name = {});

    // Tells assistive technology that the shown value, and so the description, changed.
    static void notifyValueShown(QWidget* widget, double value);

    void* interface_cast(QAccessible::InterfaceType type) override;
    QString text(QAccessible::Text t) const override;
    QVariant currentValue() const override;
    void setCurrentValue(const QVariant& value) override;

    // The value rounded to as many decimals as the step has.
    static double roundedToStep(double value, double step);

protected:
    // The widget's number, before rounding.
    virtual double number() const = 0;
    // The value as the widget shows it ("18 pt").
    virtual QString valueText() const = 0;
    // A number asked for by assistive technology; values that are not numbers never arrive.
    virtual void requestValue(double value) = 0;
};
