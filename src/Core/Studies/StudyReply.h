#pragma once

#include "Core/Store/AskExchange.h"
#include "Core/Support/Result.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <variant>

// A reply that is not a usable Study.
struct StudyConversionError
{
    enum class Case { invalidReply };
    Case kind = Case::invalidReply;
    QString detail;

    static StudyConversionError invalidReply(const QString& detail) { return { Case::invalidReply, detail }; }
    // "The reply wasn't a valid Study (<detail>). Try again."
    QString errorDescription() const;
    bool operator==(const StudyConversionError&) const = default;
};

// The assistant's reply to a Study conversion: questions to put to the user, or a draft of the Study. Also the
// texts sent to the assistant for it (prompt, answers message, reply schema, system message). Pure text work.
class StudyReply
{
public:
    struct Question
    {
        QString id;
        QString text;
        QStringList options; // suggested answers
        bool operator==(const Question&) const = default;
    };

    struct Draft
    {
        QString title;
        QString question;
        QString answerMarkdown;
        QStringList refs; // canonical reference texts as the assistant wrote them
        QStringList tags;
        bool operator==(const Draft&) const = default;
    };

    // Longest detail of an unreadable reply, in user-perceived characters.
    static constexpr int kDetailCharacters = 300;

    explicit StudyReply(QList<Question> questions);
    explicit StudyReply(Draft draft);

    bool needsClarification() const { return std::holds_alternative<QList<Question>>(m_value); }
    bool isReady() const { return std::holds_alternative<Draft>(m_value); }
    // Only while needsClarification().
    const QList<Question>& questions() const { return std::get<QList<Question>>(m_value); }
    // Only while isReady().
    const Draft& draft() const { return std::get<Draft>(m_value); }

    // The first message of every OpenRouter conversion.
    static QString systemMessage();
    // The whole transcript with the chosen exchanges marked; sessionFolder is "sessions/<id>/", relative to the
    // assistant's working folder.
    static QString prompt(
        const QList<AskExchange>& transcript, const QList<AskExchange>& selected, const QString& sessionFolder);
    // The user's answers, by question id, to the questions of the last reply.
    static QString answersMessage(const QMap<QString, QString>& answers, const QList<Question>& questions);
    // The JSON schema the Claude Code tool is told to answer in.
    static QString schema();
    // Reads the JSON object between the first "{" and the last "}"; prose or a code fence around it is ignored.
    // A question id repeated within one reply keeps its first question only.
    static Result<StudyReply, StudyConversionError> parse(const QString& reply);
    // The first `count` grapheme clusters of the text, never splitting one.
    static QString leadingCharacters(const QString& text, int count);

    bool operator==(const StudyReply&) const = default;

private:
    std::variant<QList<Question>, Draft> m_value;
};
