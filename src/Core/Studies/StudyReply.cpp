/*
 * Holds both sides of the conversion dialogue: the texts sent to the model and the reading of its
 * reply. A reply parses into either a list of questions, which answersMessage pairs with the
 * user's answers for a further round, or a draft of the finished Study. The key names and status
 * values appear in prompt, schema and parse alike, so a change to one must be made in all three.
 * parse does not consult the schema and makes its own checks.
 */
#include "Core/Studies/StudyReply.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTextBoundaryFinder>

namespace {

// Stands in when the title is absent or not a text; an empty title text is kept as it is.
const QString kUntitled = QStringLiteral("Untitled Study");

// The members of a JSON array when every one is a string; otherwise none at all.
QStringList strings(const QJsonValue& value)
{
    if (!value.isArray())
        return {};
    QStringList list;
    for (const QJsonValue& item : value.toArray()) {
        if (!item.isString())
            return {};
        list << item.toString();
    }
    return list;
}

// An absent key reads as an undefined value, which is not a string, so it gets the fallback as
// well.
QString stringOr(const QJsonValue& value, const QString& fallback)
{
    return value.isString() ? value.toString() : fallback;
}

// Lets parse leave with an error in one statement; the detail later appears in brackets in
// errorDescription.
Result<StudyReply, StudyConversionError> invalid(const QString& detail)
{
    return fail(StudyConversionError::invalidReply(detail));
}

} // namespace

QString StudyConversionError::errorDescription() const
{
    return QStringLiteral("The reply wasn't a valid Study (") + detail + QStringLiteral("). Try again.");
}

// parse builds this form with at least one question, each having a text and an id of its own.
StudyReply::StudyReply(QList<Question> questions)
    : m_value(std::move(questions))
{
}

// parse builds this form only when the draft has an answer; the other fields may hold fallbacks or
// be empty.
StudyReply::StudyReply(Draft draft)
    : m_value(std::move(draft))
{
}

QString StudyReply::systemMessage()
{
    return QStringLiteral("You convert Bible-study conversations into saved Studies. Reply with a single JSON object "
                          "only, no prose and no code fences.");
}

// The whole transcript is sent, not just the selection, so the model can resolve references to
// earlier turns. The selection contributes nothing but ids: an exchange that is in selected but
// not in transcript does not appear in the prompt.
QString StudyReply::prompt(
    const QList<AskExchange>& transcript, const QList<AskExchange>& selected, const QString& sessionFolder)
{
    // Several of these rules serve later steps. StudyAssets::importImages finds an image by its
    // unchanged path in the session folder and its caption by the opening "*Source:", and
    // StudyRef::parse reads the reference form asked for here.
    QStringList lines {
        QStringLiteral("You are converting part of a Bible-study conversation into a saved **Study**: a standalone "
                       "question and answer."),
        QString(),
        QStringLiteral("Rewrite the SELECTED exchange(s) as one standalone question and answer that make sense "
                       "without the rest of the conversation."),
        QStringLiteral("- Resolve pronouns and implicit references (\"he\", \"that king\", \"this chapter\") using "
                       "the earlier turns."),
        QStringLiteral("- Keep all images, diagrams (```mermaid, ```svg) and maps (```map) exactly as they are, "
                       "including image paths"),
        QStringLiteral("  (relative to `") + sessionFolder + QStringLiteral("`) and their *Source:* caption lines."),
        QStringLiteral("- Preserve citations and the final **References:** line with `[[ref:\u2026]]` links."),
        QStringLiteral("- `refs`: canonical references for every passage the Study is about, as BOOK.CHAPTER or "
                       "BOOK.CHAPTER.VERSE(-VERSE)"),
        QStringLiteral("  with USFM book codes (e.g. \"1KI.3\", \"1KI.2.10-12\", \"JHN.3.16\")."),
        QStringLiteral("- `tags`: 2\u20135 short lowercase topic tags."),
        QStringLiteral("- If something essential is genuinely ambiguous (e.g. which of two people is meant), return"),
        QStringLiteral("  status \"needs_clarification\" with short questions (and options when there are obvious "
                       "choices). Otherwise return \"ready\"."),
        QString(),
        QStringLiteral("Reply with JSON only, matching:"),
        QStringLiteral("{\"status\":\"needs_clarification\",\"questions\":[{\"id\":\"q1\",\"text\":\"\u2026\","
                       "\"options\":[\"\u2026\"]}]}"),
        QStringLiteral("or {\"status\":\"ready\",\"title\":\"\u2026\",\"question\":\"\u2026\",\"answer_markdown\":"
                       "\"\u2026\",\"refs\":[\"1KI.3\"],\"tags\":[\"kings\"]}"),
        QString(),
        QStringLiteral("## Full conversation"),
    };
    QSet<QString> chosen;
    for (const AskExchange& exchange : selected)
        chosen.insert(exchange.id);
    for (const AskExchange& exchange : transcript) {
        lines << QString();
        // The printed number is one higher than idx, so idx 0 becomes "Turn 1".
        lines << QStringLiteral("### Turn ") + QString::number(exchange.idx + 1)
                + (chosen.contains(exchange.id) ? QStringLiteral(" (SELECTED)") : QString());
        const QList<AskContextItem> items = exchange.contextItems();
        if (!items.isEmpty()) {
            QStringList labels;
            for (const AskContextItem& item : items)
                labels << item.label;
            lines << QStringLiteral("Context: ") + labels.join(QStringLiteral("; "));
        }
        lines << QStringLiteral("**Question:** ") + exchange.question;
        lines << QString();
        lines << QStringLiteral("**Answer:**");
        lines << exchange.answerMarkdown;
    }
    // Each empty entry becomes a blank line here, which keeps the headings and paragraphs of the
    // Markdown apart.
    return lines.join(u'\n');
}

// Gives one line per question, in the order of the list, such as "q1 (Which king?): Solomon". A
// question without an answer keeps its line with nothing after the colon, so the model can see
// that it was left open.
QString StudyReply::answersMessage(const QMap<QString, QString>& answers, const QList<Question>& questions)
{
    QStringList lines;
    for (const Question& question : questions)
        lines << question.id + QStringLiteral(" (") + question.text + QStringLiteral("): ")
                + answers.value(question.id);
    return QStringLiteral("Answers to your questions:\n") + lines.join(u'\n')
        + QStringLiteral("\n\nNow reply with the JSON (status ready, or more questions if still needed).");
}

// Only the status is required, because the two outcomes use different keys; parse checks what each
// of them needs.
QString StudyReply::schema()
{
    return QStringList {
        QStringLiteral("{\"type\":\"object\",\"properties\":{"),
        QStringLiteral("  \"status\":{\"type\":\"string\",\"enum\":[\"needs_clarification\",\"ready\"]},"),
        QStringLiteral("  \"questions\":{\"type\":\"array\",\"items\":{\"type\":\"object\",\"properties\":{"),
        QStringLiteral("    \"id\":{\"type\":\"string\"},\"text\":{\"type\":\"string\"},\"options\":{\"type\":"
                       "\"array\",\"items\":{\"type\":\"string\"}}},"),
        QStringLiteral("    \"required\":[\"id\",\"text\"]}},"),
        QStringLiteral("  \"title\":{\"type\":\"string\"},\"question\":{\"type\":\"string\"},\"answer_markdown\":"
                       "{\"type\":\"string\"},"),
        QStringLiteral("  \"refs\":{\"type\":\"array\",\"items\":{\"type\":\"string\"}},\"tags\":{\"type\":"
                       "\"array\",\"items\":{\"type\":\"string\"}}},"),
        QStringLiteral(" \"required\":[\"status\"]}"),
    }
        .join(u'\n');
}

// Counts characters as a reader sees them, not UTF-16 units, so a cut never splits a surrogate
// pair or parts a letter from its combining accent. A text with fewer characters than asked for
// comes back whole.
QString StudyReply::leadingCharacters(const QString& text, int count)
{
    if (count <= 0)
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int seen = 0;
    // The finder starts at position 0, so the first boundary it reports is the end of the first
    // character. For "abc" and a count of 2 it reports 1, then 2, and the result is "ab".
    for (qsizetype at = finder.toNextBoundary(); at != -1; at = finder.toNextBoundary()) {
        if (++seen == count)
            return text.left(at);
    }
    return text;
}

Result<StudyReply, StudyConversionError> StudyReply::parse(const QString& reply)
{
    const QString shown = leadingCharacters(reply, kDetailCharacters);
    // Taking everything from the first opening to the last closing brace drops any prose or code
    // fence around the object. In a reply of Here: {"a":1} ok the braces are at 6 and 12, so 7
    // characters are read. Two separate objects end up in one span, which the JSON parser then
    // rejects.
    const qsizetype open = reply.indexOf(u'{');
    const qsizetype close = reply.lastIndexOf(u'}');
    if (open < 0 || close < 0 || close <= open)
        return invalid(shown);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(reply.mid(open, close - open + 1).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return invalid(shown);
    const QJsonObject object = document.object();

    const QJsonValue status = object.value(QLatin1String("status"));
    // The comparison is between JSON values, so an absent status or one that is not a text simply
    // does not match and falls through to the error at the end.
    if (status == QJsonValue(QStringLiteral("needs_clarification"))) {
        QJsonArray items;
        if (const QJsonValue value = object.value(QLatin1String("questions")); value.isArray()) {
            items = value.toArray();
            for (const QJsonValue& item : std::as_const(items)) {
                if (!item.isObject()) {
                    // One malformed entry voids the whole list, and the reply then fails below for
                    // having no questions. The loop must stop at once, as it is walking the very
                    // array that has just been replaced.
                    items = {};
                    break;
                }
            }
        }
        QList<Question> questions;
        QSet<QString> ids;
        for (qsizetype i = 0; i < items.size(); ++i) {
            const QJsonObject item = items[i].toObject();
            // A missing id is made from the position in the reply, counting skipped entries too:
            // the third entry becomes "q3" even if the second was dropped for having no text.
            Question question { stringOr(item.value(QLatin1String("id")), QStringLiteral("q%1").arg(i + 1)),
                stringOr(item.value(QLatin1String("text")), QString()), strings(item.value(QLatin1String("options"))) };
            // The user's answers are kept by id, so a repeated id keeps the first question that carries it.
            if (question.text.isEmpty() || ids.contains(question.id))
                continue;
            ids.insert(question.id);
            questions.append(std::move(question));
        }
        if (questions.isEmpty())
            return invalid(QStringLiteral("clarification without questions"));
        return StudyReply(std::move(questions));
    }
    if (status == QJsonValue(QStringLiteral("ready"))) {
        Draft draft;
        // The answer is the one part a draft cannot do without, so it is checked before the rest
        // is read.
        draft.answerMarkdown = stringOr(object.value(QLatin1String("answer_markdown")), QString());
        if (draft.answerMarkdown.isEmpty())
            return invalid(QStringLiteral("ready without an answer"));
        draft.title = stringOr(object.value(QLatin1String("title")), kUntitled);
        draft.question = stringOr(object.value(QLatin1String("question")), QString());
        // The references stay plain texts here and are not checked against the canon. A list with
        // one entry that is not a text counts as empty, but does not fail the reply.
        draft.refs = strings(object.value(QLatin1String("refs")));
        draft.tags = strings(object.value(QLatin1String("tags")));
        return StudyReply(std::move(draft));
    }
    // An unknown status gets here too, not just an absent one.
    return invalid(QStringLiteral("missing status"));
}
