/*
 * Defines a value that names a chapter by book id and number, with equality, hashing and JSON
 * conversion, so it can be a key in Qt and standard hash containers.
 */
#pragma once

#include "Core/Support/JsonText.h"

#include <QString>

#include <functional>

// One chapter in canonical numbering. It has no ordering.
struct ChapterRef
{
    QString bookId;
    qint64 chapter = 0;

    // "1KI.3"
    QString description() const;

    friend bool operator==(const ChapterRef&, const ChapterRef&) = default;
};

size_t qHash(const ChapterRef& ref, size_t seed = 0);

// Forwards to qHash, so a field added there counts here too.
template <> struct std::hash<ChapterRef>
{
    size_t operator()(const ChapterRef& ref) const { return qHash(ref); }
};

template <> struct JsonCodec<ChapterRef>
{
    static QJsonValue encode(const ChapterRef& ref);
    static Result<ChapterRef> decode(const QJsonValue& value);
};
