/*
 * Converts catalogue entries between JSON objects and structs, and hashes them. Reading is all or
 * nothing: fromJson fills a local entry field by field and gives it up at the first value that
 * does not pass, so a caller gets a complete entry or none. toJson writes the same keys back, and
 * qHash covers the fields that the defaulted operator== compares, so equal entries hash alike.
 */
#include "Features/Library/CatalogEntry.h"

#include <QJsonValue>

bool CatalogEntry::readString(const QJsonObject& object, const char* key, QString& into)
{
    const QJsonValue value = object.value(QLatin1String(key));
    // A missing key yields an undefined value, which is no string either, so one test covers both
    // failures. An empty string passes.
    if (!value.isString())
        return false;
    into = value.toString();
    return true;
}

std::optional<CatalogEntry> CatalogEntry::fromJson(const QJsonObject& object)
{
    CatalogEntry entry;
    if (!readString(object, "id", entry.id) || !readString(object, "title", entry.title)
        || !readString(object, "abbrev", entry.abbrev) || !readString(object, "language", entry.language)
        || !readString(object, "source", entry.source) || !readString(object, "url", entry.url)
        || !readString(object, "license", entry.license)
        || !readString(object, "versificationScheme", entry.versificationScheme))
        return std::nullopt;
    const QJsonValue details = object.value(QLatin1String("detailsUrl"));
    // A string is kept, a missing key or null leaves the optional empty, and another type, such as
    // a number, rejects the whole entry.
    if (details.isString())
        entry.detailsUrl = details.toString();
    else if (!details.isUndefined() && !details.isNull())
        return std::nullopt;
    const QJsonValue dc = object.value(QLatin1String("hasDeuterocanon"));
    if (!dc.isBool())
        return std::nullopt;
    entry.hasDeuterocanon = dc.toBool();
    // A JSON integer: a number without fraction that a 64-bit integer holds exactly.
    const QJsonValue size = object.value(QLatin1String("sizeEstimate"));
    if (!size.isDouble())
        return std::nullopt;
    const double number = size.toDouble();
    if (number != static_cast<double>(static_cast<qint64>(number)) || number > 9.0e18 || number < -9.0e18)
        return std::nullopt;
    entry.sizeEstimate = static_cast<qint64>(number);
    return entry;
}

QJsonObject CatalogEntry::toJson() const
{
    QJsonObject object {
        { QStringLiteral("id"), id },
        { QStringLiteral("title"), title },
        { QStringLiteral("abbrev"), abbrev },
        { QStringLiteral("language"), language },
        { QStringLiteral("source"), source },
        { QStringLiteral("url"), url },
        { QStringLiteral("license"), license },
        { QStringLiteral("hasDeuterocanon"), hasDeuterocanon },
        { QStringLiteral("versificationScheme"), versificationScheme },
        { QStringLiteral("sizeEstimate"), sizeEstimate },
    };
    if (detailsUrl)
        object.insert(QStringLiteral("detailsUrl"), *detailsUrl);
    return object;
}

size_t qHash(const CatalogEntry& e, size_t seed) noexcept
{
    // Whether detailsUrl is present is hashed apart from its text, because operator== tells an
    // absent link from an empty one.
    seed = qHashMulti(seed, e.id, e.title, e.abbrev, e.language, e.source, e.url, e.detailsUrl.has_value());
    if (e.detailsUrl)
        seed = qHash(*e.detailsUrl, seed);
    return qHashMulti(seed, e.license, e.hasDeuterocanon, e.versificationScheme, e.sizeEstimate);
}
