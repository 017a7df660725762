#include "App/Main.h"

#include "App/HeadlessImport.h"
#include "App/LaunchOptions.h"
#include "App/LegacyDefaults.h"
#include "App/UpdateGate.h"
#include "App/WindowModule.h"
#include "Core/ClaudeBridge/OpenRouterKeyStore.h"
#include "Core/Support/AppLog.h"
#include "Core/Support/AppPaths.h"
#include "Core/Support/LaunchTrace.h"
#include "Core/Support/LocalFileName.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

void logQtMessage(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    AppLog::error(QStringLiteral("Qt: ") + message);
}

} // namespace

void Main::sendQtMessagesToLog()
{
    qInstallMessageHandler(logQtMessage);
}

void Main::runHeadless(int argc, char** argv, std::function<int32_t()> body)
{
    sendQtMessagesToLog();
    QCoreApplication app(argc, argv);
    runHeadless(app, std::move(body), false);
}

void Main::runHeadless(QCoreApplication& app, std::function<int32_t()> body, bool skipGlobalDestructors)
{
    // The body runs on its own thread while this one turns the event loop, so work the body sends to the main
    // thread is delivered while it waits for it.
    std::atomic<int32_t> status = 0;
    QThread* worker = QThread::create([&status, body = std::move(body)] { status = body(); });
    QObject::connect(worker, &QThread::finished, &app, [&status, worker, skipGlobalDestructors] {
        worker->wait();
        std::fflush(stdout);
        if (skipGlobalDestructors) {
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

void Main::runHeadlessImport(int argc, char** argv, const LaunchOptions& options)
{
    runHeadless(argc, argv, [options] { return HeadlessImport::run(options.files, options.reimport); });
}

int Main::main(int argc, char** argv)
{
    recordProcessLaunch();
    // Before anything is read from this tree or taken from the environment: a start during an update's install
    // runs the new program in its place. A unit-test host has a private data root with no install in it.
    if (!AppPaths::isUnitTestHost())
        UpdateGate::passOrWait(argc, argv, AppPaths::shared().updatesDir());
    OpenRouterKeyStore::takeKeyFromEnvironment();
    // Checked first, as the data root is: with HOME a relative name, the preferences would land below
    // whatever folder the program was started in.
    if (const auto folder = LegacyDefaults::preferencesFolder())
        LegacyDefaults::migrateIfNeeded(*folder);
    else if (!LegacyDefaults::keepPreferencesForThisRunOnly())
        AppLog::error(QStringLiteral("No folder for this run's preferences: they are not kept."));
    const LaunchOptions options
        = LaunchOptions::parse(LocalFileName::arguments(argc, argv), AppPaths::isUnitTestHost());
    if (options.mode == LaunchOptions::Mode::HeadlessImport)
        runHeadlessImport(argc, argv, options);
    // The window, the test host and the self-test (which renders pages) need the window libraries.
    return WindowModule::run(argc, argv, options);
}
