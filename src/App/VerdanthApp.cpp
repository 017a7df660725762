#include "App/VerdanthApp.h"

#include "App/LaunchOptions.h"
#include "App/MainWindow.h"
#include "App/QuitConfirmation.h"
#include "App/RootView.h"
#include "App/SingleInstance.h"
#include "App/TerminationSignals.h"
#include "App/TestHostApp.h"
#include "App/WindowPlacement.h"
#include "Core/Store/AppDatabase.h"
#include "Core/Relaunch/Relaunch.h"
#include "Core/Support/AppLog.h"
#include "Core/Support/BundleResources.h"
#include "Core/Support/LaunchTrace.h"
#include "Core/Support/LocalFileName.h"
#include "Features/Environment/AppEnvironment.h"
#include "Features/Reader/ReaderController.h"
#include "Features/Settings/DataSettingsView.h"
#include "Features/Settings/SettingsView.h"
#include "Features/Updates/UpdateController.h"
#include "Features/WebRenderer/WebProfile.h"
#include "Features/Window/MainWindowView.h"

#include "App/DesktopPalette.h"
#include "Features/Environment/DesktopColorScheme.h"

#include <QApplication>
#include <QDir>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <memory>
#include <utility>

int VerdanthApp::run(int argc, char** argv, const LaunchOptions& options)
{
    Q_UNUSED(options);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Verdanth"));
    // Window titles carry the application's name on Linux ("Genesis 1 — KJV — Verdanth").
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Verdanth"));
    QApplication::setOrganizationName(QStringLiteral("Verdanth"));
    QApplication::setApplicationVersion(QStringLiteral(VERDANTH_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("verdanth"));
    // Closing the last main window quits (see mayCloseMainWindow); the settings window alone keeps nothing.
    QApplication::setQuitOnLastWindowClosed(false);

    // From argv itself (which QApplication has rid of its own options): QApplication::arguments() loses the
    // bytes of names that are not UTF-8.
    const QStringList files = fileArguments(LocalFileName::arguments(argc, argv));
    SingleInstance instance(SingleInstance::socketPath(AppPaths::shared().root()));
    switch (instance.start(files)) {
    case SingleInstance::Outcome::Forwarded:
        return 0;
    case SingleInstance::Outcome::NoAnswer:
        AppLog::error(QStringLiteral("Single instance: the running Verdanth did not take the files"));
        return 1;
    case SingleInstance::Outcome::StillQuitting: {
        const QString line = QStringLiteral("Verdanth is still quitting; start it again once it has ended.");
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
        AppLog::error(QStringLiteral("Single instance: ") + line);
        return 1;
    }
    case SingleInstance::Outcome::Listening:
    case SingleInstance::Outcome::Unavailable:
        break;
    }

    // The web engine starts first: its start mostly waits for its helper processes, and meanwhile a worker
    // opens the library.
    AppEnvironment::openInBackground(AppPaths::shared());
    WebProfile::shared();
    AppEnvironment& environment = AppEnvironment::shared();
    // The first window's reader page loads while the rest of the start goes on.
    if (environment.database() && environment.importCenter())
        environment.prepareReaderPage();
    VerdanthApp verdanth(environment);
    QObject::connect(&instance, &SingleInstance::filesReceived, &verdanth, &VerdanthApp::openFilesFromAnotherLaunch);
    // Connected before any window exists, so it runs first: the windows' last saves, flushed on the same signal,
    // must not wait behind an import's save.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &verdanth, [&verdanth, &instance] {
        // A start from now on waits for this process to end instead of handing its files to a quitting one.
        instance.quitting();
        verdanth.environment().beginQuit();
        verdanth.delegate().applicationShouldTerminate();
    });
    // A logout or `kill` quits as the Quit command does (last typing saved, imports cancelled), without asking.
    TerminationSignals terminations;
    QObject::connect(&terminations, &TerminationSignals::received, &verdanth, [&verdanth](int signalNumber) {
        AppLog::info(QStringLiteral("Quitting on ") + TerminationSignals::name(signalNumber));
        verdanth.quitWithoutAsking();
    });
    // Asked before the first window shows, answered without blocking the start.
    DesktopColorScheme colorScheme;
    DesktopPalette palette(&colorScheme);
    colorScheme.start();
    // "Restart Now" has asked already and started the install: the quit asks nothing more.
    QObject::connect(
        &UpdateController::shared(), &UpdateController::terminateRequested, &verdanth, &VerdanthApp::quitWithoutAsking);
    verdanth.openMainWindow();
    setApplicationIconOnceLaunched(&verdanth);
    QTimer::singleShot(0, &verdanth, [&verdanth, files] {
        verdanth.delegate().applicationDidFinishLaunching();
        if (!files.isEmpty())
            verdanth.delegate().openFiles(files);
    });
    const int status = app.exec();
    // Nothing may still run when main() returns and static objects (the environment among them) go away.
    verdanth.finishRunning();
    if (const auto& database = environment.database())
        database->emptyLog();
    return status;
}

int VerdanthApp::runTestHost(int argc, char** argv)
{
    QApplication app(argc, argv);
    TestHostApp host;
    return app.exec();
}

QStringList VerdanthApp::fileArguments(const QStringList& arguments)
{
    QStringList files;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (!arguments[i].isEmpty() && !arguments[i].startsWith(QLatin1Char('-')))
            files << QDir::cleanPath(LocalFileName::absolute(arguments[i]));
    }
    return files;
}

QIcon VerdanthApp::applicationIcon()
{
    return QIcon(BundleResources::path(QStringLiteral("icons/verdanth.svg")));
}

void VerdanthApp::setApplicationIconOnceLaunched(QObject* context)
{
    // Drawing the SVG at every size the window manager takes held up the first window's show; the icon
    // follows once the first chapter is on screen.
    Main::afterLaunch(context, [] { QApplication::setWindowIcon(applicationIcon()); });
}

VerdanthApp::VerdanthApp(AppEnvironment& environment, QObject* parent)
    : QObject(parent)
    , m_environment(environment)
    , m_delegate(environment)
    , m_quit([] { QCoreApplication::exit(0); })
{
    connect(&m_commands, &AppCommands::newWindowRequested, this, &VerdanthApp::openMainWindow);
    connect(&m_commands, &AppCommands::settingsRequested, this, &VerdanthApp::showSettings);
    connect(&m_commands, &AppCommands::quitRequested, this, &VerdanthApp::requestQuit);
    m_commands.quitFromEveryWindow();
}

VerdanthApp::~VerdanthApp()
{
    destroyWindows();
}

MainWindow* VerdanthApp::openMainWindow()
{
    const bool takesPreparedPage = m_environment.hasPreparedReaderPage();
    auto* window = new MainWindow(m_environment);
    window->setAttribute(Qt::WA_DeleteOnClose);
    m_commands.addMenus(window->menuBar());
    window->setCloseGuard([this, window] { return mayCloseMainWindow(window); });
    connect(window, &QObject::destroyed, this, &VerdanthApp::mainWindowDestroyed);
    if (MainWindowView* view = window->rootView()->mainWindowView())
        connect(view, &MainWindowView::settingsRequested, this, &VerdanthApp::showSettings);
    // The first window stands where the last one was left; further ones step away from the newest.
    const QList<QRect> screens = WindowPlacement::availableScreens();
    bool maximized = false;
    if (!m_mainWindows.isEmpty()) {
        window->setGeometry(WindowPlacement::cascaded(m_mainWindows.last()->normalGeometry(), screens));
    } else if (const auto saved = WindowPlacement::load()) {
        window->setGeometry(WindowPlacement::onScreen(saved->geometry, screens));
        maximized = saved->maximized;
    } else {
        window->setGeometry(WindowPlacement::centred(MainWindow::kDefaultSize, screens));
    }
    m_mainWindows.append(window);
    // Shows the window the first time it runs, whichever of the ready page and the timer comes first.
    auto show = [window, maximized, done = std::make_shared<bool>(false)] {
        if (std::exchange(*done, true))
            return;
        if (maximized)
            window->showMaximized();
        else
            window->show();
        // Every widget shown posts a repaint of itself. Those posted after the reader's start had laid the window
        // out (the window itself among them) came only after its first frame and painted most of it again, on the
        // thread the first chapter's answer waits for; delivered now, they are part of that first frame.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateLater);
    };
    // The launch's window shows once its page, loading since before the window was made, is ready. Shown at once,
    // its first layout and paint held the page's loading up on this thread, and the first chapter came later.
    ReaderController* reader
        = window->rootView()->mainWindowView() ? window->rootView()->mainWindowView()->reader() : nullptr;
    if (takesPreparedPage && reader && !reader->pageReady()) {
        // Meanwhile the window is laid out and its reader starts, on this thread while it waits for the page: the
        // first chapter, queued for the page, goes out as soon as the page is ready, to be laid out at the width it
        // is shown at, and the show has little left to do before the first frame. Laid out first, the sidebar sizes
        // its rows at the width it is shown at; then again, with what the start filled in. A maximized window
        // learns its size only as it shows, so its reader starts then.
        if (!maximized) {
            window->layOutBeforeShowing();
            window->rootView()->mainWindowView()->startBeforeShowing();
            window->layOutBeforeShowing();
        }
        connect(reader, &ReaderController::pageReadyChanged, window, show);
        QTimer::singleShot(kLaunchWindowWaitMs, window, show);
    } else {
        show();
    }
    return window;
}

QWidget* VerdanthApp::showSettings()
{
    if (!m_settingsWindow) {
        m_settingsWindow = std::make_unique<QWidget>();
        m_settingsWindow->setWindowTitle(QStringLiteral("Settings"));
        auto* layout = new QVBoxLayout(m_settingsWindow.get());
        auto* settings = new SettingsView(m_environment, m_settingsWindow.get());
        settings->setTabContent(QStringLiteral("data"), new DataSettingsView(m_environment, [] {
            // The script waits for this process to end; the normal end of the run closes the library first.
            (void)Relaunch::startForThisProcess();
            QCoreApplication::exit(0);
        }));
        layout->addWidget(settings);
        m_settingsWindow->setFixedSize(kSettingsSize);
        m_commands.addApplicationShortcuts(m_settingsWindow.get());
    }
    if (auto* settings = m_settingsWindow->findChild<SettingsView*>())
        settings->showSelectedTab();
    m_settingsWindow->show();
    m_settingsWindow->raise();
    m_settingsWindow->activateWindow();
    return m_settingsWindow.get();
}

void VerdanthApp::openFilesFromAnotherLaunch(const QStringList& paths)
{
    if (!paths.isEmpty())
        AppLog::info(
            QStringLiteral("Files from another launch: ") + LocalFileName::shown(paths.join(QStringLiteral(", "))));
    m_delegate.openFiles(paths);
    MainWindow* window = m_mainWindows.isEmpty() ? openMainWindow() : m_mainWindows.last();
    window->raise();
    window->activateWindow();
}

bool VerdanthApp::requestQuit()
{
    if (m_quitting)
        return true;
    if (!QuitConfirmation::confirm(
            QApplication::activeWindow(), m_environment.importCenter(), unsavedWork(m_mainWindows)))
        return false;
    m_quitting = true;
    m_quit();
    return true;
}

void VerdanthApp::quitWithoutAsking()
{
    if (m_quitting)
        return;
    m_quitting = true;
    m_quit();
}

void VerdanthApp::finishRunning()
{
    // The screen is freed at once. Running imports are cancelled and joined before the windows are destroyed:
    // each window saves its state as it goes, and that save would otherwise wait behind an import's transaction.
    // The window in front (else the newest) gives the place the next launch opens at.
    if (!m_mainWindows.isEmpty()) {
        auto* active = qobject_cast<MainWindow*>(QApplication::activeWindow());
        MainWindow* placed = m_mainWindows.contains(active) ? active : m_mainWindows.last();
        // A window that never showed stands where the saved place put it, maximized or not: nothing to save.
        if (placed->isVisible())
            placed->savePlace();
    }
    for (MainWindow* window : std::as_const(m_mainWindows))
        window->hide();
    if (m_settingsWindow)
        m_settingsWindow->hide();
    m_environment.prepareToQuit();
    destroyWindows();
    m_settingsWindow.reset();
}

void VerdanthApp::destroyWindows()
{
    m_quitting = true;
    const QList<MainWindow*> windows = m_mainWindows;
    m_mainWindows.clear();
    for (MainWindow* window : windows) {
        disconnect(window, nullptr, this, nullptr);
        delete window;
    }
}

bool VerdanthApp::mayCloseMainWindow(MainWindow* window)
{
    if (m_quitting)
        return true;
    const QStringList unsaved = unsavedWork({ window });
    // Running work goes on while another window stays; what this window holds unsaved does not.
    if (m_mainWindows.size() > 1 || !AppDelegate::applicationShouldTerminateAfterLastWindowClosed())
        return unsaved.isEmpty() || QuitConfirmation::confirm(window, nullptr, unsaved);
    return QuitConfirmation::confirm(window, m_environment.importCenter(), unsaved);
}

QStringList VerdanthApp::unsavedWork(const QList<MainWindow*>& windows)
{
    QStringList unsaved;
    for (MainWindow* window : windows) {
        if (MainWindowView* view = window->rootView()->mainWindowView())
            unsaved << view->unsavedWork();
    }
    return unsaved;
}

void VerdanthApp::mainWindowDestroyed(QObject* window)
{
    m_mainWindows.removeIf([window](MainWindow* w) { return static_cast<QObject*>(w) == window; });
    if (m_mainWindows.isEmpty() && !m_quitting && AppDelegate::applicationShouldTerminateAfterLastWindowClosed()) {
        m_quitting = true;
        m_quit();
    }
}
