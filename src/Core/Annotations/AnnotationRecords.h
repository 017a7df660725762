#pragma once

#include "Core/Canon/VerseRange.h"
#include "Core/Support/JsonText.h"

#include <QDateTime>
#include <QString>

#include <optional>

// The three stored annotation records, one row each of "highlight", "verse_note" and "favorite". Column names
// equal field names; dates are stored as UTC text to whole milliseconds.

struct Highlight
{
    QString id;
    QString bookId;
    qint64 chapter = 0;
    qint64 verseStart = 0;
    qint64 chapterEnd = 0;
    qint64 verseEnd = 0;
    QString color; // a raw colour value when the store wrote it; other text is carried through
    QDateTime createdAt;
    QDateTime updatedAt;

    VerseRange range() const { return { bookId, chapter, verseStart, chapterEnd, verseEnd }; }
    friend bool operator==(const Highlight&, const Highlight&) = default;
};

struct VerseNote
{
    QString id;
    QString bookId;
    qint64 chapter = 0;
    qint64 verseStart = 0;
    qint64 chapterEnd = 0;
    qint64 verseEnd = 0;
    QString markdown;
    QDateTime createdAt;
    QDateTime updatedAt;

    VerseRange range() const { return { bookId, chapter, verseStart, chapterEnd, verseEnd }; }
    friend bool operator==(const VerseNote&, const VerseNote&) = default;
};

struct Favorite
{
    QString id;
    QString bookId;
    qint64 chapter = 0;
    std::optional<QString> label;
    qint64 sortOrder = 0;
    QDateTime createdAt;

    // "Psalms 23", or "Shepherd (Psalms 23)" with a non-empty label, used as stored.
    QString displayTitle() const;
    friend bool operator==(const Favorite&, const Favorite&) = default;
};

namespace AnnotationIds {
// A new random UUID in upper-case text form.
QString make();
} // namespace AnnotationIds

template <> struct JsonCodec<Highlight>
{
    static QJsonValue encode(const Highlight& value);
    static Result<Highlight> decode(const QJsonValue& value);
};

template <> struct JsonCodec<VerseNote>
{
    static QJsonValue encode(const VerseNote& value);
    static Result<VerseNote> decode(const QJsonValue& value);
};

// "label" is left out when absent; a missing or null "label" reads as none.
template <> struct JsonCodec<Favorite>
{
    static QJsonValue encode(const Favorite& value);
    static Result<Favorite> decode(const QJsonValue& value);
};
