/*
 * Checks the path from raw output bytes to events: LineSplitter cuts bytes into lines, and
 * ClaudeStreamParser turns one line of JSON into a list of ClaudeEvent values. Lines that are no
 * JSON object, or whose type or shape is not known, give an empty list and no error. The parser
 * also carries state from line to line, the text of the current message, which deltas extend and a
 * message_start clears. Tool summaries come from a function that needs no parser, so they are
 * tested apart from the stream.
 */
#include "Core/ClaudeBridge/ClaudeStreamParser.h"
#include "Core/ClaudeBridge/LineSplitter.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

using E = ClaudeEvent;

// Joins the descriptions of the events for the failure message. An empty list gives an empty
// string.
std::string show(const QList<ClaudeEvent>& events)
{
    QStringList parts;
    for (const ClaudeEvent& event : events)
        parts << describe(event);
    return parts.join(QStringLiteral(", ")).toStdString();
}

// Returns an optional so that a table row can hold either an object or std::nullopt. Those are
// different cases: {} is an input without members, nullopt is no input at all.
std::optional<QJsonObject> input(const char* json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

TEST(ClaudeStreamParser, LinesTable)
{
    // In an assistant line the text blocks are joined with nothing between them and come out as
    // one event ahead of the tools, even if a tool block stood first. Empty text gives no event
    // there, though an empty delta does. A nameless tool is reported as "tool" in an assistant
    // line but skipped in a content_block_start. One element that is no object, such as the 1 in
    // the content list, drops the whole message.
    const struct
    {
        const char* name;
        // UTF-8 text of one line without its line feed. The carriage return row is an ordinary
        // literal because a raw string would not turn \r into the control character.
        const char* line;
        // The events in the order they must come out. For results, an error subtype outweighs
        // is_error false, the string "true" does not count as a flag, and the error member
        // supplies the text when result is missing. A cost or session id of the wrong type is left
        // out while the event itself is kept.
        QList<ClaudeEvent> events;
    } cases[] = {
        { "EmptyLine", "", {} },
        { "PlainText", "Loading profile", {} },
        { "JsonArray", R"(["type","result"])", {} },
        { "TruncatedJson", R"({"type":"result")", {} },
        { "TypeNotString", R"({"type":7})", {} },
        { "UnknownType", R"({"type":"user","message":{}})", {} },
        { "TypeIsCaseSensitive", R"({"type":"Result","result":"x"})", {} },
        { "InitWithSession", R"({"type":"system","subtype":"init","session_id":"abc"})", { E::sessionStarted("abc") } },
        { "InitWithoutSession", R"({"type":"system","subtype":"init"})", {} },
        { "OtherSystemSubtype", R"({"type":"system","subtype":"compact_boundary","session_id":"abc"})", {} },
        { "TextDelta",
            R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"Grace — χάρις"}}})",
            { E::textDelta(QStringLiteral("Grace — χάρις")) } },
        { "EmptyTextDelta",
            R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":""}}})",
            { E::textDelta(QString()) } },
        { "InputJsonDelta",
            R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"input_json_delta","partial_json":"{"}}})",
            {} },
        { "DeltaTextNotString",
            R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":5}}})",
            {} },
        { "ToolBlockStart",
            R"({"type":"stream_event","event":{"type":"content_block_start","content_block":{"type":"tool_use","name":"WebSearch"}}})",
            { E::toolUse(QStringLiteral("WebSearch"), QString()) } },
        { "ToolBlockStartWithoutName",
            R"({"type":"stream_event","event":{"type":"content_block_start","content_block":{"type":"tool_use"}}})",
            {} },
        { "TextBlockStart",
            R"({"type":"stream_event","event":{"type":"content_block_start","content_block":{"type":"text","text":""}}})",
            {} },
        { "EventNotObject", R"({"type":"stream_event","event":"message_start"})", {} },
        { "MessageStop", R"({"type":"stream_event","event":{"type":"message_stop"}})", {} },
        { "AssistantTwoTextsAndOtherBlock",
            R"({"type":"assistant","message":{"content":[{"type":"text","text":"חֶסֶד "},{"type":"thinking","thinking":"x"},{"type":"text","text":"and more"}]}})",
            { E::assistantMessage(QStringLiteral("חֶסֶד and more")) } },
        { "AssistantOnlyTool",
            R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"WebSearch","input":{"query":"Rom 5"}}]}})",
            { E::toolUse(QStringLiteral("WebSearch"), QStringLiteral("Searching the web: Rom 5")) } },
        { "AssistantTextThenTools",
            R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Read","input":{"file_path":"/a/b.md"}},{"type":"text","text":"Hi"},{"type":"tool_use"}]}})",
            { E::assistantMessage(QStringLiteral("Hi")),
                E::toolUse(QStringLiteral("Read"), QStringLiteral("Reading b.md")),
                E::toolUse(QStringLiteral("tool"), QStringLiteral("Using tool")) } },
        { "AssistantEmptyTextOnly", R"({"type":"assistant","message":{"content":[{"type":"text","text":""}]}})", {} },
        { "AssistantTextNotString", R"({"type":"assistant","message":{"content":[{"type":"text","text":3}]}})", {} },
        { "AssistantContentNotArray", R"({"type":"assistant","message":{"content":"Hello"}})", {} },
        { "AssistantContentWithNonObject",
            R"({"type":"assistant","message":{"content":[{"type":"text","text":"a"},1]}})", {} },
        { "AssistantToolInputNotObject",
            R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"Write","input":"x"}]}})",
            { E::toolUse(QStringLiteral("Write"), QStringLiteral("Saving a file")) } },
        { "ResultSuccess",
            R"({"type":"result","subtype":"success","is_error":false,"result":"Done","session_id":"s1","total_cost_usd":0.0421})",
            { E::result(QStringLiteral("Done"), false, QStringLiteral("s1"), 0.0421) } },
        { "ResultErrorSubtypeWinsOverFalseFlag", R"({"type":"result","subtype":"error_max_turns","is_error":false})",
            { E::result(QString(), true) } },
        { "ResultErrorFlag", R"({"type":"result","is_error":true,"result":"boom"})",
            { E::result(QStringLiteral("boom"), true) } },
        { "ResultErrorMemberWhenNoResult", R"({"type":"result","is_error":true,"error":"failed hard"})",
            { E::result(QStringLiteral("failed hard"), true) } },
        { "ResultFlagNotBool", R"({"type":"result","is_error":"true","result":"x"})",
            { E::result(QStringLiteral("x"), false) } },
        { "ResultCostNotNumber", R"({"type":"result","result":"x","total_cost_usd":"0.1","session_id":5})",
            { E::result(QStringLiteral("x"), false) } },
        { "ResultIntegerCost", R"({"type":"result","result":"x","total_cost_usd":2})",
            { E::result(QStringLiteral("x"), false, std::nullopt, 2.0) } },
        { "TrailingCarriageReturnIsWhitespace", "{\"type\":\"system\",\"subtype\":\"init\",\"session_id\":\"cr\"}\r",
            { E::sessionStarted(QStringLiteral("cr")) } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new parser for each row, so that text collected from one row's deltas cannot reach the
        // next.
        ClaudeStreamParser parser;
        const QList<ClaudeEvent> events = parser.parse(QString::fromUtf8(c.line));
        EXPECT_EQ(events, c.events) << show(events);
    }
}

TEST(ClaudeStreamParser, CurrentTextFollowsMessageStartsAndDeltas)
{
    // One parser for the whole test, since what it keeps between lines is the point here.
    ClaudeStreamParser parser;
    // Builds a text delta line by putting the text in place of %1. Nothing is escaped, so a quote
    // or backslash in the text would break the JSON.
    const auto delta = [](const char* text) {
        return QStringLiteral(
            R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"%1"}}})")
            .arg(QString::fromUtf8(text));
    };
    parser.parse(delta("first "));
    parser.parse(delta("message"));
    // The two deltas are appended as they are: "first " and "message" give "first message".
    EXPECT_EQ(parser.currentText(), QStringLiteral("first message"));
    parser.parse(QStringLiteral("not json"));
    // The result line does not end the current text, so a caller can still read it afterwards.
    parser.parse(QStringLiteral(R"({"type":"result","result":"x"})"));
    EXPECT_EQ(parser.currentText(), QStringLiteral("first message")) << "other lines leave it alone";
    // The start of a message clears the text, not the end of the one before.
    parser.parse(QStringLiteral(R"({"type":"stream_event","event":{"type":"message_start"}})"));
    EXPECT_EQ(parser.currentText(), QString());
    parser.parse(delta("Ἐν ἀρχῇ"));
    EXPECT_EQ(parser.currentText(), QStringLiteral("Ἐν ἀρχῇ"));
}

TEST(ClaudeStreamParser, SummaryTable)
{
    // WebFetch shows just the host and falls back to "a web page" when there is none, as with
    // mailto:someone. File tools show the last part of the path, and a trailing slash is skipped:
    // /tmp/notes/ gives notes. An empty path is still a path and gives "Reading " with nothing
    // after it, while a missing input gives "a file".
    const struct
    {
        // Tool names are matched with case, so "websearch" gets the general "Using" text and not
        // the web search one.
        const char* tool;
        std::optional<QJsonObject> input;
        const char* summary;
    } cases[] = {
        { "WebSearch", input(R"({"query":"Romans 5:1 grace"})"), "Searching the web: Romans 5:1 grace" },
        { "WebSearch", std::nullopt, "Searching the web: " },
        { "WebSearch", input(R"({"query":3})"), "Searching the web: " },
        { "WebFetch", input(R"({"url":"https://www.biblegateway.com/passage/?search=Rom+5"})"),
            "Reading www.biblegateway.com" },
        { "WebFetch", input(R"({})"), "Reading a web page" },
        { "WebFetch", input(R"({"url":"not a url"})"), "Reading a web page" },
        { "WebFetch", input(R"({"url":"mailto:someone"})"), "Reading a web page" },
        { "WebFetch", input(R"({"url":7})"), "Reading a web page" },
        { "Read", input(R"({"file_path":"/tmp/notes/ch3.md"})"), "Reading ch3.md" },
        { "Read", input(R"({"file_path":"/tmp/notes/"})"), "Reading notes" },
        { "Read", input(R"({"file_path":""})"), "Reading " },
        { "Read", input(R"({"file_path":"plain.txt"})"), "Reading plain.txt" },
        { "Read", std::nullopt, "Reading a file" },
        { "Write", std::nullopt, "Saving a file" },
        { "Write", input(R"({"file_path":"/ws/images/map.png"})"), "Saving map.png" },
        { "Bash", input(R"({"command":"curl -sL https://x/y.png -o y.png"})"), "Downloading an image" },
        { "Bash", input(R"({"command":"ls"})"), "Downloading" },
        { "Bash", std::nullopt, "Downloading" },
        { "Glob", std::nullopt, "Using Glob" },
        { "websearch", std::nullopt, "Using websearch" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool);
        // Called on the class, so a summary cannot depend on lines parsed before.
        EXPECT_EQ(ClaudeStreamParser::summary(QString::fromUtf8(c.tool), c.input), QString::fromUtf8(c.summary));
    }
}

TEST(LineSplitter, SplitsBytesAndKeepsTheRestForTheFlush)
{
    // By default a carriage return stays on the line. The b after the line feed is held back until
    // more bytes come.
    LineSplitter keep;
    EXPECT_EQ(keep.feed("a\r\nb"), QList<QByteArray>({ "a\r" })) << "the runner passes lines untrimmed";
    // The first of the two bytes of a Greek alpha. With no line feed yet, nothing comes out and
    // the byte is kept.
    EXPECT_EQ(keep.feed("\xCE"), QList<QByteArray>());
    // The second byte completes the alpha behind the waiting b. The two line feeds then give that
    // line and an empty one, and c waits. Decoding each chunk by itself would have broken the
    // letter.
    EXPECT_EQ(keep.feed("\xB1\n\nc"), QList<QByteArray>({ "b\xCE\xB1", "" }));
    EXPECT_EQ(keep.flush(), std::optional<QByteArray>("c"));
    // A second flush gives no value at all, which keeps "nothing left" apart from an empty line.
    EXPECT_EQ(keep.flush(), std::nullopt);

    LineSplitter drop(LineSplitter::CarriageReturn::drop);
    // The return is taken off before each line feed, and the blank line stays as an empty entry.
    // The last return has no line feed yet, so "data: 2" is held.
    EXPECT_EQ(drop.feed("data: 1\r\n\r\ndata: 2\r"), QList<QByteArray>({ "data: 1", "" }));
    EXPECT_EQ(drop.feed("\n"), QList<QByteArray>({ "data: 2" })) << "a CR that arrived before its LF";
    EXPECT_EQ(drop.feed("x\r"), QList<QByteArray>());
    // The flush drops a trailing return as well, although no line feed ever followed it.
    EXPECT_EQ(drop.flush(), std::optional<QByteArray>("x"));
}
