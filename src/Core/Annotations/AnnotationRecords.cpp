/*
 * Turns highlights, notes and favorites into JSON and back, and makes their ids and the favorites'
 * titles. Highlights and notes share one pair of templates, because they differ only in the name
 * and member of their text field. Decoding stops at the first field that fails and returns its
 * error, so a caller never gets a half-filled record. Each encoder and its decoder must keep the
 * same key names.
 */
#include "Core/Annotations/AnnotationRecords.h"

#include "Core/Canon/Canon.h"
#include "Core/Canon/CanonJson.h"

#include <QUuid>

QString Favorite::displayTitle() const
{
    const Book* book = Canon::shared().book(bookId);
    // A book id the canon does not know is shown as it stands, so a title is still made for it.
    const QString base = (book ? book->name : bookId) + QLatin1Char(' ') + QString::number(chapter);
    if (label && !label->isEmpty())
        return *label + QStringLiteral(" (") + base + QLatin1Char(')');
    return base;
}

QString AnnotationIds::make()
{
    // QUuid writes its hex digits in lower case, so they are raised here.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

namespace {

// Leaves out untouched unless the date was read. The missing key is tested first so that the
// message can name it.
template <typename T> Status readDate(const QJsonObject& object, const QString& key, QDateTime& out)
{
    if (!object.contains(key))
        return fail(QStringLiteral("Missing key \"%1\".").arg(key));
    auto date = JsonCodec<QDateTime>::decode(object.value(key));
    if (!date)
        return fail(date.error());
    out = *date;
    return {};
}

// The nine fields of a highlight or a note; textKey names the one text field besides the id and book.
template <typename R> QJsonObject encodeRanged(const R& record, const QString& textKey, const QString& text)
{
    // The range codec writes the book and verse position, and the other fields join them in the
    // same flat object. textKey must therefore differ from every key already used there.
    QJsonObject object = JsonCodec<VerseRange>::encode(record.range()).toObject();
    object.insert(QStringLiteral("id"), record.id);
    object.insert(textKey, text);
    object.insert(QStringLiteral("createdAt"), JsonCodec<QDateTime>::encode(record.createdAt));
    object.insert(QStringLiteral("updatedAt"), JsonCodec<QDateTime>::encode(record.updatedAt));
    return object;
}

// The member pointer says which field of R receives the value found under textKey.
template <typename R> Result<R> decodeRanged(const QJsonValue& value, const QString& textKey, QString R::*text)
{
    auto object = CanonJson::object(value);
    if (!object)
        return fail(object.error());
    // The range is read from the whole value, not from a nested object, to match encodeRanged.
    auto range = JsonCodec<VerseRange>::decode(value);
    if (!range)
        return fail(range.error());
    auto id = CanonJson::string(*object, QStringLiteral("id"));
    if (!id)
        return fail(id.error());
    auto body = CanonJson::string(*object, textKey);
    if (!body)
        return fail(body.error());
    R record;
    record.id = *id;
    record.bookId = range->bookId;
    record.chapter = range->chapter;
    record.verseStart = range->verseStart;
    record.chapterEnd = range->chapterEnd;
    record.verseEnd = range->verseEnd;
    record.*text = *body;
    if (Status s = readDate<R>(*object, QStringLiteral("createdAt"), record.createdAt); !s)
        return fail(s.error());
    if (Status s = readDate<R>(*object, QStringLiteral("updatedAt"), record.updatedAt); !s)
        return fail(s.error());
    return record;
}

} // namespace

QJsonValue JsonCodec<Highlight>::encode(const Highlight& value)
{
    return encodeRanged(value, QStringLiteral("color"), value.color);
}

Result<Highlight> JsonCodec<Highlight>::decode(const QJsonValue& value)
{
    return decodeRanged<Highlight>(value, QStringLiteral("color"), &Highlight::color);
}

QJsonValue JsonCodec<VerseNote>::encode(const VerseNote& value)
{
    return encodeRanged(value, QStringLiteral("markdown"), value.markdown);
}

Result<VerseNote> JsonCodec<VerseNote>::decode(const QJsonValue& value)
{
    return decodeRanged<VerseNote>(value, QStringLiteral("markdown"), &VerseNote::markdown);
}

QJsonValue JsonCodec<Favorite>::encode(const Favorite& value)
{
    // The numbers go out as doubles, which hold whole numbers exactly up to 2^53.
    QJsonObject object {
        { QStringLiteral("id"), value.id },
        { QStringLiteral("bookId"), value.bookId },
        { QStringLiteral("chapter"), double(value.chapter) },
        { QStringLiteral("sortOrder"), double(value.sortOrder) },
        { QStringLiteral("createdAt"), JsonCodec<QDateTime>::encode(value.createdAt) },
    };
    // An empty label is still written, so it stays distinct from an absent one after a round trip.
    if (value.label)
        object.insert(QStringLiteral("label"), *value.label);
    return object;
}

Result<Favorite> JsonCodec<Favorite>::decode(const QJsonValue& value)
{
    auto object = CanonJson::object(value);
    if (!object)
        return fail(object.error());
    Favorite favorite;
    auto id = CanonJson::string(*object, QStringLiteral("id"));
    auto book = CanonJson::string(*object, QStringLiteral("bookId"));
    auto chapter = CanonJson::integer(*object, QStringLiteral("chapter"));
    auto order = CanonJson::integer(*object, QStringLiteral("sortOrder"));
    // All four fields have been read by now; with several bad ones, the error reported is the
    // first in the order of these checks.
    if (!id)
        return fail(id.error());
    if (!book)
        return fail(book.error());
    if (!chapter)
        return fail(chapter.error());
    if (!order)
        return fail(order.error());
    favorite.id = *id;
    favorite.bookId = *book;
    favorite.chapter = *chapter;
    favorite.sortOrder = *order;
    // An absent key gives an undefined value here. Text becomes the label, undefined and null
    // leave it unset, and anything else, such as the number 5, fails the whole record.
    const QJsonValue label = object->value(QStringLiteral("label"));
    if (label.isString())
        favorite.label = label.toString();
    else if (!label.isUndefined() && !label.isNull())
        return fail(QStringLiteral("Expected a string value."));
    if (Status s = readDate<Favorite>(*object, QStringLiteral("createdAt"), favorite.createdAt); !s)
        return fail(s.error());
    return favorite;
}
