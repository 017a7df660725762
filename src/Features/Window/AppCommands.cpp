/*
 * Turns one static table of menu items into live menus and keeps the built actions in step with
 * the focused window. buildTable gives order, titles, keys and rules; addMenus joins each row to a
 * handler through its id and records the action in m_actions, the list refresh walks. Handlers get
 * the state from m_focused when they run, so an action is not tied to the window whose menu bar
 * holds it. observe moves the signal connections to the newly focused state, whose changes then
 * lead back to refresh. An id must be spelled alike in the table, the handlers and the tests on
 * ids.
 */
#include "Features/Window/AppCommands.h"

#include "Core/Annotations/HighlightColor.h"
#include "Core/Support/AppNotifications.h"
#include "Features/Annotations/AnnotationsController.h"
#include "Features/Controls/AccessKeys.h"
#include "Features/Navigator/VersionNames.h"
#include "Features/Reader/ReaderController.h"
#include "Features/Updates/UpdateController.h"
#include "Features/Window/WindowState.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTextEdit>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>

namespace {

using Rule = AppCommands::Rule;

const QString kFile = QStringLiteral("File");
const QString kEdit = QStringLiteral("Edit");
const QString kView = QStringLiteral("View");
const QString kAnnotate = QStringLiteral("Annotate");
const QString kGo = QStringLiteral("Go");
const QString kWindow = QStringLiteral("Window");
const QString kHelp = QStringLiteral("Help");
// addMenus compares titles with this text, so a real command cannot have it as its title.
const QString kSeparator = QStringLiteral("-");
// The list a Version menu was last built from.
constexpr const char* kListedProperty = "verdanthListed";

constexpr auto kCtrl = Qt::CTRL;
constexpr auto kAlt = Qt::ALT;
constexpr auto kShift = Qt::SHIFT;

// The command each id runs; the table below fixes titles, keys, rules and order. Keys are the Linux
// desktop's: Command is Ctrl and Option is Alt, but history takes Alt+arrows as browsers do, chapter and book
// stepping take Page Up/Down because Ctrl+Alt+arrows switch workspaces, and focus mode and the sidebar take
// function keys because the shell keeps most Meta combinations.
QList<AppCommands::Item> buildTable()
{
    // Rows are appended in display order: a menu takes its place in the bar at its first row, and
    // its items follow the order here.
    QList<AppCommands::Item> t;
    // Alternates need a main key beside them, since add sets no shortcuts at all for a row whose
    // key is empty.
    auto item = [&](const QString& menu, const QString& title, QKeySequence key, Rule rule, const QString& id,
                    QList<QKeySequence> alternates = {}) {
        t.append({ menu, title, key, rule, id, alternates });
    };
    // The empty id keeps separators out of reach of a lookup by a real command id.
    auto separator = [&](const QString& menu) { t.append({ menu, kSeparator, {}, Rule::always, {}, {} }); };

    item(kFile, QStringLiteral("&New Window"), QKeySequence(kCtrl | Qt::Key_N), Rule::always,
        QStringLiteral("newWindow"));
    separator(kFile);
    item(kFile, QStringLiteral("&Import EPUB…"), QKeySequence(kCtrl | kShift | Qt::Key_I), Rule::window,
        QStringLiteral("importEpub"));
    separator(kFile);
    item(
        kFile, QStringLiteral("&Close Window"), QKeySequence(kCtrl | Qt::Key_W), Rule::always, QStringLiteral("close"));
    separator(kFile);
    item(kFile, QStringLiteral("&Settings…"), QKeySequence(kCtrl | Qt::Key_Comma), Rule::always,
        QStringLiteral("settings"));
    separator(kFile);
    item(
        kFile, QStringLiteral("&Quit Verdanth"), QKeySequence(kCtrl | Qt::Key_Q), Rule::always, QStringLiteral("quit"));

    // A standard key turned into a single QKeySequence keeps just the first of the platform's
    // bindings, so further system bindings for cut, copy and paste are not part of the row.
    item(kEdit, QStringLiteral("Cu&t"), QKeySequence::Cut, Rule::always, QStringLiteral("cut"));
    item(kEdit, QStringLiteral("&Copy"), QKeySequence::Copy, Rule::always, QStringLiteral("copy"));
    item(kEdit, QStringLiteral("&Paste"), QKeySequence::Paste, Rule::always, QStringLiteral("paste"));
    separator(kEdit);
    item(kEdit, QStringLiteral("Copy with &Reference"), QKeySequence(kCtrl | kShift | Qt::Key_C), Rule::selection,
        QStringLiteral("copyWithReference"));
    // The empty braces mean no key: the item shows none and keyOf returns an empty sequence for
    // it.
    item(kEdit, QStringLiteral("Copy C&hapter"), {}, Rule::position, QStringLiteral("copyChapter"));
    item(kEdit, QStringLiteral("Copy &Verse Range…"), {}, Rule::position, QStringLiteral("copyVerseRange"));

    item(kView, QStringLiteral("Toggle &Sidebar"), QKeySequence(Qt::Key_F9), Rule::window,
        QStringLiteral("toggleSidebar"));
    item(kView, QStringLiteral("Toggle &Ask AI"), QKeySequence(kCtrl | kAlt | Qt::Key_A), Rule::window,
        QStringLiteral("toggleAsk"));
    item(kView, QStringLiteral("&New Ask AI Conversation"), QKeySequence(kCtrl | kAlt | kShift | Qt::Key_A),
        Rule::window, QStringLiteral("newAsk"));
    // The title outside focus mode. refresh sets this text or the Exit one, so a change of wording
    // has to be made there as well.
    item(kView, QStringLiteral("Enter &Focus Mode"), QKeySequence(Qt::Key_F11), Rule::window,
        QStringLiteral("focusMode"));
    separator(kView);
    // Both arrays are indexed by the tab's place in MainTabs::all(), so they need an entry for
    // every tab and must follow its order; adding or moving a tab means changing them too.
    const Qt::Key digits[] = { Qt::Key_1, Qt::Key_2, Qt::Key_3 };
    // Their access keys: Read, Studies, Search.
    const int accessKeys[] = { 0, 1, 1 };
    for (int i = 0; i < MainTabs::all().size(); ++i) {
        const MainTab tab = MainTabs::all()[i];
        const QString title = MainTabs::rawValue(tab);
        // Puts the ampersand before the letter at the given index: Read with 0 becomes &Read,
        // Studies with 1 becomes S&tudies, Search with 1 becomes S&earch. The id keeps the raw
        // name, which addMenus uses to find the handler.
        item(kView, title.left(accessKeys[i]) + QLatin1Char('&') + title.mid(accessKeys[i]),
            QKeySequence(kCtrl | digits[i]), Rule::window, QStringLiteral("tab.") + MainTabs::rawValue(tab));
    }

    item(kAnnotate, QStringLiteral("Add &Note to Selection"), QKeySequence(kCtrl | kAlt | Qt::Key_N), Rule::selection,
        QStringLiteral("addNote"));
    item(kAnnotate, QStringLiteral("&Highlight Selection"), {}, Rule::selection, QStringLiteral("highlight"));
    item(kAnnotate, QStringLiteral("&Remove Highlight from Selection"), {}, Rule::selection,
        QStringLiteral("removeHighlight"));
    separator(kAnnotate);
    // As with focus mode, refresh replaces this title, here by whether the chapter is a favorite.
    item(kAnnotate, QStringLiteral("Add to &Favorites"), QKeySequence(kCtrl | Qt::Key_D), Rule::position,
        QStringLiteral("favorite"));
    item(kAnnotate, QStringLiteral("Show &Annotations…"), QKeySequence(kCtrl | kShift | Qt::Key_A), Rule::window,
        QStringLiteral("showAnnotations"));

    item(kGo, QStringLiteral("&Go to Reference…"), QKeySequence(kCtrl | Qt::Key_L), Rule::window,
        QStringLiteral("goToReference"));
    // This row becomes a submenu: addMenus recognises the id, and fillVersionMenu supplies the
    // entries.
    item(kGo, QStringLiteral("&Version"), {}, Rule::versions, QStringLiteral("version"));
    item(kGo, QStringLiteral("&Search…"), QKeySequence(kCtrl | kShift | Qt::Key_F), Rule::window,
        QStringLiteral("search"));
    separator(kGo);
    // The menu shows Alt+Left; Ctrl+[ runs the same action as an alternate.
    item(kGo, QStringLiteral("&Back"), QKeySequence(kAlt | Qt::Key_Left), Rule::back, QStringLiteral("back"),
        { QKeySequence(kCtrl | Qt::Key_BracketLeft) });
    item(kGo, QStringLiteral("&Forward"), QKeySequence(kAlt | Qt::Key_Right), Rule::forward, QStringLiteral("forward"),
        { QKeySequence(kCtrl | Qt::Key_BracketRight) });
    separator(kGo);
    item(kGo, QStringLiteral("&Previous Chapter"), QKeySequence(kAlt | Qt::Key_PageUp), Rule::previousChapter,
        QStringLiteral("previousChapter"));
    item(kGo, QStringLiteral("&Next Chapter"), QKeySequence(kAlt | Qt::Key_PageDown), Rule::nextChapter,
        QStringLiteral("nextChapter"));
    // Unlike the chapter steps, the book steps have no rule for the first or last book, so
    // stepBook can also be called there.
    item(kGo, QStringLiteral("Previous B&ook"), QKeySequence(kAlt | kShift | Qt::Key_PageUp), Rule::window,
        QStringLiteral("previousBook"));
    item(kGo, QStringLiteral("Next Boo&k"), QKeySequence(kAlt | kShift | Qt::Key_PageDown), Rule::window,
        QStringLiteral("nextBook"));

    item(kWindow, QStringLiteral("&Minimize"), QKeySequence(kCtrl | Qt::Key_M), Rule::always,
        QStringLiteral("minimize"));

    item(kHelp, QStringLiteral("&Keyboard Shortcuts"), QKeySequence(kCtrl | Qt::Key_Slash), Rule::window,
        QStringLiteral("shortcuts"));
    item(kHelp, QStringLiteral("Run Self-&Test…"), {}, Rule::window, QStringLiteral("selfTest"));
    separator(kHelp);
    // Linux has no application menu: its About group closes the Help menu, as desktop applications there do.
    item(kHelp, QStringLiteral("&About Verdanth"), {}, Rule::always, QStringLiteral("about"));
    item(kHelp, QStringLiteral("&Licenses…"), {}, Rule::window, QStringLiteral("licenses"));
    item(kHelp, QStringLiteral("Check for &Updates…"), {}, Rule::always, QStringLiteral("checkForUpdates"));
    return t;
}

// The standard editing commands go to the widget with the keyboard focus.
void editFocused(QWebEnginePage::WebAction webAction, const char* slot)
{
    // The focus usually lies on an inner child of a web view, not on the view itself, so the walk
    // goes up through the parents. The first view met gets the page action and ends the search.
    QWidget* focus = QApplication::focusWidget();
    for (QWidget* w = focus; w; w = w->parentWidget()) {
        if (auto* view = qobject_cast<QWebEngineView*>(w)) {
            view->page()->triggerAction(webAction);
            return;
        }
    }
    // Outside a web view the slot is called by name, which suits text fields of different classes
    // such as QLineEdit and QTextEdit. A widget without such a slot is left unchanged, and without
    // a focus widget nothing happens.
    if (focus)
        QMetaObject::invokeMethod(focus, slot);
}

// Changes the first letter alone, so yellow becomes Yellow; an empty text stays empty.
QString capitalised(const QString& raw)
{
    return raw.left(1).toUpper() + raw.mid(1);
}

// The colours' access keys: the first letter, or for Purple the first that Pink has not taken.
QString withAccessKey(const QString& colour)
{
    // The comparison needs the capitalised name, so capitalised has to run first. Purple becomes
    // Pu&rple, while Pink becomes &Pink.
    const int at = colour == QLatin1String("Purple") ? 2 : 0;
    return colour.left(at) + QLatin1Char('&') + colour.mid(at);
}

} // namespace

AppCommands::AppCommands()
    : QObject(nullptr)
    , m_focused([] { return FocusedValues::windowState(); })
{
    // Focus moves inside one window arrive here too, so refresh runs often; the early returns in
    // observe and fillVersionMenu spare it repeated work when nothing has changed.
    connect(qApp, &QApplication::focusChanged, this, [this] { refresh(); });
}

QList<AppCommands::Item> AppCommands::table()
{
    // Built on the first call and kept. Returning the list by value is cheap, since QList shares
    // its data until someone writes to a copy.
    static const QList<Item> items = buildTable();
    return items;
}

QKeySequence AppCommands::keyOf(const QString& id)
{
    for (const Item& item : table()) {
        if (item.id == id)
            return item.key;
    }
    return {};
}

void AppCommands::setFocusSource(std::function<WindowState*()> source)
{
    // Without the refresh after this, actions would keep the states worked out from the old source
    // until the next focus change.
    m_focused = std::move(source);
    refresh();
}

bool AppCommands::isEnabled(Rule rule, const WindowState* state)
{
    // Comes before the null test because these commands also work while no main window has the
    // focus.
    if (rule == Rule::always)
        return true;
    if (!state)
        return false;
    const ReaderController* reader = state->reader();
    // There is no default label, so a compiler can warn about a new Rule without a case.
    // Rule::always has already returned above and is listed just to complete the switch.
    switch (rule) {
    case Rule::window:
        return true;
    case Rule::selection:
        return !reader->selectedRefs().isEmpty();
    case Rule::position:
        return reader->position().has_value();
    case Rule::versions:
        return !reader->versions().empty();
    case Rule::back:
        return !reader->backStack().isEmpty();
    case Rule::forward:
        return !reader->forwardStack().isEmpty();
    case Rule::previousChapter:
        return reader->neighbour(-1).has_value();
    case Rule::nextChapter:
        return reader->neighbour(+1).has_value();
    case Rule::always:
        break;
    }
    return false;
}

bool AppCommands::isAvailable(const QString& id, const WindowState* state)
{
    // These act through the annotations controller, which its own subsystem adds to the window.
    static const QStringList annotationCommands { QStringLiteral("copyWithReference"), QStringLiteral("copyChapter"),
        QStringLiteral("copyVerseRange"), QStringLiteral("addNote"), QStringLiteral("highlight"),
        QStringLiteral("removeHighlight"), QStringLiteral("favorite"), QStringLiteral("showAnnotations") };
    // Other ids pass even with a null state, as the window itself is isEnabled's concern. refresh
    // needs both answers: with verses selected but no annotations controller, addNote passes
    // isEnabled, fails here and stays disabled.
    return !annotationCommands.contains(id) || (state && state->hasAnnotations());
}

void AppCommands::perform(const std::function<void(WindowState*)>& action)
{
    // The state is looked up at the moment of the trigger, because the focus may have moved since
    // the menus were built. It can be null, so each action that uses it has to test it.
    action(m_focused());
}

QAction* AppCommands::add(QMenu* menu, const Item& item, std::function<void(WindowState*)> action)
{
    // The menu owns the action, so it goes away together with its menu bar.
    QAction* a = menu->addAction(item.title);
    a->setObjectName(item.id);
    // The first sequence in the list is the one the menu displays, so the main key must stand
    // before the alternates.
    if (!item.key.isEmpty())
        a->setShortcuts(QList<QKeySequence> { item.key } + item.alternates);
    connect(a, &QAction::triggered, this, [this, action = std::move(action)] { perform(action); });
    // Recorded so that refresh can enable, disable and retitle it. The entry holds a QPointer,
    // which turns null when the menu deletes the action.
    m_actions.append({ a, item.rule, item.id });
    return a;
}

void AppCommands::addMenus(QMenuBar* menuBar)
{
    // What each command does; a null WindowState means no focused main window.
    using Action = std::function<void(WindowState*)>;
    // Makes a handler from a ReaderController method without arguments; on a null state the
    // handler does nothing.
    const auto reader = [](void (ReaderController::*call)()) {
        return Action([call](WindowState* s) {
            if (s)
                (s->reader()->*call)();
        });
    };
    // Makes a handler from a boolean setter of the window state. It passes true whatever the
    // present value, so running the command twice does not switch back.
    const auto flag = [](void (WindowState::*set)(bool)) {
        return Action([set](WindowState* s) {
            if (s)
                (s->*set)(true);
        });
    };
    // Keyed by the ids of the table and built anew for each menu bar. The actions receive copies
    // of the handlers, so they outlive this local hash.
    QHash<QString, Action> actions {
        { QStringLiteral("newWindow"), [this](WindowState*) { Q_EMIT newWindowRequested(); } },
        { QStringLiteral("importEpub"), flag(&WindowState::setShowImporter) },
        { QStringLiteral("close"),
            [](WindowState*) {
                // Goes by the application's active window and not by the state, so it also closes
                // a window that has no WindowState. With no active window it does nothing.
                if (QWidget* window = QApplication::activeWindow())
                    window->close();
            } },
        { QStringLiteral("settings"), [this](WindowState*) { Q_EMIT settingsRequested(); } },
        { QStringLiteral("quit"), [this](WindowState*) { Q_EMIT quitRequested(); } },
        { QStringLiteral("cut"), [](WindowState*) { editFocused(QWebEnginePage::Cut, "cut"); } },
        { QStringLiteral("copy"), [](WindowState*) { editFocused(QWebEnginePage::Copy, "copy"); } },
        { QStringLiteral("paste"), [](WindowState*) { editFocused(QWebEnginePage::Paste, "paste"); } },
        { QStringLiteral("copyWithReference"),
            [](WindowState* s) {
                if (s)
                    s->copySelectionWithReference();
            } },
        { QStringLiteral("copyChapter"),
            [](WindowState* s) {
                if (s)
                    s->annotations()->copyChapter(std::nullopt, std::nullopt);
            } },
        { QStringLiteral("copyVerseRange"), flag(&WindowState::setShowCopyRange) },
        { QStringLiteral("toggleSidebar"),
            [](WindowState* s) {
                // Whatever the present value, anything other than all leads to all, so one use
                // from an unusual state brings the columns back.
                if (s)
                    s->setColumnVisibility(s->columnVisibility() == ColumnVisibility::all ? ColumnVisibility::detailOnly
                                                                                          : ColumnVisibility::all);
            } },
        { QStringLiteral("toggleAsk"),
            [](WindowState* s) {
                if (s)
                    s->toggleInspector();
            } },
        { QStringLiteral("newAsk"),
            [](WindowState* s) {
                if (s)
                    s->newAskConversation();
            } },
        { QStringLiteral("focusMode"),
            [](WindowState* s) {
                if (s)
                    s->setFocusMode(!s->focusMode());
            } },
        { QStringLiteral("addNote"),
            [](WindowState* s) {
                if (!s)
                    return;
                // The selected references have to form a range; if fromRefs yields none, no note
                // is started.
                if (const auto range = VerseRange::fromRefs(s->reader()->selectedRefs()))
                    s->annotations()->startNote(*range);
            } },
        { QStringLiteral("removeHighlight"),
            [](WindowState* s) {
                // Uses the same handle call as the highlight colours, with clear as the action and
                // no colour.
                if (s)
                    s->annotations()->handle(
                        QStringLiteral("clear"), std::nullopt, s->reader()->selectedRefs(), QString());
            } },
        { QStringLiteral("favorite"),
            [](WindowState* s) {
                if (s)
                    s->annotations()->toggleFavorite();
            } },
        { QStringLiteral("showAnnotations"), flag(&WindowState::setShowAnnotations) },
        { QStringLiteral("goToReference"),
            [](WindowState* s) {
                // The tab changes before the focus request goes out, so the reading tab is already
                // the chosen one when listeners get it. If it was chosen before, setTab is
                // skipped.
                if (s && s->tab() != MainTab::read)
                    s->setTab(MainTab::read);
                AppNotifications::sendFocusQuickNav();
            } },
        { QStringLiteral("search"),
            [](WindowState* s) {
                if (s)
                    s->showSearch();
            } },
        { QStringLiteral("back"), reader(&ReaderController::goBack) },
        { QStringLiteral("forward"), reader(&ReaderController::goForward) },
        { QStringLiteral("previousChapter"),
            [](WindowState* s) {
                if (s)
                    s->reader()->stepChapter(-1);
            } },
        { QStringLiteral("nextChapter"),
            [](WindowState* s) {
                if (s)
                    s->reader()->stepChapter(+1);
            } },
        { QStringLiteral("previousBook"),
            [](WindowState* s) {
                if (s)
                    s->reader()->stepBook(-1);
            } },
        { QStringLiteral("nextBook"),
            [](WindowState* s) {
                if (s)
                    s->reader()->stepBook(+1);
            } },
        { QStringLiteral("minimize"),
            [](WindowState*) {
                if (QWidget* window = QApplication::activeWindow())
                    window->showMinimized();
            } },
        { QStringLiteral("shortcuts"), flag(&WindowState::setShowShortcuts) },
        { QStringLiteral("about"), [](WindowState*) { showAbout(QApplication::activeWindow()); } },
        { QStringLiteral("selfTest"), flag(&WindowState::setShowSelfTest) },
        { QStringLiteral("licenses"), flag(&WindowState::setShowLicenses) },
        { QStringLiteral("checkForUpdates"), [](WindowState*) { UpdateController::shared().check(true); } },
    };

    // The ids are composed exactly as in buildTable, so each tab row finds its handler. The tab is
    // captured by value, since the loop variable ends with each pass.
    for (MainTab tab : MainTabs::all()) {
        actions.insert(QStringLiteral("tab.") + MainTabs::rawValue(tab), [tab](WindowState* s) {
            if (s)
                s->setTab(tab);
        });
    }

    QHash<QString, QMenu*> menus;
    for (const Item& item : table()) {
        // A reference to the hash slot, which starts as null for a menu not met before; assigning
        // to it below stores the new menu for later rows. Adding to the hash during this pass
        // could leave the reference dangling.
        QMenu*& menu = menus[item.menu];
        if (!menu) {
            menu = menuBar->addMenu(QLatin1Char('&') + item.menu);
            menu->setObjectName(item.menu);
            // Brings the items up to date just before they are seen, which covers values that
            // changed without a signal observe listens to.
            connect(menu, &QMenu::aboutToShow, this, [this] { refresh(); });
        }
        // Has to come before the id tests and add, or the row would become an ordinary item and an
        // entry in m_actions.
        if (item.title == kSeparator) {
            menu->addSeparator();
            continue;
        }
        // These two rows become submenus and leave the loop early, so they never reach add and
        // need no entry in the handler hash.
        if (item.id == QLatin1String("version") || item.id == QLatin1String("highlight")) {
            QMenu* sub = menu->addMenu(item.title);
            sub->setObjectName(item.id);
            sub->menuAction()->setObjectName(item.id);
            // The submenu's own action stands in for the row in refresh; disabling it closes off
            // the whole submenu.
            m_actions.append({ sub->menuAction(), item.rule, item.id });
            if (item.id == QLatin1String("version")) {
                m_versionMenus.append(sub);
                // A second chance to fill the list, right before it opens. The menu is not yet
                // visible at this signal, so the visibility test in fillVersionMenu lets it
                // through.
                connect(sub, &QMenu::aboutToShow, this, [this, sub] { fillVersionMenu(sub, m_focused()); });
            } else {
                // The colour items are not entered in m_actions: their submenu's rule governs
                // them. The raw name goes to the handler and into the object name, while the
                // capitalised one with its access key is for display.
                for (HighlightColor color : HighlightColors::all()) {
                    const QString raw = HighlightColors::rawValue(color);
                    QAction* a = sub->addAction(withAccessKey(capitalised(raw)));
                    a->setObjectName(QStringLiteral("highlight.") + raw);
                    connect(a, &QAction::triggered, this, [this, raw] {
                        if (WindowState* s = m_focused())
                            s->annotations()->handle(
                                QStringLiteral("highlight"), raw, s->reader()->selectedRefs(), QString());
                    });
                }
                m_highlightMenus.append(sub);
            }
            continue;
        }
        // Commands without an entry act through models that later subsystems add; their rules keep
        // them disabled until then.
        add(menu, item, actions.value(item.id, [](WindowState*) {}));
    }
    // The new actions start out enabled, so their rules are applied now and not at the next focus
    // change.
    refresh();
}

void AppCommands::addApplicationShortcuts(QWidget* window)
{
    // Each action is a child of the window and is added to it, which makes its key work there
    // without a menu. The handlers may therefore capture the window, since the action cannot
    // outlive it.
    const auto shortcut = [&](const QKeySequence& key, std::function<void()> run) {
        auto* action = new QAction(window);
        action->setShortcut(key);
        // Limits the key to this window, so it does not compete with the same key in the menus of
        // a main window.
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, std::move(run));
        window->addAction(action);
    };
    shortcut(QKeySequence(kCtrl | Qt::Key_N), [this] { Q_EMIT newWindowRequested(); });
    shortcut(QKeySequence(kCtrl | Qt::Key_Comma), [this] { Q_EMIT settingsRequested(); });
    shortcut(QKeySequence(kCtrl | Qt::Key_Q), [this] { Q_EMIT quitRequested(); });
    shortcut(QKeySequence(kCtrl | Qt::Key_W), [window] { window->close(); });
    // A window of settings closes with Escape, as a sheet does.
    shortcut(QKeySequence(Qt::Key_Escape), [window] { window->close(); });
}

void AppCommands::quitFromEveryWindow()
{
    // Makes further calls do nothing once the filter is in place.
    if (m_quitFromEveryWindow)
        return;
    m_quitFromEveryWindow = true;
    // Installed on the application object, the filter sees events before the widgets they are
    // meant for.
    qApp->installEventFilter(this);
}

bool AppCommands::eventFilter(QObject* watched, QEvent* event)
{
    // A key press arrives here only when no shortcut took it: in a sheet or dialog, whose window has no Quit.
    if (event->type() != QEvent::KeyPress)
        return QObject::eventFilter(watched, event);
    // Taken from the table, so a new Quit key applies here as well. The first combination is read
    // without a test, so the quit row must keep a key.
    static const QKeyCombination quit = keyOf(QStringLiteral("quit"))[0];
    // The modifiers are compared too, so Ctrl+Shift+Q is not Ctrl+Q and goes on to its widget. The
    // cast relies on the event type tested above.
    if (static_cast<QKeyEvent*>(event)->keyCombination() != quit)
        return false;
    // A question asked with its own event loop (such as whether to quit) answers first, as the menus wait too.
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal->windowModality() == Qt::ApplicationModal)
        return false;
    // A window-modal sheet gets this far, as only application-modal dialogs are held back above.
    // Returning true ends the delivery, so the press does not travel on to parent widgets and pass
    // this filter again.
    Q_EMIT quitRequested();
    return true;
}

void AppCommands::observe(WindowState* state)
{
    // Without this return every refresh would rebuild the connections. m_observed is a QPointer
    // and turns null when its state is destroyed, so a new state at the same address still counts
    // as a change.
    if (state == m_observed)
        return;
    // The former window's connections go first; otherwise a window out of focus would keep causing
    // refreshes, and returning to it would double them.
    for (const QMetaObject::Connection& c : m_observations)
        disconnect(c);
    m_observations.clear();
    m_observed = state;
    if (!state)
        return;
    const auto again = [this] { refresh(); };
    ReaderController* reader = state->reader();
    // These signals cover the values that rules and titles read. A new rule that depends on
    // another value needs its signal here, or its action keeps the old state until the focus moves
    // or a menu opens.
    m_observations << connect(state, &WindowState::focusModeChanged, this, again)
                   << connect(reader, &ReaderController::selectedRefsChanged, this, again)
                   << connect(reader, &ReaderController::positionChanged, this, again)
                   << connect(reader, &ReaderController::versionsChanged, this, again)
                   << connect(reader, &ReaderController::backStackChanged, this, again)
                   << connect(reader, &ReaderController::forwardStackChanged, this, again)
                   << connect(reader, &ReaderController::neighboursChanged, this, again)
                   << connect(state->annotations(), &AnnotationsController::isFavoriteChanged, this, again);
}

void AppCommands::refresh()
{
    // Read once, so all the actions in this pass are judged by the same state; it may be null.
    WindowState* state = m_focused();
    observe(state);
    // Closing a window deletes its menus and leaves null pointers here. They must go before the
    // loop, which uses each action without a test.
    m_actions.removeIf([](const Bound& b) { return b.action.isNull(); });
    for (const Bound& bound : m_actions) {
        // Runs over the actions of every menu bar, so windows out of focus also show the states of
        // the focused one.
        bound.action->setEnabled(isEnabled(bound.rule, state) && isAvailable(bound.id, state));
        // The access key F is the same in both titles, so the letter to press does not change with
        // the mode.
        if (bound.id == QLatin1String("focusMode"))
            bound.action->setText(
                state && state->focusMode() ? QStringLiteral("Exit &Focus Mode") : QStringLiteral("Enter &Focus Mode"));
        else if (bound.id == QLatin1String("favorite"))
            bound.action->setText(state && state->annotations()->isFavorite() ? QStringLiteral("Remove from &Favorites")
                                                                              : QStringLiteral("Add to &Favorites"));
    }
    // Pruned like the actions, since the loop below hands each menu on without a null test.
    m_versionMenus.removeIf([](const QPointer<QMenu>& m) { return m.isNull(); });
    for (QMenu* menu : std::as_const(m_versionMenus))
        fillVersionMenu(menu, state);
}

void AppCommands::fillVersionMenu(QMenu* menu, WindowState* state)
{
    // Rebuilt only when what it lists changes, and never while it is open: a focus change as the menu closes
    // would otherwise delete the chosen item before it triggers.
    if (menu->isVisible())
        return;
    // Text that stands for everything the menu shows: the state's address in hexadecimal, the open
    // version, then one line per version. For a state at 0x5a0 with version a open, it begins with
    // 5a0, a tab and a. The address makes a change of window count as a change even if both
    // windows list the same versions.
    QString listed = state ? QString::number(quintptr(state), 16) : QString();
    // Stays empty when the reader has no position, and then no version with a proper id is checked
    // below.
    QString open;
    if (state) {
        if (const auto& position = state->reader()->position())
            open = position->versionId;
        listed += QLatin1Char('\t') + open;
        for (const VersionRecord& version : state->reader()->versions())
            listed += QLatin1Char('\n') + version.id + QLatin1Char('\t') + version.abbrev + QLatin1Char('\t')
                + version.title;
    }
    // A property that was never set also reads as an empty text, the same as for a null state;
    // isValid tells the two apart, so the first call goes on and records its text.
    if (menu->property(kListedProperty).toString() == listed && menu->property(kListedProperty).isValid())
        return;
    // Stored before the return for a null state, so an emptied menu is remembered and not cleared
    // again each time.
    menu->setProperty(kListedProperty, listed);
    menu->clear();
    // clear deletes the actions the menu owns but not the groups, which are separate children;
    // without this line each rebuild would leave one more behind.
    qDeleteAll(menu->findChildren<QActionGroup*>(Qt::FindDirectChildrenOnly));
    if (!state)
        return;
    // The texts are made in the order of the versions, and the loop below pairs them by index, so
    // neither list may be filtered or sorted on its own.
    const std::vector<VersionRecord>& versions = state->reader()->versions();
    QStringList texts;
    for (const VersionRecord& version : versions)
        texts.append(VersionNames::listed(version, versions));
    // The open version is the checked one of the group, so choosing it again leaves it checked.
    auto* group = new QActionGroup(menu);
    // The keys are assigned over the whole list at once, after all the texts are known, because
    // access keys within one menu have to be weighed against each other.
    const QStringList marked = AccessKeys::assign(texts);
    for (size_t i = 0; i < versions.size(); ++i) {
        const VersionRecord& version = versions[i];
        QAction* a = menu->addAction(marked[qsizetype(i)]);
        a->setObjectName(QStringLiteral("version.") + version.id);
        a->setCheckable(true);
        a->setChecked(version.id == open);
        group->addAction(a);
        // The id is copied into the handler because the reference points into the reader's own
        // list, which may change while the menu item lives. The state is asked for again, as it
        // may be gone by then.
        connect(a, &QAction::triggered, this, [this, id = version.id] {
            if (WindowState* s = m_focused())
                s->reader()->switchVersion(id);
        });
    }
}

void AppCommands::showAbout(QWidget* parent)
{
    const QUrl license { QString::fromLatin1(kLicenseAddress) };
    QString text = QStringLiteral("<h3>Verdanth</h3><p>Version %1</p>").arg(QStringLiteral(VERDANTH_VERSION));
    // The link is added only for a usable address; an empty one makes an invalid QUrl, and the box
    // then shows the name and version alone.
    if (license.isValid())
        text += QStringLiteral("<p align=\"center\"><small><a href=\"%1\">License Agreement</a></small></p>")
                    .arg(license.toString());
    QMessageBox::about(parent, QStringLiteral("About Verdanth"), text);
    // The message box runs its own event loop, so this comes after it is closed and brings the
    // calling window back to the front. The parent is null when no window was active at the call.
    if (parent) {
        parent->raise();
        parent->activateWindow();
    }
}
