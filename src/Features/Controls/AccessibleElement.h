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

// Installs the factory the first time it is asked for, so that each widget type adds its factory once and only
// once a widget of that type exists.
template <QAccessible::InterfaceFactory factory> void installOnce()
{
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    Q_UNUSED(installed);
}

// Makes the element of every object of the widget type, subclasses included.
template <typename Widget, typename Element> QAccessibleInterface* factoryFor(const QString&, QObject* object)
{
    if (auto* widget = qobject_cast<Widget*>(object))
        return new Element(widget);
    return nullptr;
}

// What a widget whose every instance has its own element calls once it is set up: the factory is in place and
// an element made earlier of another kind is dropped.
template <typename Widget, typename Element> void adopt(Widget* widget)
{
    installOnce<&factoryFor<Widget, Element>>();
    renew<Element>(widget);
}

} // namespace AccessibleElement
