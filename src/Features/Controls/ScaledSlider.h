#pragma once

#include <QSlider>

#include <functional>

// A slider whose integer steps stand for values of a unit (0–32 steps for 10–26 pt in halves): assistive
// technology gets the value the row shows ("18 pt", 18 within 10 and 26, steps of 0.5), never the step count.
class ScaledSlider : public QSlider
{
    Q_OBJECT
public:
    using Format = std::function<QString(double value)>;

    // The value of step 0, the value of one step, and how a value is written.
    ScaledSlider(double minimum, double step, Format format, QWidget* parent = nullptr);

    double minimumScaled() const { return m_minimum; }
    double step() const { return m_step; }
    double scaledValue() const { return valueAt(value()); }
    double valueAt(int tick) const { return m_minimum + tick * m_step; }
    // The nearest step of a value, kept within the slider's range.
    int tickOf(double value) const;
    QString formatted(double value) const { return m_format(value); }

private:
    double m_minimum;
    double m_step;
    Format m_format;
};
