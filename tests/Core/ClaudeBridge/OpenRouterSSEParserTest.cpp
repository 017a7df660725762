/*
 * Feeds single lines of a server-sent event stream to OpenRouterSSEParser::parse and compares the
 * outputs with a table. Each row holds one line and the exact outputs it must give, in order.
 * Every line is parsed by its own static call, so rows do not depend on each other and can be
 * added anywhere. When a row fails, show() prints what the parser really returned.
 */
#include "Core/ClaudeBridge/OpenRouterSSEParser.h"

#include <gtest/gtest.h>

namespace {

using O = OpenRouterSSEParser::Output;

// Writes each output as kind(text,cost,code), with the kind as its enum number and a dash for an
// absent value. An error "m" with code 7 ends in (m,-,7), and a usage output without a cost stays
// distinct from one with a cost of 0.
std::string show(const QList<O>& outputs)
{
    QStringList parts;
    for (const O& o : outputs)
        parts << QStringLiteral("%1(%2,%3,%4)")
                     .arg(int(o.kind))
                     .arg(o.text)
                     .arg(o.costUSD ? QString::number(*o.costUSD) : QStringLiteral("-"))
                     .arg(o.code ? QString::number(*o.code) : QStringLiteral("-"));
    return parts.join(QStringLiteral(", ")).toStdString();
}

} // namespace

// The data: prefix is matched with its case, and the space after it is optional. Blanks, tabs and
// the no-break space are trimmed around the line and the payload, but a line break is not, so a
// line that starts with one gives nothing.
TEST(OpenRouterSSEParser, LinesTable)
{
    // Only the first choice is read. Content that is not empty gives a delta; otherwise reasoning
    // that is not empty gives a reasoning output without its text. Usage comes after the delta of
    // the same chunk, so the "end" row gives two outputs. A usage object without a numeric cost
    // still gives a usage output, with the cost absent.
    const struct
    {
        const char* name;
        QString line;
        // An empty list means the line is ignored. Comments, event names, blank lines and payloads
        // that are not a JSON object pass silently and are not turned into error outputs.
        QList<O> outputs;
    } cases[] = {
        { "Done", QStringLiteral("data: [DONE]"), { O::done() } },
        { "DoneWithoutSpace", QStringLiteral("data:[DONE]"), { O::done() } },
        { "DoneWithBlanksAround", QStringLiteral(" \tdata:  [DONE] \u00A0"), { O::done() } },
        { "DoneLowerCaseIsJson", QStringLiteral("data: [done]"), {} },
        { "Comment", QStringLiteral(": OPENROUTER PROCESSING"), {} },
        { "Blank", QString(), {} },
        { "EventName", QStringLiteral("event: message"), {} },
        { "CapitalPrefix", QStringLiteral("Data: [DONE]"), {} },
        { "LineBreakNotTrimmed", QStringLiteral("\ndata: [DONE]"), {} },
        { "NotJson", QStringLiteral("data: {oops"), {} },
        { "JsonArray", QStringLiteral("data: [1,2]"), {} },
        { "Content", QStringLiteral(R"(data: {"choices":[{"delta":{"content":"Ἐν ἀρχῇ"}}]})"),
            { O::delta(QStringLiteral("Ἐν ἀρχῇ")) } },
        { "ContentAndUsage",
            QStringLiteral(
                R"(data: {"choices":[{"delta":{"content":"end"}}],"usage":{"prompt_tokens":9,"cost":0.00042}})"),
            { O::delta(QStringLiteral("end")), O::usage(0.00042) } },
        { "EmptyContentWithReasoning",
            QStringLiteral(R"(data: {"choices":[{"delta":{"content":"","reasoning":"Let me think"}}]})"),
            { O::reasoning() } },
        { "ContentWinsOverReasoning",
            QStringLiteral(R"(data: {"choices":[{"delta":{"content":"a","reasoning":"b"}}]})"),
            { O::delta(QStringLiteral("a")) } },
        { "BothEmpty", QStringLiteral(R"(data: {"choices":[{"delta":{"content":"","reasoning":""}}]})"), {} },
        { "NullContent", QStringLiteral(R"(data: {"choices":[{"delta":{"content":null,"role":"assistant"}}]})"), {} },
        { "OnlyFirstChoice", QStringLiteral(R"(data: {"choices":[{"delta":{}},{"delta":{"content":"second"}}]})"), {} },
        { "ChoiceNotObject", QStringLiteral(R"(data: {"choices":["x"],"usage":{}})"), { O::usage(std::nullopt) } },
        { "EmptyChoicesUsageWithoutCost", QStringLiteral(R"(data: {"choices":[],"usage":{"total_tokens":3}})"),
            { O::usage(std::nullopt) } },
        { "CostNotNumber", QStringLiteral(R"(data: {"usage":{"cost":"0.1"}})"), { O::usage(std::nullopt) } },
        { "UsageNotObject", QStringLiteral(R"(data: {"usage":5})"), {} },
        { "ErrorWithStringCode",
            QStringLiteral(
                R"(data: {"error":{"message":"Rate limited","code":"429"},"choices":[{"delta":{"content":"x"}}]})"),
            { O::error(QStringLiteral("Rate limited"), 429) } },
        { "ErrorWithNumberCode", QStringLiteral(R"(data: {"error":{"message":"No credits","code":402}})"),
            { O::error(QStringLiteral("No credits"), 402) } },
        { "ErrorWithFractionCode", QStringLiteral(R"(data: {"error":{"message":"m","code":502.9}})"),
            { O::error(QStringLiteral("m"), 502) } },
        { "ErrorWithoutMessage", QStringLiteral(R"(data: {"error":{"code":500}})"),
            { O::error(QStringLiteral("Unknown error"), 500) } },
        { "ErrorLetterCode", QStringLiteral(R"(data: {"error":{"message":"m","code":"abc"}})"),
            { O::error(QStringLiteral("m"), std::nullopt) } },
        { "ErrorEmptyCode", QStringLiteral(R"(data: {"error":{"message":"m","code":""}})"),
            { O::error(QStringLiteral("m"), std::nullopt) } },
        { "ErrorSpacedCode", QStringLiteral(R"(data: {"error":{"message":"m","code":" 429"}})"),
            { O::error(QStringLiteral("m"), std::nullopt) } },
        { "ErrorSignedCode", QStringLiteral(R"(data: {"error":{"message":"m","code":"+7"}})"),
            { O::error(QStringLiteral("m"), 7) } },
        { "ErrorHugeCode", QStringLiteral(R"(data: {"error":{"message":"m","code":"99999999999999999999"}})"),
            { O::error(QStringLiteral("m"), std::nullopt) } },
        { "ErrorMinimumCode", QStringLiteral(R"(data: {"error":{"message":"m","code":"-9223372036854775808"}})"),
            { O::error(QStringLiteral("m"), std::numeric_limits<qint64>::min()) } },
        { "ErrorArrayCode", QStringLiteral(R"(data: {"error":{"message":"m","code":[429]}})"),
            { O::error(QStringLiteral("m"), std::nullopt) } },
        { "ErrorMissingCode", QStringLiteral(R"(data: {"error":{"message":"m"}})"),
            { O::error(QStringLiteral("m"), std::nullopt) } },
        { "ErrorAsStringIsOrdinaryChunk",
            QStringLiteral(R"(data: {"error":"bad","choices":[{"delta":{"content":"still"}}]})"),
            { O::delta(QStringLiteral("still")) } },
    };
    // An error object silences the rest of its chunk: the "Rate limited" row also carries content
    // "x", yet only the error comes out. An error that is a plain string does not count as one, so
    // the content beside it is still delivered.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Error codes may be numbers, cut to whole ones (502.9 gives 502), or text that is
        // entirely a signed 64-bit integer. "+7" gives 7 and the 64-bit minimum is kept, while "
        // 429", "abc", the empty text and 99999999999999999999, which is out of range, leave the
        // code absent. The error itself is still reported.
        const QList<O> outputs = OpenRouterSSEParser::parse(c.line);
        EXPECT_EQ(outputs, c.outputs) << show(outputs);
    }
}
