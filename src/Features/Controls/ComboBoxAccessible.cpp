/*
 * Answers assistive technology for combo boxes that have an accessible name. The factory picks
 * those boxes out, and setName() both names a box and renews its element. The spoken value comes
 * from value() alone: the Value text, the text ranges and the character count all go through it,
 * so they agree with each other. A role kept as a property on the box decides whether that value
 * is item data or the shown text.
 */
#include "Features/Controls/ComboBoxAccessible.h"

#include "Features/Controls/AccessibleElement.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>

#include <algorithm>

namespace {

QAccessibleInterface* comboBoxFactory(const QString& className, QObject* object)
{
    // Asked once per class of the object's chain; answered at QComboBox so subclasses are covered too. A box
    // without a name keeps Qt's element and its label relation.
    if (className != QLatin1String("QComboBox"))
        return nullptr;
    auto* box = qobject_cast<QComboBox*>(object);
    if (!box || box->accessibleName().isEmpty())
        return nullptr;
    return new ComboBoxAccessible(box);
}

} // namespace

ComboBoxAccessible::ComboBoxAccessible(QComboBox* box)
    : QAccessibleWidget(box, QAccessible::ComboBox)
{
}

void ComboBoxAccessible::install()
{
    AccessibleElement::installOnce<comboBoxFactory>();
}

void ComboBoxAccessible::setName(QComboBox* box, const QString& name)
{
    // The order matters: the factory has to be in place and the name set before the element is
    // renewed, because the factory turns down a box whose name is empty.
    install();
    box->setAccessibleName(name);
    AccessibleElement::renew<ComboBoxAccessible>(box);
}

void ComboBoxAccessible::setValueRole(QComboBox* box, int role)
{
    // Kept on the box and not in the element, so the role outlasts a renewed element and can be
    // set before there is one.
    box->setProperty(kValueRoleProperty, role);
}

QComboBox* ComboBoxAccessible::box() const
{
    return static_cast<QComboBox*>(widget());
}

void* ComboBoxAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // The cast is needed because the pointer leaves as void*: the text interface is a second base
    // class, and its address differs from that of the element itself.
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QString ComboBoxAccessible::value() const
{
    // An unset property is invalid, which tells "no role" apart from a role of 0. With a role but
    // no current entry the value is empty.
    const QVariant role = box()->property(kValueRoleProperty);
    if (role.isValid())
        return box()->currentData(role.toInt()).toString();
    return box()->isEditable() ? box()->lineEdit()->text() : box()->currentText();
}

QString ComboBoxAccessible::text(QAccessible::Text t) const
{
    if (t == QAccessible::Value)
        return value();
    QString text = QAccessibleWidget::text(t);
    // With a role the value may be an id, so the shown entry fills the description, unless the box
    // has a description of its own.
    if (t == QAccessible::Description && text.isEmpty() && box()->property(kValueRoleProperty).isValid())
        text = box()->currentText();
    return text;
}

QString ComboBoxAccessible::text(int startOffset, int endOffset) const
{
    const QString whole = value();
    // Offsets are clamped, so a range out of bounds gives a shorter or empty text. A negative end
    // means the end of the text: for "System Serif", 12 characters, 7 and -1 give "Serif", while 7
    // and 3 raise the end to 7 and give nothing.
    const int start = std::clamp(startOffset, 0, int(whole.size()));
    const int end = endOffset < 0 ? int(whole.size()) : std::clamp(endOffset, start, int(whole.size()));
    return whole.mid(start, end - start);
}

int ComboBoxAccessible::characterCount() const
{
    return int(value().size());
}

void ComboBoxAccessible::selection(int, int* startOffset, int* endOffset) const
{
    *startOffset = 0;
    *endOffset = 0;
}

// The whole text is one run without attributes, whatever offset is asked for.
QString ComboBoxAccessible::attributes(int, int* startOffset, int* endOffset) const
{
    *startOffset = 0;
    *endOffset = characterCount();
    return {};
}

int ComboBoxAccessible::childCount() const
{
    // Has to match child() and indexOfChild(): the list is always 0, and the edit field is 1 only
    // while the box is editable.
    return box()->isEditable() ? 2 : 1;
}

QAccessibleInterface* ComboBoxAccessible::child(int index) const
{
    if (index == 0)
        return QAccessible::queryAccessibleInterface(box()->view());
    if (index == 1 && box()->isEditable())
        return QAccessible::queryAccessibleInterface(box()->lineEdit());
    return nullptr;
}

int ComboBoxAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    if (!child)
        return -1;
    if (child->object() == box()->view())
        return 0;
    if (box()->isEditable() && child->object() == box()->lineEdit())
        return 1;
    return -1;
}

QAccessibleInterface* ComboBoxAccessible::childAt(int x, int y) const
{
    // Only the edit field is found by position; a point elsewhere on the box belongs to the box
    // itself.
    if (box()->isEditable()) {
        QLineEdit* edit = box()->lineEdit();
        if (QRect(edit->mapToGlobal(QPoint(0, 0)), edit->size()).contains(x, y))
            return child(1);
    }
    return nullptr;
}

QStringList ComboBoxAccessible::actionNames() const
{
    return { showMenuAction(), pressAction() };
}

void ComboBoxAccessible::doAction(const QString& name)
{
    if (name != showMenuAction() && name != pressAction())
        return;
    // Both actions do the same: they close an open list and open a closed one.
    if (box()->view()->isVisible())
        box()->hidePopup();
    else
        box()->showPopup();
}

QStringList ComboBoxAccessible::keyBindingsForAction(const QString&) const
{
    return {};
}
