/*
 * Turns one line of an event stream into zero, one or two outputs. The line is trimmed, its
 * "data:" prefix is cut off, and the rest is taken either as the [DONE] sentinel or as a JSON
 * object. An error object settles the chunk, so its choices and usage are not looked at; otherwise
 * the first choice's delta comes before the usage. The functions share no state, so each line
 * stands for itself.
 */
#include "Core/ClaudeBridge/OpenRouterSSEParser.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace {

// Blanks are tabs and space separators; line breaks are not blanks.
bool isBlank(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

QStringView trimBlanks(QStringView text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isBlank(text.at(start)))
        ++start;
    while (end > start && isBlank(text.at(end - 1)))
        --end;
    return text.sliced(start, end - start);
}

} // namespace

QList<OpenRouterSSEParser::Output> OpenRouterSSEParser::parse(const QString& line)
{
    const QStringView trimmed = trimBlanks(line);
    if (!trimmed.startsWith(QLatin1String("data:")))
        return {};
    const QStringView payload = trimBlanks(trimmed.sliced(5));
    if (payload == QLatin1String("[DONE]"))
        return { Output::done() };

    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(payload.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {};
    const QJsonObject chunk = document.object();

    const QJsonValue errorValue = chunk.value(QLatin1String("error"));
    if (errorValue.isObject()) {
        const QJsonObject object = errorValue.toObject();
        const QJsonValue message = object.value(QLatin1String("message"));
        return { Output::error(message.isString() ? message.toString() : QStringLiteral("Unknown error"),
            integer(object.value(QLatin1String("code")))) };
    }

    QList<Output> outputs;
    const QJsonArray choices = chunk.value(QLatin1String("choices")).toArray();
    const bool allObjects
        = std::all_of(choices.begin(), choices.end(), [](const QJsonValue& c) { return c.isObject(); });
    // One element that is not an object discards the whole choices array, even when the first
    // element is sound; the usage below is still read.
    if (!choices.isEmpty() && allObjects) {
        const QJsonValue first = choices.first();
        const QJsonValue delta = first.toObject().value(QLatin1String("delta"));
        if (delta.isObject()) {
            const QJsonObject object = delta.toObject();
            const QJsonValue content = object.value(QLatin1String("content"));
            const QJsonValue reasoning = object.value(QLatin1String("reasoning"));
            // Text wins when a chunk carries both. An empty content string falls through to the
            // reasoning check, and the reasoning text itself is not passed on.
            if (content.isString() && !content.toString().isEmpty())
                outputs.append(Output::delta(content.toString()));
            else if (reasoning.isString() && !reasoning.toString().isEmpty())
                outputs.append(Output::reasoning());
        }
    }
    const QJsonValue usage = chunk.value(QLatin1String("usage"));
    if (usage.isObject()) {
        const QJsonValue cost = usage.toObject().value(QLatin1String("cost"));
        // A usage object without a numeric cost still gives an output, with the cost left empty
        // rather than zero.
        outputs.append(Output::usage(cost.isDouble() ? std::optional(cost.toDouble()) : std::nullopt));
    }
    return outputs;
}

std::optional<qint64> OpenRouterSSEParser::integer(const QJsonValue& value)
{
    if (value.isDouble()) {
        // Truncation goes toward zero: 429.9 becomes 429 and -1.5 becomes -1. The range check has
        // to come before the cast, because casting a double that does not fit is undefined
        // behaviour.
        const double truncated = std::trunc(value.toDouble());
        // 2^63 is the first double past the range.
        if (truncated >= -9223372036854775808.0 && truncated < 9223372036854775808.0)
            return static_cast<qint64>(truncated);
        return std::nullopt;
    }
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString();
    // toLongLong alone would accept surrounding blanks.
    qsizetype digitsFrom = text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-')) ? 1 : 0;
    // Rejects the empty string (0 == 0) and a lone sign (1 == 1).
    if (text.size() == digitsFrom)
        return std::nullopt;
    for (qsizetype i = digitsFrom; i < text.size(); ++i) {
        if (text.at(i) < QLatin1Char('0') || text.at(i) > QLatin1Char('9'))
            return std::nullopt;
    }
    bool ok = false;
    // Digits alone can still overflow: 9223372036854775808 is one too large, so ok turns false and
    // there is no number.
    const qint64 number = text.toLongLong(&ok);
    return ok ? std::optional(number) : std::nullopt;
}
