#pragma once

#include <QString>

#include <optional>

// One question and answer of an Ask session, as stored with the session.
struct AskExchange
{
    QString question;
    QString answerMarkdown; // empty until answer text has been stored
    std::optional<QString> contextJSON; // the JSON array of the context items sent with the question

    bool operator==(const AskExchange&) const = default;
};
