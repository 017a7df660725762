#pragma once

#include "Features/Reader/ReaderSettings.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QSlider;
class ReaderSettingsStore;

// The typography form: font, five sliders and six switches, each writing the layout of the one settings
// store. While shown it drops the preset selection once the layout stops matching the selected preset.
class ReaderCustomizeForm : public QWidget
{
    Q_OBJECT
public:
    struct Row
    {
        const char* label;
        double ReaderLayout::*field;
        const char* format; // printf-style, always with a full stop
    };
    static const QList<Row>& sliderRows();
    // "18 pt", "1.60", "0.60 em": the value as its row shows it.
    static QString formatValue(const Row& row, double value);

    explicit ReaderCustomizeForm(ReaderSettingsStore* store, QWidget* parent = nullptr);

private:
    void refresh();
    void settingsChanged();

    ReaderSettingsStore* m_store;
    ReaderLayout m_lastLayout;
    QComboBox* m_font = nullptr;
    QList<QSlider*> m_sliders;
    QList<QLabel*> m_values;
    QList<QCheckBox*> m_switches;
};
