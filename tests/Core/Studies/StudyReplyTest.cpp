/*
 * Checks both directions of the exchange that turns parts of a conversation into a Study. Outgoing
 * are the prompt, the message with answers to the assistant's questions, and the JSON schema,
 * which are held to exact texts or sizes. Incoming is StudyReply::parse(), which finds the JSON in
 * a reply and gives a draft, a list of questions or an error with a detail. A table of replies
 * covers it, with ready() and asks() building the expected values.
 */
#include "Core/Studies/StudyReply.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

// contextJSON is set only when there are items. Otherwise it keeps its default, for which the
// prompt has no Context line, as Turn 1 below shows.
AskExchange exchange(const QString& id, qint64 idx, const QString& question, const QString& answer,
    const QList<AskContextItem>& items = {})
{
    AskExchange e;
    e.id = id;
    e.idx = idx;
    e.question = question;
    e.answerMarkdown = answer;
    if (!items.isEmpty())
        e.contextJSON = QString::fromUtf8(AskContextItem::encodeList(items));
    return e;
}

TEST(StudyPrompt, ListsTheWholeTranscriptAndMarksTheChosenTurns)
{
    // The prompt names these items by title, joined with a semicolon: "Context: 1 Kings 3; My
    // notes". Their texts, "…" and "n", do not appear in it.
    const QList<AskContextItem> items {
        { QStringLiteral("I1"), AskContextItem::Kind::reading, QStringLiteral("1 Kings 3"), QStringLiteral("…"), {} },
        { QStringLiteral("I2"), AskContextItem::Kind::notes, QStringLiteral("My notes"), QStringLiteral("n"), {} },
    };
    // Turns are numbered by idx plus one and not by position: idx 0, 1 and 3 become Turn 1, Turn 2
    // and Turn 4, so the gap stays visible.
    const QList<AskExchange> transcript {
        exchange(QStringLiteral("E1"), 0, QStringLiteral("Who asked for wisdom?"), QStringLiteral("Solomon did.")),
        exchange(QStringLiteral("E2"), 1, QStringLiteral("Where?"),
            QStringLiteral("At Gibeon.\n\n![map](assets/map.png)"), items),
        // The exchange with idx 2 was deleted.
        exchange(QStringLiteral("E4"), 3, QStringLiteral("Why there?"), QStringLiteral("The great high place.")),
    };
    // Compared as a whole, so blank lines and the missing newline at the end count, and a change
    // to the prompt's wording has to be made here too. fromUtf8 is needed for the characters
    // outside ASCII, such as the ellipsis and the dash in "2–5".
    const QString expected = QString::fromUtf8(
        R"(You are converting part of a Bible-study conversation into a saved **Study**: a standalone question and answer.

Rewrite the SELECTED exchange(s) as one standalone question and answer that make sense without the rest of the conversation.
- Resolve pronouns and implicit references ("he", "that king", "this chapter") using the earlier turns.
- Keep all images, diagrams (```mermaid, ```svg) and maps (```map) exactly as they are, including image paths
  (relative to `sessions/ABC/`) and their *Source:* caption lines.
- Preserve citations and the final **References:** line with `[[ref:…]]` links.
- `refs`: canonical references for every passage the Study is about, as BOOK.CHAPTER or BOOK.CHAPTER.VERSE(-VERSE)
  with USFM book codes (e.g. "1KI.3", "1KI.2.10-12", "JHN.3.16").
- `tags`: 2–5 short lowercase topic tags.
- If something essential is genuinely ambiguous (e.g. which of two people is meant), return
  status "needs_clarification" with short questions (and options when there are obvious choices). Otherwise return "ready".

Reply with JSON only, matching:
{"status":"needs_clarification","questions":[{"id":"q1","text":"…","options":["…"]}]}
or {"status":"ready","title":"…","question":"…","answer_markdown":"…","refs":["1KI.3"],"tags":["kings"]}

## Full conversation

### Turn 1
**Question:** Who asked for wisdom?

**Answer:**
Solomon did.

### Turn 2 (SELECTED)
Context: 1 Kings 3; My notes
**Question:** Where?

**Answer:**
At Gibeon.

![map](assets/map.png)

### Turn 4
**Question:** Why there?

**Answer:**
The great high place.)");
    // The second argument decides which turns are marked SELECTED; the others are still listed,
    // because the prompt asks for pronouns to be resolved from them. The third argument appears in
    // the rule about image paths.
    const QString prompt = StudyReply::prompt(transcript, { transcript[1] }, QStringLiteral("sessions/ABC/"));
    EXPECT_EQ(prompt, expected);
    EXPECT_EQ(prompt.toUtf8(), expected.toUtf8());
}

TEST(StudyPrompt, AnswersMessageKeepsQuestionOrderAndEmptyAnswers)
{
    // The lines follow this list and not the map, so "who" gets a line although it has no answer:
    // the text after its colon is empty. The option "Baptist" is not repeated in the message.
    const QList<StudyReply::Question> questions { { QStringLiteral("q1"), QStringLiteral("Which Herod?"), {} },
        { QStringLiteral("who"), QStringLiteral("Which John?"), { QStringLiteral("Baptist") } } };
    const QMap<QString, QString> answers { { QStringLiteral("q1"), QStringLiteral("Antipas") } };
    EXPECT_EQ(StudyReply::answersMessage(answers, questions),
        QStringLiteral("Answers to your questions:\nq1 (Which Herod?): Antipas\nwho (Which John?): \n\n"
                       "Now reply with the JSON (status ready, or more questions if still needed)."));
    // Even with nothing to list, the frame stays: the newline after the heading plus the two
    // before the last sentence make three in a row.
    EXPECT_EQ(StudyReply::answersMessage({}, {}),
        QStringLiteral("Answers to your questions:\n\n\nNow reply with the JSON (status ready, or more questions if "
                       "still needed)."));
}

TEST(StudyPrompt, SchemaIsValidJsonOfEightLines)
{
    const QString schema = StudyReply::schema();
    // Counted in UTF-16 units. An edit to the schema that changes its length needs a new number
    // here.
    EXPECT_EQ(schema.size(), 531);
    // Seven newlines with none at the end make eight lines.
    EXPECT_EQ(schema.count(u'\n'), 7);
    EXPECT_FALSE(schema.endsWith(u'\n'));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(schema.toUtf8(), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    // status leads the required fields. parse() depends on it as well: without a status it knows,
    // it reports "missing status".
    EXPECT_EQ(
        document.object().value(QLatin1String("required")).toArray().first().toString(), QStringLiteral("status"));
}

// One reply and its outcome. A row sets either detail or expected; the test branches on detail and
// then dereferences expected without asking, so a row with neither would not work.
struct ParseCase
{
    const char* name;
    QString reply;
    // Either the error's detail or the reply expected.
    std::optional<QString> detail;
    std::optional<StudyReply> expected;
};

// Empty refs and tags are also what parse() gives when these fields are missing or have the wrong
// type, so such rows leave the defaults in place.
StudyReply ready(const QString& title, const QString& question, const QString& answer, const QStringList& refs = {},
    const QStringList& tags = {})
{
    return StudyReply(StudyReply::Draft { title, question, answer, refs, tags });
}

// For replies that ask back. An entry without text is dropped but still counts in the numbering:
// after {"id":"a"}, the question "Which John?" has no id and becomes q2. When an id repeats, the
// first question stays: one named q2 displaces the unnamed second, and x is kept. Options that are
// not texts are emptied without losing the question. An entry that is not an object makes the
// whole reply an error.
StudyReply asks(const QList<StudyReply::Question>& questions)
{
    return StudyReply(questions);
}

// A reply of 301 user-perceived characters, each an "e" with a combining accent (two UTF-16 units, three bytes).
const QString kLongAccented = QStringLiteral("e\u0301").repeated(301);

class StudyReplyParse : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(StudyReplyParse, ReadsOrRefuses)
{
    const ParseCase& c = GetParam();
    const auto parsed = StudyReply::parse(c.reply);
    // This asks whether a detail is set, not whether it has text: the Empty row expects an error
    // whose detail is an empty string.
    if (c.detail) {
        ASSERT_FALSE(parsed.ok());
        EXPECT_EQ(parsed.error().detail, *c.detail);
        // The detail stands in brackets inside the sentence, so an empty one reads "()".
        EXPECT_EQ(parsed.error().errorDescription(),
            QStringLiteral("The reply wasn't a valid Study (") + *c.detail + QStringLiteral("). Try again."));
    } else {
        ASSERT_TRUE(parsed.ok()) << parsed.error().detail.toStdString();
        EXPECT_EQ(*parsed, *c.expected);
    }
}

// A ready reply with all its fields. The first two rows wrap it in prose and in a code fence, and
// both must give the same draft.
const QString kReady = QStringLiteral(
    R"({"status":"ready","title":"Wisdom","question":"What did Solomon ask?","answer_markdown":"A heart.","refs":["1KI.3"],"tags":["kings"]})");

// If no JSON object can be read, the detail is the reply itself, cut to 300 characters: for
// kLongAccented that is left(600), as each character takes two units. Once an object is read, the
// detail names what is missing instead. The status has to match in lower case. A missing title
// becomes "Untitled Study", but an empty one is kept, and so are blanks around the answer. One
// number among the refs empties that list without refusing the reply.
INSTANTIATE_TEST_SUITE_P(Cases, StudyReplyParse,
    ::testing::Values(ParseCase { "ProseAround",
                          QStringLiteral("Here it is:\n") + kReady + QStringLiteral("\nHope that helps."), std::nullopt,
                          ready(QStringLiteral("Wisdom"), QStringLiteral("What did Solomon ask?"),
                              QStringLiteral("A heart."), { QStringLiteral("1KI.3") }, { QStringLiteral("kings") }) },
        ParseCase { "CodeFence", QStringLiteral("```json\n") + kReady + QStringLiteral("\n```"), std::nullopt,
            ready(QStringLiteral("Wisdom"), QStringLiteral("What did Solomon ask?"), QStringLiteral("A heart."),
                { QStringLiteral("1KI.3") }, { QStringLiteral("kings") }) },
        ParseCase { "NoBraceCutAt300Characters", kLongAccented, kLongAccented.left(600), std::nullopt },
        ParseCase {
            "ShortNoBrace", QStringLiteral("I can't do that."), QStringLiteral("I can't do that."), std::nullopt },
        ParseCase { "Empty", QString(), QString(), std::nullopt },
        ParseCase { "BracesReversed", QStringLiteral("} {"), QStringLiteral("} {"), std::nullopt },
        ParseCase { "NotJson", QStringLiteral("{status: ready}"), QStringLiteral("{status: ready}"), std::nullopt },
        ParseCase { "Array", QStringLiteral("[\"x\"]"), QStringLiteral("[\"x\"]"), std::nullopt },
        ParseCase { "StatusInCapitals", QStringLiteral(R"({"status":"READY","answer_markdown":"a"})"),
            QStringLiteral("missing status"), std::nullopt },
        ParseCase {
            "StatusNotText", QStringLiteral(R"({"status":1})"), QStringLiteral("missing status"), std::nullopt },
        ParseCase { "MissingTitle", QStringLiteral(R"({"status":"ready","answer_markdown":"A."})"), std::nullopt,
            ready(QStringLiteral("Untitled Study"), QString(), QStringLiteral("A.")) },
        ParseCase { "EmptyTitleKept", QStringLiteral(R"({"status":"ready","title":"","answer_markdown":" A "})"),
            std::nullopt, ready(QString(), QString(), QStringLiteral(" A ")) },
        ParseCase { "RefsNotAllText",
            QStringLiteral(R"({"status":"ready","answer_markdown":"A","refs":["JHN.3",3],"tags":"x"})"), std::nullopt,
            ready(QStringLiteral("Untitled Study"), QString(), QStringLiteral("A")) },
        ParseCase { "EmptyAnswer", QStringLiteral(R"({"status":"ready","title":"T","answer_markdown":""})"),
            QStringLiteral("ready without an answer"), std::nullopt },
        ParseCase { "MissingAnswer", QStringLiteral(R"({"status":"ready","title":"T"})"),
            QStringLiteral("ready without an answer"), std::nullopt },
        ParseCase { "QuestionsWithoutText",
            QStringLiteral(R"({"status":"needs_clarification","questions":[{"id":"a"},{"id":"b","text":""}]})"),
            QStringLiteral("clarification without questions"), std::nullopt },
        ParseCase { "QuestionsNotObjects",
            QStringLiteral(R"({"status":"needs_clarification","questions":[{"id":"a","text":"A?"},"b"]})"),
            QStringLiteral("clarification without questions"), std::nullopt },
        ParseCase { "IdsByNumber",
            QStringLiteral(
                R"({"status":"needs_clarification","questions":[{"id":"a"},{"text":"Which John?","options":["Baptist","Apostle"]}]})"),
            std::nullopt,
            asks({ { QStringLiteral("q2"), QStringLiteral("Which John?"),
                { QStringLiteral("Baptist"), QStringLiteral("Apostle") } } }) },
        ParseCase { "NumericOptions",
            QStringLiteral(
                R"({"status":"needs_clarification","questions":[{"id":"n","text":"How many?","options":[1,2]}]})"),
            std::nullopt, asks({ { QStringLiteral("n"), QStringLiteral("How many?"), {} } }) },
        ParseCase { "RepeatedIdKeepsTheFirst",
            QStringLiteral(
                R"({"status":"needs_clarification","questions":[{"id":"q2","text":"First?"},{"text":"Second?"},{"id":"x","text":"Third?"}]})"),
            std::nullopt,
            asks({ { QStringLiteral("q2"), QStringLiteral("First?"), {} },
                { QStringLiteral("x"), QStringLiteral("Third?"), {} } }) }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StudyReplyDetail, CutsOnGraphemeBoundaries)
{
    // A flag is two code points, four UTF-16 units; one more than the limit keeps 300 whole flags.
    const QString flags = QStringLiteral("\U0001F1FA\U0001F1F8").repeated(301);
    // 300 flags of four units are 1200 units. Counting code points would keep 150 flags, and
    // counting units 75.
    EXPECT_EQ(StudyReply::leadingCharacters(flags, 300), flags.left(1200));
    // Text below the limit comes back whole.
    EXPECT_EQ(StudyReply::leadingCharacters(QStringLiteral("short"), 300), QStringLiteral("short"));
}

} // namespace
