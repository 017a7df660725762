#pragma once

#include <QDateTime>
#include <QHashFunctions>
#include <QString>

#include <optional>

struct ImportReport;

// One row of the version table: an installed Bible or companion edition.
struct VersionRecord
{
    QString id;
    QString title;
    QString abbrev;
    QString language = QStringLiteral("en");
    QString source;
    std::optional<QString> sourceId;
    std::optional<QString> license;
    QString versificationScheme = QStringLiteral("kjv");
    bool verseLevel = true;
    // Relative to the data root, "epubs/<id>.epub"; resolve it only through StoredEpubPath.
    std::optional<QString> epubPath;
    std::optional<QString> contentHash;
    std::optional<QDateTime> importedAt;
    int parserVersion = 0;
    std::optional<QString> importReport;
    QString kind = QStringLiteral("bible");

    // The stored import report; absent when there is none or it does not decode.
    std::optional<ImportReport> report() const;

    bool operator==(const VersionRecord&) const = default;
};

inline size_t qHash(const VersionRecord& r, size_t seed = 0)
{
    const auto opt
        = [](const std::optional<QString>& text) { return qHashMulti(0, text.has_value(), text.value_or(QString())); };
    seed = qHashMulti(seed, r.id, r.title, r.abbrev, r.language, r.source, opt(r.sourceId), opt(r.license));
    return qHashMulti(seed, r.versificationScheme, r.verseLevel, opt(r.epubPath), opt(r.contentHash),
        r.importedAt ? r.importedAt->toMSecsSinceEpoch() : qint64(-1), r.parserVersion, opt(r.importReport), r.kind);
}
