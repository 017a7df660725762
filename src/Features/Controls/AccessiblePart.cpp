/*
 * Makes the elements of a widget's parts on demand and keeps only their ids, by key, until the
 * destructor deletes them through Qt's accessibility cache.
 */
#include "Features/Controls/AccessiblePart.h"

AccessibleParts::~AccessibleParts()
{
    for (QAccessible::Id id : std::as_const(m_parts))
        QAccessible::deleteAccessibleInterface(id);
}

QAccessibleInterface* AccessibleParts::part(int key, const std::function<QAccessibleInterface*()>& make)
{
    if (const auto found = m_parts.constFind(key); found != m_parts.constEnd())
        return QAccessible::accessibleInterface(*found);
    QAccessibleInterface* made = make();
    // Registering hands the element to Qt's cache, so it is deleted by id and not directly.
    m_parts.insert(key, QAccessible::registerAccessibleInterface(made));
    return made;
}

std::optional<int> AccessibleParts::keyOf(const QAccessibleInterface* part) const
{
    if (!part)
        return std::nullopt;
    for (auto it = m_parts.constBegin(); it != m_parts.constEnd(); ++it) {
        if (QAccessible::accessibleInterface(it.value()) == part)
            return it.key();
    }
    return std::nullopt;
}
