#pragma once

#include "Core/Canon/VerseRef.h"
#include "Core/Support/JsonText.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

class Canon;

// A span of verses of one book in canonical numbering, possibly across chapters. No operation rejects
// odd values; ranges that the system builds start no later than they end.
struct VerseRange
{
    QString bookId;
    qint64 chapter = 0;
    qint64 verseStart = 0;
    qint64 chapterEnd = 0;
    qint64 verseEnd = 0;

    // From the smallest reference to the largest one of the same book; nothing for an empty list.
    static std::optional<VerseRange> fromRefs(const QList<VerseRef>& refs);
    // The verses covered, in reading order, with the canon's verse counts for whole middle chapters.
    QList<VerseRef> verses(const Canon& canon) const;
    // "John 3:16", "John 3:16–18", "John 3:16–4:2"; names override the canon's book names.
    QString label(const Canon& canon, const QHash<QString, QString>& names) const;

    friend bool operator==(const VerseRange&, const VerseRange&) = default;
};

size_t qHash(const VerseRange& range, size_t seed = 0);

template <> struct JsonCodec<VerseRange>
{
    static QJsonValue encode(const VerseRange& range);
    static Result<VerseRange> decode(const QJsonValue& value);
};
