#pragma once

#include "Core/Support/JsonText.h"

#include <QList>
#include <QString>

#include <optional>

// One piece of context sent with a question: a reading, a passage, notes, a Study or an attached file.
struct AskContextItem
{
    enum class Kind { reading, passage, notes, study, file };

    QString id; // a new item gets an upper-case UUID
    Kind kind = Kind::reading;
    QString label;
    QString content; // Markdown
    std::optional<QString> fileName;

    static QString newId();
    static QString kindRawValue(Kind kind);
    static std::optional<Kind> kindFromRawValue(const QString& text);

    // A JSON array of items, as an exchange stores them; one bad item fails the whole array.
    static QByteArray encodeList(const QList<AskContextItem>& items);
    static Result<QList<AskContextItem>> decodeList(const QByteArray& json);

    bool operator==(const AskContextItem&) const = default;
};

size_t qHash(const AskContextItem& item, size_t seed = 0);

// fileName is left out when absent; id, kind, label and content are required when reading.
template <> struct JsonCodec<AskContextItem>
{
    static QJsonValue encode(const AskContextItem& item);
    static Result<AskContextItem> decode(const QJsonValue& value);
};
