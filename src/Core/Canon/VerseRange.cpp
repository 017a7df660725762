/*
 * Converts between a verse range and its other forms: a list of references, a readable label, a
 * hash and JSON. A range lies within one book and includes both ends. The canon is consulted only
 * for the verse counts of chapters before the last and for a fallback book name.
 */
#include "Core/Canon/VerseRange.h"

#include <QHashFunctions>

#include "Core/Canon/Canon.h"
#include "Core/Canon/CanonJson.h"
#include "Core/Canon/ChapterRef.h"

#include <algorithm>

// Accepts references in any order, with duplicates. Gaps are filled: verses 2 and 5 of a chapter
// give 2 to 5. References to books other than that of the smallest one are left out.
std::optional<VerseRange> VerseRange::fromRefs(const QList<VerseRef>& refs)
{
    if (refs.isEmpty())
        return std::nullopt;
    const VerseRef start = *std::min_element(refs.begin(), refs.end());
    const VerseRef* end = nullptr;
    for (const VerseRef& ref : refs) {
        // The smallest reference passes this test itself, so end is set when the loop finishes.
        if (ref.bookId == start.bookId && (!end || *end < ref))
            end = &ref;
    }
    return VerseRange { start.bookId, start.chapter, start.verse, end->chapter, end->verse };
}

QList<VerseRef> VerseRange::verses(const Canon& canon) const
{
    QList<VerseRef> out;
    const Book* book = canon.book(bookId);
    const qint64 lastChapter = std::max(chapter, chapterEnd);
    // From 1:30 to 2:3, with 31 verses in chapter 1, this lists 1:30, 1:31 and 2:1 to 2:3. An
    // inner chapter of unknown length adds nothing, because last stays 0.
    for (qint64 c = chapter; c <= lastChapter; ++c) {
        const qint64 first = c == chapter ? verseStart : 1;
        qint64 last = 0;
        if (c == chapterEnd)
            last = verseEnd;
        else if (book && c >= 1 && c <= book->versesPerChapter.size())
            last = book->versesPerChapter[c - 1];
        for (qint64 v = first; v <= last; ++v)
            out.append(VerseRef { bookId, c, v });
    }
    return out;
}

QString VerseRange::label(const Canon& canon, const QHash<QString, QString>& names) const
{
    QString name = names.value(bookId);
    // Tests for the key, not for an empty name, so a supplied empty name is kept.
    if (!names.contains(bookId)) {
        const Book* book = canon.book(bookId);
        name = book ? book->name : bookId;
    }
    QString text = name + u' ' + QString::number(chapter) + u':' + QString::number(verseStart);
    // The forms are "3:5", "3:5–8" and, across chapters, "3:5–4:2".
    if (chapter == chapterEnd && verseStart == verseEnd)
        return text;
    text += u'\u2013';
    if (chapter != chapterEnd)
        text += QString::number(chapterEnd) + u':';
    return text + QString::number(verseEnd);
}

size_t qHash(const VerseRange& range, size_t seed)
{
    return qHashMulti(seed, range.bookId, range.chapter, range.verseStart, range.chapterEnd, range.verseEnd);
}

QJsonValue JsonCodec<VerseRange>::encode(const VerseRange& range)
{
    return QJsonObject {
        { QStringLiteral("bookId"), range.bookId },
        { QStringLiteral("chapter"), range.chapter },
        { QStringLiteral("verseStart"), range.verseStart },
        { QStringLiteral("chapterEnd"), range.chapterEnd },
        { QStringLiteral("verseEnd"), range.verseEnd },
    };
}

Result<VerseRange> JsonCodec<VerseRange>::decode(const QJsonValue& value)
{
    // Book and chapter are read from the same object by the ChapterRef codec.
    auto chapter = JsonCodec<ChapterRef>::decode(value);
    if (!chapter)
        return fail(chapter.error());
    VerseRange range;
    range.bookId = chapter->bookId;
    range.chapter = chapter->chapter;
    const QJsonObject object = value.toObject();
    // Stops at the first number that cannot be read and returns its error, so no partly filled
    // range gets out.
    for (auto [key, field] : { std::pair { QStringLiteral("verseStart"), &range.verseStart },
             std::pair { QStringLiteral("chapterEnd"), &range.chapterEnd },
             std::pair { QStringLiteral("verseEnd"), &range.verseEnd } }) {
        auto number = CanonJson::integer(object, key);
        if (!number)
            return fail(number.error());
        *field = number.value();
    }
    return range;
}
