#pragma once

#include "Core/Support/JsonText.h"

#include <QHashFunctions>
#include <QString>

class Canon;

// A run of canonical chapters of one book that a companion story retells.
struct PassageSpan
{
    QString bookId;
    int chapterStart = 0;
    // Equal to chapterStart for one chapter; below it when the citation was written backwards.
    int chapterEnd = 0;

    // "Genesis 1–3" (en dash), "Genesis 12"; the book id stands in for a name the canon lacks.
    QString label() const;
    QString label(const Canon& canon) const;

    friend bool operator==(const PassageSpan&, const PassageSpan&) = default;
};

inline size_t qHash(const PassageSpan& span, size_t seed = 0)
{
    return qHashMulti(seed, span.bookId, span.chapterStart, span.chapterEnd);
}

template <> struct JsonCodec<PassageSpan>
{
    static QJsonValue encode(const PassageSpan& span);
    static Result<PassageSpan> decode(const QJsonValue& value);
};
