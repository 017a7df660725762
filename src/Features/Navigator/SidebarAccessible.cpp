/*
 * Appends the visible chapter grids to the sidebar's ordinary accessible children. Count, child
 * and index all rely on the same order, own children first and then shownGrids(), which is worked
 * out afresh on each call.
 */
#include "Features/Navigator/SidebarAccessible.h"

#include "Features/Navigator/ChapterGrid.h"
#include "Features/Navigator/SidebarView.h"

SidebarAccessible::SidebarAccessible(SidebarView* sidebar)
    : QAccessibleWidget(sidebar)
{
}

SidebarView* SidebarAccessible::sidebar() const
{
    return static_cast<SidebarView*>(widget());
}

QList<QWidget*> SidebarAccessible::shownGrids() const
{
    QList<QWidget*> shown;
    for (ChapterGrid* grid : sidebar()->grids()) {
        if (grid->isVisible())
            shown.append(grid);
    }
    return shown;
}

int SidebarAccessible::childCount() const
{
    return QAccessibleWidget::childCount() + int(shownGrids().size());
}

QAccessibleInterface* SidebarAccessible::child(int index) const
{
    const int own = QAccessibleWidget::childCount();
    if (index < own)
        return QAccessibleWidget::child(index);
    // With 4 own children and 2 shown grids, indexes 4 and 5 are the grids and 6 gives null.
    const QList<QWidget*> grids = shownGrids();
    if (index - own >= grids.size())
        return nullptr;
    return QAccessible::queryAccessibleInterface(grids[index - own]);
}

int SidebarAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    if (child) {
        // The inverse of child(). An object that is no widget casts to null, which is never in the
        // list, and falls through to the base class.
        const qsizetype at = shownGrids().indexOf(qobject_cast<QWidget*>(child->object()));
        if (at >= 0)
            return QAccessibleWidget::childCount() + int(at);
    }
    return QAccessibleWidget::indexOfChild(child);
}

QAccessibleInterface* SidebarAccessible::childAt(int x, int y) const
{
    const QPoint point(x, y);
    for (QWidget* grid : shownGrids()) {
        // Only the part of the grid the list shows: a grid scrolled half out of view is clipped by the list.
        const QWidget* clip = grid->parentWidget();
        // Both rectangles are in global coordinates, as is the point asked about.
        const QRect seen(clip->mapToGlobal(QPoint(0, 0)), clip->size());
        if (seen.contains(point) && QRect(grid->mapToGlobal(QPoint(0, 0)), grid->size()).contains(point))
            return QAccessible::queryAccessibleInterface(grid);
    }
    return QAccessibleWidget::childAt(x, y);
}
