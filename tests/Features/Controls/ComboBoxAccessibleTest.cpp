#include "Features/Controls/ComboBoxAccessible.h"

#include <QAccessible>
#include <QComboBox>

#include <gtest/gtest.h>

// A screen reader that runs while a box is set up has Qt make the box's element before it has a name; naming the
// box replaces that element with the named one.
TEST(ComboBoxAccessible, ANamedBoxIsReadByItsNameEvenWhenAskedBeforeItHadOne)
{
    QComboBox box;
    box.addItem(QStringLiteral("King James Version"), QStringLiteral("eng-kjv"));
    ASSERT_NE(QAccessible::queryAccessibleInterface(&box), nullptr);
    ComboBoxAccessible::setName(&box, QStringLiteral("Bible version"));
    ComboBoxAccessible::setValueRole(&box, Qt::UserRole);
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(&box);
    EXPECT_EQ(element->text(QAccessible::Name), QStringLiteral("Bible version"));
    EXPECT_EQ(element->text(QAccessible::Value), QStringLiteral("eng-kjv"));
    EXPECT_EQ(element->childCount(), 1) << "its list";
}
