#pragma once

#include <QAccessibleWidget>

class QuickNavRow;

// The suggestion panel for assistive technology: a list named "Reference suggestions" whose rows are its items.
class QuickNavSuggestionsAccessible : public QAccessibleWidget
{
public:
    explicit QuickNavSuggestionsAccessible(QWidget* panel);
};

// One suggestion as a list item named by its label. The keyboard stays in the go-to field, so the row the arrows
// select says it is selected and, once the arrows have moved, focused: a screen reader speaks what has focus.
class QuickNavRowAccessible : public QAccessibleWidget
{
public:
    explicit QuickNavRowAccessible(QuickNavRow* row);

    QAccessible::State state() const override;
    QStringList actionNames() const override;
    void doAction(const QString& name) override;

private:
    QuickNavRow* row() const;
};
