/*
 * Builds the popover's controls once and then keeps them in step with the settings store in one
 * loop: a click writes to the store, the store's settingsChanged runs refresh(), and refresh()
 * sets check marks, swatch borders and preset tiles from the stored values. Mode buttons and
 * swatches live as long as the popover and are matched by list position to ReaderAppearance's
 * lists, while the preset tiles are deleted and built anew on each refresh. Saving a preset takes
 * two steps, beginSave() to show the name field and savePreset() to store it.
 */
#include "Features/Reader/ReaderAppearancePopover.h"

#include "Features/Controls/ClickingButtonAccessible.h"
#include "Features/Controls/SegmentedControl.h"
#include "Features/Reader/ReaderCustomizeForm.h"
#include "Features/Reader/ReaderSettingsStore.h"

#include <QAction>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Colour of the "Aa" sample, chosen to stand out from the theme's background: dark text for light,
// paper and sepia, light text for dark, midnight and contrast.
QColor sampleColor(ReaderTheme theme)
{
    switch (theme) {
    case ReaderTheme::light:
    case ReaderTheme::paper:
        return QColor::fromRgbF(0.12f, 0.12f, 0.12f);
    case ReaderTheme::sepia:
        return QColor::fromRgbF(0.23f, 0.18f, 0.13f);
    case ReaderTheme::dark:
    case ReaderTheme::midnight:
        return QColor::fromRgbF(0.88f, 0.88f, 0.88f);
    case ReaderTheme::contrast:
        return Qt::white;
    }
    return Qt::black;
}

QLabel* headline(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// Changes the first character only, so "sepia" gives "Sepia"; an empty string stays empty, because
// left(1) and mid(1) are then both empty.
QString capitalised(const QString& raw)
{
    return raw.left(1).toUpper() + raw.mid(1);
}

} // namespace

// The colour scheme is taken once, here, so the theme row under "System" follows the scheme given
// at creation. The parts refresh() touches must all exist before its first call at the end.
ReaderAppearancePopover::ReaderAppearancePopover(ReaderSettingsStore* store, ColorScheme colorScheme, QWidget* parent)
    : QFrame(parent)
    , m_store(store)
    , m_colorScheme(colorScheme)
{
    setObjectName(QStringLiteral("appearancePopover"));
    setFixedWidth(kWidth);
    setFrameShape(QFrame::StyledPanel);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(14);

    column->addWidget(headline(QStringLiteral("Theme"), this));
    auto* modes = new QHBoxLayout;
    modes->setSpacing(0);
    auto* modeGroup = new SegmentedControl(this);
    // m_modes is filled in the order of allModes(), and refresh() relies on that to pair button i
    // with mode i.
    for (AppearanceMode mode : ReaderAppearance::allModes()) {
        auto* button = new QPushButton(capitalised(ReaderAppearance::rawValue(mode)), this);
        button->setObjectName(QStringLiteral("appearance-") + ReaderAppearance::rawValue(mode));
        button->setCheckable(true);
        modeGroup->addButton(button);
        // Listens to clicked, not toggled: refresh() calls setChecked(), which emits toggled but
        // not clicked, so showing a stored value never writes it back to the store.
        connect(button, &QPushButton::clicked, this,
            [this, mode] { m_store->update([&](ReaderSettings& s) { s.appearance = mode; }); });
        modes->addWidget(button);
        m_modes << button;
    }
    column->addLayout(modes);

    auto* themeRow = new QVBoxLayout;
    themeRow->setSpacing(6);
    m_themeTitle = new QLabel(this);
    m_themeTitle->setObjectName(QStringLiteral("themeRowTitle"));
    QFont caption = m_themeTitle->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    m_themeTitle->setFont(caption);
    m_themeTitle->setForegroundRole(QPalette::PlaceholderText);
    themeRow->addWidget(m_themeTitle);
    auto* swatches = new QHBoxLayout;
    swatches->setSpacing(8);
    auto* swatchGroup = new SegmentedControl(this);
    // Same pairing as the modes: m_swatches follows the order of allThemes().
    for (ReaderTheme theme : ReaderAppearance::allThemes()) {
        auto* swatch = new QToolButton(this);
        swatch->setObjectName(QStringLiteral("swatch-") + ReaderAppearance::rawValue(theme));
        swatch->setText(QStringLiteral("Aa"));
        swatch->setToolTip(ReaderAppearance::displayName(theme));
        swatch->setAccessibleName(ReaderAppearance::displayName(theme));
        swatch->setFixedSize(38, 30);
        swatch->setCheckable(true);
        swatchGroup->addButton(swatch);
        connect(swatch, &QToolButton::clicked, this, [this, theme] {
            // The row's title at the moment of the click decides which setting is written. Under
            // "Dark theme" a click on sepia sets darkTheme and leaves lightTheme alone. The text
            // must match the one from themeRowTitle() exactly, here and in refresh().
            const bool dark = m_themeTitle->text() == QLatin1String("Dark theme");
            m_store->update([&](ReaderSettings& s) { (dark ? s.darkTheme : s.lightTheme) = theme; });
        });
        swatches->addWidget(swatch);
        m_swatches << swatch;
    }
    swatches->addStretch();
    themeRow->addLayout(swatches);
    column->addLayout(themeRow);
    column->addWidget(divider(this));

    column->addWidget(headline(QStringLiteral("Preset"), this));
    m_presets = new QWidget(this);
    m_presetGrid = new QGridLayout(m_presets);
    m_presetGrid->setContentsMargins(0, 0, 0, 0);
    m_presetGrid->setVerticalSpacing(6);
    column->addWidget(m_presets);
    column->addWidget(divider(this));

    auto* customize = new QToolButton(this);
    customize->setObjectName(QStringLiteral("customize"));
    customize->setText(QStringLiteral("Customize…"));
    customize->setCheckable(true);
    customize->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    customize->setArrowType(Qt::RightArrow);
    customize->setAutoRaise(true);
    column->addWidget(customize);
    auto* folded = new QWidget(this);
    auto* foldedColumn = new QVBoxLayout(folded);
    foldedColumn->setContentsMargins(0, 6, 0, 0);
    foldedColumn->addWidget(new ReaderCustomizeForm(store, folded));
    auto* saveRow = new QHBoxLayout;
    saveRow->setContentsMargins(0, 4, 0, 0);
    m_saveButton = new QPushButton(QStringLiteral("Save as Preset…"), folded);
    m_saveButton->setObjectName(QStringLiteral("saveAsPreset"));
    m_presetName = new QLineEdit(folded);
    m_presetName->setObjectName(QStringLiteral("presetName"));
    m_presetName->setPlaceholderText(QStringLiteral("Preset name"));
    m_confirmSave = new QPushButton(QStringLiteral("Save"), folded);
    m_confirmSave->setObjectName(QStringLiteral("savePreset"));
    saveRow->addWidget(m_saveButton);
    saveRow->addWidget(m_presetName);
    saveRow->addWidget(m_confirmSave);
    foldedColumn->addLayout(saveRow);
    folded->setVisible(false);
    column->addWidget(folded);
    // The arrow and the folded part both follow the check state; adjustSize() then takes up the
    // changed height of the content.
    connect(customize, &QToolButton::toggled, this, [this, customize, folded](bool open) {
        customize->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        folded->setVisible(open);
        adjustSize();
        if (window() == this)
            window()->adjustSize();
    });
    connect(m_saveButton, &QPushButton::clicked, this, &ReaderAppearancePopover::beginSave);
    connect(m_confirmSave, &QPushButton::clicked, this, [this] { savePreset(m_presetName->text()); });
    connect(m_presetName, &QLineEdit::returnPressed, this, [this] { savePreset(m_presetName->text()); });
    // The save row starts at its first step, with the name field and its button hidden;
    // beginSave() swaps the two sides and savePreset() swaps them back.
    m_presetName->setVisible(false);
    m_confirmSave->setVisible(false);

    // The store signals changes only, so the first fill needs its own refresh() call.
    connect(m_store, &ReaderSettingsStore::settingsChanged, this, &ReaderAppearancePopover::refresh);
    refresh();
}

// An explicit mode outranks the platform: light mode on a dark platform still gives "Light theme".
// The scheme counts only under system mode.
QString ReaderAppearancePopover::themeRowTitle() const
{
    const ReaderSettings& s = m_store->settings();
    const bool dark = s.appearance == AppearanceMode::dark
        || (s.appearance == AppearanceMode::system && m_colorScheme == ColorScheme::dark);
    return dark ? QStringLiteral("Dark theme") : QStringLiteral("Light theme");
}

void ReaderAppearancePopover::beginSave()
{
    m_saveButton->setVisible(false);
    m_presetName->setVisible(true);
    m_confirmSave->setVisible(true);
    m_presetName->setFocus();
}

// Works on a copy of the settings, so a name that addCustomPreset() turns down leaves the store
// untouched and the name field open with its text for another try.
void ReaderAppearancePopover::savePreset(const QString& name)
{
    ReaderSettings next = m_store->settings();
    const std::optional<QString> id = next.addCustomPreset(name);
    if (!id)
        return;
    m_store->setSettings(next);
    // Selects the new preset by the id it was just given, after the preset itself is in the store.
    m_store->update([&](ReaderSettings& s) { s.presetId = *id; });
    m_presetName->clear();
    m_presetName->setVisible(false);
    m_confirmSave->setVisible(false);
    m_saveButton->setVisible(true);
}

void ReaderAppearancePopover::refresh()
{
    const ReaderSettings& s = m_store->settings();
    // A click may have changed a button's check by itself; the stored mode is put back in charge
    // here.
    for (int i = 0; i < m_modes.size(); ++i)
        m_modes[i]->setChecked(ReaderAppearance::allModes()[i] == s.appearance);
    // The title comes first, since the next line reads it to tell which of the two stored themes
    // the swatches stand for.
    m_themeTitle->setText(themeRowTitle());
    const ReaderTheme bound = m_themeTitle->text() == QLatin1String("Dark theme") ? s.darkTheme : s.lightTheme;
    for (int i = 0; i < m_swatches.size(); ++i) {
        const ReaderTheme theme = ReaderAppearance::allThemes()[i];
        const bool selected = theme == bound;
        m_swatches[i]->setChecked(selected);
        // The style is set again on every refresh because the border shows the selection: 2px in
        // the highlight colour for the bound theme, a thin grey line for the others.
        m_swatches[i]->setStyleSheet(
            QStringLiteral("QToolButton { background: %1; color: %2; border-radius: 6px; font-family: serif;"
                           " font-size: 13pt; font-weight: 500; border: %3; }")
                .arg(ReaderAppearance::background(theme).name(), sampleColor(theme).name(),
                    selected ? QStringLiteral("2px solid palette(highlight)")
                             : QStringLiteral("1px solid rgba(128, 128, 128, 77)")));
    }
    rebuildPresets();
}

void ReaderAppearancePopover::rebuildPresets()
{
    // takeAt() hands over the layout item but does not delete the widget it holds, so both are
    // deleted here. No pointer to a tile may be kept across a refresh, other than a guarded one.
    while (QLayoutItem* item = m_presetGrid->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const ReaderSettings& s = m_store->settings();
    const QList<ReaderPreset> presets = s.allPresets();
    // 32 is the column's left and right margin of 16 each: (330 - 32) / 96 gives 3 columns. At
    // least 1 is kept, as the count is a divisor below.
    const int columns = std::max(1, (kWidth - 32) / 96);
    for (int i = 0; i < presets.size(); ++i) {
        const ReaderPreset preset = presets[i];
        auto* tile = new QPushButton(preset.name, m_presets);
        tile->setObjectName(QStringLiteral("preset-") + preset.id);
        tile->setCheckable(true);
        tile->setChecked(s.presetId == preset.id);
        // Without it a screen reader's toggle would only flip the tile's check and choose nothing.
        ClickingButtonAccessible::use(tile);
        connect(tile, &QPushButton::clicked, this, [this, preset, chosen = QPointer<QPushButton>(tile)] {
            m_store->update([&](ReaderSettings& next) {
                // The tile's own preset, without a lookup by id.
                next.presetId = preset.id;
                // A built-in preset sets just the fields that have a slider and leaves the rest of
                // the layout as the reader has it; a custom preset replaces the whole layout.
                if (preset.builtIn) {
                    for (const ReaderLayout::Slider& slider : ReaderLayout::sliders())
                        next.layout.*slider.field = preset.layout.*slider.field;
                } else {
                    next.layout = preset.layout;
                }
            });
            // A click on the chosen tile unchecks it while its preset stays chosen, and unchanged settings
            // rebuild no tiles. A changed choice has rebuilt them, this one included.
            if (chosen)
                chosen->setChecked(true);
        });
        // Only custom presets can be deleted. The action belongs to its tile and goes with it, and
        // the handler keeps its own copy of the id.
        if (!preset.builtIn) {
            tile->setContextMenuPolicy(Qt::ActionsContextMenu);
            auto* remove = new QAction(QStringLiteral("Delete Preset"), tile);
            connect(remove, &QAction::triggered, this, [this, id = preset.id] {
                m_store->update([&](ReaderSettings& next) { next.removeCustomPresets(id); });
            });
            tile->addAction(remove);
        }
        // Fills row by row: with 3 columns, preset 4 (counted from 0) lands in row 1, column 1.
        m_presetGrid->addWidget(tile, i / columns, i % columns);
    }
}
