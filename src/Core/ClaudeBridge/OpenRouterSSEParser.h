#pragma once

#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

// Reads one line of the OpenRouter server-sent-event stream into outputs. Keeps no state between lines and never
// fails: a line it does not understand gives nothing.
class OpenRouterSSEParser
{
public:
    struct Output
    {
        enum class Kind { delta, usage, error, reasoning, done };

        Kind kind = Kind::done;
        QString text; // delta: the fragment; error: the message
        std::optional<double> costUSD; // usage
        std::optional<qint64> code; // error

        static Output delta(const QString& text) { return { Kind::delta, text, std::nullopt, std::nullopt }; }
        static Output usage(std::optional<double> cost) { return { Kind::usage, {}, cost, std::nullopt }; }
        static Output error(const QString& message, std::optional<qint64> code)
        {
            return { Kind::error, message, std::nullopt, code };
        }
        static Output reasoning() { return { Kind::reasoning, {}, std::nullopt, std::nullopt }; }
        static Output done() { return { Kind::done, {}, std::nullopt, std::nullopt }; }

        bool operator==(const Output&) const = default;
    };

    // Empty, one output, or a text or reasoning output followed by a usage output.
    static QList<Output> parse(const QString& line);

private:
    // A JSON number (fraction dropped) or a string spelling a decimal integer exactly; nothing else.
    static std::optional<qint64> integer(const QJsonValue& value);
};
