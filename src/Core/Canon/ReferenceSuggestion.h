#pragma once

#include <QString>

#include <optional>

// One reading of a typed reference, as the reference parser offers it.
struct ReferenceSuggestion
{
    QString bookId;
    QString displayName; // the version's name for the book, else the canon's, else the id
    qint64 chapter = 1;
    std::optional<qint64> verse;
    std::optional<qint64> verseEnd; // only with a verse, and greater than it
    bool explicitChapter = false; // at least one number was typed
    int score = 0; // 100 at most
    bool inCurrentVersion = true;
    std::optional<QString> hint; // why a typed number was replaced

    // "Revelation 21:1-4"
    QString label() const;
    // "PSA.23.0-0"
    QString id() const;

    friend bool operator==(const ReferenceSuggestion&, const ReferenceSuggestion&) = default;
};

size_t qHash(const ReferenceSuggestion& suggestion, size_t seed = 0);
