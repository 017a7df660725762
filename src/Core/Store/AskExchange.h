#pragma once

#include "Core/ClaudeBridge/AskContextItem.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// One question and answer of an Ask session, as stored with the session.
struct AskExchange
{
    // The states an exchange is stored with. "streaming" is never written: a running answer is known from memory.
    enum class Status { pending, streaming, done, error, cancelled };

    QString question;
    QString answerMarkdown; // empty until answer text has been stored
    std::optional<QString> contextJSON; // the JSON array of the context items sent with the question
    QString id;
    // Its number in the conversation: the first is 0, each new one one more than the highest so far, so deleted
    // exchanges leave gaps.
    qint64 idx = 0;
    QString sessionId;
    QDateTime createdAt;
    // The raw text of a Status; text that is none of them (from a restored backup) is kept as it is.
    QString status = QStringLiteral("pending");
    std::optional<QString> model; // the OpenRouter model that answered
    std::optional<double> costUSD; // as the provider reported it

    static QString rawValue(Status status)
    {
        static const char* const kRaw[] = { "pending", "streaming", "done", "error", "cancelled" };
        return QLatin1String(kRaw[int(status)]);
    }
    static std::optional<Status> statusFromRawValue(const QString& raw)
    {
        for (Status s : { Status::pending, Status::streaming, Status::done, Status::error, Status::cancelled }) {
            if (raw == rawValue(s))
                return s;
        }
        return std::nullopt;
    }
    std::optional<Status> statusValue() const { return statusFromRawValue(status); }

    // The context items of contextJSON; empty when it is absent or does not read.
    QList<AskContextItem> contextItems() const
    {
        if (!contextJSON)
            return {};
        auto items = AskContextItem::decodeList(contextJSON->toUtf8());
        return items ? std::move(items).value() : QList<AskContextItem>();
    }

    bool operator==(const AskExchange&) const = default;
};
