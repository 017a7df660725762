/*
 * Drives a segmented button group through Qt's accessibility interface and checks that it behaves
 * as it does under a mouse click. Each test builds its own small panel, fetches a button's
 * accessible element, performs an action on it, and compares the group's click signal with the
 * checked states.
 */
#include "Features/Controls/SegmentedControl.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// Two segments of each kind of button the views use, the first chosen, as a view sets them up.
struct Segments
{
    Segments()
    {
        auto* row = new QHBoxLayout(&panel);
        auto* first = new QToolButton(&panel);
        first->setText(QStringLiteral("&Read"));
        auto* second = new QPushButton(QStringLiteral("Search"), &panel);
        // The two button types differ, so both are cast to their common base for the list.
        for (QAbstractButton* button :
            { static_cast<QAbstractButton*>(first), static_cast<QAbstractButton*>(second) }) {
            button->setCheckable(true);
            row->addWidget(button);
        }
        group.addButton(first, 0);
        group.addButton(second, 1);
        first->setChecked(true);
    }

    // Declared before the group, which is its child: members are destroyed in reverse order, so
    // the group goes first and the panel does not delete it a second time.
    QWidget panel;
    SegmentedControl group { &panel };
};

} // namespace

TEST(SegmentedControl, AssistivePressAndToggleChooseLikeAClick)
{
    for (const QString& action :
        { QAccessibleActionInterface::toggleAction(), QAccessibleActionInterface::pressAction() }) {
        // Built anew for each action, because the second segment must start unchecked both times.
        Segments segments;
        // idClicked is sent for a click and not for setChecked(), so it tells a real choice from a
        // mere change of state.
        QSignalSpy chosen(&segments.group, &QButtonGroup::idClicked);
        QAccessibleInterface* search = QAccessible::queryAccessibleInterface(segments.group.button(1));
        ASSERT_NE(search, nullptr);
        ASSERT_NE(search->actionInterface(), nullptr);
        EXPECT_TRUE(search->actionInterface()->actionNames().contains(action));
        EXPECT_FALSE(search->state().checked);
        search->actionInterface()->doAction(action);
        ASSERT_EQ(chosen.count(), 1) << action.toStdString();
        EXPECT_EQ(chosen.first().first().toInt(), 1);
        EXPECT_TRUE(segments.group.button(1)->isChecked());
        EXPECT_FALSE(segments.group.button(0)->isChecked());
        EXPECT_TRUE(search->state().checked);
    }
}

TEST(SegmentedControl, SegmentsAreNamedByTheirTextAndADisabledOneIgnoresActions)
{
    Segments segments;
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(segments.group.button(0));
    ASSERT_NE(read, nullptr);
    // The text was set as "&Read"; the access key mark must not be read out.
    EXPECT_EQ(read->text(QAccessible::Name), QStringLiteral("Read"));
    // A screen reader speaks a radio button's selected state, and nothing of a checked push button's.
    EXPECT_EQ(read->role(), QAccessible::RadioButton);
    EXPECT_TRUE(read->state().checkable);
    EXPECT_TRUE(read->state().checked);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(segments.group.button(1))->role(), QAccessible::RadioButton);
    // An explicit accessible name takes precedence over the button's text.
    segments.group.button(1)->setAccessibleName(QStringLiteral("Search the Bible"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(segments.group.button(1))->text(QAccessible::Name),
        QStringLiteral("Search the Bible"));

    QSignalSpy chosen(&segments.group, &QButtonGroup::idClicked);
    segments.group.button(1)->setEnabled(false);
    QAccessible::queryAccessibleInterface(segments.group.button(1))
        ->actionInterface()
        ->doAction(QAccessibleActionInterface::toggleAction());
    // Neither the signal nor the checked state may change, since either could switch the view.
    EXPECT_EQ(chosen.count(), 0);
    EXPECT_FALSE(segments.group.button(1)->isChecked());
}
