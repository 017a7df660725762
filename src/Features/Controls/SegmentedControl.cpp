#include "Features/Controls/SegmentedControl.h"

#include "Features/Controls/AccessibleElement.h"
#include "Features/Controls/ClickingButtonAccessible.h"

#include <QAbstractButton>

namespace {

QAccessibleInterface* segmentFactory(const QString&, QObject* object)
{
    auto* button = qobject_cast<QAbstractButton*>(object);
    if (button && qobject_cast<SegmentedControl*>(button->group()))
        return new ClickingButtonAccessible(button);
    return nullptr;
}

} // namespace

SegmentedControl::SegmentedControl(QObject* parent)
    : QButtonGroup(parent)
{
    AccessibleElement::installOnce<segmentFactory>();
    setExclusive(true);
}

void SegmentedControl::addButton(QAbstractButton* button, int id)
{
    QButtonGroup::addButton(button, id);
    // An element made before the button joined the group is Qt's, whose toggle only checks it: drop it, so the
    // next question makes the segment's.
    AccessibleElement::renew<ClickingButtonAccessible>(button);
}
