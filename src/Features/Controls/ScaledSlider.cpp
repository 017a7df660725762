#include "Features/Controls/ScaledSlider.h"

#include "Features/Controls/AccessibleElement.h"

#include <QAccessible>
#include <QAccessibleWidget>

#include <cmath>

namespace {

class ScaledSliderAccessible : public QAccessibleWidget, public QAccessibleValueInterface
{
public:
    explicit ScaledSliderAccessible(ScaledSlider* slider)
        : QAccessibleWidget(slider, QAccessible::Slider)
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
            return slider()->formatted(slider()->scaledValue());
        return QAccessibleWidget::text(t);
    }

    QVariant currentValue() const override { return slider()->scaledValue(); }
    QVariant minimumValue() const override { return slider()->valueAt(slider()->minimum()); }
    QVariant maximumValue() const override { return slider()->valueAt(slider()->maximum()); }
    QVariant minimumStepSize() const override { return slider()->step(); }
    void setCurrentValue(const QVariant& value) override
    {
        bool ok = false;
        const double wanted = value.toDouble(&ok);
        if (ok)
            slider()->setValue(slider()->tickOf(wanted));
    }

private:
    ScaledSlider* slider() const { return static_cast<ScaledSlider*>(widget()); }
};

QAccessibleInterface* sliderFactory(const QString&, QObject* object)
{
    if (auto* slider = qobject_cast<ScaledSlider*>(object))
        return new ScaledSliderAccessible(slider);
    return nullptr;
}

} // namespace

ScaledSlider::ScaledSlider(double minimum, double step, Format format, QWidget* parent)
    : QSlider(Qt::Horizontal, parent)
    , m_minimum(minimum)
    , m_step(step)
    , m_format(std::move(format))
{
    static const bool installed = [] {
        QAccessible::installFactory(sliderFactory);
        return true;
    }();
    Q_UNUSED(installed);
    AccessibleElement::renew<ScaledSliderAccessible>(this);
}

int ScaledSlider::tickOf(double value) const
{
    if (!std::isfinite(value))
        return this->value();
    const double tick = std::round((value - m_minimum) / m_step);
    return int(std::clamp(tick, double(minimum()), double(maximum())));
}
