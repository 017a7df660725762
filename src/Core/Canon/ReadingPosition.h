#pragma once

#include "Core/Support/JsonText.h"

#include <QString>

#include <optional>

// A place in one installed version. It has no ordering and no string form.
struct ReadingPosition
{
    QString versionId;
    QString bookId;
    qint64 chapter = 0;
    std::optional<qint64> verse;

    friend bool operator==(const ReadingPosition&, const ReadingPosition&) = default;
};

size_t qHash(const ReadingPosition& position, size_t seed = 0);

// "verse" is written only when present and may be missing or null when read.
template <> struct JsonCodec<ReadingPosition>
{
    static QJsonValue encode(const ReadingPosition& position);
    static Result<ReadingPosition> decode(const QJsonValue& value);
};
