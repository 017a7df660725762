#pragma once

#include <QAccessible>
#include <QHash>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <functional>
#include <optional>

// The element for assistive technology of a part of a widget that has no object of its own (a painted cell, a
// row of labels): a leaf under the owner's element. The owner may go first, so every answer checks it.
template <typename Owner> class AccessiblePart : public QAccessibleInterface
{
public:
    explicit AccessiblePart(Owner* owner)
        : m_owner(owner)
    {
    }

    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_owner ? m_owner->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override
    {
        return m_owner ? QAccessible::queryAccessibleInterface(m_owner.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    void setText(QAccessible::Text, const QString&) override { }

protected:
    Owner* owner() const { return m_owner.data(); }
    bool ownerShown() const { return m_owner && m_owner->isVisible(); }
    // A rectangle of the owner on the screen, as assistive technology places elements.
    QRect onScreen(const QRect& local) const { return QRect(m_owner->mapToGlobal(local.topLeft()), local.size()); }

private:
    QPointer<Owner> m_owner;
};

// The elements of a widget's parts, one per key, made when first asked for and kept while the owner's element
// lives, so a screen reader meets the same element each time it asks.
class AccessibleParts
{
public:
    AccessibleParts() = default;
    ~AccessibleParts();
    AccessibleParts(const AccessibleParts&) = delete;
    AccessibleParts& operator=(const AccessibleParts&) = delete;

    QAccessibleInterface* part(int key, const std::function<QAccessibleInterface*()>& make);
    // The key of a part made here.
    std::optional<int> keyOf(const QAccessibleInterface* part) const;

private:
    QHash<int, QAccessible::Id> m_parts;
};
