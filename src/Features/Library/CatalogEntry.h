#pragma once

#include <QHash>
#include <QJsonObject>
#include <QString>

#include <optional>

// One translation that can be downloaded and installed. A version imported from it carries its `id`.
struct CatalogEntry
{
    QString id;
    QString title;
    QString abbrev;
    QString language;
    QString source;
    QString url;
    std::optional<QString> detailsUrl;
    QString license;
    bool hasDeuterocanon = false;
    QString versificationScheme;
    // Bytes of the EPUB file; 0 or less when unknown.
    qint64 sizeEstimate = 0;

    bool operator==(const CatalogEntry& other) const = default;

    // Strict: every key but detailsUrl (which may be missing or null) must be present with its JSON type.
    static std::optional<CatalogEntry> fromJson(const QJsonObject& object);
    // detailsUrl is left out when absent.
    QJsonObject toJson() const;

    // The string under key into `into`; false, leaving it as it was, when the key is missing or holds another type.
    // The catalogue's files are read this strictly throughout.
    static bool readString(const QJsonObject& object, const char* key, QString& into);
};

size_t qHash(const CatalogEntry& entry, size_t seed = 0) noexcept;
