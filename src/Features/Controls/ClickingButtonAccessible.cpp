/*
 * Answers assistive technology for marked buttons as a radio button whose press and toggle actions
 * are real clicks. use() marks a button with a dynamic property, and the factory makes this
 * element only for buttons that carry the mark. Name, checked state and enabled state are read
 * from the button at each question, so the element holds no copy that could go stale.
 */
#include "Features/Controls/ClickingButtonAccessible.h"

#include "Features/Controls/AccessibleElement.h"

#include <QAbstractButton>

namespace {

constexpr const char* kClickingProperty = "accessibleClicks";

QAccessibleInterface* markedButtonFactory(const QString&, QObject* object)
{
    auto* button = qobject_cast<QAbstractButton*>(object);
    // An unmarked button gets null here, so this factory leaves it to the others.
    if (button && button->property(kClickingProperty).toBool())
        return new ClickingButtonAccessible(button);
    return nullptr;
}

} // namespace

ClickingButtonAccessible::ClickingButtonAccessible(QAbstractButton* button)
    : QAccessibleWidget(button, QAccessible::RadioButton)
{
}

void ClickingButtonAccessible::use(QAbstractButton* button)
{
    AccessibleElement::installOnce<markedButtonFactory>();
    // Set before the renewal, since the factory refuses a button without the mark.
    button->setProperty(kClickingProperty, true);
    AccessibleElement::renew<ClickingButtonAccessible>(button);
}

QAbstractButton* ClickingButtonAccessible::button() const
{
    return static_cast<QAbstractButton*>(widget());
}

QString ClickingButtonAccessible::text(QAccessible::Text t) const
{
    QString text = QAccessibleWidget::text(t);
    // An accessible name wins; otherwise the label serves without its mnemonic marker, so "&Dark"
    // is read as "Dark".
    if (t == QAccessible::Name && text.isEmpty())
        text = QString(button()->text()).remove(QLatin1Char('&'));
    return text;
}

QAccessible::State ClickingButtonAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.checkable = true;
    state.checked = button()->isChecked();
    return state;
}

QStringList ClickingButtonAccessible::actionNames() const
{
    return { pressAction(), toggleAction(), setFocusAction() };
}

void ClickingButtonAccessible::doAction(const QString& name)
{
    // A disabled button ignores every action, setting the focus included.
    if (!button()->isEnabled())
        return;
    // The click may delete the button and with it this element (a preset tile rebuilt by its own choice): nothing
    // of this element is touched after it.
    if (name == pressAction() || name == toggleAction())
        button()->click();
    else
        QAccessibleWidget::doAction(name);
}
