#include "Core/Support/LaunchTrace.h"

#include "Support/Eventually.h"

#include <QObject>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

TEST(LaunchSettling, WorkWaitsForTheFirstSettlingAndRunsOnce)
{
    Main::recordLaunch();
    int early = 0;
    int gone = 0;
    QObject context;
    Main::afterLaunch(&context, [&] { ++early; });
    {
        auto closed = std::make_unique<QObject>();
        Main::afterLaunch(closed.get(), [&] { ++gone; });
    }
    QTest::qWait(100);
    EXPECT_EQ(early, 0) << "nothing runs before the launch settles";
    EXPECT_FALSE(Main::launchSettled());

    Main::settleLaunch();
    Main::settleLaunch();
    ASSERT_EQ_EVENTUALLY(early, 1, 5000);
    QTest::qWait(50);
    EXPECT_EQ(early, 1) << "settling twice runs nothing twice";
    EXPECT_EQ(gone, 0) << "work whose object went never runs";

    int late = 0;
    Main::afterLaunch(&context, [&] { ++late; });
    EXPECT_EQ(late, 0) << "queued, not run inside the call";
    ASSERT_EQ_EVENTUALLY(late, 1, 5000);
}

TEST(LaunchSettling, WithoutAChapterTheFallbackSettlesTheLaunch)
{
    Main::recordLaunch();
    QObject context;
    int first = 0;
    int second = 0;
    Main::afterLaunch(
        &context, [&] { ++first; }, 200);
    Main::afterLaunch(
        &context, [&] { ++second; }, 60000);
    QTest::qWait(50);
    EXPECT_EQ(first, 0);
    ASSERT_EQ_EVENTUALLY(first, 1, 5000);
    EXPECT_TRUE(Main::launchSettled());
    ASSERT_EQ_EVENTUALLY(second, 1, 5000) << "the first fallback settled the launch for every waiting work";
}
