/*
 * Turns each JSON line of the tool's output into zero or more events, chosen by the line's "type".
 * Answer text can arrive twice, first as small deltas and then as a whole assistant message, and
 * the two give different events so a receiver can tell them apart. Only stream events touch the
 * stored text, which is why lines must be fed in order. Tool calls are likewise reported first by
 * name alone and later with a readable summary.
 */
#include "Core/ClaudeBridge/ClaudeStreamParser.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

namespace {

// A missing key and a value of the wrong type both give nullopt. Callers compare the result
// directly with a literal, which works because an empty optional is unequal to any string.
std::optional<QString> stringMember(const QJsonObject& object, QLatin1String key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

// Trailing slashes are cut first, so "/a/b/" gives "b" and not an empty name. Without a slash
// lastIndexOf() returns -1, the start becomes 0 and the whole text is kept.
QString lastPathComponent(const QString& path)
{
    qsizetype end = path.size();
    while (end > 0 && path.at(end - 1) == QLatin1Char('/'))
        --end;
    const QString trimmed = path.left(end);
    return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

QList<ClaudeEvent> ClaudeStreamParser::parse(const QString& line)
{
    return parseUtf8(line.toUtf8());
}

QList<ClaudeEvent> ClaudeStreamParser::parseUtf8(const QByteArray& line)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    // Blank lines fail to parse and end here too, as does valid JSON whose top level is an array.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {};
    const QJsonObject object = document.object();
    const std::optional<QString> type = stringMember(object, QLatin1String("type"));
    if (!type)
        return {};
    if (*type == QLatin1String("system")) {
        const auto sessionId = stringMember(object, QLatin1String("session_id"));
        if (stringMember(object, QLatin1String("subtype")) == QLatin1String("init") && sessionId)
            return { ClaudeEvent::sessionStarted(*sessionId) };
        return {};
    }
    if (*type == QLatin1String("stream_event"))
        return streamEvent(object);
    if (*type == QLatin1String("assistant"))
        return assistantMessage(object);
    if (*type == QLatin1String("result"))
        return { result(object) };
    return {};
}

QList<ClaudeEvent> ClaudeStreamParser::streamEvent(const QJsonObject& line)
{
    const QJsonObject event = line.value(QLatin1String("event")).toObject();
    const auto eventType = stringMember(event, QLatin1String("type"));
    if (!eventType)
        return {};
    // The text is cleared when a message starts, not when one ends, so currentText() still holds
    // the finished message until the next begins.
    if (*eventType == QLatin1String("message_start")) {
        m_currentText.clear();
        return {};
    }
    if (*eventType == QLatin1String("content_block_delta")) {
        const QJsonObject delta = event.value(QLatin1String("delta")).toObject();
        const auto text = stringMember(delta, QLatin1String("text"));
        if (stringMember(delta, QLatin1String("type")) != QLatin1String("text_delta") || !text)
            return {};
        // Appended before the event is returned, so currentText() already includes this delta when
        // the caller handles it.
        m_currentText += *text;
        return { ClaudeEvent::textDelta(*text) };
    }
    if (*eventType == QLatin1String("content_block_start")) {
        const QJsonObject block = event.value(QLatin1String("content_block")).toObject();
        const auto name = stringMember(block, QLatin1String("name"));
        if (stringMember(block, QLatin1String("type")) != QLatin1String("tool_use") || !name)
            return {};
        // The summary stays empty because the call's input is not read at this point;
        // assistantMessage() supplies it once the whole block is there.
        return { ClaudeEvent::toolUse(*name, QString()) };
    }
    return {};
}

QList<ClaudeEvent> ClaudeStreamParser::assistantMessage(const QJsonObject& line)
{
    const QJsonValue message = line.value(QLatin1String("message"));
    const QJsonValue content = message.toObject().value(QLatin1String("content"));
    if (!message.isObject() || !content.isArray())
        return {};
    const QJsonArray blocks = content.toArray();
    // Checked before any event is built: one block that is not an object discards the whole
    // message, so no half of it is reported.
    for (const QJsonValue& block : blocks) {
        if (!block.isObject())
            return {};
    }
    QList<ClaudeEvent> events;
    QString text;
    // All text blocks are joined without a separator into one event, which comes before the tool
    // events even if a tool block stood first. Blocks "Hello " and "world" give "Hello world".
    for (const QJsonValue& block : blocks) {
        const QJsonObject object = block.toObject();
        if (stringMember(object, QLatin1String("type")) == QLatin1String("text"))
            text += stringMember(object, QLatin1String("text")).value_or(QString());
    }
    if (!text.isEmpty())
        events.append(ClaudeEvent::assistantMessage(text));
    for (const QJsonValue& block : blocks) {
        const QJsonObject object = block.toObject();
        if (stringMember(object, QLatin1String("type")) != QLatin1String("tool_use"))
            continue;
        // A nameless call is still reported, as "tool", and its summary then reads "Using tool".
        const QString name = stringMember(object, QLatin1String("name")).value_or(QStringLiteral("tool"));
        const QJsonValue input = object.value(QLatin1String("input"));
        events.append(ClaudeEvent::toolUse(
            name, summary(name, input.isObject() ? std::optional(input.toObject()) : std::nullopt)));
    }
    return events;
}

// The text comes from "result" if that is a string, even an empty one, and otherwise from "error".
// Either sign of failure is enough: is_error false with a subtype starting with "error" still
// counts as an error. A cost that is missing or not a number stays absent, so it can be told from
// a cost of 0.
ClaudeEvent ClaudeStreamParser::result(const QJsonObject& line)
{
    const QString text = stringMember(line, QLatin1String("result"))
                             .value_or(stringMember(line, QLatin1String("error")).value_or(QString()));
    const QJsonValue isErrorValue = line.value(QLatin1String("is_error"));
    const bool isError = (isErrorValue.isBool() && isErrorValue.toBool())
        || stringMember(line, QLatin1String("subtype")).value_or(QString()).startsWith(QLatin1String("error"));
    const QJsonValue cost = line.value(QLatin1String("total_cost_usd"));
    return ClaudeEvent::result(text, isError, stringMember(line, QLatin1String("session_id")),
        cost.isDouble() ? std::optional(cost.toDouble()) : std::nullopt);
}

// Tool names match exactly, including case; any other name falls through to "Using" and the name
// itself.
QString ClaudeStreamParser::summary(const QString& toolName, const std::optional<QJsonObject>& input)
{
    const QJsonObject fields = input.value_or(QJsonObject());
    const auto field = [&](const char* key) { return stringMember(fields, QLatin1String(key)); };
    if (toolName == QLatin1String("WebSearch"))
        return QStringLiteral("Searching the web: ") + field("query").value_or(QString());
    if (toolName == QLatin1String("WebFetch")) {
        const auto address = field("url");
        // Only the host is shown, leaving out path and query. The host test is needed besides
        // isValid() because a relative reference such as "page" is a valid QUrl without a host.
        const QUrl url(address.value_or(QString()), QUrl::StrictMode);
        if (!address || !url.isValid() || url.host().isEmpty())
            return QStringLiteral("Reading a web page");
        return QStringLiteral("Reading ") + url.host();
    }
    if (toolName == QLatin1String("Read") || toolName == QLatin1String("Write")) {
        const auto path = field("file_path");
        const QString verb = toolName == QLatin1String("Read") ? QStringLiteral("Reading ") : QStringLiteral("Saving ");
        return verb + (path ? lastPathComponent(*path) : QStringLiteral("a file"));
    }
    if (toolName == QLatin1String("Bash")) {
        const auto command = field("command");
        // The command text is never displayed; it only decides between the two wordings, and a
        // call without a command gets the general one.
        return command && command->contains(QLatin1String("curl")) ? QStringLiteral("Downloading an image")
                                                                   : QStringLiteral("Downloading");
    }
    return QStringLiteral("Using ") + toolName;
}
