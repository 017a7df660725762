#pragma once

#include "Core/Support/Result.h"

#include <QJsonObject>
#include <QString>

// The Dublin Core metadata an EPUB package declares, kept with a parsed version.
struct PackageMetadata
{
    QString title;
    QString creator;
    QString language;
    QString identifier;
    QString publisher;
    QString rights;
    QString source;

    QJsonObject toJson() const;
    static Result<PackageMetadata> fromJson(const QJsonObject& object);
    bool operator==(const PackageMetadata&) const = default;
};
