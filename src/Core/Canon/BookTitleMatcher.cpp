#include "Core/Canon/BookTitleMatcher.h"

#include "Core/Canon/Canon.h"

BookTitleMatcher::BookTitleMatcher(const Canon& canon, bool douay)
    : m_canon(&canon)
    , m_douay(douay)
{
}

std::optional<QString> BookTitleMatcher::match(const QString& title) const
{
    return exact(title);
}

const QSet<QString>& BookTitleMatcher::stopWords()
{
    static const QSet<QString> words;
    return words;
}

std::optional<QString> BookTitleMatcher::exact(const QString& text) const
{
    const QString key = Canon::normalize(text);
    if (m_douay && m_canon->douayNames().contains(key))
        return m_canon->douayNames().value(key);
    const QStringList ids = m_canon->aliasIndex().value(key);
    if (ids.size() == 1)
        return ids.first();
    return std::nullopt;
}

bool BookTitleMatcher::isStrong(const QString&) const
{
    return false;
}

QStringList BookTitleMatcher::tokenize(const QString&)
{
    return {};
}
