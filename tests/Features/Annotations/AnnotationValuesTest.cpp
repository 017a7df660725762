/*
 * Checks the annotation value types on their own, without a repository: ranges made from selected
 * verses, their expansion and labels through the canon, the stored names of colours and copy
 * formats, the titles of favorites, and the JSON codecs in both directions.
 */
#include "AnnotationsTestSupport.h"

#include "Core/Annotations/CopyFormat.h"
#include "Core/Canon/Canon.h"

TEST(AnnotationValues, RangesFromSelectionsExpansionsAndLabels)
{
    const auto ref = [](const char* book, qint64 c, qint64 v) { return VerseRef { QLatin1String(book), c, v }; };
    EXPECT_EQ(VerseRange::fromRefs({}), std::nullopt);
    EXPECT_EQ(VerseRange::fromRefs({ ref("JHN", 3, 16) }), range("JHN", 3, 16, 3, 16));
    // The Romans verses are dropped although one of them comes first in the list. Of the John
    // verses the earliest and the latest become the ends, whatever order they were selected in.
    EXPECT_EQ(VerseRange::fromRefs({ ref("ROM", 1, 1), ref("JHN", 4, 2), ref("JHN", 3, 16), ref("ROM", 2, 1) }),
        range("JHN", 3, 16, 4, 2))
        << "the first book in canon order, to its last selected verse";

    const Canon& canon = Canon::shared();
    const auto count = [&](const VerseRange& r) { return r.verses(canon).size(); };
    EXPECT_EQ(range("JHN", 3, 35, 4, 2).verses(canon),
        (QList<VerseRef> { ref("JHN", 3, 35), ref("JHN", 3, 36), ref("JHN", 4, 1), ref("JHN", 4, 2) }));
    // John 2 ends at verse 25 and John 3 has 36 verses, so the range takes one verse, a whole
    // chapter and one verse.
    EXPECT_EQ(count(range("JHN", 2, 25, 4, 1)), 1 + 36 + 1) << "the middle chapter whole";
    // The canon has no verse count for an unknown book, so chapter 3 yields nothing. The last
    // chapter needs no count, because the range itself says where it ends.
    EXPECT_EQ(range("XYZ", 3, 2, 4, 1).verses(canon), (QList<VerseRef> { ref("XYZ", 4, 1) }));
    EXPECT_EQ(count(range("JHN", 3, 5, 3, 4)), 0);
    // John 3:30 to 3:36 makes 7 verses. An end before the start within one chapter, as in the line
    // above, gives none.
    EXPECT_EQ(count(range("JHN", 3, 30, 2, 1)), 7) << "an end before the start keeps the first chapter";

    const struct
    {
        VerseRange r;
        // Book names by id, which go before the canon's own. A book found in neither is shown by
        // its id, as XYZ is.
        QHash<QString, QString> names;
        const char* label;
    } labels[] = {
        { range("JHN", 3, 16, 3, 16), {}, "John 3:16" },
        { range("JHN", 3, 16, 3, 18), {}, "John 3:16\u201318" },
        { range("JHN", 3, 16, 4, 2), {}, "John 3:16\u20134:2" },
        { range("JHN", 3, 16, 3, 16), { { "JHN", "Jean" } }, "Jean 3:16" },
        { range("XYZ", 1, 1, 1, 2), {}, "XYZ 1:1\u20132" },
    };
    for (const auto& l : labels)
        EXPECT_EQ(l.r.label(canon, l.names), QString::fromUtf8(l.label));
}

TEST(AnnotationValues, ColoursFormatsAndFavoriteTitles)
{
    EXPECT_EQ(HighlightColors::fromRawValue(QStringLiteral("purple")), HighlightColor::purple);
    // Stored names match exactly: another case, a leading space or an empty text is no colour.
    for (const char* other : { "Yellow", "red", "", " yellow" })
        EXPECT_EQ(HighlightColors::fromRawValue(QString::fromLatin1(other)), std::nullopt) << other;
    QStringList raw;
    for (HighlightColor c : HighlightColors::all())
        raw.append(HighlightColors::rawValue(c));
    // Pins the order of all() as well as the names.
    EXPECT_EQ(raw, (QStringList { "yellow", "green", "blue", "pink", "purple" }));
    EXPECT_EQ(CopyFormat::fromRawValue(QStringLiteral("verseNumbers")), CopyFormat::verseNumbers);
    EXPECT_EQ(CopyFormat::fromRawValue(QStringLiteral("Plain")), std::nullopt);

    Favorite f { "F", "PSA", 23, std::nullopt, 1, QDateTime::currentDateTimeUtc() };
    EXPECT_EQ(f.displayTitle(), QStringLiteral("Psalms 23"));
    // The optional now holds an empty string, which must count as no label.
    f.label = QString();
    EXPECT_EQ(f.displayTitle(), QStringLiteral("Psalms 23"));
    f.label = QStringLiteral("  ");
    // Spaces do count as a label: the two typed ones and the one before the bracket make three.
    EXPECT_EQ(f.displayTitle(), QStringLiteral("   (Psalms 23)"));
    f.bookId = QStringLiteral("XYZ");
    f.label = QStringLiteral("Odd");
    EXPECT_EQ(f.displayTitle(), QStringLiteral("Odd (XYZ 23)"));
}

TEST(AnnotationValues, CodedForms)
{
    const QDateTime when = QDateTime::fromString(QStringLiteral("2026-01-02T03:04:05.678Z"), Qt::ISODateWithMs);
    // The two times differ by a second, so a codec that swapped them would not pass the
    // comparison.
    const Highlight h { "H", "JHN", 3, 16, 3, 18, "teal", when, when.addSecs(1) };
    const QJsonValue coded = JsonCodec<Highlight>::encode(h);
    // QJsonObject gives its keys sorted, so this list is alphabetical and not in the order of the
    // fields.
    EXPECT_EQ(coded.toObject().keys(),
        (QStringList {
            "bookId", "chapter", "chapterEnd", "color", "createdAt", "id", "updatedAt", "verseEnd", "verseStart" }));
    EXPECT_EQ(*JsonCodec<Highlight>::decode(coded), h);
    QJsonObject missing = coded.toObject();
    missing.remove(QStringLiteral("updatedAt"));
    EXPECT_FALSE(JsonCodec<Highlight>::decode(missing).ok());

    const VerseNote n { "N", "JHN", 3, 16, 3, 16, "# md", when, when };
    EXPECT_EQ(*JsonCodec<VerseNote>::decode(JsonCodec<VerseNote>::encode(n)), n);

    const Favorite f { "F", "PSA", 23, std::nullopt, 2, when };
    const QJsonObject favorite = JsonCodec<Favorite>::encode(f).toObject();
    // A missing label leaves the key out. Decoding takes an absent key and a null alike as no
    // label, but a value of another type, such as 5, fails the whole decode.
    EXPECT_FALSE(favorite.contains(QStringLiteral("label")));
    EXPECT_EQ(*JsonCodec<Favorite>::decode(favorite), f);
    QJsonObject nullLabel = favorite;
    nullLabel.insert(QStringLiteral("label"), QJsonValue::Null);
    EXPECT_EQ(JsonCodec<Favorite>::decode(nullLabel)->label, std::nullopt);
    nullLabel.insert(QStringLiteral("label"), 5);
    EXPECT_FALSE(JsonCodec<Favorite>::decode(nullLabel).ok());
}
