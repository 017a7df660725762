#pragma once

#include "Core/Canon/VerseRef.h"
#include "Core/Scripture/PackageMetadata.h"
#include "Core/Support/JsonText.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

// The layout family of an EPUB Bible, which decides how its books, chapters and verses are found.
enum class SourceProfile { ebible, gutenberg, standardebooks, generic };

inline constexpr std::array<SourceProfile, 4> kAllSourceProfiles
    = { SourceProfile::ebible, SourceProfile::gutenberg, SourceProfile::standardebooks, SourceProfile::generic };

inline QString sourceProfileRawValue(SourceProfile profile)
{
    switch (profile) {
    case SourceProfile::ebible:
        return QStringLiteral("ebible");
    case SourceProfile::gutenberg:
        return QStringLiteral("gutenberg");
    case SourceProfile::standardebooks:
        return QStringLiteral("standardebooks");
    case SourceProfile::generic:
        return QStringLiteral("generic");
    }
    return {};
}

inline std::optional<SourceProfile> sourceProfileFromRawValue(const QString& raw)
{
    for (SourceProfile profile : kAllSourceProfiles) {
        if (sourceProfileRawValue(profile) == raw)
            return profile;
    }
    return std::nullopt;
}

template <> struct JsonCodec<SourceProfile>
{
    static QJsonValue encode(SourceProfile profile) { return sourceProfileRawValue(profile); }
    static Result<SourceProfile> decode(const QJsonValue& value)
    {
        if (const auto profile = sourceProfileFromRawValue(value.toString()); value.isString() && profile)
            return *profile;
        return fail(QStringLiteral("Unknown source profile."));
    }
};

// One verse: its canonical address, the numbers the EPUB gives it, and its plain text.
struct ParsedVerse
{
    VerseRef ref;
    qint64 nativeChapter = 0;
    qint64 nativeVerse = 0;
    QString text;

    friend bool operator==(const ParsedVerse&, const ParsedVerse&) = default;
};

inline size_t qHash(const ParsedVerse& verse, size_t seed = 0)
{
    return qHashMulti(seed, verse.ref, verse.nativeChapter, verse.nativeVerse, verse.text);
}

struct ParsedChapter
{
    // The number under which the chapter is stored and shown (the EPUB's own).
    qint64 number = 0;
    // The chapter HTML the reader page shows.
    QString html;
    // In reading order.
    QList<ParsedVerse> verses;

    friend bool operator==(const ParsedChapter&, const ParsedChapter&) = default;
};

struct ParsedBook
{
    QString bookId;
    // The book's name as the EPUB gives it.
    QString nativeName;
    QList<ParsedChapter> chapters;

    friend bool operator==(const ParsedBook&, const ParsedBook&) = default;
};

// A whole EPUB Bible read into memory, ready for the scripture store.
struct ParsedVersion
{
    PackageMetadata metadata;
    SourceProfile profile = SourceProfile::generic;
    // In the order of the parser's book jobs; each book id at most once, each chapter number at most once per book.
    QList<ParsedBook> books;
    // Front and back matter kept out of the books.
    QStringList frontBackMatter;
    // True when every book was parsed down to verses.
    bool verseLevel = false;
    QStringList warnings;

    friend bool operator==(const ParsedVersion&, const ParsedVersion&) = default;
};
