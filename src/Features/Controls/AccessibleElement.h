#pragma once

#include <QAccessible>
#include <QObject>

namespace AccessibleElement {

// Makes sure the object's element for assistive technology is of the given kind. While a screen reader runs, Qt
// asks for an object's element as soon as the object announces itself (a new parent, name or state), often while
// it is still being built, makes the element of the class it is at that moment, and keeps it. A widget with an
// element of its own calls this once it is set up: an element of another kind is dropped, and the next question
// makes the right one.
template <typename Element> void renew(QObject* object)
{
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(object);
    if (element && !dynamic_cast<Element*>(element))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(element));
}

} // namespace AccessibleElement
