#pragma once

#include "BenchMain.h"
#include "Features/WebRenderer/WebProfile.h"

#include <QApplication>

#include <unistd.h>

// The main() of a bench that shows web pages: on the offscreen platform unless one is named, without the
// renderer's sandbox when run as root (which it refuses), and with the web profile prepared before the
// application object as the application does.
inline int runWebBenchmarks(int argc, char** argv, bool privateDataRoot = false)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    WebProfile::prepareBeforeApplication();
    return runBenchmarks<QApplication>(argc, argv, privateDataRoot);
}
