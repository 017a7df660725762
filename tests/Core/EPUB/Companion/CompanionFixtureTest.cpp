/*
 * Parses one fixture EPUB with the companion parser and compares the resulting stories with a
 * table written out by hand. A second test saves the same parsed stories through the repository
 * into a new database, then finds them again by chapter and by full-text search. Both tests get
 * their input from parseFixture, which reads and parses the archive afresh on each call, so they
 * share no state. The table is matched by position, so its rows must stay in the order of the
 * stories in the book.
 */
#include "Core/Canon/Canon.h"
#include "Core/Canon/ChapterRef.h"
#include "Core/Companion/CompanionRepository.h"
#include "Core/EPUB/Companion/CompanionParser.h"
#include "Core/EPUB/EPUBPackage.h"
#include "Core/Store/AppDatabase.h"
#include "Core/Store/VersionRecord.h"

#include "PassageSpanPrinter.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

// A negative end means a single chapter: span("GEN", 3) becomes Genesis 3 to 3, while span("GEN",
// 1, 2) keeps both ends.
PassageSpan span(const char* book, int start, int end = -1)
{
    return { QString::fromLatin1(book), start, end < 0 ? start : end };
}

struct Expected
{
    // Titles and group titles hold UTF-8 text such as the middle dot and the dash, so they must be
    // read with fromUtf8; fromLatin1 would turn each of those characters into several.
    const char* title;
    const char* groupTitle;
    QList<PassageSpan> spans;
};

// tests/fixtures/companion/retold-stories.epub, made by tools/make_companion_fixture.py.
const Expected kStories[] = {
    { "The Creation", "Part I · The Patriarchs", { span("GEN", 1, 2) } },
    { "Genesis 3", "Part I · The Patriarchs", { span("GEN", 3) } },
    { "The Flood: Noah", "Part I", { span("GEN", 6, 11) } },
    { "Abraham", "Part I", { span("GEN", 12, 17) } },
    { "The Sacrifice of Isaac", "Part I", { span("GEN", 15) } },
    { "Joseph and His Brothers", "Part I", { span("GEN", 37, 45) } },
    { "Moses in the Bulrushes", "Part II · Book I—The Law", { span("EXO", 2, 4) } },
    { "The Red Sea", "Part II · Book I—The Law", { span("EXO", 14, 15) } },
    { "The Ten Commandments", "Part II · Book I—The Law", { span("EXO", 20) } },
    { "The Spies", "Part II · Book II—The Wilderness", { span("NUM", 13) } },
    { "The Walls of Jericho", "Part III", { span("JOS", 6) } },
    { "David and Goliath", "Part III", { span("1SA", 17) } },
    { "The Chariot of Fire", "Part III", { span("2KI", 2) } },
    { "The Birth of Jesus", "Part III · The Gospels", { span("LUK", 2, 4) } },
    { "The Good Samaritan", "Part III", { span("LUK", 10) } },
};

// Uses EXPECT and returns an empty list on failure, because the ASSERT macros return without a
// value and can't be used in a function that returns one. Callers must therefore check the size or
// emptiness of the list before they index it.
QList<CompanionSection> parseFixture()
{
    auto package = EPUBPackage::open(
        TestSupport::readFile(TestSupport::fixture(QStringLiteral("companion/retold-stories.epub"))));
    EXPECT_TRUE(package.ok());
    if (!package)
        return {};
    auto parsed = CompanionParser(Canon::shared()).parse(*package);
    EXPECT_TRUE(parsed.ok());
    return parsed.ok() ? parsed.value() : QList<CompanionSection>();
}

} // namespace

TEST(CompanionFixture, ParsesIntoTheExpectedStories)
{
    const QList<CompanionSection> sections = parseFixture();
    // Has to be fatal: the loop indexes kStories by section number, and the checks after it go as
    // far as sections[14].
    ASSERT_EQ(sections.size(), qsizetype(std::size(kStories)));
    for (qsizetype i = 0; i < sections.size(); ++i) {
        EXPECT_EQ(sections[i].idx, i);
        EXPECT_EQ(sections[i].title, QString::fromUtf8(kStories[i].title)) << i;
        EXPECT_EQ(sections[i].groupTitle, QString::fromUtf8(kStories[i].groupTitle)) << i;
        EXPECT_EQ(sections[i].spans, kStories[i].spans) << kStories[i].title;
    }
    // Plain text holds one line for each paragraph, joined by a newline with none at the end.
    EXPECT_EQ(sections[3].plainText,
        QStringLiteral("Abram left his country and went out, not knowing where he went.\n"
                       "He looked at the stars and believed."));
    EXPECT_EQ(sections[4].html, QStringLiteral("<p class=\"p\">God tested Abraham &amp; provided a ram.</p>"));
    // The page footer's citation and text are not part of the story.
    EXPECT_EQ(sections[5].plainText,
        QStringLiteral("Joseph dreamed that the sheaves of his brothers bowed down to his sheaf."));
    // Each line of the verse becomes its own q1 paragraph, and an empty b paragraph closes the
    // poem.
    EXPECT_EQ(sections[7].html,
        QStringLiteral("<p class=\"p\">The waters were divided and the people went over on dry ground.</p>"
                       "<p class=\"q1\">I will sing unto the Lord,</p><p class=\"q1\">for he hath triumphed "
                       "gloriously;</p><p class=\"q1\">the horse and his rider</p><p class=\"q1\">hath he thrown into "
                       "the sea.</p><p class=\"b\"></p>"));
    // The line naming Luke 10:25-37 stays in the story as text. The table expects just Luke 10 as
    // the span of this story.
    EXPECT_EQ(sections[14].plainText,
        QStringLiteral(
            "A certain man went down from Jerusalem to Jericho.\nA Bible story from: Luke 10:25-37 and more"));
}

TEST(CompanionFixture, SavedStoriesAreFoundByTheChaptersTheyRetellAndBySearch)
{
    const QList<CompanionSection> sections = parseFixture();
    ASSERT_FALSE(sections.isEmpty());
    auto dir = TestSupport::makeTempDir();
    auto database = AppDatabase::open(AppPaths(dir->path()));
    ASSERT_TRUE(database.ok());
    VersionRecord record;
    record.id = QStringLiteral("retold");
    record.title = QStringLiteral("Stories Retold");
    record.abbrev = QStringLiteral("SR");
    record.source = QStringLiteral("user");
    record.verseLevel = false;
    record.parserVersion = 1;
    record.kind = QStringLiteral("companion");
    const CompanionRepository repository(*database);
    ASSERT_TRUE(repository.save(record, sections).ok());

    const struct
    {
        // Genesis 8 lies inside 6 to 11. Genesis 15 lies inside both 12 to 17 and the single
        // chapter 15, so two titles come back, in book order. Genesis 20 falls in the gap between
        // 17 and 37 and gives an empty list, not an error.
        ChapterRef chapter;
        QStringList titles;
    } cases[] = {
        { { QStringLiteral("GEN"), 8 }, { "The Flood: Noah" } },
        { { QStringLiteral("GEN"), 15 }, { "Abraham", "The Sacrifice of Isaac" } },
        { { QStringLiteral("GEN"), 20 }, {} },
        { { QStringLiteral("EXO"), 3 }, { "Moses in the Bulrushes" } },
        { { QStringLiteral("LUK"), 10 }, { "The Good Samaritan" } },
    };
    for (const auto& c : cases) {
        auto found = repository.sectionsCovering({ c.chapter });
        ASSERT_TRUE(found.ok());
        QStringList titles;
        for (const auto& summary : *found)
            titles << summary.title;
        EXPECT_EQ(titles, c.titles) << c.chapter.description().toStdString();
    }

    // A story's refId is the version id, a colon and the story's index, so the flood story at
    // index 2 is retold:2. Its title lacks the searched word, so the hit has to come from other
    // indexed text.
    auto hits = (*database)->writer().read([](SqliteConnection& c) -> Result<QStringList> {
        return c.textColumn(QStringLiteral("SELECT refId || '|' || title FROM notes_fts WHERE kind = 'story' AND "
                                           "notes_fts MATCH 'rainbow'"));
    });
    ASSERT_TRUE(hits.ok());
    EXPECT_EQ(*hits, QStringList { QStringLiteral("retold:2|The Flood: Noah") });
    auto stories = (*database)->writer().read([](SqliteConnection& c) {
        return c.scalar(QStringLiteral("SELECT count(*) FROM notes_fts WHERE kind = 'story'"));
    });
    ASSERT_TRUE(stories.ok());
    // Saving adds one search row of kind story per section, no more and no fewer.
    EXPECT_EQ(*stories, sections.size());
}
