/*
 * Repeats the focus event of a view's current item after the view has received the keyboard focus.
 * follow() attaches a filter object to the view; each focus-in queues an announcement, which runs
 * once control is back in the event loop.
 */
#include "Features/Controls/CurrentItemFocus.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QEvent>
#include <QPointer>

namespace {

class Follower : public QObject
{
public:
    explicit Follower(QAbstractItemView* view)
        : QObject(view)
        , m_view(view)
    {
        view->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_view && event->type() == QEvent::FocusIn) {
            // Queued: the view's own focus event follows its focus-in, and this has to come after it.
            QMetaObject::invokeMethod(
                this, [this] { announce(); }, Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void announce()
    {
        // Asked when the queued call runs, since the focus may have moved on or the current item
        // gone in the meantime.
        if (!m_view || !m_view->hasFocus() || !m_view->currentIndex().isValid() || !QAccessible::isActive())
            return;
        QAccessibleInterface* view = QAccessible::queryAccessibleInterface(m_view);
        QAccessibleInterface* current = view ? view->focusChild() : nullptr;
        // Without a separate element for the item, an event would only name the view again.
        if (!current || current == view)
            return;
        QAccessibleEvent focus(current, QAccessible::Focus);
        QAccessible::updateAccessibility(&focus);
    }

    QPointer<QAbstractItemView> m_view;
};

} // namespace

void CurrentItemFocus::follow(QAbstractItemView* view)
{
    // The view is the parent and deletes the follower with itself. A second call for the same view
    // would announce each item twice.
    new Follower(view);
}
