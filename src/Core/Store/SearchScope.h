/*
 * Describes a search area as a small value that can be compared and hashed. The constructor is
 * private, so scopes are made by the named factories, which leave fields their kind does not use
 * empty or 0; two scopes of one kind therefore differ just where it matters. Ids are stored
 * unchecked, and the canon is consulted only when bookIds() is called.
 */
#pragma once

#include <QHashFunctions>
#include <QStringList>

#include <optional>

class Canon;

// The part of the Bible a scripture search covers.
class SearchScope
{
public:
    enum class Kind { Book, BookRange, Chapter, WholeBible, OldTestament, NewTestament, Deuterocanon };

    static SearchScope book(const QString& bookId) { return { Kind::Book, bookId, {}, 0 }; }
    static SearchScope bookRange(const QString& first, const QString& last)
    {
        return { Kind::BookRange, first, last, 0 };
    }
    static SearchScope chapter(const QString& bookId, int chapter) { return { Kind::Chapter, bookId, {}, chapter }; }
    static SearchScope wholeBible() { return { Kind::WholeBible, {}, {}, 0 }; }
    static SearchScope oldTestament() { return { Kind::OldTestament, {}, {}, 0 }; }
    static SearchScope newTestament() { return { Kind::NewTestament, {}, {}, 0 }; }
    static SearchScope deuterocanon() { return { Kind::Deuterocanon, {}, {}, 0 }; }

    Kind kind() const { return m_kind; }
    // The book of Book and Chapter, the first book of BookRange.
    const QString& bookId() const { return m_bookId; }
    // Empty except for BookRange, where it may come before bookId() in the canon.
    const QString& lastBookId() const { return m_lastBookId; }
    // 0 for every kind but Chapter.
    int chapterNumber() const { return m_chapter; }

    // The books searched, or absent for no restriction. An empty list matches nothing.
    std::optional<QStringList> bookIds(const Canon& canon) const;

    bool operator==(const SearchScope&) const = default;

private:
    SearchScope(Kind kind, QString bookId, QString lastBookId, int chapter)
        : m_kind(kind)
        , m_bookId(std::move(bookId))
        , m_lastBookId(std::move(lastBookId))
        , m_chapter(chapter)
    {
    }

    Kind m_kind;
    QString m_bookId;
    QString m_lastBookId;
    int m_chapter;
};

// Hashes the same four fields that operator== compares, so equal scopes get equal hashes; a new
// field belongs in both.
inline size_t qHash(const SearchScope& scope, size_t seed = 0)
{
    return qHashMulti(seed, int(scope.kind()), scope.bookId(), scope.lastBookId(), scope.chapterNumber());
}
