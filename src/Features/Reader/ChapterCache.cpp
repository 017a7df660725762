/*
 * Keeps recently used chapters in a hash, with a parallel list of keys running from least to most
 * recently used. Both reading and storing move a key to the end, and storing then evicts from the
 * front. Each key must be in both containers exactly once, or the size limit would count the wrong
 * entries.
 */
#include "Features/Reader/ChapterCache.h"

ChapterCache::ChapterCache(qsizetype capacity)
    : m_capacity(capacity)
{
}

QString ChapterCache::key(const QString& versionId, const QString& bookId, int chapter)
{
    return versionId + QLatin1Char('|') + bookId + QLatin1Char('|') + QString::number(chapter);
}

std::optional<ChapterContent> ChapterCache::get(const QString& versionId, const QString& bookId, int chapter)
{
    const QString k = key(versionId, bookId, chapter);
    const auto it = m_items.constFind(k);
    if (it == m_items.constEnd())
        return std::nullopt;
    m_order.removeAll(k);
    m_order.append(k);
    return *it;
}

void ChapterCache::put(const ChapterContent& chapter)
{
    const QString k = key(chapter.versionId, chapter.bookId, chapter.chapter);
    m_items.insert(k, chapter);
    m_order.removeAll(k);
    m_order.append(k);
    // With a capacity of 2, storing A and B, reading A and storing C drops B.
    while (m_order.size() > m_capacity)
        m_items.remove(m_order.takeFirst());
}

void ChapterCache::removeAll(const std::optional<QString>& versionId)
{
    if (!versionId) {
        m_items.clear();
        m_order.clear();
        return;
    }
    // The separator belongs to the prefix, so "kjv" does not match "kjva|…".
    const QString prefix = *versionId + QLatin1Char('|');
    m_order.removeIf([&](const QString& k) { return k.startsWith(prefix); });
    m_items.removeIf([&](const QHash<QString, ChapterContent>::iterator it) { return it.key().startsWith(prefix); });
}
