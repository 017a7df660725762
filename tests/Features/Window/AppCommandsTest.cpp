/*
 * Checks the application's menus, keys and command rules against real Qt menu bars, mostly with
 * windows opened by a WindowFixture on a test library. A test builds an AppCommands, lets it fill
 * a menu bar with addMenus, then finds actions by object name and triggers them or sends key
 * events. Commands take their window either from a source given with setFocusSource or from the
 * window that has the focus, so tests of the second kind must activate the window first. Titles,
 * enabled states and check marks are compared after refresh or after a command has run. The last
 * tests cover the go-to field, the About box and a window without menus.
 */
#include "WindowFixture.h"

#include "Core/Canon/Canon.h"
#include "Core/Import/EPUBImporter.h"
#include "Core/Store/ScriptureRepository.h"
#include "Core/Support/AppNotifications.h"
#include "Features/Annotations/AnnotationsController.h"
#include "Features/Navigator/SidebarView.h"
#include "Features/Window/AppCommands.h"
#include "Features/Window/MainWindowToolbar.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "Support/AssistiveBridge.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

// One row for each item in the menu bar, in the order shown. The strings are UTF-8, since titles
// hold "…", and so are read with QString::fromUtf8.
struct Expected
{
    // Repeated on each row, so an item that slips into the neighbouring menu is noticed even when
    // the order of the titles stays the same.
    const char* menu;
    const char* title; // "-" separator, "title >" a submenu
    const char* keys; // portable text of every key, the shown one first; "" for none
};

// The menus as a Linux user sees them: Command is Ctrl and Option is Alt; history on Alt+arrows as in
// browsers (the Ctrl+brackets still work); chapters and books on Page Up/Down, since Ctrl+Alt+arrows switch
// workspaces; focus mode and the sidebar on function keys, since the shell keeps Meta combinations.
const Expected kMenus[] = {
    { "&File", "&New Window", "Ctrl+N" },
    { "&File", "-", "" },
    { "&File", "&Import EPUB…", "Ctrl+Shift+I" },
    { "&File", "-", "" },
    { "&File", "&Close Window", "Ctrl+W" },
    { "&File", "-", "" },
    { "&File", "&Settings…", "Ctrl+," },
    { "&File", "-", "" },
    { "&File", "&Quit Verdanth", "Ctrl+Q" },
    { "&Edit", "Cu&t", "Ctrl+X" },
    { "&Edit", "&Copy", "Ctrl+C" },
    { "&Edit", "&Paste", "Ctrl+V" },
    { "&Edit", "-", "" },
    { "&Edit", "Copy with &Reference", "Ctrl+Shift+C" },
    { "&Edit", "Copy C&hapter", "" },
    { "&Edit", "Copy &Verse Range…", "" },
    { "&View", "Toggle &Sidebar", "F9" },
    { "&View", "Toggle &Ask AI", "Ctrl+Alt+A" },
    { "&View", "&New Ask AI Conversation", "Ctrl+Alt+Shift+A" },
    { "&View", "Enter &Focus Mode", "F11" },
    { "&View", "-", "" },
    { "&View", "&Read", "Ctrl+1" },
    { "&View", "S&tudies", "Ctrl+2" },
    { "&View", "S&earch", "Ctrl+3" },
    { "&Annotate", "Add &Note to Selection", "Ctrl+Alt+N" },
    { "&Annotate", "&Highlight Selection >", "" },
    { "&Annotate", "&Remove Highlight from Selection", "" },
    { "&Annotate", "-", "" },
    { "&Annotate", "Add to &Favorites", "Ctrl+D" },
    { "&Annotate", "Show &Annotations…", "Ctrl+Shift+A" },
    { "&Go", "&Go to Reference…", "Ctrl+L" },
    { "&Go", "&Version >", "" },
    { "&Go", "&Search…", "Ctrl+Shift+F" },
    { "&Go", "-", "" },
    { "&Go", "&Back", "Alt+Left, Ctrl+[" },
    { "&Go", "&Forward", "Alt+Right, Ctrl+]" },
    { "&Go", "-", "" },
    { "&Go", "&Previous Chapter", "Alt+PgUp" },
    { "&Go", "&Next Chapter", "Alt+PgDown" },
    { "&Go", "Previous B&ook", "Alt+Shift+PgUp" },
    { "&Go", "Next Boo&k", "Alt+Shift+PgDown" },
    { "&Window", "&Minimize", "Ctrl+M" },
    { "&Help", "&Keyboard Shortcuts", "Ctrl+/" },
    { "&Help", "Run Self-&Test…", "" },
    { "&Help", "-", "" },
    { "&Help", "&About Verdanth", "" },
    { "&Help", "&Licenses…", "" },
    { "&Help", "Check for &Updates…", "" },
};

// Searches the whole object tree under the bar, so items of submenus are found too. The result is
// null for an unknown id, and callers use it unchecked: pass only ids that addMenus creates.
QAction* actionNamed(QMenuBar& bar, const char* id)
{
    return bar.findChild<QAction*>(QLatin1String(id));
}

// Looks one level deep: a submenu counts by its own title, and its items are not listed. Each
// action of the bar must have a menu.
QStringList enabledTitles(QMenuBar& bar)
{
    QStringList titles;
    for (QAction* menu : bar.actions()) {
        for (QAction* item : menu->menu()->actions()) {
            if (!item->isSeparator() && item->isEnabled())
                titles << item->text();
        }
    }
    return titles;
}

// The fixture's last window, active, with the commands' menus following it; none (a failure) when it does not
// become active.
QMainWindow* activeWithMenus(WindowFixture& fixture, AppCommands& commands)
{
    // The fixture must have opened a window before this call, since back() needs a filled list.
    QMainWindow* window = fixture.windows.back().get();
    commands.addMenus(window->menuBar());
    // A real X server activates a window it is asked to; the offscreen platform only takes Qt's word for it.
    window->activateWindow();
    QApplication::setActiveWindow(window);
    if (!QTest::qWaitForWindowActive(window, 30000)) {
        // ASSERT macros return without a value and cannot be used in a function that returns a
        // pointer, so the failure is added by hand. Callers stop at the null with their own
        // ASSERT_TRUE.
        ADD_FAILURE() << "the window did not become active";
        return nullptr;
    }
    // The state of the commands now belongs to the active window, whatever they showed while it
    // was still waiting for activation.
    commands.refresh();
    return window;
}

} // namespace

// Walks the bar and the table side by side. Both directions are covered: an extra item runs past
// the table and stops the test, and a missing one shifts the rows or leaves some unread.
TEST(AppCommands, MenusTitlesOrderAndShortcuts)
{
    AppCommands commands;
    // The table holds the titles shown without a window, such as "Enter &Focus Mode"; a window
    // already in focus mode would give "Exit &Focus Mode" instead.
    commands.setFocusSource([] { return nullptr; });
    QMenuBar bar;
    commands.addMenus(&bar);

    QStringList menus;
    for (QAction* menu : bar.actions())
        menus << menu->text();
    EXPECT_EQ(menus, QStringList({ "&File", "&Edit", "&View", "&Annotate", "&Go", "&Window", "&Help" }));

    // Runs on across the menus and never restarts: File fills rows 0 to 8, so Edit begins at row
    // 9.
    size_t row = 0;
    for (QAction* menu : bar.actions()) {
        for (QAction* item : menu->menu()->actions()) {
            // Has to be an ASSERT and to come before the table is read, or an extra item would
            // index past its end.
            ASSERT_LT(row, std::size(kMenus)) << "extra item " << item->text().toStdString();
            const Expected& want = kMenus[row++];
            EXPECT_EQ(menu->text(), QString::fromUtf8(want.menu));
            // Brings an item into the table's notation: a separator becomes "-", and the highlight
            // submenu becomes "&Highlight Selection >".
            const QString title = item->isSeparator() ? QStringLiteral("-")
                : item->menu()                        ? item->text() + QStringLiteral(" >")
                                                      : item->text();
            // The row was already advanced, so the message counts from 1.
            EXPECT_EQ(title, QString::fromUtf8(want.title)) << "row " << row;
            QStringList keys;
            // The order of the shortcuts matters, since the first is the one a menu shows: Back
            // must give "Alt+Left, Ctrl+[" and not the reverse. Portable text keeps the comparison
            // free of the platform's and the language's key names.
            for (const QKeySequence& key : item->shortcuts())
                keys << key.toString(QKeySequence::PortableText);
            EXPECT_EQ(keys.join(QStringLiteral(", ")), QString::fromUtf8(want.keys)) << want.title;
        }
    }
    // Items missing at the end of the last menu leave rows over, which the loop itself cannot
    // notice.
    EXPECT_EQ(row, std::size(kMenus));

    // The five colours of the highlight submenu, without keys.
    QStringList colours;
    // The walk above stops at the submenu's title, so its items are checked here.
    for (QAction* a : bar.findChild<QMenu*>(QStringLiteral("highlight"))->actions()) {
        colours << a->text();
        EXPECT_TRUE(a->shortcut().isEmpty());
    }
    EXPECT_EQ(colours, QStringList({ "&Yellow", "&Green", "&Blue", "&Pink", "Pu&rple" }));

    // No two items share a key.
    QSet<QString> keys;
    // The table can stand in for the actions, as the walk has compared the two.
    for (const Expected& e : kMenus) {
        // Splits at comma and space, so "Ctrl+," stays whole while "Alt+Left, Ctrl+[" gives two
        // keys. Empty parts are skipped because items without a key would otherwise all share the
        // key "".
        for (const QString& key : QString::fromUtf8(e.keys).split(QStringLiteral(", "), Qt::SkipEmptyParts)) {
            EXPECT_FALSE(keys.contains(key)) << e.keys;
            keys.insert(key);
        }
    }
}

// Every menu and item is reachable from the keyboard: one access key each, none shared within a menu.
TEST(AppCommands, MenusAndItemsCarryUniqueAccessKeys)
{
    // An open window is needed to fill the Version menu; without one it is empty and its items
    // would go unchecked.
    WindowFixture fixture;
    MainWindowView* view = fixture.openWindow();
    AppCommands commands;
    commands.setFocusSource([view] { return view->windowState(); });
    QMenuBar bar;
    commands.addMenus(&bar);
    // Finds the character after the first single "&", in lower case because access keys ignore
    // case: "Cu&t" gives t. A doubled "&&" stands for a plain ampersand in Qt and is taken out
    // first. A title without a mark, or with one at its very end, gives a null QChar.
    const auto accessKey = [](QString text) -> QChar {
        text.replace(QStringLiteral("&&"), QString());
        const qsizetype at = text.indexOf(QLatin1Char('&'));
        return at >= 0 && at + 1 < text.size() ? text.at(at + 1).toLower() : QChar();
    };
    // Checks one level of actions with a fresh set of keys. With everyOne set, a title without a
    // key fails; without it, such a title is passed over.
    const auto check = [&](const QString& where, const QList<QAction*>& actions, bool everyOne) {
        QSet<QChar> taken;
        for (QAction* action : actions) {
            if (action->isSeparator())
                continue;
            const QChar key = accessKey(action->text());
            if (key.isNull()) {
                EXPECT_FALSE(everyOne) << where.toStdString() << ": " << action->text().toStdString();
                continue;
            }
            EXPECT_FALSE(taken.contains(key)) << where.toStdString() << ": " << action->text().toStdString();
            taken.insert(key);
        }
    };
    // The bar is a level of its own. Keys need to differ only among items shown together: "&Close
    // Window" in File and "&Copy" in Edit may both use c.
    check(QStringLiteral("menu bar"), bar.actions(), true);
    for (QAction* menu : bar.actions()) {
        check(menu->text(), menu->menu()->actions(), true);
        for (QAction* item : menu->menu()->actions()) {
            // Submenus are levels of their own as well. In the highlight menu "&Pink" takes p, so
            // "Pu&rple" has to use r.
            if (item->menu())
                check(item->text(), item->menu()->actions(), true);
        }
    }
    // The other titles of the two items that change keep their keys.
    view->windowState()->setFocusMode(true);
    commands.refresh();
    EXPECT_EQ(accessKey(actionNamed(bar, "focusMode")->text()), QLatin1Char('f'));
    view->windowState()->setFocusMode(false);
    // Switched on here and off again at the end, so the chapter is left as it was found.
    view->windowState()->annotations()->toggleFavorite();
    commands.refresh();
    EXPECT_EQ(actionNamed(bar, "favorite")->text(), QStringLiteral("Remove from &Favorites"));
    view->windowState()->annotations()->toggleFavorite();
}

TEST(AppCommands, AltAndTheAccessKeyOpenAMenu)
{
    WindowFixture fixture;
    fixture.openWindow();
    AppCommands commands;
    QMainWindow* window = fixture.windows.back().get();
    // The menus go into the window's own bar, since Alt+G is sent to the window and must be
    // answered from there.
    commands.addMenus(window->menuBar());
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, 30000));
    // The lookup uses the object name "Go", not the title "&Go".
    auto* go = window->menuBar()->findChild<QMenu*>(QStringLiteral("Go"));
    ASSERT_TRUE(go);
    QTest::keyClick(window, Qt::Key_G, Qt::AltModifier);
    // An EXPECT and not an ASSERT, so that the menu is closed below even when the check fails; an
    // open popup would take the input of later tests.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(go, 2000)) << "Alt+G left the Go menu closed";
    go->close();
}

// A null window state is a normal case: the menus must still be built, with the items that need a
// window disabled.
TEST(AppCommands, WithoutAFocusedWindowOnlyApplicationCommandsWork)
{
    AppCommands commands;
    commands.setFocusSource([] { return nullptr; });
    QMenuBar bar;
    commands.addMenus(&bar);
    // Compares the full list in menu order, so an item wrongly enabled fails here just as one
    // wrongly disabled does.
    EXPECT_EQ(enabledTitles(bar),
        QStringList({ "&New Window", "&Close Window", "&Settings…", "&Quit Verdanth", "Cu&t", "&Copy", "&Paste",
            "&Minimize", "&About Verdanth", "Check for &Updates…" }));
    EXPECT_EQ(actionNamed(bar, "favorite")->text(), QStringLiteral("Add to &Favorites"));
    EXPECT_EQ(actionNamed(bar, "focusMode")->text(), QStringLiteral("Enter &Focus Mode"));
    auto* versions = bar.findChild<QMenu*>(QStringLiteral("version"));
    EXPECT_TRUE(versions->actions().isEmpty());
    EXPECT_FALSE(versions->menuAction()->isEnabled());

    // An action that runs anyway skips its window steps.
    QSignalSpy focus(&AppNotifications::instance(), &AppNotifications::focusQuickNav);
    // QAction::trigger() does nothing on a disabled action, so the spy stays at 0 and Next Chapter
    // is not run without a reader.
    actionNamed(bar, "goToReference")->trigger();
    actionNamed(bar, "nextChapter")->trigger();
    EXPECT_EQ(focus.count(), 0) << "a disabled item does nothing";
}

// First asks the static rules directly, then checks that the actions of a bar follow them while
// commands change the reader.
TEST(AppCommands, RulesFollowTheFocusedReader)
{
    WindowFixture fixture;
    MainWindowView* view = fixture.openWindow();
    WindowState* state = view->windowState();
    ReaderController* reader = state->reader();
    // The expectations below hold only at Genesis 1 in a window just opened: no chapter before it,
    // one after it, no history and no selection.
    ASSERT_TRUE(reader->position());
    ASSERT_EQ(reader->position()->bookId, QStringLiteral("GEN"));
    ASSERT_EQ(reader->position()->chapter, 1);

    using Rule = AppCommands::Rule;
    EXPECT_TRUE(AppCommands::isEnabled(Rule::window, state));
    EXPECT_TRUE(AppCommands::isEnabled(Rule::position, state));
    EXPECT_TRUE(AppCommands::isEnabled(Rule::versions, state));
    EXPECT_FALSE(AppCommands::isEnabled(Rule::selection, state));
    EXPECT_FALSE(AppCommands::isEnabled(Rule::back, state));
    EXPECT_FALSE(AppCommands::isEnabled(Rule::forward, state));
    EXPECT_FALSE(AppCommands::isEnabled(Rule::previousChapter, state)) << "the first chapter of the first book";
    EXPECT_TRUE(AppCommands::isEnabled(Rule::nextChapter, state));
    // Without a window state each of these rules must answer false and not touch the pointer. Only
    // Rule::always holds then.
    for (Rule rule : { Rule::window, Rule::selection, Rule::position, Rule::versions, Rule::back, Rule::forward,
             Rule::previousChapter, Rule::nextChapter })
        EXPECT_FALSE(AppCommands::isEnabled(rule, nullptr));
    EXPECT_TRUE(AppCommands::isEnabled(Rule::always, nullptr));

    AppCommands commands;
    commands.setFocusSource([state] { return state; });
    QMenuBar bar;
    commands.addMenus(&bar);
    EXPECT_FALSE(actionNamed(bar, "previousChapter")->isEnabled());
    EXPECT_FALSE(actionNamed(bar, "back")->isEnabled());
    // Differs from Previous Chapter on purpose of the check: at Genesis 1 the chapter command is
    // disabled while the book command stays enabled.
    EXPECT_TRUE(actionNamed(bar, "previousBook")->isEnabled());
    EXPECT_TRUE(actionNamed(bar, "selfTest")->isEnabled()) << "with a window";
    // The chapter's annotation commands need a position only; those of a selection wait for one.
    EXPECT_TRUE(actionNamed(bar, "copyChapter")->isEnabled());
    EXPECT_TRUE(actionNamed(bar, "favorite")->isEnabled());
    EXPECT_FALSE(actionNamed(bar, "highlight")->isEnabled());

    // Next Chapter steps, and the rules follow at once.
    actionNamed(bar, "nextChapter")->trigger();
    EXPECT_EQ(reader->position()->chapter, 2);
    EXPECT_TRUE(actionNamed(bar, "previousChapter")->isEnabled());
    EXPECT_TRUE(actionNamed(bar, "back")->isEnabled());
    // Going back from chapter 2 to chapter 1 leaves chapter 2 ahead in the history, which is what
    // enables Forward.
    actionNamed(bar, "back")->trigger();
    EXPECT_EQ(reader->position()->chapter, 1);
    EXPECT_TRUE(actionNamed(bar, "forward")->isEnabled());

    // Tabs, focus mode with its title, and the Version items.
    actionNamed(bar, "tab.Studies")->trigger();
    EXPECT_EQ(state->tab(), MainTab::studies);
    actionNamed(bar, "focusMode")->trigger();
    EXPECT_TRUE(state->focusMode());
    EXPECT_EQ(actionNamed(bar, "focusMode")->text(), QStringLiteral("Exit &Focus Mode"));
    // A second trigger leaves focus mode again, so the steps below run in the normal window.
    actionNamed(bar, "focusMode")->trigger();
    auto* versions = bar.findChild<QMenu*>(QStringLiteral("version"));
    // Must hold before front() is used below, which needs at least one item and pairs items with
    // versions by position.
    ASSERT_EQ(versions->actions().size(), int(reader->versions().size()));
    const VersionRecord& first = reader->versions().front();
    // The access key's mark is removed before comparing, as it can stand anywhere in the text.
    // What remains is the abbreviation, a dash and the title.
    EXPECT_EQ(versions->actions().front()->text().remove(QLatin1Char('&')),
        first.abbrev + QStringLiteral(" \u2014 ") + first.title);
    EXPECT_EQ(versions->actions().front()->isChecked(), first.id == reader->position()->versionId);

    // Go to Reference returns to Read and focuses every window's go-to field.
    QSignalSpy focus(&AppNotifications::instance(), &AppNotifications::focusQuickNav);
    // The window still shows Studies from the step above, so the check for Read proves a real
    // change of tab.
    actionNamed(bar, "goToReference")->trigger();
    EXPECT_EQ(state->tab(), MainTab::read);
    EXPECT_EQ(focus.count(), 1);

    actionNamed(bar, "shortcuts")->trigger();
    EXPECT_TRUE(state->showShortcuts());
    actionNamed(bar, "importEpub")->trigger();
    EXPECT_TRUE(state->showImporter());
    // Both flags are put back before the fixture takes the window down.
    state->setShowImporter(false);
    state->setShowShortcuts(false);
}

TEST(AppCommands, LinuxKeysStepChaptersAndHistoryInTheFocusedWindow)
{
    WindowFixture fixture;
    MainWindowView* view = fixture.openWindow();
    AppCommands commands;
    QMainWindow* window = activeWithMenus(fixture, commands);
    ASSERT_TRUE(window);
    // No focus source is set in this test, so the commands must find the window through the focus.
    // Keys sent before this holds would prove nothing.
    ASSERT_EQ(FocusedValues::windowState(), view->windowState());
    commands.refresh();
    const auto chapter = [view] { return view->reader()->position()->chapter; };
    // The chapter alternates between 2 and 1 with each key: a step forward, back by Alt+Left,
    // forward by Ctrl+], back by Ctrl+[, forward by Alt+Right, then a step to the previous
    // chapter. Each key thus has a visible effect, and both pairs of history keys are tried.
    QTest::keyClick(window, Qt::Key_PageDown, Qt::AltModifier);
    EXPECT_EQ(chapter(), 2);
    QTest::keyClick(window, Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(chapter(), 1);
    QTest::keyClick(window, Qt::Key_BracketRight, Qt::ControlModifier);
    EXPECT_EQ(chapter(), 2);
    QTest::keyClick(window, Qt::Key_BracketLeft, Qt::ControlModifier);
    EXPECT_EQ(chapter(), 1);
    QTest::keyClick(window, Qt::Key_Right, Qt::AltModifier);
    EXPECT_EQ(chapter(), 2);
    QTest::keyClick(window, Qt::Key_PageUp, Qt::AltModifier);
    EXPECT_EQ(chapter(), 1);
}

TEST(AppCommands, ToolbarTooltipsNameTheMenusKeys)
{
    WindowFixture fixture;
    MainWindowView* view = fixture.openWindow();
    // Toolbar button, then the menu command whose key its tooltip names.
    const std::pair<const char*, const char*> buttons[] = {
        { "toggleSidebar", "toggleSidebar" },
        { "back", "back" },
        { "forward", "forward" },
        { "previousChapter", "previousChapter" },
        { "nextChapter", "nextChapter" },
        { "favorite", "favorite" },
        { "askAI", "toggleAsk" },
    };
    for (const auto& [button, command] : buttons) {
        auto* b = view->toolbar()->findChild<QToolButton*>(QLatin1String(button));
        ASSERT_TRUE(b) << button;
        const QKeySequence key = AppCommands::keyOf(QLatin1String(command));
        // With an empty key the tooltip would be compared with a bare "()", which says nothing
        // about the command.
        ASSERT_FALSE(key.isEmpty()) << command;
        EXPECT_TRUE(b->toolTip().endsWith(QStringLiteral("(%1)").arg(key.toString(QKeySequence::NativeText))))
            << button << ": " << b->toolTip().toStdString();
    }
    // One tooltip is spelled out in full, because the loop takes its key from AppCommands and
    // would still pass if the key changed in both places.
    EXPECT_EQ(view->toolbar()->findChild<QToolButton*>(QStringLiteral("nextChapter"))->toolTip(),
        QStringLiteral("Next chapter (Alt+PgDown)"));
}

// Guards the lifetime of the version items: a refresh that rebuilt the menu while it is open, or
// while it closes, would delete the chosen action before it could run.
TEST(AppCommands, VersionChosenFromTheMenuSurvivesTheFocusChangeAsItCloses)
{
    WindowFixture fixture;
    MainWindowView* view = fixture.openWindow();
    AppCommands commands;
    QMainWindow* window = activeWithMenus(fixture, commands);
    ASSERT_TRUE(window);

    auto* versions = window->menuBar()->findChild<QMenu*>(QStringLiteral("version"));
    versions->popup(window->mapToGlobal(QPoint(20, 20)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(versions, 30000));
    // A QPointer turns null when its object is deleted, so the checks below can tell a deleted
    // item without touching freed memory.
    const QPointer<QAction> vulgate
        = versions->findChild<QAction*>(QStringLiteral("version.") + ReaderLibrary::kVulgate);
    ASSERT_TRUE(vulgate);
    // Focus moves while the menu is open and again as it closes; each move refreshes the commands.
    commands.refresh();
    EXPECT_TRUE(vulgate) << "a refresh while the menu is open deleted its items";
    // QMenu hides before it triggers the chosen action, so this refresh falls exactly between the
    // choice and its effect.
    QObject::connect(versions, &QMenu::aboutToHide, &commands, &AppCommands::refresh);
    // Return on the highlighted item takes the menu's own path, closing included, which a direct
    // trigger() would skip.
    versions->setActiveAction(vulgate);
    QTest::keyClick(versions, Qt::Key_Return);
    ASSERT_TRUE(view->reader()->position());
    EXPECT_EQ(view->reader()->position()->versionId, ReaderLibrary::kVulgate);
}

TEST(AppCommands, VersionMenuFollowsVersionsChangedByAnotherConnection)
{
    WindowFixture fixture;
    fixture.openWindow();
    AppCommands commands;
    QMainWindow* window = fixture.windows.back().get();
    commands.addMenus(window->menuBar());
    // Clears the active window first, as setting the same window again would be no change. The
    // test never calls refresh itself: the activation has to bring the menu up to date.
    const auto reactivate = [window] {
        QApplication::setActiveWindow(nullptr);
        QApplication::setActiveWindow(window);
    };
    reactivate();
    auto* versions = window->menuBar()->findChild<QMenu*>(QStringLiteral("version"));
    const QString companion = QStringLiteral("version.") + ReaderLibrary::companionId();
    // The item must be there at the start, or its absence after the removal would prove nothing.
    ASSERT_TRUE(versions->findChild<QAction*>(companion));

    // The library's own connection stands for another process: it removes a version, then imports it again
    // under the same id.
    const ScriptureRepository other(fixture.library.database());
    auto removed = other.remove(ReaderLibrary::companionId());
    // Checks two things: that the call succeeded, and that it reports a version as removed.
    ASSERT_TRUE(removed && *removed);
    reactivate();
    EXPECT_FALSE(versions->findChild<QAction*>(companion));

    const AppPaths paths(fixture.library.root());
    const EPUBImporter importer(fixture.library.database(), paths, Canon::shared(), TestSupport::resourcesDir());
    auto imported = importer.importEPUB(TestSupport::fixture(QStringLiteral("companion/retold-stories.epub")), {});
    ASSERT_TRUE(imported) << imported.error().message.toStdString();
    // A different id would give the item another object name, and the last lookup would search for
    // the wrong one.
    ASSERT_EQ(imported->version.id, ReaderLibrary::companionId());
    reactivate();
    EXPECT_TRUE(versions->findChild<QAction*>(companion));
}

// The Version menu marks the open version and follows a switch; two versions the rules both call "KJV" are told
// apart by their titles wherever a version is named.
TEST(AppCommands, VersionsSharingAnAbbreviationAreToldApartAndTheOpenOneIsChecked)
{
    WindowFixture fixture;
    MainWindowView* view = fixture.openWindow();
    AppCommands commands;
    commands.setFocusSource([view] { return view->windowState(); });
    QMenuBar bar;
    commands.addMenus(&bar);
    auto* menu = bar.findChild<QMenu*>(QStringLiteral("version"));
    ReaderController* reader = view->reader();
    // Returns a reference into the reader's list. The id must belong to a loaded version, since
    // the result of the search is used without a check for the end.
    const auto versionNamed = [&](const QString& id) -> const VersionRecord& {
        return *std::find_if(
            reader->versions().begin(), reader->versions().end(), [&](const VersionRecord& v) { return v.id == id; });
    };
    // The test means something only while the two abbreviations are equal; otherwise the names
    // would differ without any help from the titles.
    ASSERT_EQ(versionNamed(ReaderLibrary::kKjv).abbrev, versionNamed(ReaderLibrary::kVulgate).abbrev);

    // A place in the window that names versions, with a function that gives the text it shows for
    // a version's id.
    struct Place
    {
        const char* name;
        std::function<QString(const QString& id)> shown;
    };
    const Place places[] = {
        { "VersionMenu",
            [&](const QString& id) {
                QAction* item = menu->findChild<QAction*>(QStringLiteral("version.") + id);
                // A missing item gives an empty string, so the check for the title fails with a
                // message instead of a crash.
                return item ? item->text().remove(QLatin1Char('&')) : QString();
            } },
        { "Picker",
            [&](const QString& id) {
                QComboBox* picker = view->findChild<SidebarView*>()->picker();
                // The picker keeps the id as the item's data. An unknown id gives index -1, for
                // which itemText is empty.
                return picker->itemText(picker->findData(id));
            } },
        { "WindowTitle",
            [&](const QString& id) {
                // The title names only the open version, so the reader has to switch before it is
                // read. Unlike the other two places this leaves a change behind: the version asked
                // for last stays open.
                reader->switchVersion(id);
                return view->window()->windowTitle();
            } },
    };
    for (const Place& place : places) {
        SCOPED_TRACE(place.name);
        const QString kjv = place.shown(ReaderLibrary::kKjv);
        const QString vulgate = place.shown(ReaderLibrary::kVulgate);
        EXPECT_TRUE(kjv.contains(versionNamed(ReaderLibrary::kKjv).title)) << kjv.toStdString();
        EXPECT_TRUE(vulgate.contains(versionNamed(ReaderLibrary::kVulgate).title)) << vulgate.toStdString();
        EXPECT_NE(kjv, vulgate);
    }

    // The switches above left the second KJV open: its item alone is checked.
    commands.refresh();
    // Gathers the names of all checked items, so a mark left on the version opened earlier would
    // fail too.
    QStringList checked;
    for (QAction* item : menu->actions()) {
        if (item->isChecked())
            checked << item->objectName();
    }
    EXPECT_EQ(checked, QStringList { QStringLiteral("version.") + ReaderLibrary::kVulgate });
    menu->findChild<QAction*>(QStringLiteral("version.") + ReaderLibrary::kKjv)->trigger();
    EXPECT_EQ(reader->position()->versionId, ReaderLibrary::kKjv);
    commands.refresh();
    EXPECT_TRUE(menu->findChild<QAction*>(QStringLiteral("version.") + ReaderLibrary::kKjv)->isChecked());
    EXPECT_FALSE(menu->findChild<QAction*>(QStringLiteral("version.") + ReaderLibrary::kVulgate)->isChecked());
}

// Ctrl+L selects the field's text also when the field has the focus already, so the next reference replaces
// the last one typed, as in a browser's location bar.
TEST(AppCommands, CtrlLSelectsTheGoToFieldWhileItHasFocus)
{
    WindowFixture fixture;
    MainWindowView* view = fixture.openWindow();
    AppCommands commands;
    QMainWindow* window = activeWithMenus(fixture, commands);
    ASSERT_TRUE(window);
    QLineEdit* field = view->toolbar()->goToField();

    QTest::keyClick(window, Qt::Key_L, Qt::ControlModifier);
    ASSERT_TRUE(field->hasFocus());
    QTest::keyClicks(field, QStringLiteral("zzz"));
    // "zzz" names no passage, so Return leaves both the focus and the text in the field. The
    // asserts below make sure of this starting point.
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(field->hasFocus());
    ASSERT_EQ(field->text(), QStringLiteral("zzz"));
    // Sent to the field itself, which has the focus now. If the text were not selected, typing
    // would give "zzzps 23" in place of "ps 23".
    QTest::keyClick(field, Qt::Key_L, Qt::ControlModifier);
    QTest::keyClicks(field, QStringLiteral("ps 23"));
    EXPECT_EQ(field->text(), QStringLiteral("ps 23"));
}

// A screen reader takes a caret that moves in a field before the field's focus event as a quiet move of the focus
// and says nothing: Ctrl+L gives the field its focus first, then selects its text.
TEST(AppCommands, CtrlLIsHeardAsTheGoToField)
{
    REQUIRE_ASSISTIVE_BRIDGE();
    WindowFixture fixture;
    MainWindowView* view = fixture.openWindow();
    AppCommands commands;
    QMainWindow* window = activeWithMenus(fixture, commands);
    ASSERT_TRUE(window);
    QLineEdit* field = view->toolbar()->goToField();
    // The field needs text, or selecting it would not move the caret and the order of events could
    // not go wrong.
    field->setText(QStringLiteral("jn 3"));
    ASSERT_FALSE(field->hasFocus());

    // Made after the text is set and right before the key.
    AssistiveBridge::FocusRecord record;
    QTest::keyClick(window, Qt::Key_L, Qt::ControlModifier);
    ASSERT_TRUE(field->hasFocus());
    EXPECT_EQ(field->selectedText(), QStringLiteral("jn 3"));
    QStringList aboutField;
    for (const QString& event : record.events()) {
        // Events that end with the field's accessible name are taken to be about the field. The
        // first of them must be the bare name, with nothing before it.
        if (event.endsWith(field->accessibleName()))
            aboutField << event;
    }
    ASSERT_FALSE(aboutField.isEmpty());
    EXPECT_EQ(aboutField.first().toStdString(), field->accessibleName().toStdString())
        << aboutField.join(" | ").toStdString();
}

// The About box is titled with the item's words, not its menu text with the access key's mark.
TEST(AppCommands, AboutBoxTitleCarriesNoAccessKeyMark)
{
    // showAbout does not return until the box is closed, so the timer, which runs in the box's own
    // event loop, has to read it and close it.
    QString title;
    QString text;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // Ticks that come before the box is up find no modal message box and do nothing.
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            title = box->windowTitle();
            text = box->text();
            // Comes last, after both strings are copied. Without it the box would stay open and
            // the test would wait for ever.
            box->accept();
        }
    });
    poll.start(10);
    AppCommands::showAbout(nullptr);
    EXPECT_EQ(title, QStringLiteral("About Verdanth"));
    EXPECT_TRUE(text.contains(QStringLiteral("License Agreement"))) << text.toStdString();
}

// The settings window has no menus: it takes the application's keys, and Escape closes it as it does a sheet.
TEST(AppCommands, AWindowWithoutMenusClosesWithEscape)
{
    // The keys are sent to a text field inside the window, so they must work while a child has the
    // focus and not only on the bare window.
    AppCommands commands;
    QWidget window;
    auto* field = new QLineEdit(&window);
    commands.addApplicationShortcuts(&window);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 30000));
    field->setFocus();
    // Ctrl+, must ask for the settings exactly once; the signal is counted because no settings
    // window is opened here.
    QSignalSpy settings(&commands, &AppCommands::settingsRequested);
    QTest::keyClick(field, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_EQ(settings.count(), 1);
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_FALSE(window.isVisible());
}
