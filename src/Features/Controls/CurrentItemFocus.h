#pragma once

class QAbstractItemView;

// A list that gets the keyboard focus says which of its items the arrows act on. Qt sends the current
// item's focus event from inside the view's focus-in, before the view's own focus event, so a screen reader ends
// on the view ("List with 27 items.") and the first item is never heard: the first Down then speaks the second.
// This sends the current item's focus again once the view's own has gone out.
namespace CurrentItemFocus {

void follow(QAbstractItemView* view);

} // namespace CurrentItemFocus
