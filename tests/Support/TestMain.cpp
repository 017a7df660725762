#include <QApplication>

#include <gtest/gtest.h>

// Every test process gets a QApplication (offscreen under CTest), so event loops, timers and widgets work.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
