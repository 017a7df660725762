/*
 * Gives a passage its display text and its JSON form, an object with the keys bookId, chapterStart
 * and chapterEnd that decode() reads back.
 */
#include "Core/EPUB/Companion/PassageSpan.h"

#include "Core/Canon/Canon.h"

QString PassageSpan::label() const
{
    return label(Canon::shared());
}

QString PassageSpan::label(const Canon& canon) const
{
    const Book* book = canon.book(bookId);
    QString text = (book ? book->name : bookId) + QLatin1Char(' ') + QString::number(chapterStart);
    // Tests for a difference, not for a larger end, so a backwards range shows both numbers, as in
    // "Genesis 5–3".
    if (chapterEnd != chapterStart)
        text += QChar(0x2013) + QString::number(chapterEnd);
    return text;
}

QJsonValue JsonCodec<PassageSpan>::encode(const PassageSpan& span)
{
    return QJsonObject {
        { QStringLiteral("bookId"), span.bookId },
        { QStringLiteral("chapterStart"), span.chapterStart },
        { QStringLiteral("chapterEnd"), span.chapterEnd },
    };
}

Result<PassageSpan> JsonCodec<PassageSpan>::decode(const QJsonValue& value)
{
    if (!value.isObject())
        return fail(QStringLiteral("A passage is not a JSON object."));
    const QJsonObject object = value.toObject();
    auto bookId = JsonCodec<QString>::decode(object.value(QStringLiteral("bookId")));
    auto start = JsonCodec<int>::decode(object.value(QStringLiteral("chapterStart")));
    auto end = JsonCodec<int>::decode(object.value(QStringLiteral("chapterEnd")));
    // One message covers all three fields. The numbers are not compared with each other or with
    // the canon, so a backwards range can be read back.
    if (!bookId || !start || !end)
        return fail(QStringLiteral("A passage lacks bookId, chapterStart or chapterEnd."));
    return PassageSpan { bookId.value(), start.value(), end.value() };
}
