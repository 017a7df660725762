#include "Features/Controls/AccessibleValueWidget.h"

AccessibleValueWidget::AccessibleValueWidget(QWidget* widget, const QString& name)
    : QAccessibleWidget(widget, QAccessible::Slider, name)
{
}

void* AccessibleValueWidget::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::ValueInterface)
        return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QString AccessibleValueWidget::text(QAccessible::Text t) const
{
    if (t == QAccessible::Value)
        return valueText();
    return QAccessibleWidget::text(t);
}

void AccessibleValueWidget::setCurrentValue(const QVariant& value)
{
    bool ok = false;
    const double wanted = value.toDouble(&ok);
    if (ok)
        requestValue(wanted);
}
