#pragma once

#include <QList>

class QWidget;

// Tab and Shift+Tab through a region in the order its layouts place its parts, not in the order its widgets
// happened to be made or moved in. Parts that come and go (a web view handed between panels, buttons rebuilt when
// a state changes) land at the end of Qt's focus chain, so the chain alone sends Tab from the last field of a
// panel back into the middle of it. A region calls move() from its focusNextPrevChild().
namespace LayoutTabOrder {

// The stops of `region` as laid out: each layout's items in turn, the current page of a stack, the contents of a
// scroll area; children no layout places (the parts of a split) from top to bottom.
QList<QWidget*> stops(QWidget* region);

// Moves the focus from inside `region` to the next stop (the previous when !next): out of the region at either
// end through the window's focus chain, or round to its other end when the region is all of its window.
// False when the focus is not inside the region.
bool move(QWidget* region, bool next);

} // namespace LayoutTabOrder
