/*
 * Checks when work handed to afterLaunch() runs relative to the launch settling. Before that the
 * work is held back; settleLaunch() or an expired fallback time releases it through the event
 * loop, so the tests must let events run before they look at their counters. The launch state is
 * shared by the process, which is why each test begins with recordLaunch().
 */
#include "Core/Support/LaunchTrace.h"

#include "Support/Eventually.h"

#include <QCoreApplication>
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
    // A fallback no busy machine reaches: only the settling runs the work.
    constexpr int kNever = 600000;
    Main::afterLaunch(
        &context, [&] { ++early; }, kNever);
    {
        // This context object is destroyed at the end of the block, before the launch settles, and
        // its work must go with it.
        auto closed = std::make_unique<QObject>();
        Main::afterLaunch(
            closed.get(), [&] { ++gone; }, kNever);
    }
    QTest::qWait(100);
    EXPECT_EQ(early, 0) << "nothing runs before the launch settles";
    EXPECT_FALSE(Main::launchSettled());

    Main::settleLaunch();
    Main::settleLaunch();
    ASSERT_EQ_EVENTUALLY(early, 1, 30000);
    // Gives a wrongly queued second run time to show up before the count is checked again.
    QTest::qWait(50);
    EXPECT_EQ(early, 1) << "settling twice runs nothing twice";
    EXPECT_EQ(gone, 0) << "work whose object went never runs";

    int late = 0;
    Main::afterLaunch(&context, [&] { ++late; });
    EXPECT_EQ(late, 0) << "queued, not run inside the call";
    ASSERT_EQ_EVENTUALLY(late, 1, 30000);
}

TEST(LaunchSettling, WithoutAChapterTheFallbackSettlesTheLaunch)
{
    Main::recordLaunch();
    QObject context;
    int first = 0;
    int second = 0;
    Main::afterLaunch(
        &context, [&] { ++first; }, 2000);
    // This fallback is far longer than the 30 seconds waited below, so the work can only run
    // because the first one, at 2 seconds, settled the launch.
    Main::afterLaunch(
        &context, [&] { ++second; }, 600000);
    QCoreApplication::processEvents();
    EXPECT_EQ(first, 0) << "the fallback is a wait, not a turn of the event loop";
    ASSERT_EQ_EVENTUALLY(first, 1, 30000);
    EXPECT_TRUE(Main::launchSettled());
    ASSERT_EQ_EVENTUALLY(second, 1, 30000) << "the first fallback settled the launch for every waiting work";
}
