#include "App/Main.h"

#include "App/HeadlessImport.h"
#include "App/LaunchOptions.h"
#include "App/LegacyDefaults.h"
#include "App/VerdanthApp.h"
#include "Core/ClaudeBridge/OpenRouterKeyStore.h"
#include "Core/Support/AppLog.h"
#include "Core/Support/AppPaths.h"
#include "Core/Support/LaunchTrace.h"
#include "Core/Support/LocalFileName.h"
#include "Features/SelfTest/SelfTestRunner.h"
#include "Features/WebRenderer/WebProfile.h"

#include <QApplication>
#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <unistd.h>

namespace {

// Headless modes print only their own lines: Qt's own messages go to the log instead of stderr.
void logQtMessage(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    AppLog::error(QStringLiteral("Qt: ") + message);
}

} // namespace

void Main::runHeadless(int argc, char** argv, std::function<int32_t()> body, bool webViews)
{
    qInstallMessageHandler(logQtMessage);
    std::unique_ptr<QCoreApplication> application;
    if (webViews) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
            qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        application = std::make_unique<QApplication>(argc, argv);
    } else {
        application = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication& app = *application;
    // The body runs on its own thread while this one turns the event loop, so work the body sends to the main
    // thread is delivered while it waits for it.
    std::atomic<int32_t> status = 0;
    QThread* worker = QThread::create([&status, body = std::move(body)] { status = body(); });
    QObject::connect(worker, &QThread::finished, &app, [&status, worker, webViews] {
        worker->wait();
        std::fflush(stdout);
        if (webViews) {
            // The web engine's threads outlive the probes; global destructors running under them corrupted the
            // heap at exit now and then. Everything is written by now, so the process ends without them.
            AppLog::flush();
            std::fflush(stderr);
            std::_Exit(status);
        }
        std::exit(status);
    });
    QTimer::singleShot(0, &app, [worker] { worker->start(); });
    app.exec();
    std::fflush(stdout);
    std::exit(0);
}

int Main::main(int argc, char** argv)
{
    recordLaunch();
    OpenRouterKeyStore::takeKeyFromEnvironment();
    // The web engine must know the asset scheme before any application object exists.
    WebProfile::prepareBeforeApplication();
    // Checked first, as the data root is: with HOME a relative name, the preferences would land below
    // whatever folder the program was started in.
    if (const auto folder = LegacyDefaults::preferencesFolder())
        LegacyDefaults::migrateIfNeeded(*folder);
    const LaunchOptions options
        = LaunchOptions::parse(LocalFileName::arguments(argc, argv), AppPaths::isUnitTestHost());
    switch (options.mode) {
    case LaunchOptions::Mode::HeadlessSelfTest:
        runHeadless(
            argc, argv, [] { return SelfTestRunner::runHeadless(); }, true);
    case LaunchOptions::Mode::HeadlessImport:
        runHeadless(argc, argv, [options] { return HeadlessImport::run(options.files, options.reimport); });
    case LaunchOptions::Mode::TestHost:
        return VerdanthApp::runTestHost(argc, argv);
    case LaunchOptions::Mode::Gui:
        break;
    }
    return VerdanthApp::run(argc, argv, options);
}
