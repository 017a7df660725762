#pragma once

#include "Features/Controls/AccessiblePart.h"

#include <QAccessibleWidget>

class ChapterGrid;

// The chapter grid for assistive technology: the painted grid becomes a group of buttons, one per cell, each
// named "Genesis chapter 1", which press to open the chapter and show the cell's menu. The cells have no
// widgets of their own, so the group makes their elements and keeps one per chapter while the grid lives.
class ChapterGridAccessible : public QAccessibleWidget
{
public:
    explicit ChapterGridAccessible(ChapterGrid* grid);

    // The sidebar that lists the grid, since the list the grid sits in does not.
    QAccessibleInterface* parent() const override;
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* focusChild() const override;

private:
    ChapterGrid* grid() const;
    QAccessibleInterface* cell(int chapter) const;

    mutable AccessibleParts m_cells;
};
