#pragma once

#include <QAccessible>
#include <QApplication>
#include <QList>
#include <QStringList>
#include <QTest>
#include <QWidget>

// Walks the keyboard's Tab order the way a user does: a real Tab press on whatever has the focus, then a wait
// until the focus has moved on (a web view hands the key through its page first, on its own time).
namespace TabStops {

// Presses Tab (Shift+Tab backwards) on the focused widget; the widget that has the focus afterwards, or null
// when it never moved within the time.
inline QWidget* press(bool backwards = false, int timeoutMs = 30000)
{
    QWidget* from = QApplication::focusWidget();
    if (!from)
        return nullptr;
    QTest::keyClick(from, Qt::Key_Tab, backwards ? Qt::ShiftModifier : Qt::NoModifier);
    if (!QTest::qWaitFor([from] { return QApplication::focusWidget() != from; }, timeoutMs))
        return nullptr;
    return QApplication::focusWidget();
}

// The widgets Tab reaches, starting with the focused one, until one comes round again (or `limit` are seen).
inline QList<QWidget*> cycle(int limit = 80)
{
    QList<QWidget*> seen;
    QWidget* at = QApplication::focusWidget();
    while (at && !seen.contains(at) && seen.size() < limit) {
        seen.append(at);
        at = press();
    }
    return seen;
}

// The stops a screen reader would announce without a name (class and object name of each): an element is named
// by itself, like a tab bar by the part of it that has the focus, or like a web view's surface by the view it
// stands in for.
inline QStringList unnamed(const QList<QWidget*>& stops)
{
    QStringList out;
    for (QWidget* stop : stops) {
        QAccessibleInterface* element = QAccessible::queryAccessibleInterface(stop);
        QString name = element ? element->text(QAccessible::Name) : QString();
        if (name.trimmed().isEmpty() && element && element->focusChild())
            name = element->focusChild()->text(QAccessible::Name);
        if (QWidget* owner = stop->parentWidget(); name.trimmed().isEmpty() && owner && owner->focusProxy() == stop)
            name = owner->accessibleName();
        if (name.trimmed().isEmpty())
            out << QString::fromLatin1(stop->metaObject()->className()) + QLatin1Char('#') + stop->objectName();
    }
    return out;
}

} // namespace TabStops
