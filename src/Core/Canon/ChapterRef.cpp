/*
 * Gives a chapter reference its text form, its hash and its JSON form. The decoder needs both keys
 * and returns the first error, but does not check that the book or chapter exists.
 */
#include "Core/Canon/ChapterRef.h"

#include <QHashFunctions>

#include "Core/Canon/CanonJson.h"

QString ChapterRef::description() const
{
    return bookId + u'.' + QString::number(chapter);
}

// Combines both fields, the same ones operator== compares, so equal references hash alike.
size_t qHash(const ChapterRef& ref, size_t seed)
{
    return qHashMulti(seed, ref.bookId, ref.chapter);
}

QJsonValue JsonCodec<ChapterRef>::encode(const ChapterRef& ref)
{
    return QJsonObject {
        { QStringLiteral("bookId"), ref.bookId },
        { QStringLiteral("chapter"), ref.chapter },
    };
}

Result<ChapterRef> JsonCodec<ChapterRef>::decode(const QJsonValue& value)
{
    auto object = CanonJson::object(value);
    if (!object)
        return fail(object.error());
    auto bookId = CanonJson::string(*object, QStringLiteral("bookId"));
    if (!bookId)
        return fail(bookId.error());
    auto chapter = CanonJson::integer(*object, QStringLiteral("chapter"));
    if (!chapter)
        return fail(chapter.error());
    return ChapterRef { bookId.value(), chapter.value() };
}
