/*
 * Checks the text forms of JSON values, dates and fixed-decimal numbers against exact expected
 * results. Encoding and decoding are tested separately first, then together as a round trip, for
 * whole objects and for dates kept as seconds since the start of 2001 in UTC.
 */
#include "Core/Support/JsonText.h"
#include "Core/Support/NumberText.h"

#include <gtest/gtest.h>

TEST(JsonText, EncodesCompactWithEscapedSlashesAndBareScalars)
{
    EXPECT_EQ(JsonText::encode(true), QByteArray("true"));
    EXPECT_EQ(JsonText::encode(QStringLiteral("kjv")), QByteArray("\"kjv\""));
    // Slashes are written as \/, which JSON allows and decoding turns back into a plain slash.
    EXPECT_EQ(JsonText::encode(QStringLiteral("a/b \"q\" \\ \n")), QByteArray(R"("a\/b \"q\" \\ \n")"));
    EXPECT_EQ(JsonText::encode(3.0), QByteArray("3"));
    EXPECT_EQ(JsonText::encode(0.1), QByteArray("0.1"));
    EXPECT_EQ(JsonText::encode(QJsonObject { { "k", QJsonArray { 1, "x/y", QJsonValue::Null } } }),
        QByteArray(R"({"k":[1,"x\/y",null]})"));
}

TEST(JsonText, DecodesBareScalarsAndRejectsGarbage)
{
    EXPECT_EQ(JsonText::decode("true").value(), QJsonValue(true));
    EXPECT_EQ(JsonText::decode("\"a\\/b\"").value(), QJsonValue(QStringLiteral("a/b")));
    EXPECT_EQ(JsonText::decode("12.5").value(), QJsonValue(12.5));
    EXPECT_FALSE(JsonText::decode("{").ok());
    // Put between brackets this would read [1],[2], so a decoder that wraps scalars in an array
    // must still refuse it.
    EXPECT_FALSE(JsonText::decode("1],[2").ok());
    EXPECT_FALSE(JsonText::decode("").ok());
}

TEST(JsonText, RoundTripsAnObjectAndDatesSince2001)
{
    const QJsonObject object { { "path", "/a/b" }, { "n", 42 }, { "nested", QJsonObject { { "on", false } } } };
    EXPECT_EQ(JsonText::decode(JsonText::encode(object)).value(), QJsonValue(object));

    const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    EXPECT_EQ(JsonText::dateToReferenceSeconds(reference), 0.0);
    // The 250 milliseconds check that fractions of a second survive; a quarter is exact in a
    // double.
    const QDateTime later(QDate(2025, 3, 1), QTime(9, 14, 7, 250), Qt::UTC);
    EXPECT_EQ(JsonText::dateFromReferenceSeconds(JsonText::dateToReferenceSeconds(later)), later);
    EXPECT_EQ(JsonCodec<QDateTime>::decode(JsonCodec<QDateTime>::encode(later)).value(), later);
}

TEST(NumberText, FixedDecimalsAsPrintfInTheCLocale)
{
    // The values 0.125, 0.375 and -2.5 are exact in binary and lie halfway, so they go to the even
    // digit: 0.12, 0.38 and -2. 1e20 must be written out without an exponent.
    const struct
    {
        double value;
        int decimals;
        const char* text;
    } cases[] = {
        { 3, 2, "3.00" },
        { 0.125, 2, "0.12" },
        { 0.375, 2, "0.38" },
        { 0.0123, 4, "0.0123" },
        { 0.000012, 5, "0.00001" },
        { 1.5, 2, "1.50" },
        { -2.5, 0, "-2" },
        { 1e20, 1, "100000000000000000000.0" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(NumberText::fixed(c.value, c.decimals), QString::fromLatin1(c.text)) << c.text;
}
