/*
 * Checks the small values that point into the canon: their string and JSON forms, their order, and
 * how a range is built from verses, expanded and labelled. Comparing two verses takes no canon
 * argument, while expanding and labelling a range are handed one, here a four-chapter John whose
 * counts keep the expected lists short. The values themselves hold whatever they are given;
 * unknown books and odd numbers matter only when something compares or expands them.
 */
#include "Core/Canon/Canon.h"
#include "Core/Canon/ChapterRef.h"
#include "Core/Canon/ReadingPosition.h"
#include "Core/Canon/VerseRange.h"
#include "Core/Canon/VerseRef.h"

#include "CanonPrinters.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

VerseRef ref(const char* book, qint64 chapter, qint64 verse)
{
    return VerseRef { QString::fromUtf8(book), chapter, verse };
}

// Malformed text gives an empty object and no error. In a check that expects decoding to fail, a
// typo in the literal would therefore pass for the wrong reason.
QJsonObject object(const char* json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

Canon johnCanon()
{
    Book john;
    john.id = QStringLiteral("JHN");
    john.osis = QStringLiteral("John");
    john.name = QStringLiteral("John");
    john.shortName = QStringLiteral("John");
    john.testament = Testament::nt;
    john.defaultOrder = 43;
    // Must equal the number of entries in the list below, which holds the verses of chapters 1 to
    // 4 in order.
    john.chapters = 4;
    john.versesPerChapter = { 51, 25, 36, 54 };
    return Canon({ john }, {}, {}, {});
}

} // namespace

TEST(VerseRef, StringFormRoundTrips)
{
    EXPECT_EQ(ref("JHN", 3, 16).description(), QStringLiteral("JHN.3.16"));
    EXPECT_EQ(VerseRef::fromString(u"JHN.3.16"), ref("JHN", 3, 16));
    EXPECT_EQ(ChapterRef({ QStringLiteral("1KI"), 3 }).description(), QStringLiteral("1KI.3"));
}

TEST(VerseRef, ParsesOnlyThreeDottedPiecesWithIntegers)
{
    // Empty pieces between dots are skipped, so doubled, leading and trailing dots do no harm, but
    // exactly three pieces must remain. The numbers may carry a sign; spaces, letters, a lone sign
    // and non-ASCII digits are refused. The largest qint64 is accepted and one more fails instead
    // of wrapping round. Nothing is looked up in the canon, which is why chapter -3 parses.
    const struct
    {
        const char16_t* text;
        std::optional<VerseRef> expected;
    } cases[] = {
        { u"JHN..3.16", ref("JHN", 3, 16) },
        { u".JHN.3.16.", ref("JHN", 3, 16) },
        { u"JHN.+3.16", ref("JHN", 3, 16) },
        { u"JHN.-3.16", ref("JHN", -3, 16) },
        { u"jhn.3.16", ref("jhn", 3, 16) },
        { u"JHN.3.9223372036854775807", ref("JHN", 3, 9223372036854775807LL) },
        { u"JHN.3", std::nullopt },
        { u"JHN.3.16.1", std::nullopt },
        { u"JHN.3.x", std::nullopt },
        { u"JHN.3.16a", std::nullopt },
        { u"JHN.3. 16", std::nullopt },
        { u"JHN.3.+", std::nullopt },
        { u"JHN.3.\u0661", std::nullopt },
        { u"JHN.3.9223372036854775808", std::nullopt },
        { u"", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(VerseRef::fromString(QString::fromUtf16(c.text)), c.expected)
            << QString::fromUtf16(c.text).toStdString();
    // The case of the book id is kept, so these are two different references.
    EXPECT_NE(ref("jhn", 3, 16), ref("JHN", 3, 16));
}

TEST(VerseRef, OrdersByCanonThenChapterThenVerse)
{
    // The book decides before the numbers do: 50:26 of Genesis still comes before 1:1 of Exodus.
    EXPECT_LT(ref("GEN", 50, 26), ref("EXO", 1, 1));
    EXPECT_LT(ref("EXO", 1, 1), ref("EXO", 1, 2));
    EXPECT_LT(ref("EXO", 1, 2), ref("EXO", 2, 1));
    EXPECT_LE(ref("EXO", 2, 1), ref("EXO", 2, 1));
    EXPECT_GT(ref("REV", 1, 1), ref("MAL", 4, 6));
    EXPECT_GE(ref("REV", 1, 1), ref("REV", 1, 1));

    // A book the canon lacks counts as order 0, before every real book.
    EXPECT_LT(ref("XYZ", 99, 99), ref("GEN", 1, 1));
    // A lower-case id is unknown as well, so it sorts before Genesis and not at John's place.
    EXPECT_LT(ref("jhn", 3, 16), ref("GEN", 1, 1));
    // Two unknown books with equal numbers are neither before nor after each other, yet differ.
    const VerseRef a = ref("XXA", 1, 1);
    const VerseRef b = ref("XXB", 1, 1);
    EXPECT_FALSE(a < b);
    EXPECT_FALSE(b < a);
    // Equality compares the ids themselves and is not derived from the ordering. A std::set sorted
    // by < would keep only one of these two.
    EXPECT_NE(a, b);

    QList<VerseRef> refs = { ref("JHN", 3, 16), a, ref("GEN", 1, 1), b, ref("JHN", 1, 1) };
    std::sort(refs.begin(), refs.end());
    // The two unknown books fill the first two places, but std::sort may leave them in either
    // order, so the comparison starts at index 2.
    EXPECT_EQ(refs.mid(2), (QList<VerseRef> { ref("GEN", 1, 1), ref("JHN", 1, 1), ref("JHN", 3, 16) }));
}

TEST(ReferenceValues, JsonFormsUseTheFieldNames)
{
    const VerseRef verse = ref("JHN", 3, 16);
    EXPECT_EQ(JsonCodec<VerseRef>::encode(verse).toObject(), object(R"({"bookId":"JHN","chapter":3,"verse":16})"));
    // The additional key "x" is ignored.
    EXPECT_EQ(JsonCodec<VerseRef>::decode(object(R"({"bookId":"JHN","chapter":3,"verse":16,"x":1})")).value(), verse);
    // A missing key, a string in place of a number and a fraction each fail the decoding; none of
    // them turns into 0 or is cut down to 3.
    EXPECT_FALSE(JsonCodec<VerseRef>::decode(object(R"({"bookId":"JHN","chapter":3})")).ok());
    EXPECT_FALSE(JsonCodec<VerseRef>::decode(object(R"({"bookId":"JHN","chapter":"3","verse":16})")).ok());
    EXPECT_FALSE(JsonCodec<VerseRef>::decode(object(R"({"bookId":"JHN","chapter":3.5,"verse":16})")).ok());

    const ChapterRef chapter { QStringLiteral("1KI"), 3 };
    EXPECT_EQ(JsonCodec<ChapterRef>::encode(chapter).toObject(), object(R"({"bookId":"1KI","chapter":3})"));
    EXPECT_EQ(JsonCodec<ChapterRef>::decode(object(R"({"bookId":"1KI","chapter":3})")).value(), chapter);
    EXPECT_FALSE(JsonCodec<ChapterRef>::decode(object(R"({"chapter":3})")).ok());
}

TEST(ReadingPosition, AbsentVerseIsLeftOutAndReadsBackAbsent)
{
    const ReadingPosition noVerse { QStringLiteral("kjv"), QStringLiteral("JHN"), 3, std::nullopt };
    const QJsonObject written = JsonCodec<ReadingPosition>::encode(noVerse).toObject();
    // An absent verse leaves no key at all, not a null. Reading accepts both forms as absent.
    EXPECT_FALSE(written.contains(QStringLiteral("verse")));
    EXPECT_EQ(written, object(R"({"versionId":"kjv","bookId":"JHN","chapter":3})"));

    const ReadingPosition read
        = JsonCodec<ReadingPosition>::decode(object(R"({"versionId":"kjv","bookId":"JHN","chapter":3})")).value();
    EXPECT_EQ(read, noVerse);
    EXPECT_EQ(
        JsonCodec<ReadingPosition>::decode(object(R"({"versionId":"kjv","bookId":"JHN","chapter":3,"verse":null})"))
            .value(),
        noVerse);
    const ReadingPosition withVerse { QStringLiteral("kjv"), QStringLiteral("JHN"), 3, 1 };
    EXPECT_NE(read, withVerse);
    EXPECT_EQ(JsonCodec<ReadingPosition>::decode(JsonCodec<ReadingPosition>::encode(withVerse)).value(), withVerse);
    // Only the verse may be missing; without a book id the decoding fails.
    EXPECT_FALSE(JsonCodec<ReadingPosition>::decode(object(R"({"versionId":"kjv","chapter":3})")).ok());
    // Being optional does not excuse a wrong type: a verse written as a string is an error and is
    // not read as absent.
    EXPECT_FALSE(
        JsonCodec<ReadingPosition>::decode(object(R"({"versionId":"kjv","bookId":"JHN","chapter":3,"verse":"1"})"))
            .ok());
}

TEST(VerseRange, FromRefsSpansTheFirstBookOfTheSelection)
{
    EXPECT_FALSE(VerseRange::fromRefs({}).has_value());
    EXPECT_EQ(VerseRange::fromRefs({ ref("JHN", 3, 16) }), (VerseRange { QStringLiteral("JHN"), 3, 16, 3, 16 }));
    // The earliest verse in canon order is John 3:35, so John is the book and the Romans verses
    // are left out although one of them comes first in the list. The last John verse, 4:2, ends
    // the range.
    EXPECT_EQ(VerseRange::fromRefs({ ref("ROM", 1, 1), ref("JHN", 4, 2), ref("JHN", 3, 35), ref("ROM", 8, 1) }),
        (VerseRange { QStringLiteral("JHN"), 3, 35, 4, 2 }));
}

TEST(VerseRange, ExpandsWithTheCanonsVerseCounts)
{
    const Canon canon = johnCanon();
    auto verses = [&](VerseRange range) {
        QStringList out;
        for (const VerseRef& v : range.verses(canon))
            out << v.description();
        return out;
    };
    // Chapter 3 runs to its last verse, 36, and chapter 4 stops at the range's end, verse 2.
    EXPECT_EQ(verses({ QStringLiteral("JHN"), 3, 35, 4, 2 }),
        (QStringList { QStringLiteral("JHN.3.35"), QStringLiteral("JHN.3.36"), QStringLiteral("JHN.4.1"),
            QStringLiteral("JHN.4.2") }));
    // Verse 51 alone from chapter 1, all 25 verses of chapter 2 and one verse of chapter 3, which
    // makes 27.
    EXPECT_EQ(verses({ QStringLiteral("JHN"), 1, 51, 3, 1 }).size(), 1 + 25 + 1);
    // The canon has no counts for this book, so chapter 1 adds nothing. The last chapter needs no
    // count, because the range itself says where it ends.
    EXPECT_EQ(verses({ QStringLiteral("XYZ"), 1, 5, 2, 3 }),
        (QStringList { QStringLiteral("XYZ.2.1"), QStringLiteral("XYZ.2.2"), QStringLiteral("XYZ.2.3") }));
    // An end before the start within one chapter gives no verses.
    EXPECT_TRUE(verses({ QStringLiteral("JHN"), 3, 10, 3, 9 }).isEmpty());
    // With the end in an earlier chapter the first chapter is still walked to its last verse,
    // because only the end chapter stops at the end verse.
    EXPECT_EQ(verses({ QStringLiteral("JHN"), 3, 35, 2, 1 }),
        (QStringList { QStringLiteral("JHN.3.35"), QStringLiteral("JHN.3.36") }));
}

TEST(VerseRange, LabelsWithEnDashesAndNameOverrides)
{
    const Canon canon = johnCanon();
    EXPECT_EQ((VerseRange { QStringLiteral("JHN"), 3, 16, 3, 16 }).label(canon, {}), QStringLiteral("John 3:16"));
    // Within one chapter the end is the verse alone; once the chapters differ it carries its
    // chapter too, as in 3:16–4:2.
    EXPECT_EQ(
        (VerseRange { QStringLiteral("JHN"), 3, 16, 3, 18 }).label(canon, {}), QStringLiteral("John 3:16\u201318"));
    EXPECT_EQ(
        (VerseRange { QStringLiteral("JHN"), 3, 16, 4, 2 }).label(canon, {}), QStringLiteral("John 3:16\u20134:2"));
    // The override is found by book id and replaces the canon's name. A book that has neither is
    // labelled with its id, as XYZ below.
    EXPECT_EQ((VerseRange { QStringLiteral("JHN"), 3, 16, 3, 16 })
                  .label(canon, { { QStringLiteral("JHN"), QStringLiteral("Juan") } }),
        QStringLiteral("Juan 3:16"));
    EXPECT_EQ((VerseRange { QStringLiteral("XYZ"), 1, 1, 1, 2 }).label(canon, {}), QStringLiteral("XYZ 1:1\u20132"));
    const VerseRange range { QStringLiteral("JHN"), 3, 16, 4, 2 };
    EXPECT_EQ(JsonCodec<VerseRange>::decode(JsonCodec<VerseRange>::encode(range)).value(), range);
    // The end verse is missing, and no field of a range may be left out.
    EXPECT_FALSE(
        JsonCodec<VerseRange>::decode(object(R"({"bookId":"JHN","chapter":3,"verseStart":1,"chapterEnd":3})")).ok());
}
