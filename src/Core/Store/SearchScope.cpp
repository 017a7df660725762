/*
 * Resolves a scope to book ids by filtering the canon's list, so ranges and testaments come out in
 * the order the canon lists its books.
 */
#include "Core/Store/SearchScope.h"

#include "Core/Canon/Canon.h"

#include <algorithm>

namespace {

QStringList idsOfTestament(const Canon& canon, Testament testament)
{
    QStringList ids;
    for (const auto& book : canon.books()) {
        if (book.testament == testament)
            ids << book.id;
    }
    return ids;
}

} // namespace

std::optional<QStringList> SearchScope::bookIds(const Canon& canon) const
{
    switch (m_kind) {
    case Kind::Book:
    case Kind::Chapter:
        // A chapter scope yields just its book here; the caller has to apply chapterNumber() as
        // well.
        return QStringList { m_bookId };
    case Kind::BookRange: {
        const auto first = canon.book(m_bookId);
        const auto last = canon.book(m_lastBookId);
        if (!first || !last)
            return std::nullopt;
        // The ends may come in either order: orders 40 and 5 give lo 5 and hi 40, and both end
        // books are included.
        const auto lo = std::min(first->defaultOrder, last->defaultOrder);
        const auto hi = std::max(first->defaultOrder, last->defaultOrder);
        QStringList ids;
        for (const auto& book : canon.books()) {
            if (book.defaultOrder >= lo && book.defaultOrder <= hi)
                ids << book.id;
        }
        return ids;
    }
    case Kind::WholeBible:
        return std::nullopt;
    case Kind::OldTestament:
        return idsOfTestament(canon, Testament::ot);
    case Kind::NewTestament:
        return idsOfTestament(canon, Testament::nt);
    case Kind::Deuterocanon:
        return idsOfTestament(canon, Testament::dc);
    }
    return std::nullopt;
}
