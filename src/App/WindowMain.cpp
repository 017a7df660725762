#include "App/WindowMain.h"

#include "App/LaunchOptions.h"
#include "App/Main.h"
#include "App/VerdanthApp.h"
#include "Features/SelfTest/SelfTestRunner.h"
#include "Features/WebRenderer/WebProfile.h"

#include <QApplication>

#include <unistd.h>

int WindowMain::run(int argc, char** argv, const LaunchOptions& options)
{
    // The web engine must know the asset scheme before any application object exists.
    WebProfile::prepareBeforeApplication();
    switch (options.mode) {
    case LaunchOptions::Mode::HeadlessSelfTest:
        runHeadlessWithWebViews(argc, argv, [] { return SelfTestRunner::runHeadless(); });
    case LaunchOptions::Mode::TestHost:
        return VerdanthApp::runTestHost(argc, argv);
    case LaunchOptions::Mode::HeadlessImport:
        Main::runHeadlessImport(argc, argv, options);
    case LaunchOptions::Mode::Gui:
        break;
    }
    return VerdanthApp::run(argc, argv, options);
}

void WindowMain::runHeadlessWithWebViews(int argc, char** argv, std::function<int32_t()> body)
{
    Main::sendQtMessagesToLog();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QApplication app(argc, argv);
    // The web engine's threads outlive the probes; global destructors running under them corrupted the heap at
    // exit now and then. Everything is written by then, so the process ends without them.
    Main::runHeadless(app, std::move(body), true);
}

extern "C" __attribute__((visibility("default"))) int verdanth_window_main(
    int argc, char** argv, const LaunchOptions* options)
{
    return WindowMain::run(argc, argv, *options);
}
