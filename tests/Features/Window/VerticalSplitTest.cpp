/*
 * Checks how a vertical split shares its height between two widgets, first through its static
 * arithmetic and then through a live widget. A fraction describes the top's share of the height
 * left beside the divider; drags limit it by the two minimum heights, while assistive steps keep
 * it within 0.1–0.9. The live tests build a Split of a chosen height, change the fraction by one
 * of these ways and read it back from the widget, its accessibility interface or QSettings.
 */
#include "Features/Window/VerticalSplit.h"

#include <QAccessible>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

namespace {

constexpr const char* kKey = "test.splitFraction";

// Clears the stored fraction at both ends of its life, because QSettings outlasts a test and could
// carry one test's position into another.
struct Split
{
    // The numbers are the starting fraction, the top's minimum height and the bottom's minimum
    // height, in that order.
    Split(int height)
        : split(QString::fromLatin1(kKey), 0.68, 140, 130, new QWidget, new QWidget)
    {
        QSettings(QStringLiteral("Verdanth"), QStringLiteral("Verdanth")).remove(QLatin1String(kKey));
        // The drag limits follow from this height: 600 leaves 593 to share, so the top may take
        // 140 to 463.
        split.resize(400, height);
    }
    ~Split() { QSettings(QStringLiteral("Verdanth"), QStringLiteral("Verdanth")).remove(QLatin1String(kKey)); }
    VerticalSplit split;
};

} // namespace

TEST(VerticalSplit, LayoutMath)
{
    // The divider takes 7 of the height. A height too small for it still counts as 1, which keeps
    // division by the available height valid.
    EXPECT_DOUBLE_EQ(VerticalSplit::availableHeight(600), 593);
    EXPECT_DOUBLE_EQ(VerticalSplit::availableHeight(3), 1);
    EXPECT_NEAR(VerticalSplit::topHeight(0.68, 593, 140, 130), 403.24, 1e-9);
    // Too low for both minimums: the top keeps its minimum.
    EXPECT_DOUBLE_EQ(VerticalSplit::topHeight(0.68, 200, 140, 130), 140);
    // 0.05 of 593 is 29.65, raised to the top's minimum.
    EXPECT_DOUBLE_EQ(VerticalSplit::topHeight(0.05, 593, 140, 130), 140);
    // 0.99 of 593 is 587.07, cut to 593 - 130 = 463 so that the bottom keeps its minimum.
    EXPECT_DOUBLE_EQ(VerticalSplit::topHeight(0.99, 593, 140, 130), 463);
    // Smaller than the top minimum: the whole height.
    EXPECT_DOUBLE_EQ(VerticalSplit::topHeight(0.5, 100, 140, 130), 100);
    // The percentage is cut, not rounded: 0.29 * 100 comes out just under 29 in binary floating
    // point and reads as 28.
    EXPECT_EQ(VerticalSplit::accessibleValue(0.29), QStringLiteral("28 percent"));
    EXPECT_EQ(VerticalSplit::accessibleValue(0.68), QStringLiteral("68 percent"));
}

TEST(VerticalSplit, DragClampsByTheMinimumsAndStoresAtOnce)
{
    Split s(600);
    VerticalSplit& split = s.split;
    EXPECT_DOUBLE_EQ(split.fraction(), 0.68);
    // The drag starts at 0.68 * 593 = 403.24, so this offset overshoots and stops at 463.
    split.dragBy(1000);
    EXPECT_DOUBLE_EQ(split.fraction(), 463.0 / 593);
    split.dragBy(-1000); // the same drag, from its start
    EXPECT_DOUBLE_EQ(split.fraction(), 140.0 / 593);
    split.endDrag();
    // Ending the drag makes the current 140 the new start, so 10 more gives 150. Counted from the
    // old start it would give 413.24.
    split.dragBy(10);
    EXPECT_NEAR(split.fraction(), 150.0 / 593, 1e-12);
    split.endDrag();
    EXPECT_NEAR(QSettings(QStringLiteral("Verdanth"), QStringLiteral("Verdanth")).value(QLatin1String(kKey)).toDouble(),
        150.0 / 593, 1e-12);
}

// Only the minimums bound a drag: in a tall column it goes past the 0.1–0.9 band that assistive steps keep to.
TEST(VerticalSplit, ADragMayLeaveTheAssistiveBand)
{
    Split s(2000);
    VerticalSplit& split = s.split;
    // With 1993 to share, the top's minimum of 140 is a fraction of about 0.07, which a 600-high
    // split cannot reach.
    split.dragBy(-2000);
    EXPECT_DOUBLE_EQ(split.fraction(), 140.0 / 1993);
    EXPECT_LT(split.fraction(), 0.1);
    split.dragBy(2000);
    EXPECT_DOUBLE_EQ(split.fraction(), (1993.0 - 130) / 1993);
    EXPECT_GT(split.fraction(), 0.9);
}

TEST(VerticalSplit, AssistiveAdjustmentsStopAtTheBand)
{
    Split s(600);
    VerticalSplit& split = s.split;
    // A fraction set directly may lie above the band; the next step up then brings it back to 0.9
    // instead of raising it.
    split.setFraction(0.95);
    split.increment();
    EXPECT_DOUBLE_EQ(split.fraction(), 0.9);
    split.increment();
    EXPECT_DOUBLE_EQ(split.fraction(), 0.9);
    // Sixteen steps of 0.05 cover the band from 0.9 to 0.1, so the last four push against the
    // lower limit.
    for (int i = 0; i < 20; ++i)
        split.decrement();
    EXPECT_DOUBLE_EQ(split.fraction(), 0.1);
}

TEST(VerticalSplit, DividerIsOneAdjustableElementForAssistiveTechnology)
{
    Split s(600);
    QWidget* divider = s.split.findChild<QWidget*>(QStringLiteral("divider"));
    ASSERT_NE(divider, nullptr);
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(divider);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->text(QAccessible::Name), QStringLiteral("Resize answers and question"));
    EXPECT_EQ(element->text(QAccessible::Value), QStringLiteral("68 percent"));
    EXPECT_EQ(element->childCount(), 0);
    QAccessibleValueInterface* value = element->valueInterface();
    ASSERT_NE(value, nullptr);
    // The numeric value is the fraction itself, and its limits are those of the assistive band,
    // not those of a drag.
    EXPECT_DOUBLE_EQ(value->currentValue().toDouble(), 0.68);
    EXPECT_DOUBLE_EQ(value->minimumValue().toDouble(), 0.1);
    EXPECT_DOUBLE_EQ(value->maximumValue().toDouble(), 0.9);
    EXPECT_DOUBLE_EQ(value->minimumStepSize().toDouble(), 0.05);

    QAccessibleActionInterface* actions = element->actionInterface();
    ASSERT_NE(actions, nullptr);
    EXPECT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::increaseAction()));
    actions->doAction(QAccessibleActionInterface::increaseAction());
    EXPECT_NEAR(s.split.fraction(), 0.73, 1e-12);
    EXPECT_EQ(element->text(QAccessible::Value), QStringLiteral("73 percent"));
    // Two steps down from 0.73 pass the starting 0.68 and end at 0.63.
    actions->doAction(QAccessibleActionInterface::decreaseAction());
    actions->doAction(QAccessibleActionInterface::decreaseAction());
    EXPECT_NEAR(s.split.fraction(), 0.63, 1e-12);

    // A value set from outside moves one step toward it, never past the band.
    value->setCurrentValue(0.0);
    EXPECT_NEAR(s.split.fraction(), 0.58, 1e-12);
    s.split.setFraction(0.88);
    // The first call would reach 0.93 and is held at 0.9; the second finds the limit already
    // reached.
    value->setCurrentValue(5.0);
    value->setCurrentValue(5.0);
    EXPECT_DOUBLE_EQ(s.split.fraction(), 0.9);
    EXPECT_DOUBLE_EQ(value->currentValue().toDouble(), 0.9);
}

TEST(VerticalSplit, DividerTakesFocusAndTheArrowKeys)
{
    Split s(600);
    QWidget* divider = s.split.findChild<QWidget*>(QStringLiteral("divider"));
    ASSERT_NE(divider, nullptr);
    EXPECT_TRUE(divider->focusPolicy() & Qt::TabFocus);
    // Down moves the divider down and so enlarges the top's share; Up does the opposite.
    QTest::keyClick(divider, Qt::Key_Down);
    EXPECT_NEAR(s.split.fraction(), 0.73, 1e-12);
    QTest::keyClick(divider, Qt::Key_Up);
    QTest::keyClick(divider, Qt::Key_Up);
    EXPECT_NEAR(s.split.fraction(), 0.63, 1e-12);
}

// Steps taken in floating point neither drift nor reach a screen reader as raw floats, and the percent text,
// which Qt's bridge to AT-SPI does not carry as a value, is the divider's description.
TEST(VerticalSplit, StepsReadAsWholeStepsInNumberAndWords)
{
    Split s(600);
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(s.split.findChild<QWidget*>("divider"));
    ASSERT_NE(element, nullptr);
    s.split.setFraction(0.68);
    s.split.increment();
    // Compared with EXPECT_EQ because EXPECT_DOUBLE_EQ would let a tiny rounding error through.
    EXPECT_EQ(element->valueInterface()->currentValue().toDouble(), 0.73);
    EXPECT_EQ(element->text(QAccessible::Description), QStringLiteral("73 percent"));

    s.split.setFraction(0.9);
    for (int percent = 85; percent >= 10; percent -= 5) {
        s.split.decrement();
        const QString heard = QString::number(percent) + QStringLiteral(" percent");
        // Since the percentage is cut, a fraction even slightly under 0.85 would be read out as 84
        // percent.
        EXPECT_EQ(element->text(QAccessible::Value), heard);
        EXPECT_EQ(element->text(QAccessible::Description), heard);
        EXPECT_EQ(element->valueInterface()->currentValue().toDouble(), percent / 100.0);
    }
}
