/*
 * Checks the shortcut list, the bundled licence text and the settings window from the outside:
 * static functions are called directly, and widgets are found by object name, so renaming an
 * object breaks the lookup. The settings tests work on an environment in a temporary folder, but
 * the selected tab is kept in application-wide preferences outside that folder. Tests that switch
 * tabs therefore remove that key again, or the next settings window would open on the tab they
 * left. Layout and keyboard checks first wait until the window is really on screen or active.
 */
#include "Features/Ask/ClaudeSettingsStore.h"
#include "Features/Environment/AppEnvironment.h"
#include "Features/Reader/ReaderSettingsStore.h"
#include "Features/Settings/SettingsView.h"
#include "Features/ShellTestEnvironment.h"
#include "Features/Window/AppCommands.h"
#include "Features/Window/KeyboardShortcutsView.h"
#include "Features/Window/LicensesView.h"
#include "Support/TabStops.h"
#include "Support/TestSupport.h"

#include <QAccessible>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QScrollArea>
#include <QSet>
#include <QSettings>
#include <QSlider>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Makes a new object on each call. QSettings objects with the same organization and application
// names share their values within the process, so a value set through one temporary is seen by the
// next.
QSettings preferences()
{
    return QSettings(QStringLiteral("Verdanth"), QStringLiteral("Verdanth"));
}

// Goes by the visible title, not the stored id: the tab titled "Data" is stored as "data".
QString shownTab(SettingsView& view)
{
    auto* tabs = view.findChild<QTabWidget*>(QStringLiteral("tabs"));
    return tabs->tabText(tabs->currentIndex());
}

} // namespace

// Order counts here: groups, and the rows within them, are compared position by position, so
// adding or moving a shortcut means changing these lists too.
TEST(KeyboardShortcutsView, ListsItsGroupsWithTheKeysAsPressed)
{
    const auto groups = KeyboardShortcutsView::groups();
    QStringList titles;
    for (const auto& group : groups)
        titles << group.title;
    EXPECT_EQ(titles, (QStringList { "Navigation", "Reading", "Windows", "Ask AI" }));

    const QStringList navigation { "Ctrl+L", "Alt+Left / Alt+Right", "Ctrl+[ / Ctrl+]", "Alt+PgUp / Alt+PgDown",
        "Alt+Shift+PgUp / Alt+Shift+PgDown", "\u2191 \u2193 Return", "Ctrl+1 / Ctrl+2 / Ctrl+3" };
    const QStringList reading { "Ctrl+Shift+F", "F9", "F11", "Ctrl+D", "Ctrl+Shift+A", "Ctrl+Alt+N",
        "Ctrl+X / Ctrl+C / Ctrl+V", "Ctrl+Shift+C", "Ctrl+Shift+I" };
    const QStringList windows { "Ctrl+N", "Ctrl+W", "Ctrl+M", "Ctrl+,", "Ctrl+/", "Ctrl+Q" };
    const QStringList ask { "Ctrl+Alt+A", "Ctrl+Alt+Shift+A", "Ctrl+Return", "Ctrl+.", "Ctrl+Return (note editor)" };
    const QList<QStringList> keys { navigation, reading, windows, ask };
    // Stops the test when the counts differ, since the loop below uses one index for both lists.
    ASSERT_EQ(groups.size(), keys.size());
    for (int g = 0; g < groups.size(); ++g) {
        QStringList shown;
        for (const auto& row : groups[g].rows)
            shown << row.keys;
        EXPECT_EQ(shown, keys[g]) << groups[g].title.toStdString();
    }
    EXPECT_EQ(groups[0].rows[0].description, QStringLiteral("Go to reference"));
    // The fifth row of "Ask AI", whose keys are "Ctrl+Return (note editor)" in the list above.
    EXPECT_EQ(groups[3].rows[4].description, QStringLiteral("Finish editing a note"));
}

// Works in one direction: a menu key that is not listed fails, while a listed key without a menu
// item, such as "Ctrl+Return (note editor)", does no harm.
TEST(KeyboardShortcutsView, ListsEveryKeyOfTheMenus)
{
    QSet<QString> listed;
    for (const auto& group : KeyboardShortcutsView::groups()) {
        for (const auto& row : group.rows) {
            // The separator includes its spaces, so "Ctrl+[ / Ctrl+]" gives two keys while
            // "Ctrl+/" stays whole.
            for (const QString& key : row.keys.split(QStringLiteral(" / ")))
                listed.insert(key);
        }
    }
    for (const AppCommands::Item& item : AppCommands::table()) {
        // An item's main key and its alternates are checked alike; an item without a shortcut has
        // an empty sequence, which is skipped.
        for (const QKeySequence& key : QList<QKeySequence> { item.key } + item.alternates) {
            if (!key.isEmpty()) {
                EXPECT_TRUE(listed.contains(key.toString(QKeySequence::NativeText)))
                    << item.title.toStdString() << ": " << key.toString().toStdString();
            }
        }
    }
}

TEST(KeyboardShortcutsView, KeysAndDescriptionsOfAllGroupsLineUp)
{
    KeyboardShortcutsView view;
    view.show();
    // Positions and widths mean something only after the layout has run, so the window has to be
    // shown first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, 30000));
    EXPECT_EQ(view.width(), KeyboardShortcutsView::kWidth);
    const auto keyLabels = view.findChildren<QLabel*>(QStringLiteral("keys"));
    const auto descriptions = view.findChildren<QLabel*>(QStringLiteral("description"));
    int rows = 0;
    for (const auto& group : KeyboardShortcutsView::groups())
        rows += group.rows.size();
    // Both counts must match the rows before the loop pairs the key label and the description at
    // the same index.
    ASSERT_EQ(keyLabels.size(), rows);
    ASSERT_EQ(descriptions.size(), rows);
    // The short keys of "Ask AI" stand in the same column as the long ones of "Navigation", and every key
    // text is shown whole, left of its description.
    for (int i = 0; i < rows; ++i) {
        QLabel* keys = keyLabels[i];
        EXPECT_EQ(keys->x(), keyLabels[0]->x()) << keys->text().toStdString();
        EXPECT_EQ(descriptions[i]->x(), descriptions[0]->x()) << descriptions[i]->text().toStdString();
        EXPECT_GE(keys->width(), KeyboardShortcutsView::kKeyColumnWidth);
        // A label narrower than its text would cut it off, so the text is measured in the label's
        // own font.
        EXPECT_GE(keys->width(), keys->fontMetrics().horizontalAdvance(keys->text())) << keys->text().toStdString();
        EXPECT_LT(keys->x() + keys->width(), descriptions[i]->x());
        EXPECT_LE(descriptions[i]->geometry().right(), view.width());
    }
}

TEST(KeyboardShortcutsView, EachRowIsOneElementForAssistiveTechnology)
{
    KeyboardShortcutsView view;
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, 30000));
    QStringList names;
    QList<QAccessible::Role> roles;
    // Visits a parent before its children and appends to both lists together, so an index into
    // names also fits roles. It is a named std::function because the lambda has to call itself. A
    // failed ASSERT leaves only the current level of the walk.
    const std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* element) {
        for (int i = 0; i < element->childCount(); ++i) {
            QAccessibleInterface* child = element->child(i);
            ASSERT_NE(child, nullptr);
            names << child->text(QAccessible::Name);
            roles << child->role();
            walk(child);
        }
    };
    walk(QAccessible::queryAccessibleInterface(&view));
    // The filter matches parts of names, so a separate element for the description label would
    // show up as a second entry. Exactly one may remain, and its name joins keys and description.
    const QStringList mentions = names.filter(QStringLiteral("Go to reference"));
    EXPECT_EQ(mentions, QStringList { QStringLiteral("Ctrl+L, Go to reference") }) << names.join(u'|').toStdString();
    EXPECT_EQ(names.filter(QStringLiteral("Finish editing a note")).size(), 1);
    // This looks for a whole name, so "Ctrl+L, Go to reference" does not count; only a key label
    // exposed on its own would.
    EXPECT_FALSE(names.contains(QStringLiteral("Ctrl+L")));
    const auto heading = names.indexOf(QStringLiteral("Navigation"));
    ASSERT_GE(heading, 0);
    EXPECT_EQ(roles[heading], QAccessible::Heading);
    EXPECT_EQ(roles[names.indexOf(mentions.first())], QAccessible::ListItem);
}

TEST(LicensesView, DocumentNamesWhatShipsAndItsAbsenceIsLogged)
{
    const std::optional<QString> text
        = LicensesView::bundledMarkdown(TestSupport::resourcesDir() + QStringLiteral("/web"));
    ASSERT_TRUE(text);
    for (const char* name : { "Qt 6.4", "SQLite", "libzip", "libxml2", "pugixml", "ICU", "QtKeychain", "markdown-it",
             "DOMPurify", "Mermaid", "Leaflet" })
        EXPECT_TRUE(text->contains(QLatin1String(name))) << name;
    EXPECT_TRUE(text->contains(QStringLiteral("# Licenses")));
    EXPECT_TRUE(text->contains(QStringLiteral("## Third-party software")));

    auto dir = TestSupport::makeTempDir();
    // An existing folder without the document and an empty path both give no text.
    EXPECT_FALSE(LicensesView::bundledMarkdown(dir->path()));
    EXPECT_FALSE(LicensesView::bundledMarkdown(QString()));
    QFile bad(dir->filePath(QStringLiteral("licenses.md")));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    // In UTF-8, 0xE9 must be followed by continuation bytes, not a space, and 0xFF never occurs.
    bad.write("caf\xe9 \xff");
    // Closing writes out the buffered bytes, so the read below finds them in the file.
    bad.close();
    EXPECT_FALSE(LicensesView::bundledMarkdown(dir->path())) << "bytes that are not UTF-8";
}

TEST(SettingsView, SelectedTabPersistsAcrossWindows)
{
    auto dir = TestSupport::makeTempDir();
    AppEnvironment environment { AppPaths(dir->filePath(QStringLiteral("lib"))) };
    // The preference outlives the test process, so a value from an earlier run would spoil the
    // check for the default tab.
    preferences().remove(QLatin1String(SettingsView::kSelectedTabKey));
    {
        // The inner scopes destroy one window before the next is built, so the tab can only carry
        // over through the preferences.
        SettingsView view(environment);
        EXPECT_EQ(shownTab(view), QStringLiteral("General"));
        auto* tabs = view.findChild<QTabWidget*>(QStringLiteral("tabs"));
        QStringList titles;
        for (int i = 0; i < tabs->count(); ++i)
            titles << tabs->tabText(i);
        EXPECT_EQ(titles, QStringList({ "General", "Reader", "Library", "Assistant", "Data" }));
        tabs->setCurrentIndex(4);
        // The choice is stored as a word and not as index 4, so it does not depend on the order of
        // the tabs.
        EXPECT_EQ(SettingsView::selectedTab(), QStringLiteral("data"));
    }
    {
        SettingsView view(environment);
        EXPECT_EQ(shownTab(view), QStringLiteral("Data"));
    }
    preferences().setValue(QLatin1String(SettingsView::kSelectedTabKey), QStringLiteral("assistant"));
    {
        SettingsView view(environment);
        EXPECT_EQ(shownTab(view), QStringLiteral("Assistant"));
    }
    // An id that fits no tab falls back to the first one, General.
    preferences().setValue(QLatin1String(SettingsView::kSelectedTabKey), QStringLiteral("nonsense"));
    {
        SettingsView view(environment);
        EXPECT_EQ(shownTab(view), QStringLiteral("General"));
    }
    preferences().remove(QLatin1String(SettingsView::kSelectedTabKey));
}

TEST(SettingsView, ReaderTabEditsTheSharedSettings)
{
    auto dir = TestSupport::makeTempDir();
    AppEnvironment environment { AppPaths(dir->filePath(QStringLiteral("lib"))) };
    ReaderSettingsStore& store = environment.readerSettings();
    // Copied, changed and set back as a whole. The font and the red-letter switch are given known
    // values here, so the test can tell later whether a preset overwrote them.
    ReaderSettings start = store.settings();
    start.layout.fontFamily = ReaderAppearance::rawValue(ReaderFont::georgia);
    start.layout.redLetters = false;
    store.setSettings(start);

    SettingsView view(environment);
    auto* preset = view.findChild<QComboBox*>(QStringLiteral("preset"));
    ASSERT_NE(preset, nullptr);
    EXPECT_EQ(preset->itemText(0), QStringLiteral("Custom"));
    EXPECT_EQ(preset->currentData().toString(), QStringLiteral("comfortable"));

    // Choosing "Custom" changes nothing.
    preset->setCurrentIndex(0);
    // QComboBox emits activated only when a user picks an entry, not on setCurrentIndex, so the
    // test emits it itself.
    Q_EMIT preset->activated(0);
    EXPECT_EQ(store.settings().presetId, QStringLiteral("comfortable"));
    EXPECT_EQ(preset->currentData().toString(), QStringLiteral("comfortable"));

    // "Large" takes its numbers and keeps the font and switches.
    const int large = preset->findData(QStringLiteral("large"));
    // findData gives -1 for a missing entry, and 0 is "Custom", so a real preset has to come after
    // that.
    ASSERT_GT(large, 0);
    preset->setCurrentIndex(large);
    Q_EMIT preset->activated(large);
    EXPECT_EQ(store.settings().presetId, QStringLiteral("large"));
    EXPECT_EQ(store.settings().layout.fontSize, 21);
    EXPECT_EQ(store.settings().layout.fontFamily, ReaderAppearance::rawValue(ReaderFont::georgia));
    EXPECT_FALSE(store.settings().layout.redLetters);

    // The form is shown: a size change drops the preset, a paragraph-spacing change does not.
    view.findChild<QTabWidget*>(QStringLiteral("tabs"))->setCurrentIndex(1);
    preferences().remove(QLatin1String(SettingsView::kSelectedTabKey));
    view.show();
    auto* spacing = view.findChild<QSlider*>(QStringLiteral("paragraphSpacing"));
    // Moves one step from wherever the slider stands; the label checked further down then reads
    // "0.65 em".
    spacing->setValue(spacing->value() + 1);
    EXPECT_EQ(store.settings().presetId, QStringLiteral("large"));
    auto* size = view.findChild<QSlider*>(QStringLiteral("fontSize"));
    size->setValue(size->value() + 1);
    // "Large" set 21, and one slider step makes it 22. That no longer fits the preset, so presetId
    // becomes empty and the box shows "Custom".
    EXPECT_EQ(store.settings().layout.fontSize, 22);
    EXPECT_FALSE(store.settings().presetId);
    EXPECT_EQ(preset->currentText(), QStringLiteral("Custom"));
    EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("fontSizeValue"))->text(), QStringLiteral("22 pt"));
    EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("paragraphSpacingValue"))->text(), QStringLiteral("0.65 em"));

    auto* margins = view.findChild<QSlider*>(QStringLiteral("margin"));
    // The slider counts steps, not the margin itself: position 0 stores 8 and position 1 stores
    // 10, so a step here is worth 2.
    margins->setValue(0);
    EXPECT_EQ(store.settings().layout.margin, 8);
    margins->setValue(1);
    EXPECT_EQ(store.settings().layout.margin, 10);
}

// Tab in the Reader and Assistant tabs stops only on named controls: never on the area that scrolls them.
TEST(SettingsView, TabStopsOnlyOnNamedControls)
{
    auto dir = TestSupport::makeTempDir();
    AppEnvironment environment { AppPaths(dir->filePath(QStringLiteral("lib"))) };
    // OpenRouter shows its own fields, the model id among them.
    environment.claudeSettings().setProvider(AIProvider::openRouter);
    for (const QString& tab : { QStringLiteral("Reader"), QStringLiteral("Assistant") }) {
        SettingsView view(environment);
        auto* tabs = view.findChild<QTabWidget*>(QStringLiteral("tabs"));
        // Finds the tab by title, so the test keeps working when tabs are moved.
        for (int i = 0; i < tabs->count(); ++i) {
            if (tabs->tabText(i) == tab)
                tabs->setCurrentIndex(i);
        }
        view.show();
        view.activateWindow();
        // Keyboard focus belongs to the active window, so being merely visible is not enough
        // before the stops are collected.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&view, 30000));
        const QList<QWidget*> stops = TabStops::cycle();
        // Without a minimum, the checks below would also pass on an empty or nearly empty list.
        EXPECT_GT(stops.size(), 3) << tab.toStdString();
        for (QWidget* stop : stops)
            EXPECT_EQ(qobject_cast<QScrollArea*>(stop), nullptr) << tab.toStdString();
        EXPECT_EQ(TabStops::unnamed(stops), QStringList()) << tab.toStdString();
        if (tab == QLatin1String("Assistant")) {
            auto* modelId = view.findChild<QWidget*>(QStringLiteral("modelId"));
            ASSERT_NE(modelId, nullptr);
            EXPECT_TRUE(stops.contains(modelId));
        }
    }
    preferences().remove(QLatin1String(SettingsView::kSelectedTabKey));
}
