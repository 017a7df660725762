#pragma once

#include <QAccessibleWidget>

class QAbstractButton;

// A checkable button that is one choice among several (a segment, a swatch, a preset tile), for assistive
// technology: a radio button, since a screen reader speaks a radio button's selected state and says nothing of a
// checked push button. Its press and toggle actions click it, so a choice made by a screen reader goes through the
// same clicked signals as a click; Qt's own toggle only flips the check state and changes nothing else. Named by
// its accessible name or its text. Segments get it from their group; a lone checkable button that acts on click
// (a preset tile) asks for it with use().
class ClickingButtonAccessible : public QAccessibleWidget
{
public:
    explicit ClickingButtonAccessible(QAbstractButton* button);

    // Gives the button this element from now on, dropping one made before.
    static void use(QAbstractButton* button);

    QString text(QAccessible::Text t) const override;
    QAccessible::State state() const override;
    QStringList actionNames() const override;
    void doAction(const QString& name) override;

private:
    QAbstractButton* button() const;
};
