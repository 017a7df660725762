#pragma once

#include "Features/Library/CatalogEntry.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <mutex>
#include <optional>

// The translations that come with the application (the recommended list), the public catalogue's two
// addresses and the ids that the first run installs. A plain value that may cross threads.
struct Catalog
{
    // The ids of the translations onboarding installs.
    struct Defaults
    {
        QString web;
        QString webWithoutDC;
        QString kjv;
        bool operator==(const Defaults& other) const = default;
    };

    // The public catalogue as users know it, and the host its addresses use.
    static constexpr const char* kDisplayName = "eBible.org";
    static constexpr const char* kHost = "ebible.org";
    // Where the document lies under the resources folder.
    static constexpr const char* kResourcePath = "catalog/bible-catalog.json";

    qint64 version = 0;
    Defaults defaults;
    QString ebibleCatalogUrl;
    // Holds "{id}" where the translation's id goes.
    QString ebibleEpubUrlPattern;
    QList<CatalogEntry> entries;

    bool operator==(const Catalog& other) const = default;

    // The catalogue of the application's resources, read on first use (once per process, from any thread), or
    // the fallback when the document is missing or invalid.
    static const Catalog& bundled();
    // The public catalogue's addresses and the default ids, without entries.
    static Catalog fallback();
    // Strict decoding: any missing key, null or wrong type, in one entry too, rejects the whole document.
    static std::optional<Catalog> decode(const QByteArray& json);
    QByteArray encode() const;

    // The first entry with the id.
    std::optional<CatalogEntry> entry(const QString& id) const;

    // The public catalogue's CSV list as entries, in list order; text it cannot use gives none.
    static QList<CatalogEntry> parseEBibleCSV(const QString& text, const QString& pattern);
    // The short name shown beside a public-list title: the id without "eng" and "-", cut to 6 characters.
    static QString abbreviation(const QString& id);
};

// Loads the document in a resources folder the first time it is asked for, exactly once however many threads
// ask; a missing or invalid document gives the fallback and one error line in the log.
class BundledCatalog
{
public:
    explicit BundledCatalog(QString resourcesDirectory);
    const Catalog& get();

private:
    QString m_directory;
    std::once_flag m_once;
    Catalog m_catalog;
};
