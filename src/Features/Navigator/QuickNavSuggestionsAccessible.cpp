/*
 * Gives the panel and its rows their list roles and adds to each row's standard state the
 * selection and focus that the keyboard never gives it.
 */
#include "Features/Navigator/QuickNavSuggestionsAccessible.h"

#include "Features/Navigator/QuickNavSuggestions.h"

QuickNavSuggestionsAccessible::QuickNavSuggestionsAccessible(QWidget* panel)
    : QAccessibleWidget(panel, QAccessible::List)
{
}

QuickNavRowAccessible::QuickNavRowAccessible(QuickNavRow* row)
    : QAccessibleWidget(row, QAccessible::ListItem)
{
}

QuickNavRow* QuickNavRowAccessible::row() const
{
    return static_cast<QuickNavRow*>(widget());
}

QAccessible::State QuickNavRowAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.selectable = true;
    state.focusable = true;
    state.selected = row()->isSelected();
    // Being selected isn't enough: the first row is selected as soon as suggestions appear, before
    // any announcement.
    state.focused = state.selected && row()->speaksSelection();
    return state;
}

QStringList QuickNavRowAccessible::actionNames() const
{
    return { pressAction() };
}

void QuickNavRowAccessible::doAction(const QString& name)
{
    // Other action names are ignored.
    if (name == pressAction() && row()->isEnabled())
        row()->click();
}
