#include "Features/Controls/LayoutTabOrder.h"

#include <QApplication>
#include <QLayout>
#include <QScrollArea>
#include <QWidget>

#include <algorithm>

namespace {

QWidget* deepestProxy(QWidget* widget)
{
    QWidget* proxy = nullptr;
    for (QWidget* at = widget->focusProxy(); at; at = at->focusProxy())
        proxy = at;
    return proxy;
}

bool takesTab(QWidget* widget)
{
    return widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus);
}

// A stop of its own: a widget that hands its focus to another outside itself (a scroll area's viewport) is no
// stop, one that hands it to a part of itself (a web view) is one whole stop.
bool isStop(QWidget* widget, QWidget* region)
{
    if (!widget->isVisibleTo(region) || !widget->isEnabled())
        return false;
    QWidget* proxy = deepestProxy(widget);
    if (proxy && !widget->isAncestorOf(proxy))
        return false;
    return takesTab(proxy ? proxy : widget);
}

void addLayout(QLayout* layout, QList<QWidget*>& out)
{
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QWidget* widget = item->widget())
            out << widget;
        else if (QLayout* inner = item->layout())
            addLayout(inner, out);
    }
}

QList<QWidget*> orderedChildren(QWidget* widget)
{
    QList<QWidget*> ordered;
    if (auto* scroll = qobject_cast<QScrollArea*>(widget)) {
        if (scroll->widget())
            ordered << scroll->widget();
        return ordered;
    }
    if (widget->layout())
        addLayout(widget->layout(), ordered);
    QList<QWidget*> free;
    for (QObject* child : widget->children()) {
        auto* part = qobject_cast<QWidget*>(child);
        if (part && !part->isWindow() && !ordered.contains(part))
            free << part;
    }
    std::stable_sort(free.begin(), free.end(),
        [](const QWidget* a, const QWidget* b) { return a->y() != b->y() ? a->y() < b->y() : a->x() < b->x(); });
    return ordered + free;
}

void collect(QWidget* widget, QWidget* region, QList<QWidget*>& out)
{
    if (widget->isHidden())
        return;
    if (widget != region && isStop(widget, region)) {
        out << widget;
        return;
    }
    for (QWidget* child : orderedChildren(widget))
        collect(child, region, out);
}

// What Tab reaches next outside the region in the window's focus chain, by the rules Qt's own Tab follows.
QWidget* outside(QWidget* region, bool next)
{
    QWidget* window = region->window();
    for (QWidget* at = next ? region->nextInFocusChain() : region->previousInFocusChain(); at != region;
         at = next ? at->nextInFocusChain() : at->previousInFocusChain()) {
        if (region->isAncestorOf(at) || at->isWindow() || !at->isVisibleTo(window) || !at->isEnabled())
            continue;
        QWidget* proxy = deepestProxy(at);
        // A compound widget is entered once: forwards at itself, backwards at its part.
        if (proxy && (next ? proxy->isAncestorOf(at) : at->isAncestorOf(proxy)))
            continue;
        if (takesTab(proxy ? proxy : at))
            return at;
    }
    return nullptr;
}

} // namespace

QList<QWidget*> LayoutTabOrder::stops(QWidget* region)
{
    QList<QWidget*> out;
    collect(region, region, out);
    return out;
}

bool LayoutTabOrder::move(QWidget* region, bool next)
{
    QWidget* focus = QApplication::focusWidget();
    if (!focus || !region->isAncestorOf(focus))
        return false;
    const QList<QWidget*> all = stops(region);
    const auto at = std::find_if(all.begin(), all.end(),
        [focus](QWidget* stop) { return stop == focus || stop->isAncestorOf(focus) || deepestProxy(stop) == focus; });
    if (at == all.end())
        return false;
    const qsizetype index = at - all.begin() + (next ? 1 : -1);
    QWidget* to = index >= 0 && index < all.size() ? all[index] : outside(region, next);
    if (!to)
        to = next ? all.first() : all.last();
    to->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}
