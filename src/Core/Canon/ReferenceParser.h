#pragma once

#include "Core/Canon/ReferenceSuggestion.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class Canon;

// Turns typed text such as "rev 21:1-4", "1 jn 1", "ps 23" or a bare "3:16" into ranked suggestions.
// Forgiving of case, diacritics, abbreviations, small misspellings and attached ordinals ("Iki 3:5").
// Holds the canon by reference, so the canon must outlive the parser (Canon::shared() always does).
class ReferenceParser
{
public:
    struct CheckVector
    {
        QString input;
        QStringList expected; // "<bookId> <chapter>[:<verse>[-<verseEnd>]]"
        bool allOf = false;
    };

    // versionBooks: canonical id → the version's own name; versionChapterCounts: id → its chapter count.
    explicit ReferenceParser(const Canon& canon, const QHash<QString, QString>& versionBooks = {},
        const QHash<QString, qint64>& versionChapterCounts = {});

    // Best first, at most limit (≥ 0) of them; a bare chapter or verse applies to currentBook.
    QList<ReferenceSuggestion> suggestions(
        const QString& text, const std::optional<QString>& currentBook, int limit) const;

    static const QList<CheckVector>& checkVectors();
    // One line per failing built-in vector, in vector order; empty when all pass.
    QStringList failedCheckVectors() const;

    const QHash<QString, QString>& versionBooks() const { return m_versionBooks; }
    const QHash<QString, qint64>& versionChapterCounts() const { return m_versionChapterCounts; }

private:
    struct Token;
    struct Candidate;
    // A name key as user-perceived characters, for the edit distance.
    using Chars = std::vector<char32_t>;
    struct Name
    {
        Chars chars;
        bool startsWithNumber = false;
    };
    struct BookNames
    {
        QString bookId;
        std::vector<Name> names;
    };

    static std::vector<Token> tokenize(const QString& text);
    static Name makeName(const QString& key);
    static int score(const Name& key, const std::vector<Name>& names);
    static int editDistance(const Chars& a, const Chars& b, size_t bLength);
    ReferenceSuggestion build(const QString& bookId, int score, qint64 chapter, std::optional<qint64> verse,
        std::optional<qint64> verseEnd, bool explicitChapter) const;

    const Canon* m_canon;
    QHash<QString, QString> m_versionBooks;
    QHash<QString, qint64> m_versionChapterCounts;
    std::vector<BookNames> m_namesByBook;
};
