#include "Features/WebRenderer/WebProfile.h"

#include <QApplication>

#include <unistd.h>

#include <gtest/gtest.h>

// The web engine needs the asset scheme registered before the application object exists.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The engine's sandbox refuses to run as root.
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    WebProfile::prepareBeforeApplication();
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
