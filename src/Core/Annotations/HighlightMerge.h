#pragma once

#include "Core/Annotations/AnnotationRecords.h"
#include "Core/Annotations/HighlightColor.h"
#include "Core/Canon/VerseRef.h"

#include <QDateTime>
#include <QList>
#include <QStringList>

#include <functional>
#include <optional>

class Canon;

// How painting or clearing a range rebuilds the touching highlights of its book as runs of one colour.
// Pure: the store reads the book's rows, applies the plan in one transaction and announces the change.
namespace HighlightMerge {

// Spans longer than this (a hostile or damaged row) are never expanded: such a row is left alone.
inline constexpr qint64 kMaxVerses = 50000;

struct Plan
{
    QStringList removedIds; // in the order of the rows given
    QList<Highlight> inserts; // in ascending verse order
};

// Whether b is the verse right after a. Across a chapter boundary only when the canon gives a's chapter's verse
// count and a is its last verse: a book or chapter the canon lacks never joins across chapters, since its range
// would expand back to the last chapter only.
bool follows(const Canon& canon, const VerseRef& a, const VerseRef& b);
bool adjacent(const Canon& canon, const VerseRef& a, const VerseRef& b);

// The verses of a range, or nothing when it spans more than kMaxVerses.
std::optional<QList<VerseRef>> boundedVerses(const Canon& canon, const VerseRange& range);

Plan plan(const Canon& canon, const QList<Highlight>& existing, const VerseRange& range,
    std::optional<HighlightColor> color, const QDateTime& now, const std::function<QString()>& newId);

} // namespace HighlightMerge
