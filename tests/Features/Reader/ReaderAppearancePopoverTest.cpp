/*
 * Checks that a preset tile gives the same result by mouse click, assistive toggle and assistive
 * press. A plain click on a separate store yields the reference settings; each way then runs on a
 * fresh store and popover and is compared with them, once for the first choice and once for a
 * repeat.
 */
#include "Features/Reader/ReaderAppearancePopover.h"
#include "Features/Reader/ReaderSettingsStore.h"

#include <QAccessible>
#include <QPushButton>

#include <functional>

#include <gtest/gtest.h>

namespace {

// Finds the tile by object name, so "large" is looked up as "preset-large"; null when there is
// none. Look it up again after each choice, since the tiles may be rebuilt.
QPushButton* tile(const ReaderAppearancePopover& popover, const QString& presetId)
{
    return popover.findChild<QPushButton*>(QStringLiteral("preset-") + presetId);
}

// How a preset tile is chosen; each must leave the same settings and the chosen tile checked alone.
struct Choice
{
    const char* name;
    std::function<void(QPushButton*)> choose;
};

// Returns void because the ASSERT macros need it. A failed one leaves only this helper, and the
// calling test runs on.
void assistive(QPushButton* button, const QString& action)
{
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(button);
    ASSERT_NE(element, nullptr);
    ASSERT_NE(element->actionInterface(), nullptr);
    EXPECT_TRUE(element->actionInterface()->actionNames().contains(action)) << action.toStdString();
    // The action may rebuild the tiles, and the element goes with its tile.
    element->actionInterface()->doAction(action);
}

} // namespace

TEST(ReaderAppearancePopover, PresetTilesChooseAlikeByClickAndByAssistivePressOrToggle)
{
    const Choice choices[] = {
        { "click", [](QPushButton* button) { button->click(); } },
        { "toggle", [](QPushButton* button) { assistive(button, QAccessibleActionInterface::toggleAction()); } },
        { "press", [](QPushButton* button) { assistive(button, QAccessibleActionInterface::pressAction()); } },
    };
    ReaderSettingsStore clicked(nullptr);
    {
        ReaderAppearancePopover popover(&clicked, ColorScheme::light);
        tile(popover, QStringLiteral("large"))->click();
    }
    ASSERT_EQ(clicked.settings().presetId, QStringLiteral("large"));

    for (const Choice& choice : choices) {
        SCOPED_TRACE(choice.name);
        ReaderSettingsStore store(nullptr);
        ReaderAppearancePopover popover(&store, ColorScheme::light);
        // Shows that the default tile starts checked, so finding it unchecked later means the
        // choice moved the mark.
        ASSERT_TRUE(tile(popover, QStringLiteral("comfortable"))->isChecked());

        choice.choose(tile(popover, QStringLiteral("large")));
        EXPECT_TRUE(store.settings() == clicked.settings()) << store.settings().presetId.value_or("none").toStdString();
        EXPECT_TRUE(tile(popover, QStringLiteral("large"))->isChecked());
        EXPECT_FALSE(tile(popover, QStringLiteral("comfortable"))->isChecked());

        // Choosing the chosen tile again keeps it chosen, on the tile as in the settings.
        choice.choose(tile(popover, QStringLiteral("large")));
        EXPECT_TRUE(store.settings() == clicked.settings()) << store.settings().presetId.value_or("none").toStdString();
        EXPECT_TRUE(tile(popover, QStringLiteral("large"))->isChecked());
    }
}
