#pragma once

#include <QAccessibleWidget>

class SidebarView;

// The sidebar for assistive technology. The open books' chapter grids sit in rows of the places list, whose
// element lists only its rows' texts and never the widgets placed in them, so the grids would be out of reach:
// the sidebar lists the shown grids after its own parts, and a point over a grid finds the grid, and through it
// the cell, before the list's row.
class SidebarAccessible : public QAccessibleWidget
{
public:
    explicit SidebarAccessible(SidebarView* sidebar);

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;

private:
    SidebarView* sidebar() const;
    QList<QWidget*> shownGrids() const;
};
