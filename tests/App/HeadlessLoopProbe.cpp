// A headless run whose body needs the main thread while it works, as the self-test's page probes will: the body
// asks the main thread for a call, then runs the real headless import or self-test, and exits 0 (or the run's own
// status) only when that call was delivered while the body still ran; 3 when it was not.
//
//   headless_loop_probe import <file.epub>…
//   headless_loop_probe self-test
//
// The self-test's two timed checks get bars that no load on the machine reaches: the run is judged on what its
// checks find.

#include "App/HeadlessImport.h"
#include "App/Main.h"
#include "App/WindowMain.h"
#include "Features/SelfTest/SelfTestRunner.h"
#include "Features/WebRenderer/WebProfile.h"

#include <QCoreApplication>
#include <QStringList>

#include <chrono>
#include <future>

int main(int argc, char** argv)
{
    QStringList files;
    for (int i = 2; i < argc; ++i)
        files << QString::fromLocal8Bit(argv[i]);
    const bool selfTest = argc > 1 && QByteArray(argv[1]) == "self-test";
    const auto body = [files, selfTest]() -> int32_t {
        auto called = std::make_shared<std::promise<void>>();
        std::future<void> delivered = called->get_future();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [called] { called->set_value(); }, Qt::QueuedConnection);
        SelfTestRunner::ProbeSetting unhurried;
        unhurried.chapterSwitchLimitMs = 600000.0;
        unhurried.searchLimitMs = 600000.0;
        unhurried.viewerSettleMs = 10000;
        unhurried.readyTimeoutMs = 120000;
        unhurried.answerTimeoutMs = 120000;
        const int32_t status = selfTest ? SelfTestRunner::runHeadless(unhurried) : HeadlessImport::run(files, false);
        if (delivered.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
            return 3;
        return status;
    };
    if (!selfTest)
        Main::runHeadless(argc, argv, body);
    WebProfile::prepareBeforeApplication();
    WindowMain::runHeadlessWithWebViews(argc, argv, body);
}
