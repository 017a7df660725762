#pragma once

#include <QAccessibleWidget>

class QComboBox;

// A combo box that was given an accessible name, for assistive technology: Qt's own element for a combo box on
// Linux speaks its shown text as its name and expects a label's relation to name it, so "Font" was read as
// "System Serif" and "Bible version" as the version's title. This element keeps the given name, and its value is
// the shown text or, when the box says so, the current entry's data in a role (the version id of the version
// picker). Qt's bridge to AT-SPI carries no value for a combo box, while a screen reader reads a combo box's text
// as its value: the value is also the element's text, and a box valued by a role is described by its shown entry.
// Children and actions are those of Qt's element: the list, the edit field, and opening the list.
class ComboBoxAccessible : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    // The dynamic property naming the item data role whose text is the value.
    static constexpr const char* kValueRoleProperty = "accessibleValueRole";

    explicit ComboBoxAccessible(QComboBox* box);

    // Makes the element of every named combo box from now on.
    static void install();
    // Names the box and makes sure its element is this one: an element made before the box had its name (asked
    // for while a screen reader runs, as the box is set up) is Qt's, and is dropped.
    static void setName(QComboBox* box, const QString& name);
    static void setValueRole(QComboBox* box, int role);

    void* interface_cast(QAccessible::InterfaceType type) override;
    QString text(QAccessible::Text t) const override;
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;

    QStringList actionNames() const override;
    void doAction(const QString& name) override;
    QStringList keyBindingsForAction(const QString& name) const override;

    // The value as read-only text with no caret and no selection.
    QString text(int startOffset, int endOffset) const override;
    int characterCount() const override;
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override { }
    void removeSelection(int) override { }
    void setSelection(int, int, int) override { }
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override { }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override { }
    QString attributes(int offset, int* startOffset, int* endOffset) const override;

private:
    QComboBox* box() const;
    QString value() const;
};
