#pragma once

#include "Core/Store/ChapterContent.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

// The stored HTML of the chapters a reader window showed or read ahead, least recently used dropped first.
// Main thread only; background readers hand their chapter over before put().
class ChapterCache
{
public:
    static constexpr qsizetype kDefaultCapacity = 20;

    explicit ChapterCache(qsizetype capacity = kDefaultCapacity);

    // "kjv|GEN|12"
    static QString key(const QString& versionId, const QString& bookId, int chapter);

    // A hit becomes the most recently used entry; a miss changes nothing.
    std::optional<ChapterContent> get(const QString& versionId, const QString& bookId, int chapter);
    // Stores or replaces the chapter as the most recently used entry and drops the oldest beyond capacity.
    void put(const ChapterContent& chapter);
    // That version's entries ("kjv" leaves "kjva" alone), or every entry without a version.
    void removeAll(const std::optional<QString>& versionId = std::nullopt);

    qsizetype size() const { return m_order.size(); }
    qsizetype capacity() const { return m_capacity; }
    // Least recently used first.
    const QStringList& order() const { return m_order; }

private:
    QHash<QString, ChapterContent> m_items;
    QStringList m_order;
    qsizetype m_capacity;
};
