#pragma once

#include "App/AppDelegate.h"
#include "Features/Window/AppCommands.h"

#include <QIcon>
#include <QList>
#include <QObject>
#include <QSize>
#include <QStringList>

#include <functional>
#include <memory>

class AppEnvironment;
class MainWindow;
class QWidget;
struct LaunchOptions;

// The application with its windows: the main window group, the settings window, the menu commands and the
// delegate, all over one shared environment.
class VerdanthApp : public QObject
{
    Q_OBJECT
public:
    static constexpr QSize kSettingsSize { 760, 560 };

    // The GUI mode: hands the files to a running instance and ends, or becomes the running instance.
    static int run(int argc, char** argv, const LaunchOptions& options);
    // Under a unit-test host: no window, no environment, no database.
    static int runTestHost(int argc, char** argv);
    // The files named on a command line: every argument after the program path that does not begin
    // with "-", made absolute.
    static QStringList fileArguments(const QStringList& arguments);
    // The application icon from the resources (the one the desktop entry names); every window shows it.
    static QIcon applicationIcon();
    // Gives every window the application icon once the launch has settled, while context lives.
    static void setApplicationIconOnceLaunched(QObject* context);

    explicit VerdanthApp(AppEnvironment& environment, QObject* parent = nullptr);
    ~VerdanthApp() override;

    AppEnvironment& environment() const { return m_environment; }
    AppDelegate& delegate() { return m_delegate; }
    AppCommands& commands() { return m_commands; }

    // How long the launch's window waits for its reader page before it shows all the same.
    static constexpr int kLaunchWindowWaitMs = 250;

    // A new main window: the first one where the last was left (kept on a screen), further ones cascaded. The
    // window that takes the page made by AppEnvironment::prepareReaderPage() shows once that page is ready (at
    // most kLaunchWindowWaitMs later); every other shows at once.
    MainWindow* openMainWindow();
    QList<MainWindow*> mainWindows() const { return m_mainWindows; }
    // The one settings window, made on first use and brought to the front.
    QWidget* showSettings();
    QWidget* settingsWindow() const { return m_settingsWindow.get(); }
    // Files handed over by a later launch: imported, and a main window is brought to the front.
    void openFilesFromAnotherLaunch(const QStringList& paths);
    // Quits unless imports are running and the user keeps the application; true when quitting.
    bool requestQuit();
    // The same quit without the question about running imports (the session is ending or the user sent a signal).
    void quitWithoutAsking();
    // The quit sequence once the event loop has returned: windows close, then the environment flushes its stores
    // and cancels and waits for running imports.
    void finishRunning();
    // What quitting does; QCoreApplication::exit(0) unless a test replaces it.
    void setQuitHandler(std::function<void()> quit) { m_quit = std::move(quit); }

private:
    void destroyWindows();
    bool mayCloseMainWindow(MainWindow* window);
    // What quitting would lose in these windows; see MainWindowView::unsavedWork.
    static QStringList unsavedWork(const QList<MainWindow*>& windows);
    void mainWindowDestroyed(QObject* window);

    AppEnvironment& m_environment;
    AppDelegate m_delegate;
    AppCommands m_commands;
    QList<MainWindow*> m_mainWindows;
    std::unique_ptr<QWidget> m_settingsWindow;
    std::function<void()> m_quit;
    bool m_quitting = false;
};
