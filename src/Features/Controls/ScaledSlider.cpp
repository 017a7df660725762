/*
 * Translates between a slider's integer ticks and the values they stand for. The accessible class
 * reports range, step and text in those values and sends a requested value back through tickOf(),
 * so the slider itself only ever holds whole ticks.
 */
#include "Features/Controls/ScaledSlider.h"

#include "Features/Controls/AccessibleElement.h"
#include "Features/Controls/AccessibleValueWidget.h"

#include <cmath>

namespace {

class ScaledSliderAccessible : public AccessibleValueWidget
{
public:
    explicit ScaledSliderAccessible(ScaledSlider* slider)
        : AccessibleValueWidget(slider)
    {
    }

    QVariant minimumValue() const override { return slider()->valueAt(slider()->minimum()); }
    QVariant maximumValue() const override { return slider()->valueAt(slider()->maximum()); }
    QVariant minimumStepSize() const override { return slider()->step(); }

protected:
    double number() const override { return slider()->scaledValue(); }
    QString valueText() const override { return slider()->formatted(slider()->scaledValue()); }
    // A value between two ticks lands on the nearer one, so the value read back may differ from
    // the one requested.
    void requestValue(double value) override { slider()->setValue(slider()->tickOf(value)); }

private:
    ScaledSlider* slider() const { return static_cast<ScaledSlider*>(widget()); }
};

} // namespace

ScaledSlider::ScaledSlider(double minimum, double step, Format format, QWidget* parent)
    : QSlider(Qt::Horizontal, parent)
    , m_minimum(minimum)
    , m_step(step)
    , m_format(std::move(format))
{
    AccessibleElement::adopt<ScaledSlider, ScaledSliderAccessible>(this);
    // The slider tells of its new step count itself; its shown text changes with it.
    connect(this, &QSlider::valueChanged, this, [this] {
        QAccessibleEvent described(this, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&described);
    });
}

// With a minimum of 10, steps of 0.5 and ticks 0 to 32, 18.2 gives 16.4 and so tick 16, which is
// 18; 40 gives 60 and is held at 32, which is 26.
int ScaledSlider::tickOf(double value) const
{
    // Infinity or not-a-number has no nearest tick, so the slider stays where it is.
    if (!std::isfinite(value))
        return this->value();
    const double tick = std::round((value - m_minimum) / m_step);
    // Clamped while still a double, because converting one beyond the range of int is undefined.
    return int(std::clamp(tick, double(minimum()), double(maximum())));
}
