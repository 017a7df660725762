#pragma once

#include "Core/ClaudeBridge/AskContextItem.h"

#include <QList>
#include <QString>

#include <optional>

// One question and answer of an Ask session, as stored with the session.
struct AskExchange
{
    QString question;
    QString answerMarkdown; // empty until answer text has been stored
    std::optional<QString> contextJSON; // the JSON array of the context items sent with the question
    QString id;
    // Its number in the conversation: the first is 0, each new one one more than the highest so far, so deleted
    // exchanges leave gaps.
    qint64 idx = 0;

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
