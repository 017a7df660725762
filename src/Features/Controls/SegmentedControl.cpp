#include "Features/Controls/SegmentedControl.h"

#include "Features/Controls/AccessibleElement.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>

namespace {

// A segment for assistive technology: a checkable button named by its accessible name or its text, whose
// actions click it.
class SegmentAccessible : public QAccessibleWidget
{
public:
    explicit SegmentAccessible(QAbstractButton* button)
        : QAccessibleWidget(button, QAccessible::Button)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        QString text = QAccessibleWidget::text(t);
        if (t == QAccessible::Name && text.isEmpty())
            text = QString(button()->text()).remove(QLatin1Char('&'));
        return text;
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = button()->isChecked();
        return state;
    }

    QStringList actionNames() const override { return { pressAction(), toggleAction(), setFocusAction() }; }

    void doAction(const QString& name) override
    {
        if (!button()->isEnabled())
            return;
        if (name == pressAction() || name == toggleAction())
            button()->click();
        else
            QAccessibleWidget::doAction(name);
    }

private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

QAccessibleInterface* segmentFactory(const QString&, QObject* object)
{
    auto* button = qobject_cast<QAbstractButton*>(object);
    if (button && qobject_cast<SegmentedControl*>(button->group()))
        return new SegmentAccessible(button);
    return nullptr;
}

} // namespace

SegmentedControl::SegmentedControl(QObject* parent)
    : QButtonGroup(parent)
{
    static const bool installed = [] {
        QAccessible::installFactory(segmentFactory);
        return true;
    }();
    Q_UNUSED(installed);
    setExclusive(true);
}

void SegmentedControl::addButton(QAbstractButton* button, int id)
{
    QButtonGroup::addButton(button, id);
    // An element made before the button joined the group is Qt's, whose toggle only checks it: drop it, so the
    // next question makes the segment's.
    AccessibleElement::renew<SegmentAccessible>(button);
}
