/*
 * Works out which highlight rows to delete and which to insert when a range is painted or cleared,
 * without touching a store. plan takes in the rows that overlap or adjoin the range, spreads them
 * into a map from verse to colour, applies the change there and cuts the map into runs of one
 * colour. follows decides what counts as the next verse, also across a chapter end, and
 * boundedVerses keeps oversized ranges from being expanded.
 */
#include "Core/Annotations/HighlightMerge.h"

#include "Core/Canon/Canon.h"

#include <QHash>
#include <QSet>

#include <algorithm>

#include <map>
#include <utility>

namespace HighlightMerge {

namespace {

using Key = std::pair<qint64, qint64>; // chapter, verse within one book

std::optional<qint64> knownVerseCount(const Canon& canon, const QString& bookId, qint64 chapter)
{
    const Book* book = canon.book(bookId);
    if (!book || chapter < 1 || chapter > book->versesPerChapter.size())
        return std::nullopt;
    return book->versesPerChapter[chapter - 1];
}

bool contains(const Highlight& row, const Key& verse)
{
    // Pairs compare by chapter first, then verse, so a row 3:30 to 4:2 holds 3:36 and 4:1 but not
    // 4:3.
    return Key { row.chapter, row.verseStart } <= verse && verse <= Key { row.chapterEnd, row.verseEnd };
}

} // namespace

bool follows(const Canon& canon, const VerseRef& a, const VerseRef& b)
{
    if (a.bookId != b.bookId)
        return false;
    if (a.chapter == b.chapter)
        return b.verse == a.verse + 1;
    if (b.chapter != a.chapter + 1 || b.verse != 1)
        return false;
    const std::optional<qint64> count = knownVerseCount(canon, a.bookId, a.chapter);
    // With 36 verses in chapter 3, 4:1 follows 3:36 but not 3:35. An unknown or zero count joins
    // nothing across the chapter end.
    return count && *count > 0 && a.verse >= *count;
}

bool adjacent(const Canon& canon, const VerseRef& a, const VerseRef& b)
{
    return follows(canon, a, b) || follows(canon, b, a);
}

std::optional<QList<VerseRef>> boundedVerses(const Canon& canon, const VerseRange& range)
{
    // Count before expanding, so a damaged row cannot make the expansion itself huge.
    const Book* book = canon.book(range.bookId);
    const qint64 lastChapter = std::max(range.chapter, range.chapterEnd);
    // Chapters the canon does not know may add nothing to the total, so the span needs its own
    // limit or the loop below could run very long.
    if (lastChapter - range.chapter > kMaxVerses)
        return std::nullopt;
    qint64 total = 0;
    for (qint64 c = range.chapter; c <= lastChapter; ++c) {
        const qint64 first = c == range.chapter ? range.verseStart : 1;
        qint64 last = 0;
        if (c == range.chapterEnd)
            last = range.verseEnd;
        else if (book && c >= 1 && c <= book->versesPerChapter.size())
            last = book->versesPerChapter[c - 1];
        // For 3:30 to 4:2 with 36 verses in chapter 3 this adds 7, then 2. A chapter whose last
        // verse lies before its first adds nothing.
        if (last >= first)
            total += last - first + 1;
        if (total > kMaxVerses)
            return std::nullopt;
    }
    return range.verses(canon);
}

Plan plan(const Canon& canon, const QList<Highlight>& existing, const VerseRange& range,
    std::optional<HighlightColor> color, const QDateTime& now, const std::function<QString()>& newId)
{
    Plan out;
    // A range over the limit becomes an empty target; no row touches it and the plan comes back
    // empty.
    const QList<VerseRef> target = boundedVerses(canon, range).value_or(QList<VerseRef>());
    const QSet<VerseRef> targetSet(target.begin(), target.end());
    QHash<qint64, qint64> lastTargetVerse; // chapter → largest target verse in it
    for (const VerseRef& verse : target)
        lastTargetVerse[verse.chapter] = std::max(lastTargetVerse.value(verse.chapter, verse.verse), verse.verse);
    // In the target, or adjacent to one of its verses: only the neighbours of a verse need a look.
    const auto touches = [&](const VerseRef& verse) {
        if (targetSet.contains(verse) || targetSet.contains(VerseRef { verse.bookId, verse.chapter, verse.verse - 1 })
            || targetSet.contains(VerseRef { verse.bookId, verse.chapter, verse.verse + 1 }))
            return true;
        const VerseRef nextChapter { verse.bookId, verse.chapter + 1, 1 };
        if (targetSet.contains(nextChapter) && follows(canon, verse, nextChapter))
            return true;
        if (verse.verse == 1 && lastTargetVerse.contains(verse.chapter - 1)) {
            // The largest target verse is enough, since follows accepts only a verse at or past
            // the chapter's count.
            const VerseRef last { verse.bookId, verse.chapter - 1, lastTargetVerse.value(verse.chapter - 1) };
            if (follows(canon, last, verse))
                return true;
        }
        return false;
    };

    QList<Highlight> removed;
    std::map<Key, QString> colours;
    for (const Highlight& row : existing) {
        const std::optional<QList<VerseRef>> verses = boundedVerses(canon, row.range());
        // Rows that are too large or hold no verses stay as they are, neither removed nor
        // rewritten.
        if (!verses || verses->isEmpty())
            continue;
        bool touched = false;
        for (const VerseRef& verse : *verses) {
            if (touches(verse)) {
                touched = true;
                break;
            }
        }
        if (!touched)
            continue;
        removed.append(row);
        out.removedIds.append(row.id);
        // The whole row goes into the map, so its verses outside the target are written again.
        // Where rows overlap, the later one in existing wins. Keys carry no book, so existing
        // should hold rows of the range's book.
        for (const VerseRef& verse : *verses)
            colours[Key { verse.chapter, verse.verse }] = row.color;
    }
    // Applied after the rows so that the new colour wins. Clearing verse 3 of a row 1 to 5 leaves
    // the runs 1 to 2 and 4 to 5.
    for (const VerseRef& verse : target) {
        if (color)
            colours[Key { verse.chapter, verse.verse }] = HighlightColors::rawValue(*color);
        else
            colours.erase(Key { verse.chapter, verse.verse });
    }

    const auto write = [&](const Key& start, const Key& end, const QString& runColor) {
        Highlight row;
        row.id = newId();
        row.bookId = range.bookId;
        row.chapter = start.first;
        row.verseStart = start.second;
        row.chapterEnd = end.first;
        row.verseEnd = end.second;
        row.color = runColor;
        row.createdAt = now;
        // A run keeps the creation time of the first removed row of its colour that holds its
        // first verse. Painting verse 4 in the colour of a row 5 to 6 gives a run 4 to 6 that
        // counts as new, because the old row does not hold verse 4.
        for (const Highlight& old : removed) {
            if (old.color == runColor && old.bookId == range.bookId && contains(old, start)) {
                row.createdAt = old.createdAt;
                break;
            }
        }
        row.updatedAt = now;
        out.inserts.append(row);
    };

    std::optional<Key> runStart;
    Key runEnd;
    QString runColor;
    // The map yields verses in order, so comparing each with the end of the open run is enough; a
    // gap or another colour closes it.
    for (const auto& [verse, verseColor] : colours) {
        if (runStart && verseColor == runColor
            && follows(canon, VerseRef { range.bookId, runEnd.first, runEnd.second },
                VerseRef { range.bookId, verse.first, verse.second })) {
            runEnd = verse;
            continue;
        }
        if (runStart)
            write(*runStart, runEnd, runColor);
        runStart = verse;
        runEnd = verse;
        runColor = verseColor;
    }
    // No later verse closes the last run. When clearing emptied the map there is none, and the
    // plan only removes.
    if (runStart)
        write(*runStart, runEnd, runColor);
    return out;
}

} // namespace HighlightMerge
