#include "Features/Window/VerticalSplit.h"

#include <QSettings>

#include <gtest/gtest.h>

namespace {

constexpr const char* kKey = "test.splitFraction";

struct Split
{
    Split(int height)
        : split(QString::fromLatin1(kKey), 0.68, 140, 130, new QWidget, new QWidget)
    {
        QSettings(QStringLiteral("Verdanth"), QStringLiteral("Verdanth")).remove(QLatin1String(kKey));
        split.resize(400, height);
    }
    ~Split() { QSettings(QStringLiteral("Verdanth"), QStringLiteral("Verdanth")).remove(QLatin1String(kKey)); }
    VerticalSplit split;
};

} // namespace

TEST(VerticalSplit, LayoutMath)
{
    EXPECT_DOUBLE_EQ(VerticalSplit::availableHeight(600), 593);
    EXPECT_DOUBLE_EQ(VerticalSplit::availableHeight(3), 1);
    EXPECT_NEAR(VerticalSplit::topHeight(0.68, 593, 140, 130), 403.24, 1e-9);
    // Too low for both minimums: the top keeps its minimum.
    EXPECT_DOUBLE_EQ(VerticalSplit::topHeight(0.68, 200, 140, 130), 140);
    EXPECT_DOUBLE_EQ(VerticalSplit::topHeight(0.05, 593, 140, 130), 140);
    EXPECT_DOUBLE_EQ(VerticalSplit::topHeight(0.99, 593, 140, 130), 463);
    // Smaller than the top minimum: the whole height.
    EXPECT_DOUBLE_EQ(VerticalSplit::topHeight(0.5, 100, 140, 130), 100);
    EXPECT_EQ(VerticalSplit::accessibleValue(0.29), QStringLiteral("28 percent"));
    EXPECT_EQ(VerticalSplit::accessibleValue(0.68), QStringLiteral("68 percent"));
}

TEST(VerticalSplit, DragClampsByTheMinimumsAndStoresAtOnce)
{
    Split s(600);
    VerticalSplit& split = s.split;
    EXPECT_DOUBLE_EQ(split.fraction(), 0.68);
    split.dragBy(1000);
    EXPECT_DOUBLE_EQ(split.fraction(), 463.0 / 593);
    split.dragBy(-1000); // the same drag, from its start
    EXPECT_DOUBLE_EQ(split.fraction(), 140.0 / 593);
    EXPECT_LT(split.fraction(), 0.1 * 3) << "a drag may leave the 0.1–0.9 band";
    split.endDrag();
    split.dragBy(10);
    EXPECT_NEAR(split.fraction(), 150.0 / 593, 1e-12);
    split.endDrag();
    EXPECT_NEAR(
        QSettings(QStringLiteral("Verdanth"), QStringLiteral("Verdanth")).value(QLatin1String(kKey)).toDouble(),
        150.0 / 593, 1e-12);
}

TEST(VerticalSplit, AssistiveAdjustmentsStopAtTheBand)
{
    Split s(600);
    VerticalSplit& split = s.split;
    split.setFraction(0.95);
    split.increment();
    EXPECT_DOUBLE_EQ(split.fraction(), 0.9);
    split.increment();
    EXPECT_DOUBLE_EQ(split.fraction(), 0.9);
    for (int i = 0; i < 20; ++i)
        split.decrement();
    EXPECT_DOUBLE_EQ(split.fraction(), 0.1);
}
