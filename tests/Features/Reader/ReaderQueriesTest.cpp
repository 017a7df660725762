/*
 * Checks the questions other code can ask about the open place: which canonical chapters it
 * covers, how verses are labelled, and what text it holds. Questions are asked with canonical
 * verse references, while labels and line numbers come back in the numbering of the open edition.
 * The tests go from no open place, through an edition whose numbering matches the canon, to the
 * Vulgate numbering and to stories, where the two sides differ.
 */
#include "ReaderFixture.h"

using ReaderQueries = ReaderFixture;

namespace {

// Builds a canonical reference. The tests pass these even when the open edition numbers its verses
// differently.
VerseRef verse(const char* book, qint64 chapter, qint64 number)
{
    return VerseRef { QLatin1String(book), chapter, number };
}

} // namespace

// Without an open place the text queries return nothing, but labels still work: they fall back to
// the "kjv" numbering and leave out the edition suffix, giving "John 3:16" instead of "John 3:16
// (KJV)".
TEST_F(ReaderQueries, WithoutAPlaceQueriesAreEmpty)
{
    EXPECT_EQ(reader().versification().scheme(), QStringLiteral("kjv"));
    EXPECT_TRUE(reader().canonicalChapters().isEmpty());
    EXPECT_TRUE(reader().verseLines({ verse("JHN", 3, 16) }).empty());
    EXPECT_TRUE(reader().chapterVerseLines().empty());
    EXPECT_EQ(reader().chapterPlainText(), QString());
    EXPECT_EQ(reader().nativeLabel({ verse("JHN", 3, 16) }), QStringLiteral("John 3:16"));
    EXPECT_EQ(reader().nativeLabel({}), QString());
}

TEST_F(ReaderQueries, LabelsInTheIdentityNumbering)
{
    reader().start();
    reader().open(kjv("JHN", 3));
    EXPECT_EQ(reader().canonicalChapters(), (QList<ChapterRef> { { QStringLiteral("JHN"), 3 } }));
    // A label runs from the lowest verse to the highest whatever order the refs come in, and the
    // chapter is repeated only when it changes, as in 3:36–4:2. Refs from two books give a label
    // for the earlier book alone: Romans 1:1 is listed first, yet only John 3:16–17 is named.
    const struct
    {
        const char* name;
        QList<VerseRef> refs;
        const char* label;
    } cases[] = {
        { "Range", { verse("JHN", 3, 18), verse("JHN", 3, 16) }, "John 3:16\u201318 (KJV)" },
        { "Single", { verse("JHN", 3, 16) }, "John 3:16 (KJV)" },
        { "AcrossChapters", { verse("JHN", 4, 2), verse("JHN", 3, 36) }, "John 3:36\u20134:2 (KJV)" },
        { "TwoBooks", { verse("ROM", 1, 1), verse("JHN", 3, 16), verse("JHN", 3, 17) }, "John 3:16\u201317 (KJV)" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(reader().nativeLabel(c.refs), QString::fromUtf8(c.label)) << c.name;
}

TEST_F(ReaderQueries, TheVulgateNumberingIsTranslatedBothWays)
{
    reader().start();
    reader().open(vulgate("PSA", 9));
    EXPECT_EQ(reader().versification().scheme(), QStringLiteral("vulgate"));
    EXPECT_EQ(reader().canonicalChapters(),
        (QList<ChapterRef> { { QStringLiteral("PSA"), 9 }, { QStringLiteral("PSA"), 10 } }));
    EXPECT_EQ(reader().nativeLabel({ verse("PSA", 10, 1), verse("PSA", 10, 2) }),
        QStringLiteral("Psalms 9:22\u201323 (KJV)"));

    // The Gutenberg text keeps the English numbering, so under the Vulgate's rules its verse 2 is the canon's
    // 9:1 and the canon's 10:1 (this numbering's 9:22) has no text in it.
    const auto lines = reader().verseLines({ verse("PSA", 10, 1), verse("PSA", 9, 2), verse("PSA", 9, 1) });
    // Three verses are asked for and two have text. Canonical 9:1 and 9:2 become this numbering's
    // 2 and 3, and 10:1 becomes 22, which is past the 20 verses the text has.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].number, 2);
    EXPECT_EQ(lines[1].number, 3);
    EXPECT_TRUE(lines[0].text.startsWith(QLatin1String("I will be glad and rejoice in thee")))
        << lines[0].text.toStdString();

    const auto chapter = reader().chapterVerseLines();
    ASSERT_EQ(chapter.size(), 20u);
    // The lines of a whole chapter carry the edition's own numbers, from 1 to 20 without a gap.
    for (size_t i = 0; i < chapter.size(); ++i)
        EXPECT_EQ(chapter[i].number, int(i) + 1);
}

TEST_F(ReaderQueries, VerseLinesComeInOrderAndSkipVersesWithoutText)
{
    reader().start();
    reader().open(kjv("GEN", 1));
    // The request is out of order and includes verse 99, which Genesis 1 does not have. The result
    // is sorted by verse and the missing one is skipped without an empty line in its place.
    const auto lines = reader().verseLines({ verse("GEN", 1, 3), verse("GEN", 1, 1), verse("GEN", 1, 99) });
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].number, 1);
    EXPECT_EQ(lines[1].number, 3);
    EXPECT_TRUE(lines[1].text.startsWith(QLatin1String("And God said, Let there be light")));

    // Each verse is one line that starts with its number. There is no line break at the end, since
    // that would give a 32nd, empty item here.
    const QStringList text = reader().chapterPlainText().split(QLatin1Char('\n'));
    ASSERT_EQ(text.size(), 31);
    EXPECT_TRUE(text[0].startsWith(QLatin1String("1 In the beginning God created the heaven and the earth.")));
    EXPECT_TRUE(text[1].startsWith(QLatin1String("2 And the earth was without form")));
    EXPECT_FALSE(reader().chapterPlainText().endsWith(QLatin1Char('\n')));
}

TEST_F(ReaderQueries, StoriesCoverTheChaptersOfTheirPassages)
{
    // Three sections for the unusual cases: passages that overlap, no passage at all, and a
    // passage whose end comes before its start.
    addCompanion(m_library->database(), QStringLiteral("gapped"),
        { section(0, QStringLiteral("A"), QStringLiteral("Overlap"),
              { PassageSpan { QStringLiteral("GEN"), 3, 5 }, PassageSpan { QStringLiteral("GEN"), 4, 4 } }),
            section(1, QStringLiteral("A"), QStringLiteral("Unbound")),
            section(2, QStringLiteral("A"), QStringLiteral("Backwards"),
                { PassageSpan { QStringLiteral("EXO"), 9, 7 } }) });
    reader().start();
    reader().libraryChanged(QStringLiteral("gapped"));
    const auto tale = [](qint64 idx) { return place(QStringLiteral("gapped"), "STORY", idx); };

    reader().open(tale(0));
    // Chapters are listed passage by passage, 3 to 5 and then 4, so a chapter covered twice
    // appears twice and the list is not sorted.
    const QList<qint64> expected { 3, 4, 5, 4 };
    QList<qint64> chapters;
    for (const ChapterRef& ref : reader().canonicalChapters())
        chapters.append(ref.chapter);
    EXPECT_EQ(chapters, expected);

    reader().open(tale(1));
    EXPECT_TRUE(reader().canonicalChapters().isEmpty());
    // A story's plain text has no verse numbers in front of it.
    EXPECT_EQ(reader().chapterPlainText(), QStringLiteral("Unbound told again."));

    reader().open(tale(2));
    // A passage from 9 to 7 counts as its first chapter only; it is neither empty nor read
    // backwards.
    EXPECT_EQ(reader().canonicalChapters(), (QList<ChapterRef> { { QStringLiteral("EXO"), 9 } }));
}
