/*
 * Drives the application's windows in one process: an AppEnvironment over a temporary library
 * folder, a VerdanthApp on top of it, and the main and settings windows that it opens. The tests
 * replace the reader's web page with a stub before a window asks for one, and many set a quit
 * handler so that a quit reaches the test. Window places, the settings tab and the preset quit
 * answer outlive a single VerdanthApp, so tests that depend on them set or clear them first. Work
 * that finishes through the event loop or on another thread is awaited with the EVENTUALLY macros.
 */
#include "App/LibraryUnavailableView.h"
#include "App/MainWindow.h"
#include "App/QuitConfirmation.h"
#include "App/RootView.h"
#include "App/VerdanthApp.h"
#include "App/WindowPlacement.h"
#include "Core/Store/AppDatabase.h"
#include "Core/Support/LaunchTrace.h"
#include "Features/Ask/AISetupCard.h"
#include "Features/Ask/ClaudeSettingsStore.h"
#include "Features/Environment/AppEnvironment.h"
#include "Features/Reader/ReaderController.h"
#include "Features/Reader/ReaderPage.h"
#include "Features/Reader/ReaderSettingsStore.h"
#include "Features/Reader/ReaderView.h"
#include "Features/Settings/FileManagerReveal.h"
#include "Features/Settings/SettingsView.h"
#include "Features/ShellTestEnvironment.h"
#include "Features/Window/MainWindowView.h"
#include "Features/Window/WindowState.h"
#include "Support/Eventually.h"
#include "Support/ScopedEnv.h"
#include "Support/TestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <semaphore>

namespace {

// A label that is not found gives a text such as "<missing title>", so the comparison fails with
// the label's name in its message instead of the test crashing on a null pointer.
QString labelText(QWidget* parent, const char* name)
{
    auto* label = parent->findChild<QLabel*>(QLatin1String(name));
    return label ? label->text() : QStringLiteral("<missing %1>").arg(QLatin1String(name));
}

// A data root below a plain file, which no folder can be created in.
QString unusableRoot(const QTemporaryDir& dir)
{
    // Opening for writing creates the file, and it stays there, empty, when the QFile closes on
    // return. A file in the parent's place stops the folder from being made even for root, whom
    // permission bits would not hold back.
    QFile plain(dir.filePath(QStringLiteral("plain")));
    EXPECT_TRUE(plain.open(QIODevice::WriteOnly));
    return dir.filePath(QStringLiteral("plain/lib"));
}

// The reader's page without a web engine: these tests are about the windows around it.
class PlainPage : public ReaderPage
{
public:
    // Drops the script and its callback, so a caller that waits for an answer never gets one. The
    // page never says "ready" by itself either.
    void evaluate(const QString&, Callback) override { }
};

// Has to run before a window or prepareReaderPage() asks for a page, because the factory only
// affects pages made after it is set.
void usePlainPages(AppEnvironment& environment)
{
    environment.setReaderPageFactory([] { return std::make_unique<PlainPage>(); });
}

// A page the test tells when to say "ready"; it reports each script it is sent.
class ReadyingPage : public PlainPage
{
public:
    // Emits the same message a loaded page would send. Receivers on this thread run before the
    // call returns, which is why the tests can check a window's visibility on the very next line.
    void ready() { Q_EMIT messageReceived(QJsonObject { { QStringLiteral("type"), QStringLiteral("ready") } }); }
    void evaluate(const QString& script, Callback) override
    {
        // The hook is empty until a test sets it, and calling an empty std::function throws.
        if (onEvaluate)
            onEvaluate(script);
    }
    std::function<void(const QString&)> onEvaluate;
};

// A library folder whose windows take ReadyingPages; page is the last one made.
struct ReadyingLibrary
{
    // Declared before the environment, which takes its path from it. Members are destroyed in
    // reverse order, so the environment is gone before the folder is deleted.
    std::unique_ptr<QTemporaryDir> dir = TestSupport::makeTempDir();
    AppEnvironment environment { AppPaths(dir->filePath(QStringLiteral("lib"))) };
    // Not owned: the factory's caller owns the page. The next page made overwrites the pointer, so
    // a test that needs the launch page copies it before it opens another window.
    ReadyingPage* page = nullptr;

    ReadyingLibrary()
    {
        // The factory holds on to this, so the library has to stay at the address it was made at
        // for as long as pages can be made.
        environment.setReaderPageFactory([this] {
            auto made = std::make_unique<ReadyingPage>();
            page = made.get();
            return made;
        });
    }
};

// Counts the events of one type that reach any object.
class EventCounter : public QObject
{
public:
    // The counter writes through count but does not own it; the int has to live as long as the
    // filter is installed.
    EventCounter(QEvent::Type type, int* count)
        : m_type(type)
        , m_count(count)
    {
    }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == m_type)
            ++*m_count;
        // False lets the event go on to its receiver, so counting changes nothing in what the
        // windows do.
        return false;
    }

private:
    QEvent::Type m_type;
    int* m_count;
};

} // namespace

// A database that cannot be opened does not stop the launch. The environment carries the error and
// no import center, and each main window shows the error view in place of its normal content.
TEST(ShellWindows, UnusableRootShowsLibraryUnavailableInEveryWindow)
{
    auto dir = TestSupport::makeTempDir();
    const QString root = unusableRoot(*dir);
    AppEnvironment environment { AppPaths(root) };
    usePlainPages(environment);

    ASSERT_FALSE(environment.database());
    ASSERT_TRUE(environment.startupError());
    const QString error = *environment.startupError();
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(environment.importCenter(), nullptr);
    // With no database to read from, both settings stores still answer, with default values.
    EXPECT_EQ(environment.readerSettings().settings(), ReaderSettings());
    EXPECT_EQ(environment.claudeSettings().settings(), ClaudeSettings());
    EXPECT_TRUE(
        ShellTestEnvironment::logText().contains(QStringLiteral("[ERROR] Failed to open library database: ") + error));

    QStringList revealed;
    // Takes the place of the desktop's file manager and records each path that it is asked to
    // show.
    FileManagerReveal::setHandlerForTesting([&](const QString& path) { revealed << path; });
    VerdanthApp app(environment);
    app.setQuitHandler([] {});
    // Two windows, because each one builds its own error view and both have to work.
    for (MainWindow* window : { app.openMainWindow(), app.openMainWindow() }) {
        RootView* root_ = window->rootView();
        ASSERT_EQ(root_->mainWindowView(), nullptr);
        LibraryUnavailableView* view = root_->unavailableView();
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(labelText(view, "title"), QStringLiteral("Library Unavailable"));
        EXPECT_EQ(labelText(view, "description"), error);
        EXPECT_EQ(labelText(view, "location"), QStringLiteral("Library location: ") + root);
        auto* show = view->findChild<QPushButton*>(QStringLiteral("showInFileManager"));
        ASSERT_NE(show, nullptr);
        EXPECT_EQ(show->text(), QStringLiteral("Show in File Manager"));
        show->click();
    }
    // One click in each window gives two entries. The path handed over is the library root as
    // configured, although it does not exist; the nearest existing path is worked out by
    // FileManagerReveal::plan(), tested further down.
    EXPECT_EQ(revealed, QStringList({ root, root }));
    // The handler refers to the local list, so it must not stay installed after this test.
    FileManagerReveal::setHandlerForTesting({});

    // The settings window still opens.
    QWidget* settings = app.showSettings();
    ASSERT_NE(settings, nullptr);
    EXPECT_NE(settings->findChild<SettingsView*>(), nullptr);

    // Files opened from the desktop are dropped without an import center.
    app.delegate().openFiles({ dir->filePath(QStringLiteral("a.epub")) });
}

TEST(ShellWindows, MissingErrorTextReadsUnknownError)
{
    // Built on its own, without an environment, since startupError() is always set when the
    // database fails to open and the fallback text would not show up that way.
    LibraryUnavailableView view(std::nullopt, QStringLiteral("/data"));
    EXPECT_EQ(labelText(&view, "description"), QStringLiteral("Unknown error"));
    EXPECT_EQ(labelText(&view, "location"), QStringLiteral("Library location: /data"));
}

// Windows share the environment, and with it the database and import center, but each has its own
// menu bar, view and window state.
TEST(ShellWindows, GoodRootOpensMainWindowsThatShareOneEnvironment)
{
    auto dir = TestSupport::makeTempDir();
    const QString root = dir->filePath(QStringLiteral("lib"));
    AppEnvironment environment { AppPaths(root) };
    usePlainPages(environment);
    ASSERT_TRUE(environment.database());
    EXPECT_FALSE(environment.startupError());
    ASSERT_NE(environment.importCenter(), nullptr);
    // The revision starts at 0 and reaches 1 after one successful import, which other tests here
    // use as their sign that an import is done.
    EXPECT_EQ(environment.importCenter()->libraryRevision(), 0);
    EXPECT_TRUE(ShellTestEnvironment::logText().contains(
        QStringLiteral("[INFO] Opened library at ") + QDir(root).filePath(QStringLiteral("library.sqlite"))));

    VerdanthApp app(environment);
    app.setQuitHandler([] {});
    MainWindow* first = app.openMainWindow();
    MainWindow* second = app.openMainWindow();
    ASSERT_EQ(app.mainWindows().size(), 2);
    for (MainWindow* window : { first, second }) {
        EXPECT_EQ(window->windowTitle(), QStringLiteral("Verdanth"));
        EXPECT_EQ(window->rootView()->minimumSize(), QSize(640, 560));
        EXPECT_FALSE(window->menuBar()->actions().isEmpty());
        // Compares addresses, so a window that worked on a copy of the environment would fail
        // here.
        EXPECT_EQ(&window->rootView()->environment(), &environment);
        MainWindowView* view = window->rootView()->mainWindowView();
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(window->rootView()->unavailableView(), nullptr);
        EXPECT_EQ(&view->environment(), &environment);
        EXPECT_NE(view->windowState(), nullptr) << "the window state is made when the view is shown";
        EXPECT_TRUE(view->reader()->versions().empty());
    }
    EXPECT_NE(first->menuBar(), second->menuBar());
    // A shared window state would make a change in one window, such as hiding the sidebar, show up
    // in the other.
    EXPECT_NE(first->rootView()->mainWindowView()->windowState(), second->rootView()->mainWindowView()->windowState());

    // New Window from the menu adds a third window over the same environment.
    Q_EMIT app.commands().newWindowRequested();
    // The signal's receiver runs at once, so the third window is already in the list.
    EXPECT_EQ(app.mainWindows().size(), 3);
}

// The last window's place comes back at the next launch; further windows cascade; a place on no screen is moved.
TEST(ShellWindows, MainWindowsReopenWhereTheLastWasLeft)
{
    auto dir = TestSupport::makeTempDir();
    AppEnvironment environment { AppPaths(dir->filePath(QStringLiteral("lib"))) };
    usePlainPages(environment);
    // The same list of screens goes into the expected cascade, so the test holds for whatever
    // display it runs on.
    const QList<QRect> screens = WindowPlacement::availableScreens();
    ASSERT_FALSE(screens.isEmpty());
    // A place saved by an earlier test or run would be restored instead of the default size and
    // position checked first.
    QSettings(QStringLiteral("Verdanth"), QStringLiteral("Verdanth")).remove(QStringLiteral("window.geometry"));

    QRect left;
    {
        VerdanthApp app(environment);
        app.setQuitHandler([] {});
        MainWindow* first = app.openMainWindow();
        // Nothing is saved yet, so the window only has to start on the first screen.
        EXPECT_TRUE(screens[0].contains(first->geometry().topLeft()));
        EXPECT_EQ(
            first->size(), MainWindow::kDefaultSize.boundedTo(screens[0].size()).expandedTo(first->minimumSize()));

        // A place that differs from the default in both position and size, yet is no smaller than
        // the minimum, so the window has no reason to enlarge it.
        first->setGeometry(
            screens[0].left() + 7, screens[0].top() + 4, first->minimumWidth() + 20, first->minimumHeight());
        // Read back rather than taken from the numbers above, so that later comparisons use the
        // place the window really has.
        left = first->geometry();
        MainWindow* second = app.openMainWindow();
        EXPECT_EQ(second->geometry(), WindowPlacement::cascaded(left, screens));
        ASSERT_TRUE(second->close());
        // A closed window may leave the list only once the event loop has run, so the count is
        // waited for.
        ASSERT_EQ_EVENTUALLY(app.mainWindows().size(), 1, 30000);
        // Quitting keeps the place of the window still open, not of the one closed before.
        app.finishRunning();
    }
    // The saved value is the first window's place with the maximized flag off. The second window's
    // cascaded place must not have replaced it.
    EXPECT_EQ(WindowPlacement::load(), (WindowPlacement::Saved { left, false }));
    {
        VerdanthApp app(environment);
        app.setQuitHandler([] {});
        // A new VerdanthApp over the same environment plays the next launch: its first window
        // takes the saved place, its second one cascades from there.
        EXPECT_EQ(app.openMainWindow()->geometry(), left);
        EXPECT_EQ(app.openMainWindow()->geometry(), WindowPlacement::cascaded(left, screens));
    }

    // A place left on a monitor that is gone comes back onto a screen, and a maximized window opens maximized.
    WindowPlacement::save({ left.translated(-5000, 3000), true });
    {
        VerdanthApp app(environment);
        app.setQuitHandler([] {});
        MainWindow* window = app.openMainWindow();
        // The window is maximized, so geometry() would give the maximized area. normalGeometry()
        // is the place it returns to, and that is the one that had to be moved back onto a screen.
        EXPECT_TRUE(screens[0].contains(window->normalGeometry())) << window->normalGeometry().x();
        EXPECT_TRUE(window->isMaximized());
    }
    QSettings(QStringLiteral("Verdanth"), QStringLiteral("Verdanth")).remove(QStringLiteral("window.geometry"));
}

// The launch's window, which takes the page made before it, shows once that page is ready, or after a while
// without it; the windows after it show at once. One that never showed leaves the saved place as it was.
TEST(ShellWindows, LaunchWindowShowsOnceItsReaderPageIsReady)
{
    ReadyingLibrary library;
    AppEnvironment& environment = library.environment;
    // A reference to the pointer, so it follows the factory and names the newest page after each
    // window is opened.
    ReadyingPage*& page = library.page;
    const QList<QRect> screens = WindowPlacement::availableScreens();
    ASSERT_FALSE(screens.isEmpty());
    const QRect place(screens[0].topLeft() + QPoint(10, 10), MainWindow::kDefaultSize.boundedTo(screens[0].size()));
    // Saved as maximized, so the test also sees that waiting for the page does not lose that flag.
    WindowPlacement::save({ place, true });
    {
        VerdanthApp app(environment);
        app.setQuitHandler([] {});
        // Makes the page before any window exists. The first window opened takes it over and is
        // the one that waits.
        environment.prepareReaderPage();
        // Copied now, because the second window makes a page of its own and page then points to
        // that one.
        ReadyingPage* launchPage = page;
        MainWindow* first = app.openMainWindow();
        EXPECT_FALSE(first->isVisible());
        EXPECT_FALSE(first->rootView()->mainWindowView()->reader()->position()) << "the reader starts when shown";
        MainWindow* second = app.openMainWindow();
        EXPECT_TRUE(second->isVisible()) << "only the window with the page made before it waits";
        // The second window is on screen although its own page has not reported ready.
        EXPECT_FALSE(second->rootView()->mainWindowView()->reader()->pageReady());
        launchPage->ready();
        EXPECT_TRUE(first->isVisible());
        EXPECT_TRUE(first->isMaximized());
        app.finishRunning();
    }
    // Saved again because finishRunning() above may have stored the place of a window from that
    // block.
    WindowPlacement::save({ place, true });
    {
        VerdanthApp app(environment);
        app.setQuitHandler([] {});
        environment.prepareReaderPage();
        MainWindow* window = app.openMainWindow();
        EXPECT_FALSE(window->isVisible());
        // Quitting before the window showed keeps the place it would have shown at.
        app.finishRunning();
        EXPECT_EQ(WindowPlacement::load(), (WindowPlacement::Saved { place, true }));
    }
    {
        VerdanthApp app(environment);
        app.setQuitHandler([] {});
        environment.prepareReaderPage();
        MainWindow* window = app.openMainWindow();
        EXPECT_FALSE(window->isVisible());
        // No ready() is sent in this block, so only the window's own time limit can bring it up.
        // The 30 seconds are the most the test waits, not that limit.
        ASSERT_EVENTUALLY(window->isVisible(), 30000);
        EXPECT_TRUE(window->isMaximized());
    }
    QSettings(QStringLiteral("Verdanth"), QStringLiteral("Verdanth")).remove(QStringLiteral("window.geometry"));
}

// The launch window's reader starts while its page loads, and the window is laid out at the size it shows at: the
// first content call leaves with the page's "ready", before the show. A maximized window learns its size only as it
// shows, so its reader starts then.
TEST(ShellWindows, LaunchWindowStartsItsReaderWhileItsPageLoads)
{
    ReadyingLibrary library;
    AppEnvironment& environment = library.environment;
    ReadyingPage*& page = library.page;
    const QList<QRect> screens = WindowPlacement::availableScreens();
    ASSERT_FALSE(screens.isEmpty());
    const QRect place(screens[0].topLeft() + QPoint(10, 10), MainWindow::kDefaultSize.boundedTo(screens[0].size()));
    // Each round is a launch of its own, with a newly prepared page and a new VerdanthApp; only
    // the maximized flag differs.
    for (const bool maximized : { false, true }) {
        SCOPED_TRACE(maximized ? "maximized" : "normal");
        WindowPlacement::save({ place, maximized });
        VerdanthApp app(environment);
        app.setQuitHandler([] {});
        environment.prepareReaderPage();
        ReadyingPage* launchPage = page;
        MainWindow* window = app.openMainWindow();
        auto* readerView = window->findChild<ReaderView*>();
        ASSERT_NE(readerView, nullptr);
        // Taken while the window is still hidden, to be compared with the size after the show.
        const QSize sizeBeforeShow = readerView->size();
        // With no version installed the reader's first content is the import message.
        QList<bool> shownAtMessage;
        // Records whether the window was on screen at the moment the message script was sent,
        // which gives the order of the two without any timing.
        launchPage->onEvaluate = [&shownAtMessage, window](const QString& script) {
            if (script.contains(QLatin1String("showMessage")))
                shownAtMessage.append(window->isVisible());
        };
        EXPECT_FALSE(window->isVisible());
        // The first script and the show both happen inside this call, so the list is complete when
        // it returns.
        launchPage->ready();
        ASSERT_TRUE(window->isVisible());
        // Exactly one message is expected. The normal window gives [false], as the script left
        // before the show; the maximized one gives [true], as it left after.
        EXPECT_EQ(shownAtMessage, QList<bool> { maximized });
        // A maximized window gets its final size only with the show, so the two sizes may differ
        // there.
        if (!maximized) {
            EXPECT_EQ(sizeBeforeShow, readerView->size()) << "laid out before it showed";
        }
        app.finishRunning();
    }
    QSettings(QStringLiteral("Verdanth"), QStringLiteral("Verdanth")).remove(QStringLiteral("window.geometry"));
}

// Each widget a show makes visible posts a repaint of itself; one still waiting after the show would paint the
// window again after its first frame, while the first chapter's answer waits for the main thread.
TEST(ShellWindows, MainWindowsShowWithNoRepaintLeftWaiting)
{
    ReadyingLibrary library;
    AppEnvironment& environment = library.environment;
    ReadyingPage*& page = library.page;
    VerdanthApp app(environment);
    app.setQuitHandler([] {});
    environment.prepareReaderPage();
    ReadyingPage* launchPage = page;
    MainWindow* launchWindow = app.openMainWindow();
    // The window has to be hidden still, or the show that is to be measured would already be over.
    ASSERT_FALSE(launchWindow->isVisible());

    int waiting = 0;
    // UpdateLater is the event Qt posts to a widget for a repaint that is to happen later.
    EventCounter counter(QEvent::UpdateLater, &waiting);
    // Installed on the application object, the filter sees events for every object in the main
    // thread, so no widget has to be named.
    qApp->installEventFilter(&counter);
    // Resets the count, delivers the repaints still queued and returns how many there were. Any
    // result above 0 means that the show left a repaint behind.
    const auto repaintsLeft = [&waiting] {
        waiting = 0;
        // A null receiver means all objects, and the event type limits the delivery to repaints;
        // other posted events stay in the queue.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateLater);
        return waiting;
    };
    // The launch window shows from the page's message, the next one at once.
    launchPage->ready();
    ASSERT_TRUE(launchWindow->isVisible());
    EXPECT_EQ(repaintsLeft(), 0);
    MainWindow* second = app.openMainWindow();
    ASSERT_TRUE(second->isVisible());
    EXPECT_EQ(repaintsLeft(), 0);
    // Taken off before finishRunning(), whose events are of no interest here.
    qApp->removeEventFilter(&counter);
    app.finishRunning();
}

// Half of a 1366 px screen holds a main window, with the sidebar hidden by the width rule or shown again.
TEST(ShellWindows, MainWindowNarrowsToHalfALaptopScreen)
{
    // Half of 1366 px is 683 px, so a minimum width of up to 640 px fits with 43 px to spare.
    auto dir = TestSupport::makeTempDir();
    AppEnvironment environment { AppPaths(dir->filePath(QStringLiteral("lib"))) };
    usePlainPages(environment);
    VerdanthApp app(environment);
    app.setQuitHandler([] {});
    MainWindow* window = app.openMainWindow();
    WindowState* state = window->rootView()->mainWindowView()->windowState();
    for (const ColumnVisibility columns : { ColumnVisibility::detailOnly, ColumnVisibility::all }) {
        // Asks for less than the window allows. Qt raises the size to the minimum, so width() then
        // shows how narrow the window can really get.
        window->resize(400, 600);
        state->setColumnVisibility(columns);
        // Showing or hiding a column posts layout requests, and the minimum width is up to date
        // only after they are handled. The second resize is then held to the new minimum.
        QApplication::sendPostedEvents();
        window->resize(400, 600);
        EXPECT_LE(window->width(), 640) << window->minimumSizeHint().width();
        EXPECT_LE(window->minimumSizeHint().width(), 640);
    }
}

// Follows real files from the desktop's open request through the import center to the version list
// of an open reader.
TEST(ShellWindows, FilesOpenedFromTheDesktopBecomeInstalledVersions)
{
    auto dir = TestSupport::makeTempDir();
    AppEnvironment environment { AppPaths(dir->filePath(QStringLiteral("lib"))) };
    usePlainPages(environment);
    VerdanthApp app(environment);
    app.setQuitHandler([] {});
    MainWindowView* view = app.openMainWindow()->rootView()->mainWindowView();
    ASSERT_NE(view, nullptr);
    ImportCenter* center = environment.importCenter();
    ASSERT_NE(center, nullptr);

    // Two paths go in and one job comes out: notes.txt is left out without a job, and does not
    // even exist.
    app.delegate().openFiles({ TestSupport::sharedTestData(QStringLiteral("epub/ebible/eng-kjv.epub")),
        dir->filePath(QStringLiteral("notes.txt")) });
    ASSERT_EQ(center->jobs().size(), 1);
    EXPECT_EQ(center->jobs()[0].name, QStringLiteral("eng-kjv.epub"));
    // This is a real import of a whole Bible, hence the longer limit of two minutes.
    ASSERT_EQ_EVENTUALLY(center->libraryRevision(), 1, 120000);
    // value(0) gives a default job if the list is empty, where an index would abort the test
    // program.
    EXPECT_EQ(center->jobs().value(0).state, ImportCenter::Job::State::Done);
    EXPECT_EQ(center->lastChangedVersionId(), QStringLiteral("eng-kjv"));
    // The reader learns of the new version some time after the revision changes, so this needs a
    // wait of its own.
    ASSERT_EQ_EVENTUALLY(view->reader()->versions().size(), 1, 30000);
    EXPECT_EQ(view->window()->windowTitle(), view->windowTitleText());
}

// Menu commands need to know which window they act on. While the settings window is active there
// is no window state, so the answer is null rather than the last main window's.
TEST(ShellWindows, FocusedWindowStateFollowsTheActiveWindow)
{
    auto dir = TestSupport::makeTempDir();
    AppEnvironment environment { AppPaths(dir->filePath(QStringLiteral("lib"))) };
    usePlainPages(environment);
    VerdanthApp app(environment);
    app.setQuitHandler([] {});
    MainWindow* window = app.openMainWindow();
    QApplication::setActiveWindow(window);
    EXPECT_EQ(FocusedValues::windowState(), window->rootView()->mainWindowView()->windowState());
    QApplication::setActiveWindow(app.showSettings());
    EXPECT_EQ(FocusedValues::windowState(), nullptr);
}

TEST(ShellWindows, SettingsWindowIsSingleAndKeepsItsPreferences)
{
    auto dir = TestSupport::makeTempDir();
    AppEnvironment environment { AppPaths(dir->filePath(QStringLiteral("lib"))) };
    usePlainPages(environment);
    // The same organization and application names as in the other tests, so these are the very
    // values that SettingsView reads.
    QSettings preferences(QStringLiteral("Verdanth"), QStringLiteral("Verdanth"));
    // Both keys are cleared so that the next two checks see the defaults and not what an earlier
    // run stored.
    preferences.remove(QStringLiteral("settings.selectedTab"));
    preferences.remove(QStringLiteral("copy.format"));
    EXPECT_EQ(SettingsView::selectedTab(), QStringLiteral("general"));
    EXPECT_EQ(SettingsView::copyFormat(), QStringLiteral("plain"));

    VerdanthApp app(environment);
    QWidget* settings = app.showSettings();
    // A second request returns the window that is already there, not a second one.
    EXPECT_EQ(app.showSettings(), settings);
    EXPECT_EQ(settings->size(), VerdanthApp::kSettingsSize);
    auto* tabs = settings->findChild<QTabWidget*>(QStringLiteral("tabs"));
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->tabText(tabs->currentIndex()), QStringLiteral("General"));
    EXPECT_EQ(labelText(settings, "libraryPath"), environment.paths().root());

    auto* format = settings->findChild<QComboBox*>(QStringLiteral("copyFormat"));
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->currentData().toString(), QStringLiteral("plain"));
    const int markdown = format->findData(QStringLiteral("markdown"));
    ASSERT_GE(markdown, 0);
    format->setCurrentIndex(markdown);
    // setCurrentIndex() does not emit activated(), which Qt keeps for a choice made by the user.
    // The test sends it by hand so that the choice is stored.
    Q_EMIT format->activated(markdown);
    EXPECT_EQ(SettingsView::copyFormat(), QStringLiteral("markdown"));
    preferences.remove(QStringLiteral("copy.format"));
}

// "Add OpenRouter Key…" of the set-up card brings the settings window forward on the Assistant tab, with the key
// field focused, also when the window was showing another tab.
TEST(ShellWindows, AddOpenRouterKeyOpensTheAssistantTabWithTheKeyFieldFocused)
{
    auto dir = TestSupport::makeTempDir();
    AppEnvironment environment { AppPaths(dir->filePath(QStringLiteral("lib"))) };
    usePlainPages(environment);
    ScopedEnv noKey("VERDANTH_OPENROUTER_KEY", nullptr);
    // Makes the settings window open on the Reader tab, so the switch to Assistant has to come
    // from the button.
    QSettings(QStringLiteral("Verdanth"), QStringLiteral("Verdanth"))
        .setValue(QStringLiteral("settings.selectedTab"), QStringLiteral("reader"));
    VerdanthApp app(environment);
    QWidget* settings = app.showSettings();
    auto* tabs = settings->findChild<QTabWidget*>(QStringLiteral("tabs"));
    ASSERT_EQ(tabs->tabText(tabs->currentIndex()), QStringLiteral("Reader"));

    // With this provider the OpenRouter section is not the chosen one, and the key field has to
    // appear all the same.
    environment.claudeSettings().setProvider(AIProvider::claudeCode);
    AISetupCard card(environment.claudeSettings(), false);
    // The card stands alone here, so the test makes the connection that turns its request into an
    // open settings window.
    QObject::connect(&card, &AISetupCard::settingsRequested, &app, [&app] { app.showSettings(); });
    auto* add = card.findChild<QPushButton*>(QStringLiteral("addOpenRouterKey"));
    ASSERT_NE(add, nullptr);
    add->click();
    EXPECT_EQ(tabs->tabText(tabs->currentIndex()), QStringLiteral("Assistant"));
    auto* key = settings->findChild<QLineEdit*>(QStringLiteral("openRouterKey"));
    ASSERT_NE(key, nullptr);
    // Asks whether the field would be visible with its window, so it checks the section and the
    // tab without depending on the window itself.
    EXPECT_TRUE(key->isVisibleTo(settings)) << "the OpenRouter section, although Claude Code is chosen";
    // Only a widget in the active window has the focus, and it may arrive through the event loop,
    // so the window is activated first and the focus waited for.
    QApplication::setActiveWindow(settings);
    ASSERT_EVENTUALLY(key->hasFocus(), 30000);
    // The request is used up once the field has been focused.
    EXPECT_FALSE(environment.claudeSettings().focusOpenRouterKeyRequest());
    QSettings(QStringLiteral("Verdanth"), QStringLiteral("Verdanth")).remove(QStringLiteral("settings.selectedTab"));
}

// Closing the last main window quits on Linux, after asking when an import is running.
TEST(ShellWindows, LastWindowClosingQuitsAndWarnsAboutRunningImports)
{
    auto dir = TestSupport::makeTempDir();
    // Starts at 0, so the import blocks until the test releases it and counts as running for as
    // long as the test needs.
    std::binary_semaphore release { 0 };
    // This function replaces the real import. It opens no file, so the path given below does not
    // have to exist.
    AppEnvironment environment { AppPaths(dir->filePath(QStringLiteral("lib"))),
        [&](const QString&, const ImportCenter::Progress&, const std::atomic_bool&) -> Result<QString> {
            release.acquire();
            return QStringLiteral("kjv");
        } };
    usePlainPages(environment);
    int quits = 0;
    VerdanthApp app(environment);
    app.setQuitHandler([&] { ++quits; });
    MainWindow* first = app.openMainWindow();
    MainWindow* second = app.openMainWindow();
    environment.importCenter()->importFiles({ QStringLiteral("/books/kjv.epub") });
    ASSERT_TRUE(environment.importCenter()->hasRunningJobs());

    // The preset answer is used up by the next question. hasNextAnswer() therefore tells whether
    // one was asked: still true means no question, false means it was.
    QuitConfirmation::setNextAnswer(false);
    EXPECT_TRUE(first->close()) << "another main window is still open: no question";
    EXPECT_TRUE(QuitConfirmation::hasNextAnswer());
    ASSERT_EQ_EVENTUALLY(app.mainWindows().size(), 1, 30000);

    // The last main window does ask. The answer no refuses the close event, so the window stays
    // and no quit is counted.
    EXPECT_FALSE(second->close()) << "the user keeps the application";
    EXPECT_FALSE(QuitConfirmation::hasNextAnswer());
    EXPECT_EQ(quits, 0);
    // Quitting by command asks the same question, and needs a new preset because the last one is
    // used up.
    QuitConfirmation::setNextAnswer(false);
    EXPECT_FALSE(app.requestQuit());
    EXPECT_FALSE(QuitConfirmation::hasNextAnswer());
    EXPECT_EQ(quits, 0);

    QuitConfirmation::setNextAnswer(true);
    // With yes the window closes, and closing the last main window calls the quit handler exactly
    // once.
    EXPECT_TRUE(second->close());
    ASSERT_EVENTUALLY(app.mainWindows().isEmpty(), 30000);
    EXPECT_EQ(quits, 1);

    // Lets the import thread finish while the semaphore and the environment still exist. The wait
    // for revision 1 makes sure that it has.
    release.release();
    ASSERT_EQ_EVENTUALLY(environment.importCenter()->libraryRevision(), 1, 30000);
}

TEST(ShellWindows, QuitWithoutRunningImportsAsksNothing)
{
    auto dir = TestSupport::makeTempDir();
    AppEnvironment environment { AppPaths(dir->filePath(QStringLiteral("lib"))) };
    usePlainPages(environment);
    int quits = 0;
    VerdanthApp app(environment);
    app.setQuitHandler([&] { ++quits; });
    app.openMainWindow();
    // A preset no shows both ways if a question is asked: requestQuit() would return false, and
    // the answer would be gone.
    QuitConfirmation::setNextAnswer(false);
    EXPECT_TRUE(app.requestQuit());
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(QuitConfirmation::hasNextAnswer());
    // The unused answer is held outside this test and would otherwise decide the first question of
    // a later one.
    QuitConfirmation::setNextAnswer(std::nullopt);
}

// Quit's key works in whichever window of the application has the focus, sheets included, and still warns
// about running work; an application-modal question keeps it until answered.
TEST(ShellWindows, QuitKeyWorksFromEveryWindow)
{
    auto dir = TestSupport::makeTempDir();
    std::binary_semaphore release { 0 };
    AppEnvironment environment { AppPaths(dir->filePath(QStringLiteral("lib"))),
        [&](const QString&, const ImportCenter::Progress&, const std::atomic_bool&) -> Result<QString> {
            release.acquire();
            return QStringLiteral("kjv");
        } };
    usePlainPages(environment);
    // Sends the key to the widget that has the focus, as a real key press would go, or to the
    // window itself if none has it.
    const auto pressQuit = [](QWidget* window) {
        QApplication::setActiveWindow(window);
        QTest::keyClick(window->focusWidget() ? window->focusWidget() : window, Qt::Key_Q, Qt::ControlModifier);
    };
    // Each entry opens one kind of window and returns it for the key press: a main window, the
    // settings window, and the shortcuts sheet that lies on a main window.
    const std::function<QWidget*(VerdanthApp&)> windows[] = {
        [](VerdanthApp& app) -> QWidget* { return app.mainWindows().constFirst(); },
        [](VerdanthApp& app) { return app.showSettings(); },
        [](VerdanthApp& app) -> QWidget* {
            MainWindowView* view = app.mainWindows().constFirst()->rootView()->mainWindowView();
            view->windowState()->setShowShortcuts(true);
            // The sheet is looked up right after the state changes, so it has to be made within
            // that call. A null result fails the check in the loop.
            return view->findChild<QDialog*>(QStringLiteral("shortcuts"));
        },
    };
    // Every round has its own VerdanthApp and counter, so one key press must give exactly one
    // quit. No import runs yet, so no question gets in the way.
    for (const auto& open : windows) {
        int quits = 0;
        VerdanthApp app(environment);
        app.setQuitHandler([&] { ++quits; });
        app.openMainWindow();
        QWidget* window = open(app);
        ASSERT_NE(window, nullptr);
        pressQuit(window);
        EXPECT_EQ(quits, 1) << window->windowTitle().toStdString();
    }

    int quits = 0;
    VerdanthApp app(environment);
    app.setQuitHandler([&] { ++quits; });
    app.openMainWindow();
    QWidget* settings = app.showSettings();
    // Started only now, after the rounds above that expect to quit without being asked.
    environment.importCenter()->importFiles({ QStringLiteral("/books/kjv.epub") });
    ASSERT_TRUE(environment.importCenter()->hasRunningJobs());
    QuitConfirmation::setNextAnswer(false);
    pressQuit(settings);
    EXPECT_FALSE(QuitConfirmation::hasNextAnswer()) << "the running import was warned about";
    EXPECT_EQ(quits, 0);

    // A message box run with exec() is application-modal, so it blocks input to the other windows.
    QMessageBox question(QMessageBox::Question, QStringLiteral("Question"), QStringLiteral("Wait?"), QMessageBox::Ok);
    // exec() does not return until the box is closed, so the key press is queued beforehand and
    // runs in the box's own event loop. accept() then ends exec(); without it the test would hang.
    QTimer::singleShot(0, &question, [&] {
        pressQuit(&question);
        question.accept();
    });
    // If the key did get through, the running import would raise the quit question and use up this
    // answer.
    QuitConfirmation::setNextAnswer(false);
    question.exec();
    EXPECT_TRUE(QuitConfirmation::hasNextAnswer()) << "no quit was asked for";
    QuitConfirmation::setNextAnswer(std::nullopt);
    EXPECT_EQ(quits, 0);

    // The import has to end before the environment is destroyed, as in the test of the last
    // window.
    release.release();
    ASSERT_EQ_EVENTUALLY(environment.importCenter()->libraryRevision(), 1, 30000);
}

TEST(ShellWindows, FileArgumentsAreTheAbsolutePathsAfterTheProgram)
{
    const QString cwd = QDir::currentPath();
    EXPECT_EQ(VerdanthApp::fileArguments({ QStringLiteral("verdanth") }), QStringList());
    // The program name and the two entries that start with a dash are dropped. "a.epub" is
    // completed with the current folder and "/books/../b.EPUB" is shortened to "/b.EPUB". The text
    // file stays in: file types are not sorted out here but when the files are opened.
    EXPECT_EQ(VerdanthApp::fileArguments(
                  { QStringLiteral("/usr/bin/verdanth"), QStringLiteral("--self-test"), QStringLiteral("a.epub"),
                      QStringLiteral("-x"), QStringLiteral("/books/../b.EPUB"), QStringLiteral("notes.txt") }),
        QStringList(
            { cwd + QStringLiteral("/a.epub"), QStringLiteral("/b.EPUB"), cwd + QStringLiteral("/notes.txt") }));
}

TEST(ShellWindows, RevealTargetsTheNearestExistingPath)
{
    auto dir = TestSupport::makeTempDir();
    const QString root = dir->path();
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/data")));
    // Opening creates the empty file; the temporary QFile closes it again at the end of the
    // statement.
    QFile(root + QStringLiteral("/plain")).open(QIODevice::WriteOnly);
    const struct
    {
        const char* name;
        QString path;
        // The path itself if it exists, else its nearest existing ancestor. From
        // data/missing/deeper the search goes up past missing and stops at data.
        QString item;
        // The folder that contains the item, so for data it is the temporary root. The file system
        // root has no parent and stands for itself.
        QString folder;
    } cases[] = {
        { "ExistingFolder", root + QStringLiteral("/data"), root + QStringLiteral("/data"), root },
        { "MissingFolder", root + QStringLiteral("/data/missing/deeper"), root + QStringLiteral("/data"), root },
        { "BelowAPlainFile", root + QStringLiteral("/plain/lib"), root + QStringLiteral("/plain"), root },
        { "FileSystemRoot", QStringLiteral("/"), QStringLiteral("/"), QStringLiteral("/") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FileManagerReveal::Plan plan = FileManagerReveal::plan(c.path);
        EXPECT_EQ(plan.item, c.item);
        EXPECT_EQ(plan.folder, c.folder);
    }
}

// The icon is drawn only once the launch has settled (it held up the first window's show), and then it reaches
// the windows already open.
TEST(ShellWindows, ApplicationIconArrivesOnceTheLaunchHasSettled)
{
    // Puts the process into a launch that has not settled yet, whatever earlier tests did, so that
    // the icon has something to wait for.
    Main::recordLaunch();
    // An icon set earlier would make the checks for a missing one fail.
    QApplication::setWindowIcon(QIcon());
    QWidget window;
    window.show();
    QObject context;
    VerdanthApp::setApplicationIconOnceLaunched(&context);
    // Runs the event loop for a moment, so an icon that was merely queued, and not waiting for the
    // launch, would turn up here.
    QTest::qWait(50);
    EXPECT_TRUE(QApplication::windowIcon().isNull()) << "not drawn before the launch settles";
    EXPECT_TRUE(window.windowIcon().isNull());

    Main::settleLaunch();
    ASSERT_EVENTUALLY(!QApplication::windowIcon().isNull(), 30000);
    // The window was given no icon of its own, so windowIcon() falls back to the application's.
    EXPECT_FALSE(window.windowIcon().isNull()) << "the open window shows it too";
    // Clears the icon again, since it belongs to the application object that the other tests
    // share.
    QApplication::setWindowIcon(QIcon());
}

// The icon the desktop entry names is drawn from the resources (the SVG image plug-in is installed).
TEST(ShellWindows, ApplicationIconIsDrawnFromTheResources)
{
    const QIcon icon = VerdanthApp::applicationIcon();
    ASSERT_FALSE(icon.isNull());
    // From a small list icon to a large launcher icon; each size has to be drawn in full.
    for (const int size : { 16, 48, 256 }) {
        const QImage image = icon.pixmap(size).toImage();
        // The pixels read below lie inside the image only if it has the full size; for 16 the
        // middle is pixel (8, 8).
        ASSERT_EQ(image.size(), QSize(size, size)) << size;
        // Opaque in the middle, transparent in the rounded corner.
        EXPECT_EQ(qAlpha(image.pixel(size / 2, size / 2)), 255) << size;
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << size;
    }
}
