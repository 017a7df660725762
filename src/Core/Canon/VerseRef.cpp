/*
 * Converts verse references to and from dotted text and JSON, and supplies their order and hash.
 * Both decoders check form only, never whether the canon has such a verse. Sorting depends on the
 * shared canon, which each comparison consults for both books, while the hash uses just the three
 * fields.
 */
#include "Core/Canon/VerseRef.h"

#include <QHashFunctions>

#include "Core/Canon/Canon.h"
#include "Core/Canon/CanonJson.h"
#include "Core/Canon/ChapterRef.h"

namespace {

// Base-10, ASCII digits only, an optional leading sign, within 64 bits.
std::optional<qint64> parseInteger(QStringView text)
{
    // The sign is stripped only for the digit check; the conversion below reads the whole text, so
    // "-5" gives -5.
    QStringView digits = text;
    if (!digits.isEmpty() && (digits[0] == u'+' || digits[0] == u'-'))
        digits = digits.mid(1);
    if (digits.isEmpty())
        return std::nullopt;
    // toLongLong alone would also accept surrounding spaces, so each character is checked first.
    // What it can still reject here is overflow.
    for (QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

qint64 canonOrder(const QString& bookId)
{
    const Book* book = Canon::shared().book(bookId);
    return book ? book->defaultOrder : 0;
}

} // namespace

QString VerseRef::description() const
{
    return bookId + u'.' + QString::number(chapter) + u'.' + QString::number(verse);
}

std::optional<VerseRef> VerseRef::fromString(QStringView text)
{
    // Empty pieces are dropped before counting, so "JHN..3.16" reads the same as "JHN.3.16".
    const QList<QStringView> pieces = text.split(u'.', Qt::SkipEmptyParts);
    if (pieces.size() != 3)
        return std::nullopt;
    const std::optional<qint64> chapter = parseInteger(pieces[1]);
    const std::optional<qint64> verse = parseInteger(pieces[2]);
    if (!chapter || !verse)
        return std::nullopt;
    return VerseRef { pieces[0].toString(), *chapter, *verse };
}

bool operator<(const VerseRef& a, const VerseRef& b)
{
    const qint64 orderA = canonOrder(a.bookId);
    const qint64 orderB = canonOrder(b.bookId);
    // Two books that the canon lacks both rank 0, so their references are ordered by chapter and
    // verse alone.
    if (orderA != orderB)
        return orderA < orderB;
    if (a.chapter != b.chapter)
        return a.chapter < b.chapter;
    return a.verse < b.verse;
}

size_t qHash(const VerseRef& ref, size_t seed)
{
    return qHashMulti(seed, ref.bookId, ref.chapter, ref.verse);
}

QJsonValue JsonCodec<VerseRef>::encode(const VerseRef& ref)
{
    return QJsonObject {
        { QStringLiteral("bookId"), ref.bookId },
        { QStringLiteral("chapter"), ref.chapter },
        { QStringLiteral("verse"), ref.verse },
    };
}

Result<VerseRef> JsonCodec<VerseRef>::decode(const QJsonValue& value)
{
    // Book and chapter come from the same flat object as the verse, so the chapter decoder can
    // read it unchanged.
    auto chapter = JsonCodec<ChapterRef>::decode(value);
    if (!chapter)
        return fail(chapter.error());
    auto verse = CanonJson::integer(value.toObject(), QStringLiteral("verse"));
    if (!verse)
        return fail(verse.error());
    return VerseRef { chapter->bookId, chapter->chapter, verse.value() };
}
