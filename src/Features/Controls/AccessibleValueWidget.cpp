/*
 * Presents a widget that adjusts a number as a slider. Reads round the subclass's number(), writes
 * reach requestValue() once converted, and notifyValueShown() announces a change to both value and
 * description.
 */
#include "Features/Controls/AccessibleValueWidget.h"

#include <QWidget>

#include <cmath>

AccessibleValueWidget::AccessibleValueWidget(QWidget* widget, const QString& name)
    : QAccessibleWidget(widget, QAccessible::Slider, name)
{
}

void AccessibleValueWidget::notifyValueShown(QWidget* widget, double value)
{
    QAccessibleValueChangeEvent changed(widget, value);
    QAccessible::updateAccessibility(&changed);
    QAccessibleEvent described(widget, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&described);
}

void* AccessibleValueWidget::interface_cast(QAccessible::InterfaceType type)
{
    // The cast moves the pointer to the second base, which a plain void* of this object would
    // miss.
    if (type == QAccessible::ValueInterface)
        return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QString AccessibleValueWidget::text(QAccessible::Text t) const
{
    if (t == QAccessible::Value)
        return valueText();
    QString text = QAccessibleWidget::text(t);
    // A description the base class already gives wins. Otherwise "18 pt" is used, while "18"
    // parses as a number and is left out.
    if (t == QAccessible::Description && text.isEmpty()) {
        bool bareNumber = false;
        const QString shown = valueText();
        shown.toDouble(&bareNumber);
        if (!bareNumber)
            text = shown;
    }
    return text;
}

double AccessibleValueWidget::roundedToStep(double value, double step)
{
    // Written as a negation so that a NaN step, like zero or a negative one, returns the value
    // unrounded.
    if (!(step > 0) || !std::isfinite(value))
        return value;
    // A step of 0.01 gives a scale of 100, so 0.7300000000000001 becomes 0.73; the 1e-9 absorbs
    // floating-point error in the logarithm.
    const double scale = std::pow(10.0, std::max(0.0, std::ceil(-std::log10(step) - 1e-9)));
    return std::round(value * scale) / scale;
}

QVariant AccessibleValueWidget::currentValue() const
{
    return roundedToStep(number(), minimumStepSize().toDouble());
}

void AccessibleValueWidget::setCurrentValue(const QVariant& value)
{
    bool ok = false;
    const double wanted = value.toDouble(&ok);
    if (ok)
        requestValue(wanted);
}
