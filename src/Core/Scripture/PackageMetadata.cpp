/*
 * Writes the seven metadata texts as one flat JSON object and reads them back, so the key names
 * must stay the same in both directions.
 */
#include "Core/Scripture/PackageMetadata.h"

#include <QJsonValue>

#include <utility>

QJsonObject PackageMetadata::toJson() const
{
    return QJsonObject { { QStringLiteral("title"), title }, { QStringLiteral("creator"), creator },
        { QStringLiteral("language"), language }, { QStringLiteral("identifier"), identifier },
        { QStringLiteral("publisher"), publisher }, { QStringLiteral("rights"), rights },
        { QStringLiteral("source"), source } };
}

Result<PackageMetadata> PackageMetadata::fromJson(const QJsonObject& object)
{
    PackageMetadata metadata;
    const std::pair<const char*, QString*> fields[] = { { "title", &metadata.title }, { "creator", &metadata.creator },
        { "language", &metadata.language }, { "identifier", &metadata.identifier },
        { "publisher", &metadata.publisher }, { "rights", &metadata.rights }, { "source", &metadata.source } };
    // Each listed key must hold text: a missing one reads as an undefined value and fails just as
    // null or a number would, while an empty string passes.
    for (const auto& [key, field] : fields) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (!value.isString())
            return fail(QStringLiteral("Metadata lacks the text field ") + QLatin1String(key));
        *field = value.toString();
    }
    return metadata;
}
