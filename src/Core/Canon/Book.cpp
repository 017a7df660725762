/*
 * Hashes a canon book and converts it, and its testament, to and from JSON. A book is written as
 * one object with eight keys, and the decoder requires the same eight. Decoding checks the keys in
 * a fixed sequence and returns the first failure as its error, so a caller gets a complete book or
 * none.
 */
#include "Core/Canon/Book.h"

#include <QHashFunctions>

#include "Core/Canon/CanonJson.h"

#include <QJsonArray>

// Mixes in the same eight fields that the defaulted operator== compares, so equal books hash
// alike. The verse counts come last, hashed on top of the seed the other fields have built up.
size_t qHash(const Book& book, size_t seed)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, book.id);
    seed = combine(seed, book.osis);
    seed = combine(seed, book.name);
    seed = combine(seed, book.shortName);
    seed = combine(seed, int(book.testament));
    seed = combine(seed, book.defaultOrder);
    seed = combine(seed, book.chapters);
    return qHashRange(book.versesPerChapter.begin(), book.versesPerChapter.end(), seed);
}

Result<Testament> JsonCodec<Testament>::decode(const QJsonValue& value)
{
    if (!value.isString())
        return fail(QStringLiteral("Expected a testament string."));
    const std::optional<Testament> testament = testamentFromRawValue(value.toString());
    if (!testament)
        return fail(QStringLiteral("Unknown testament \"%1\".").arg(value.toString()));
    return *testament;
}

QJsonValue JsonCodec<Book>::encode(const Book& book)
{
    QJsonArray verses;
    for (qint64 count : book.versesPerChapter)
        verses.append(count);
    return QJsonObject {
        { QStringLiteral("id"), book.id },
        { QStringLiteral("osis"), book.osis },
        { QStringLiteral("name"), book.name },
        { QStringLiteral("shortName"), book.shortName },
        { QStringLiteral("testament"), testamentRawValue(book.testament) },
        { QStringLiteral("defaultOrder"), book.defaultOrder },
        { QStringLiteral("chapters"), book.chapters },
        { QStringLiteral("versesPerChapter"), verses },
    };
}

Result<Book> JsonCodec<Book>::decode(const QJsonValue& value)
{
    auto object = CanonJson::object(value);
    if (!object)
        return fail(object.error());
    Book book;
    // Each pair joins a key to the address of the field it fills, so the four required strings
    // share one check. With several bad strings, the earliest pair in this list decides the error.
    for (auto [key, field] : { std::pair { QStringLiteral("id"), &book.id },
             std::pair { QStringLiteral("osis"), &book.osis }, std::pair { QStringLiteral("name"), &book.name },
             std::pair { QStringLiteral("shortName"), &book.shortName } }) {
        auto text = CanonJson::string(*object, key);
        if (!text)
            return fail(text.error());
        *field = text.value();
    }
    // A missing key gives an undefined value here, which the testament decoder refuses because it
    // is not a string.
    auto testament = JsonCodec<Testament>::decode(object->value(QStringLiteral("testament")));
    if (!testament)
        return fail(testament.error());
    book.testament = testament.value();
    auto order = CanonJson::integer(*object, QStringLiteral("defaultOrder"));
    if (!order)
        return fail(order.error());
    book.defaultOrder = order.value();
    auto chapters = CanonJson::integer(*object, QStringLiteral("chapters"));
    if (!chapters)
        return fail(chapters.error());
    book.chapters = chapters.value();
    const QJsonValue verses = object->value(QStringLiteral("versesPerChapter"));
    if (!verses.isArray())
        return fail(QStringLiteral("Expected an array for \"versesPerChapter\"."));
    // Counts are appended in array order, which puts chapter 1 at index 0: [31, 25] gives 31 for
    // chapter 1 and 25 for chapter 2. An empty array is accepted.
    for (const QJsonValue& count : verses.toArray()) {
        auto number = CanonJson::integer(count, QStringLiteral("versesPerChapter"));
        if (!number)
            return fail(number.error());
        book.versesPerChapter.append(number.value());
    }
    return book;
}
