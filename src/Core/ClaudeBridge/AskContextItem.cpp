/*
 * Converts context items to and from JSON, one at a time or as a stored list, and hashes them. The
 * list functions hand each element to the item codec, which does the field checks, and pass its
 * first error on. Kinds travel as words from one table that serves both directions.
 */
#include "Core/ClaudeBridge/AskContextItem.h"

#include <QHashFunctions>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

namespace {

// Indexed by the numeric value of Kind, so the order must match the enum. A new kind needs its
// word at the same position, or kindRawValue() would read past the end or name the wrong kind.
constexpr const char* kKinds[] = { "reading", "passage", "notes", "study", "file" };

} // namespace

QString AskContextItem::newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString AskContextItem::kindRawValue(Kind kind)
{
    return QLatin1String(kKinds[int(kind)]);
}

std::optional<AskContextItem::Kind> AskContextItem::kindFromRawValue(const QString& text)
{
    // The position of the matching word is the enum value; the comparison is exact, so "Notes" is
    // not a kind.
    for (int i = 0; i < int(std::size(kKinds)); ++i) {
        if (text == QLatin1String(kKinds[i]))
            return Kind(i);
    }
    return std::nullopt;
}

QByteArray AskContextItem::encodeList(const QList<AskContextItem>& items)
{
    QJsonArray array;
    for (const auto& item : items)
        array.append(JsonCodec<AskContextItem>::encode(item));
    return JsonText::encode(array);
}

// "[]" gives an empty list, while empty bytes are not valid JSON and give an error.
Result<QList<AskContextItem>> AskContextItem::decodeList(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return fail(QStringLiteral("The stored context isn't a JSON array."));
    QList<AskContextItem> items;
    for (const QJsonValue& value : document.array()) {
        auto item = JsonCodec<AskContextItem>::decode(value);
        if (!item)
            return fail(item.error());
        items.append(std::move(item).value());
    }
    return items;
}

size_t qHash(const AskContextItem& item, size_t seed)
{
    // Whether a file name exists is hashed apart from its text, because equality also tells an
    // absent name from an empty one.
    return qHashMulti(seed, item.id, int(item.kind), item.label, item.content, item.fileName.has_value(),
        item.fileName.value_or(QString()));
}

QJsonValue JsonCodec<AskContextItem>::encode(const AskContextItem& item)
{
    QJsonObject object { { QStringLiteral("id"), item.id },
        { QStringLiteral("kind"), AskContextItem::kindRawValue(item.kind) }, { QStringLiteral("label"), item.label },
        { QStringLiteral("content"), item.content } };
    if (item.fileName)
        object.insert(QStringLiteral("fileName"), *item.fileName);
    return object;
}

Result<AskContextItem> JsonCodec<AskContextItem>::decode(const QJsonValue& value)
{
    if (!value.isObject())
        return fail(QStringLiteral("A context item isn't an object."));
    const QJsonObject object = value.toObject();
    // toString() turns a value of another type into an empty string without complaint, so the
    // types are checked before anything is read. Empty text itself is accepted.
    for (const char* key : { "id", "kind", "label", "content" }) {
        if (!object.value(QLatin1String(key)).isString())
            return fail(QStringLiteral("A context item lacks ") + QLatin1String(key) + QLatin1Char('.'));
    }
    const auto kind = AskContextItem::kindFromRawValue(object.value(QLatin1String("kind")).toString());
    if (!kind)
        return fail(QStringLiteral("A context item names an unknown kind."));
    AskContextItem item { object.value(QLatin1String("id")).toString(), *kind,
        object.value(QLatin1String("label")).toString(), object.value(QLatin1String("content")).toString(),
        std::nullopt };
    // A missing key and an explicit null both mean no file name; a number, object or other type is
    // an error rather than being dropped.
    const QJsonValue fileName = object.value(QLatin1String("fileName"));
    if (fileName.isString())
        item.fileName = fileName.toString();
    else if (!fileName.isUndefined() && !fileName.isNull())
        return fail(QStringLiteral("A context item's file name isn't text."));
    return item;
}
