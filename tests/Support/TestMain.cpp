#include <QApplication>

#include <gtest/gtest.h>

// Every test process gets a QApplication (offscreen under CTest), so event loops, timers and widgets work.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Not the developer's own login shell: it can be slow, and the tools it starts keep state (lock files) that a
    // look-up ended on time-out could leave behind. Tests about the shell set SHELL themselves.
    qputenv("SHELL", "/bin/false");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
