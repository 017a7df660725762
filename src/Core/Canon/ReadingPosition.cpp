/*
 * Hashes a reading position and converts it to and from one flat JSON object. The verse is
 * optional: it is left out when unset, and decoding leaves it unset again.
 */
#include "Core/Canon/ReadingPosition.h"

#include <QHashFunctions>

#include "Core/Canon/CanonJson.h"
#include "Core/Canon/ChapterRef.h"

size_t qHash(const ReadingPosition& position, size_t seed)
{
    // Whether a verse is set is hashed apart from its number, so that no verse and verse 0 give
    // different input.
    return qHashMulti(seed, position.versionId, position.bookId, position.chapter, position.verse.has_value(),
        position.verse.value_or(0));
}

QJsonValue JsonCodec<ReadingPosition>::encode(const ReadingPosition& position)
{
    QJsonObject object {
        { QStringLiteral("versionId"), position.versionId },
        { QStringLiteral("bookId"), position.bookId },
        { QStringLiteral("chapter"), position.chapter },
    };
    if (position.verse)
        object.insert(QStringLiteral("verse"), *position.verse);
    return object;
}

Result<ReadingPosition> JsonCodec<ReadingPosition>::decode(const QJsonValue& value)
{
    auto object = CanonJson::object(value);
    if (!object)
        return fail(object.error());
    ReadingPosition position;
    auto versionId = CanonJson::string(*object, QStringLiteral("versionId"));
    if (!versionId)
        return fail(versionId.error());
    // The book and chapter keys lie beside versionId in the same object, so the chapter decoder
    // can read the whole value and ignore the rest.
    auto chapter = JsonCodec<ChapterRef>::decode(value);
    if (!chapter)
        return fail(chapter.error());
    position.versionId = versionId.value();
    position.bookId = chapter->bookId;
    position.chapter = chapter->chapter;
    const QJsonValue verse = object->value(QStringLiteral("verse"));
    // A null verse counts as absent, but another wrong type fails the whole position.
    if (!verse.isUndefined() && !verse.isNull()) {
        auto number = CanonJson::integer(verse, QStringLiteral("verse"));
        if (!number)
            return fail(number.error());
        position.verse = number.value();
    }
    return position;
}
