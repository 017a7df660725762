/*
 * Turns a QJsonValue into compact UTF-8 text and back, and converts dates to and from seconds.
 * encode walks the value recursively through appendValue, which passes strings and object keys to
 * appendString and numbers to appendNumber, all adding to one buffer. decode leaves the parsing to
 * Qt and reports failure in its Result. The date functions only do arithmetic; the text functions
 * do not call them.
 */
#include "Core/Support/JsonText.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <charconv>
#include <cmath>

namespace {

constexpr qint64 kReferenceDateUnixSeconds = 978307200; // 2001-01-01T00:00:00Z

void appendString(QByteArray& out, const QString& text)
{
    out += '"';
    const QByteArray utf8 = text.toUtf8();
    for (char ch : utf8) {
        // Bytes of multi-byte UTF-8 characters are 0x80 and up; as a signed char they would be
        // negative and fall into the control-character branch below.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '/':
            out += "\\/";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                out += buffer;
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

void appendNumber(QByteArray& out, double value)
{
    // JSON has no notation for NaN or infinity.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buffer[64];
    // Integral values print without a fraction, others in their shortest round-trip form.
    if (value == std::trunc(value) && std::fabs(value) < 9007199254740992.0) {
        // Below 2^53 the cast is exact and in range: 3.0 prints as 3 and -0.0 as 0, while 0.5 goes
        // on to the shortest form.
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, static_cast<long long>(value));
        out.append(buffer, end - buffer);
        return;
    }
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, end - buffer);
}

void appendValue(QByteArray& out, const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        out += "null";
        break;
    case QJsonValue::Bool:
        out += value.toBool() ? "true" : "false";
        break;
    case QJsonValue::Double:
        appendNumber(out, value.toDouble());
        break;
    case QJsonValue::String:
        appendString(out, value.toString());
        break;
    case QJsonValue::Array: {
        out += '[';
        bool first = true;
        for (const QJsonValue& item : value.toArray()) {
            if (!first)
                out += ',';
            first = false;
            appendValue(out, item);
        }
        out += ']';
        break;
    }
    case QJsonValue::Object: {
        out += '{';
        const QJsonObject object = value.toObject();
        bool first = true;
        // QJsonObject iterates in key order, so the text does not depend on the order of
        // insertion.
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (!first)
                out += ',';
            first = false;
            appendString(out, it.key());
            out += ':';
            appendValue(out, it.value());
        }
        out += '}';
        break;
    }
    }
}

} // namespace

QByteArray JsonText::encode(const QJsonValue& value)
{
    QByteArray out;
    appendValue(out, value);
    return out;
}

Result<QJsonValue> JsonText::decode(const QByteArray& text)
{
    // Qt parses only objects and arrays at the top level, so a bare scalar is read inside an array.
    QJsonParseError error;
    // Text such as "1,2", or none at all, parses inside the brackets as two elements or zero, so
    // the size test below is what rejects it.
    const QJsonDocument document = QJsonDocument::fromJson("[" + text + "]", &error);
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1)
        return fail(
            QStringLiteral("The data isn't valid JSON (%1).")
                .arg(error.error != QJsonParseError::NoError ? error.errorString() : QStringLiteral("not one value")));
    return document.array().at(0);
}

double JsonText::dateToReferenceSeconds(const QDateTime& date)
{
    // 978307201500 ms gives 978307201.5 - 978307200 = 1.5; dates before the reference give
    // negative seconds.
    return double(date.toMSecsSinceEpoch()) / 1000.0 - double(kReferenceDateUnixSeconds);
}

QDateTime JsonText::dateFromReferenceSeconds(double seconds)
{
    // Rounds to the nearest millisecond, since a fraction such as 0.1 is inexact in binary and
    // truncation could lose one.
    return QDateTime::fromMSecsSinceEpoch(
        qint64(std::llround((seconds + kReferenceDateUnixSeconds) * 1000.0)), Qt::UTC);
}
