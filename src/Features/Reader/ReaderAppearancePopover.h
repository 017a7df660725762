#pragma once

#include "Features/Reader/ReaderTheme.h"

#include <QFrame>

class QButtonGroup;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QWidget;
class ReaderSettingsStore;

// The content of the toolbar's appearance popover: appearance mode, the theme swatches of the theme in
// force, the preset tiles, and folded away the typography form with "Save as Preset…". Every change goes
// straight to the one settings store.
class ReaderAppearancePopover : public QFrame
{
    Q_OBJECT
public:
    static constexpr int kWidth = 330;

    // colorScheme: the platform's scheme, which picks the light or dark theme row under "System".
    ReaderAppearancePopover(ReaderSettingsStore* store, ColorScheme colorScheme, QWidget* parent = nullptr);

    // "Light theme" or "Dark theme": the row shown for the settings and the scheme.
    QString themeRowTitle() const;
    // The save row's two steps, for the popover's own buttons and tests.
    void beginSave();
    void savePreset(const QString& name);

private:
    void refresh();
    void rebuildPresets();

    ReaderSettingsStore* m_store;
    ColorScheme m_colorScheme;
    QList<QPushButton*> m_modes;
    QLabel* m_themeTitle = nullptr;
    QList<QToolButton*> m_swatches;
    QGridLayout* m_presetGrid = nullptr;
    QWidget* m_presets = nullptr;
    QPushButton* m_saveButton = nullptr;
    QLineEdit* m_presetName = nullptr;
    QPushButton* m_confirmSave = nullptr;
};
