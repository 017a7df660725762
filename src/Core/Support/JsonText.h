/*
 * Declares the text functions and the JsonCodec specialisations that map between a C++ value and a
 * QJsonValue. Reading takes two steps: JsonText::decode turns bytes into a QJsonValue, then a
 * codec checks its JSON type and extracts the value, and either step can fail with its own
 * message. The primary template has no definition here, so using a type without a specialisation
 * fails to compile.
 */
#pragma once

#include "Core/Support/Result.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>

// JSON text in the form the library stores it: compact, every "/" escaped as "\/", scalars written bare,
// dates as seconds since 2001-01-01 00:00:00 UTC.
namespace JsonText {
QByteArray encode(const QJsonValue& value);
// Accepts any JSON value, bare scalars included.
Result<QJsonValue> decode(const QByteArray& text);

double dateToReferenceSeconds(const QDateTime& date);
QDateTime dateFromReferenceSeconds(double seconds);
} // namespace JsonText

// Encoding and decoding of one value type; a decode of the wrong shape fails.
template <typename T> struct JsonCodec;

// The numbers 0 and 1 and the string "true" are refused, not converted.
template <> struct JsonCodec<bool>
{
    static QJsonValue encode(bool v) { return v; }
    static Result<bool> decode(const QJsonValue& v)
    {
        if (!v.isBool())
            return fail(QStringLiteral("Expected a Boolean value."));
        return v.toBool();
    }
};

template <> struct JsonCodec<QString>
{
    static QJsonValue encode(const QString& v) { return v; }
    static Result<QString> decode(const QJsonValue& v)
    {
        if (!v.isString())
            return fail(QStringLiteral("Expected a string value."));
        return v.toString();
    }
};

template <> struct JsonCodec<double>
{
    // NaN or infinity becomes null once JsonText::encode writes it, and null fails the decode
    // below.
    static QJsonValue encode(double v) { return v; }
    static Result<double> decode(const QJsonValue& v)
    {
        if (!v.isDouble())
            return fail(QStringLiteral("Expected a number."));
        return v.toDouble();
    }
};

template <> struct JsonCodec<int>
{
    static QJsonValue encode(int v) { return v; }
    static Result<int> decode(const QJsonValue& v)
    {
        // JSON has one number type, so a whole value is recognised by surviving the trip through
        // int: 3.0 gives 3, while 3.5 becomes 3 and no longer matches.
        const double d = v.toDouble(0.5);
        if (!v.isDouble() || d != double(int(d)))
            return fail(QStringLiteral("Expected an integer."));
        return int(d);
    }
};

template <> struct JsonCodec<QDateTime>
{
    static QJsonValue encode(const QDateTime& v) { return JsonText::dateToReferenceSeconds(v); }
    static Result<QDateTime> decode(const QJsonValue& v)
    {
        if (!v.isDouble())
            return fail(QStringLiteral("Expected a date as a number."));
        return JsonText::dateFromReferenceSeconds(v.toDouble());
    }
};

// Only the outer type is checked; the members are left for the caller to check.
template <> struct JsonCodec<QJsonObject>
{
    static QJsonValue encode(const QJsonObject& v) { return v; }
    static Result<QJsonObject> decode(const QJsonValue& v)
    {
        if (!v.isObject())
            return fail(QStringLiteral("Expected an object."));
        return v.toObject();
    }
};

template <> struct JsonCodec<QStringList>
{
    static QJsonValue encode(const QStringList& v) { return QJsonArray::fromStringList(v); }
    static Result<QStringList> decode(const QJsonValue& v)
    {
        if (!v.isArray())
            return fail(QStringLiteral("Expected an array of strings."));
        QStringList out;
        // One item that is not a string fails the whole list; an empty array gives an empty list.
        for (const QJsonValue& item : v.toArray()) {
            if (!item.isString())
                return fail(QStringLiteral("Expected an array of strings."));
            out << item.toString();
        }
        return out;
    }
};
