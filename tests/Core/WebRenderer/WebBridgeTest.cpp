/*
 * Checks the JSON text that WebBridge::literal makes of Qt values. Scalars, empty containers and
 * values without a JSON form are compared as exact text. Strings and nested values are parsed
 * again and compared with the input, which leaves the choice of escapes open.
 */
#include "Core/WebRenderer/WebBridge.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <limits>

TEST(WebBridgeLiteral, WritesEachKindOfValueAsItsJsonText)
{
    // A date or a non-finite number makes the whole result null. The object holding a date becomes
    // null as well, not an object with a null member.
    const struct
    {
        const char* name;
        QVariant value;
        const char* literal;
    } cases[] = {
        { "integer", QVariant(42), "42" },
        { "negative", QVariant(-7LL), "-7" },
        { "true", QVariant(true), "true" },
        { "false", QVariant(false), "false" },
        { "empty array", QVariant(QVariantList {}), "[]" },
        { "empty object", QVariant(QVariantMap {}), "{}" },
        { "null", QVariant::fromValue(nullptr), "null" },
        { "date", QVariant(QDateTime::fromSecsSinceEpoch(0)), "null" },
        { "object holding a date", QVariant(QVariantMap { { QStringLiteral("at"), QDateTime::currentDateTime() } }),
            "null" },
        { "infinite", QVariant(std::numeric_limits<double>::infinity()), "null" },
        { "not a number", QVariant(std::numeric_limits<double>::quiet_NaN()), "null" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(WebBridge::literal(c.value), QLatin1String(c.literal)) << c.name;
}

TEST(WebBridgeLiteral, QuotesAndEscapesStringsSoTheyReadBackUnchanged)
{
    const QString text = QStringLiteral("He said \"Verily\"\\ and\nthen\r\tleft \u2028 </script>");
    const QString literal = WebBridge::literal(QJsonValue(text));
    EXPECT_TRUE(literal.startsWith(QLatin1Char('"')) && literal.endsWith(QLatin1Char('"')));
    EXPECT_FALSE(literal.contains(QLatin1Char('\n')));
    // JSON allows a raw U+2028 inside a string, but older JavaScript engines end the line there,
    // so it has to be escaped.
    EXPECT_FALSE(literal.contains(QChar(0x2028)));
    // Read back as JSON: the same string.
    const QJsonDocument doc = QJsonDocument::fromJson((QLatin1Char('[') + literal + QLatin1Char(']')).toUtf8());
    // A QJsonDocument has an array or an object as its root, so the bare string was wrapped in
    // brackets and is read back as element 0.
    ASSERT_TRUE(doc.isArray());
    EXPECT_EQ(doc.array().at(0).toString(), text);
}

TEST(WebBridgeLiteral, WritesObjectsAndArraysWhole)
{
    const QJsonObject object { { QStringLiteral("a"), 1 },
        { QStringLiteral("b"), QJsonArray { true, QStringLiteral("x") } } };
    const QJsonDocument doc = QJsonDocument::fromJson(WebBridge::literal(QJsonValue(object)).toUtf8());
    EXPECT_EQ(doc.object(), object);
    EXPECT_EQ(WebBridge::literal(QJsonValue(QJsonValue::Undefined)), QStringLiteral("null"));
}
