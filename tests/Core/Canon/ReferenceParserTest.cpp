/*
 * Feeds typed text to ReferenceParser and checks the ranked suggestions that come back: which book
 * is first, how its numbers were adjusted, and the score and hint. Most checks compare the id,
 * which packs book, chapter, verse and end verse into one string with 0 for a part that is absent.
 * One canon and one parser are built on first use and shared by the tests, which only read them;
 * tests about a version's own names build a parser of their own.
 */
#include "Core/Canon/ReferenceParser.h"
#include "Core/Canon/Canon.h"

#include "CanonPrinters.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

const Canon& shipped()
{
    // Built at the first call and kept for the whole run, so the files are read once. value()
    // presumes that the load succeeded.
    static const Canon canon = Canon::load(TestSupport::resourcesDir() + QStringLiteral("/canon")).value();
    return canon;
}

const ReferenceParser& parser()
{
    // shipped() completes before this object does, so at exit the canon is destroyed after the
    // parser.
    static const ReferenceParser p(shipped());
    return p;
}

QStringList ids(const QList<ReferenceSuggestion>& suggestions)
{
    QStringList out;
    for (const ReferenceSuggestion& s : suggestions)
        out << s.id();
    return out;
}

// Gives the current-book argument its optional type; tests without a current book pass
// std::nullopt instead.
std::optional<QString> book(const char* id)
{
    return QString::fromUtf8(id);
}

} // namespace

TEST(ReferenceParser, BuiltInVectorsPassOnTheShippedCanon)
{
    // The vectors belong to the parser itself. They are run against both the canon loaded from
    // files and the shared one, so a difference between the two would show.
    EXPECT_EQ(ReferenceParser::checkVectors().size(), 18);
    const QStringList failures = parser().failedCheckVectors();
    EXPECT_TRUE(failures.isEmpty()) << failures.join(u'\n').toStdString();
    EXPECT_TRUE(ReferenceParser(Canon::shared()).failedCheckVectors().isEmpty());
}

TEST(ReferenceParser, FailureLinesNameWhatCameInstead)
{
    // With no books in the canon every vector fails, which makes each failure line available for
    // checking.
    const QStringList failures = ReferenceParser(Canon()).failedCheckVectors();
    ASSERT_EQ(failures.size(), 18);
    EXPECT_EQ(failures.first(), QStringLiteral("Iki 3:5 \u2192 nothing (expected 1KI 3:5)"));
    // Index 14 is the fifteenth vector. It expects several suggestions at once, so its line lists
    // sets instead of a single reference.
    EXPECT_EQ(failures[14], QStringLiteral("jud 1 \u2192 [] (expected all of [\"JUD 1\", \"JDG 1\"])"));
}

TEST(ReferenceParser, ReadsTypedReferences)
{
    // A colon, dot, space or hyphen may stand between chapter and verse, so "john 3-16" is John
    // 3:16 and not a span of chapters. An end below the start is dropped (16-10 leaves 16), an end
    // beyond the chapter is cut to its last verse (99 becomes 36), and a second hyphen, as in
    // 21:1-4-6, drops the end entirely. Verse 0 counts as no verse. Misspellings such as "genisis"
    // still find their book.
    const struct
    {
        const char16_t* text;
        // Book, chapter, verse and end verse. "JHN.3.16-0" has no end verse, and "3JN.1.0-0" comes
        // from a name without numbers, which opens chapter 1.
        const char* firstId;
    } cases[] = {
        { u"jn 3:16", "JHN.3.16-0" },
        { u"JN 3.16", "JHN.3.16-0" },
        { u"john 3 16", "JHN.3.16-0" },
        { u"john 3-16", "JHN.3.16-0" },
        { u"rev 21:1-4", "REV.21.1-4" },
        { u"rev 21:1\u20134", "REV.21.1-4" },
        { u"rev 21:1-4-6", "REV.21.1-0" },
        { u"rev 21:1 - 4", "REV.21.1-4" },
        { u"ps23", "PSA.23.0-0" },
        { u"1kings 3", "1KI.3.0-0" },
        { u"1st john 3", "1JN.3.0-0" },
        { u"first john 3", "1JN.3.0-0" },
        { u"I John 3", "1JN.3.0-0" },
        { u"iii jn", "3JN.1.0-0" },
        { u"song of songs 2:4", "SNG.2.4-0" },
        { u"\u00c9z\u00e9chiel 37", "EZK.37.0-0" },
        { u"genisis 3", "GEN.3.0-0" },
        { u"revelatoin 1", "REV.1.0-0" },
        { u"mathew 5", "MAT.5.0-0" },
        { u"jn 3:16-10", "JHN.3.16-0" },
        { u"jn 3:16-99", "JHN.3.16-36" },
        { u"gen 1:0", "GEN.1.0-0" },
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf16(c.text);
        const QList<ReferenceSuggestion> got = parser().suggestions(text, std::nullopt, 5);
        // This has to be an ASSERT, since first() must not be called on an empty list.
        ASSERT_FALSE(got.isEmpty()) << text.toStdString();
        EXPECT_EQ(got.first().id(), QString::fromUtf8(c.firstId)) << text.toStdString();
    }
}

TEST(ReferenceParser, ClampsNumbersAndSaysWhy)
{
    // A chapter that is too large is cut first and the verse is then measured against the
    // resulting chapter: "jn 99:99" becomes chapter 21 and then verse 25, and only the verse hint
    // remains. With "jn 99:3" the verse fits, so the chapter hint stays. "jude 3" is read as a
    // chapter although the book has just one. A 0 is raised to 1 without a hint, and the hyphen in
    // "-3" is a separator, not a sign.
    const struct
    {
        const char* text;
        const char* id;
        const char* hint;
    } cases[] = {
        { "jn 3:99", "JHN.3.36-0", "John 3 has 36 verses" },
        { "jn 3:99-120", "JHN.3.36-0", "John 3 has 36 verses" },
        { "jn 99", "JHN.21.0-0", "John has 21 chapters" },
        { "jn 99:99", "JHN.21.25-0", "John 21 has 25 verses" },
        { "jn 99:3", "JHN.21.3-0", "John has 21 chapters" },
        { "jude 3", "JUD.1.0-0", "Jude has 1 chapters" },
        { "jn 0", "JHN.1.0-0", nullptr },
        { "jn -3", "JHN.3.0-0", nullptr },
    };
    for (const auto& c : cases) {
        const QList<ReferenceSuggestion> got = parser().suggestions(QString::fromUtf8(c.text), std::nullopt, 5);
        ASSERT_FALSE(got.isEmpty()) << c.text;
        EXPECT_EQ(got.first().id(), QString::fromUtf8(c.id)) << c.text;
        // A null pointer has to become an absent hint; passed through fromUtf8 it would be a
        // present but null string, which does not equal std::nullopt.
        EXPECT_EQ(got.first().hint, c.hint ? std::optional<QString>(QString::fromUtf8(c.hint)) : std::nullopt)
            << c.text;
    }
}

TEST(ReferenceParser, ExplicitChapterMeansANumberWasTyped)
{
    // "gen" and "gen 0" both end at chapter 1, so only explicitChapter tells whether the user
    // typed a number.
    const ReferenceSuggestion bare = parser().suggestions(QStringLiteral("gen"), std::nullopt, 5).first();
    EXPECT_EQ(bare.chapter, 1);
    EXPECT_FALSE(bare.explicitChapter);
    EXPECT_EQ(bare.label(), QStringLiteral("Genesis 1"));
    const ReferenceSuggestion zero = parser().suggestions(QStringLiteral("gen 0"), std::nullopt, 5).first();
    EXPECT_EQ(zero.chapter, 1);
    EXPECT_TRUE(zero.explicitChapter);
    const ReferenceSuggestion range = parser().suggestions(QStringLiteral("rev 21:1-4"), std::nullopt, 5).first();
    EXPECT_EQ(range.label(), QStringLiteral("Revelation 21:1-4"));
    EXPECT_EQ(range.score, 100);
    EXPECT_TRUE(range.inCurrentVersion);
}

TEST(ReferenceParser, BareNumbersApplyToTheCurrentBook)
{
    // Separators alone count as no input, so even a current book brings no suggestion.
    for (const char* text : { "", "   ", " , ;, " }) {
        EXPECT_TRUE(parser().suggestions(QString::fromUtf8(text), std::nullopt, 5).isEmpty()) << text;
        EXPECT_TRUE(parser().suggestions(QString::fromUtf8(text), book("JHN"), 5).isEmpty()) << text;
    }
    // Numbers without a name have nothing to refer to unless a current book is given.
    EXPECT_TRUE(parser().suggestions(QStringLiteral("3:16"), std::nullopt, 5).isEmpty());
    const QList<ReferenceSuggestion> current = parser().suggestions(QStringLiteral("3:16"), book("JHN"), 5);
    ASSERT_EQ(current.size(), 1);
    EXPECT_EQ(current.first().id(), QStringLiteral("JHN.3.16-0"));
    EXPECT_EQ(current.first().score, 100);
    EXPECT_TRUE(current.first().explicitChapter);
    // A number before a word is an ordinal only when it is 1 to 4 and the word follows it.
    EXPECT_EQ(
        ids(parser().suggestions(QStringLiteral("1 3"), book("JHN"), 5)), QStringList { QStringLiteral("JHN.1.3-0") });
    // 5 is not an ordinal, so it is taken as a chapter of the current book, and the word after it
    // brings in no suggestion for John.
    EXPECT_EQ(ids(parser().suggestions(QStringLiteral("5 john"), book("ROM"), 5)),
        QStringList { QStringLiteral("ROM.5.0-0") });
    EXPECT_EQ(parser().suggestions(QStringLiteral("i 3"), book("ROM"), 5).first().id(), QStringLiteral("ISA.3.0-0"))
        << "i before a number is a name, not an ordinal";
    // This path ignores the limit.
    EXPECT_EQ(parser().suggestions(QStringLiteral("3:16"), book("JHN"), 0).size(), 1);
}

TEST(ReferenceParser, AttachedRomanOrdinalsScoreBelowSeparateOnes)
{
    // "ikings" matches only once its first letter is split off as a numeral, a weaker reading that
    // earns 70 where the separate "i kings" earns 100.
    const ReferenceSuggestion attached = parser().suggestions(QStringLiteral("ikings 3"), std::nullopt, 5).first();
    EXPECT_EQ(attached.bookId, QStringLiteral("1KI"));
    EXPECT_EQ(attached.score, 70);
    const ReferenceSuggestion apart = parser().suggestions(QStringLiteral("i kings 3"), std::nullopt, 5).first();
    EXPECT_EQ(apart.bookId, QStringLiteral("1KI"));
    EXPECT_EQ(apart.score, 100);
    // The ids of numbered books begin with a digit, so this shows that no book without a number
    // slipped in.
    for (const ReferenceSuggestion& s : parser().suggestions(QStringLiteral("iikings"), std::nullopt, 5))
        EXPECT_TRUE(s.bookId[0].isDigit()) << s.bookId.toStdString();
    EXPECT_EQ(parser().suggestions(QStringLiteral("iikings"), std::nullopt, 5).first().bookId, QStringLiteral("2KI"));
}

TEST(ReferenceParser, RanksEqualScoresInCanonOrderAndHonoursTheLimit)
{
    // jud is Jude's id; Judges and Judith begin with it and tie.
    const QList<ReferenceSuggestion> jud = parser().suggestions(QStringLiteral("jud 1"), std::nullopt, 5);
    // Guards the three indexed reads that follow.
    ASSERT_GE(jud.size(), 3);
    EXPECT_EQ(ids(jud.mid(0, 3)),
        (QStringList { QStringLiteral("JUD.1.0-0"), QStringLiteral("JDG.1.0-0"), QStringLiteral("JDT.1.0-0") }));
    // Jude matches in full and gets 100. The other two match only at their beginning and get 80
    // each, so their places in the canon decide, Judges before Judith.
    EXPECT_EQ(jud[0].score, 100);
    EXPECT_EQ(jud[1].score, 80);
    EXPECT_EQ(jud[2].score, 80);
    // More than five books fit a single "j", so the limit is what sets the size here.
    EXPECT_EQ(parser().suggestions(QStringLiteral("j"), std::nullopt, 5).size(), 5);
    EXPECT_EQ(parser().suggestions(QStringLiteral("j"), std::nullopt, 1).size(), 1);
    EXPECT_TRUE(parser().suggestions(QStringLiteral("j"), std::nullopt, 0).isEmpty());
    EXPECT_TRUE(parser().suggestions(QStringLiteral("xqzw 3"), std::nullopt, 5).isEmpty());
}

TEST(ReferenceParser, UsesTheVersionsNamesAndCounts)
{
    // The version renames John and Genesis and adds XXA, which the canon lacks. It gives a chapter
    // count for John alone.
    const ReferenceParser withVersion(shipped(),
        { { QStringLiteral("JHN"), QStringLiteral("Juan") }, { QStringLiteral("GEN"), QStringLiteral("G\u00e9nesis") },
            { QStringLiteral("XXA"), QStringLiteral("Genesis") } },
        { { QStringLiteral("JHN"), 5 } });
    const ReferenceSuggestion juan = withVersion.suggestions(QStringLiteral("juan 10:3"), std::nullopt, 5).first();
    EXPECT_EQ(juan.bookId, QStringLiteral("JHN"));
    // Chapter 10 exists in the canon's John but not in the version's, whose count of 5 takes
    // precedence. Verse 3 fits and stays, and both label and hint use the version's name.
    EXPECT_EQ(juan.label(), QStringLiteral("Juan 5:3"));
    EXPECT_EQ(juan.hint, QStringLiteral("Juan has 5 chapters"));
    EXPECT_TRUE(juan.inCurrentVersion);

    const ReferenceSuggestion rev = withVersion.suggestions(QStringLiteral("rev 3"), std::nullopt, 5).first();
    EXPECT_EQ(rev.bookId, QStringLiteral("REV"));
    // The version does not name Revelation, so the book is still offered, but with 95 instead of
    // 100 and marked as outside the version.
    EXPECT_EQ(rev.score, 95);
    EXPECT_FALSE(rev.inCurrentVersion);

    // A book only the version names comes after canon books of the same score, with its typed chapter.
    const QList<ReferenceSuggestion> genesis = withVersion.suggestions(QStringLiteral("genesis 60"), std::nullopt, 5);
    ASSERT_GE(genesis.size(), 2);
    // The version gives no count for Genesis, so the canon's 50 chapters apply and 60 is cut to
    // 50.
    EXPECT_EQ(genesis[0].id(), QStringLiteral("GEN.50.0-0"));
    EXPECT_EQ(genesis[0].displayName, QStringLiteral("G\u00e9nesis"));
    EXPECT_EQ(genesis[1].id(), QStringLiteral("XXA.60.0-0"));
    EXPECT_EQ(genesis[1].score, 100);
    EXPECT_EQ(genesis[1].hint, std::nullopt);
    // Chapter 0 of such a book is raised to 1 and stays there: no count is known, so there is nothing to clamp
    // to, and a chapter 0 with the hint "has 0 chapters" would name a chapter and a count that do not exist.
    const QList<ReferenceSuggestion> zero = withVersion.suggestions(QStringLiteral("genesis 0"), std::nullopt, 5);
    ASSERT_GE(zero.size(), 2);
    EXPECT_EQ(zero[1].id(), QStringLiteral("XXA.1.0-0"));
    EXPECT_EQ(zero[1].hint, std::nullopt);

    // A parser built without version names treats each of these books as present.
    for (const ReferenceSuggestion& s : parser().suggestions(QStringLiteral("rev 3"), std::nullopt, 5))
        EXPECT_TRUE(s.inCurrentVersion);
}

TEST(ReferenceSuggestion, LabelAndIdForms)
{
    ReferenceSuggestion s;
    s.bookId = QStringLiteral("PSA");
    s.displayName = QStringLiteral("Psalms");
    s.chapter = 23;
    // The verse has not been set yet, so the id shows 0 for both verse parts and the label leaves
    // them out.
    EXPECT_EQ(s.id(), QStringLiteral("PSA.23.0-0"));
    EXPECT_EQ(s.label(), QStringLiteral("Psalms 23"));
    s.verse = 1;
    s.verseEnd = 4;
    EXPECT_EQ(s.id(), QStringLiteral("PSA.23.1-4"));
    EXPECT_EQ(s.label(), QStringLiteral("Psalms 23:1-4"));
    ReferenceSuggestion t = s;
    EXPECT_EQ(t, s);
    EXPECT_EQ(qHash(t), qHash(s));
    // The hint takes part in the comparison, so two suggestions for the same passage can be
    // unequal.
    t.hint = QStringLiteral("x");
    EXPECT_NE(t, s);
}
