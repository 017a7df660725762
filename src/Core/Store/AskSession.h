#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// An Ask conversation. Its id names the conversation's folder sessions/<id> in the assistant's working folder and
// is kept as a Study's source.
struct AskSession
{
    QString id;
    std::optional<QString> claudeSessionId;
    std::optional<QString> title;
    QDateTime createdAt;
    QDateTime updatedAt;

    bool operator==(const AskSession&) const = default;
};
