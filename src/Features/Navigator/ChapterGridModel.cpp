/*
 * Holds the grid's rules as plain functions: the reader's state comes in as arguments and nothing
 * is kept between calls.
 */
#include "Features/Navigator/ChapterGridModel.h"

#include "Core/Canon/Versification.h"

QList<int> ChapterGridModel::cells(
    const std::optional<ReadingPosition>& position, const VersionBook& book, const QList<int>& chapterNumbers)
{
    // An empty list of stored numbers falls through to the full run, so the open book still has
    // cells. A chapterCount of 3 gives 1, 2, 3, and a count of 0 gives 1.
    if (position && position->bookId == book.bookId && !chapterNumbers.isEmpty())
        return chapterNumbers;
    QList<int> cells;
    const int count = std::max(book.chapterCount, 1);
    cells.reserve(count);
    for (int chapter = 1; chapter <= count; ++chapter)
        cells.append(chapter);
    return cells;
}

bool ChapterGridModel::isCurrent(const std::optional<ReadingPosition>& position, const QString& bookId, int chapter)
{
    return position && position->bookId == bookId && position->chapter == chapter;
}

std::optional<ReadingPosition> ChapterGridModel::target(const std::optional<ReadingPosition>& position,
    const std::vector<VersionRecord>& versions, const QString& bookId, qint64 chapter)
{
    QString versionId;
    if (position)
        versionId = position->versionId;
    else if (!versions.empty())
        versionId = versions.front().id;
    else
        return std::nullopt;
    return ReadingPosition { versionId, bookId, chapter, std::nullopt };
}

ChapterRef ChapterGridModel::favoriteRef(const Versification& versification, const QString& bookId, int chapter)
{
    // One native chapter may spread over several canonical ones, so its first verse decides. If
    // the scheme maps native Psalm 22:1 to 23:1, chapter 23 is stored.
    const VerseRef first = versification.canonical(bookId, chapter, 1);
    return ChapterRef { first.bookId, first.chapter };
}

QString ChapterGridModel::accessibleName(const QString& nativeName, int chapter)
{
    return nativeName + QStringLiteral(" chapter ") + QString::number(chapter);
}
