/*
 * Runs CompanionRepository against a real database in a temporary folder. Each test gets a new
 * database from the fixture, saves a companion version with its stories and passage spans, and
 * reads the result back. Reads go through the repository where its answer is the point, and
 * through raw SQL counts where leftover rows in the version, span or search tables would otherwise
 * stay unseen. Some tests also use ScriptureRepository on the same database, because a companion
 * is stored as a version beside the Bibles.
 */
#include "Core/Companion/CompanionRepository.h"
#include "Core/Canon/ChapterRef.h"
#include "Core/Scripture/ParsedVersion.h"
#include "Core/Store/AppDatabase.h"
#include "Core/Store/ScriptureRepository.h"

#include "Core/EPUB/Companion/PassageSpanPrinter.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

// Without an end the span covers one chapter, so span("PSA", 104) runs from 104 to 104. Only a
// negative end is replaced: span("NUM", 5, 3) stays backwards, which the covering test relies on.
PassageSpan span(const char* book, int start, int end = -1)
{
    return { QString::fromLatin1(book), start, end < 0 ? start : end };
}

// Used both as input and as the expected record after a round trip, so every field set here is
// compared. The default title also appears as text in the SQL of the failed-save test.
VersionRecord companion(const QString& id, const QString& title = QStringLiteral("Stories"))
{
    VersionRecord record;
    record.id = id;
    record.title = title;
    record.abbrev = QStringLiteral("ST");
    record.source = QStringLiteral("user");
    record.verseLevel = false;
    record.parserVersion = 1;
    record.kind = QStringLiteral("companion");
    return record;
}

// HTML and plain text are both derived from the title, so a test can predict them: "Flood" gives a
// paragraph holding Flood and the text "Flood told again".
CompanionSection story(int idx, const QString& title, QList<PassageSpan> spans)
{
    return { idx, QStringLiteral("Part I"), title, QStringLiteral("<p class=\"p\">%1</p>").arg(title),
        title + QStringLiteral(" told again"), std::move(spans) };
}

class CompanionRepositoryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = TestSupport::makeTempDir();
        auto database = AppDatabase::open(AppPaths(m_dir->path()));
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs with a null
        // m_database.
        ASSERT_TRUE(database.ok());
        m_database = *database;
    }

    // Builds a new repository for each call, so what a test reads back comes from the database and
    // not from something an earlier object remembered.
    CompanionRepository repository() const { return CompanionRepository(m_database); }

    qint64 count(const QString& sql) const
    {
        auto value = m_database->writer().read([&](SqliteConnection& c) { return c.scalar(sql); });
        EXPECT_TRUE(value.ok());
        // No test expects -1, so a query that failed cannot pass for a real count.
        return value.ok() ? *value : -1;
    }

    // Reduces the stories found to their ids in the order the query returned them, so comparisons
    // check order and duplicates too.
    QStringList covering(const QList<ChapterRef>& chapters) const
    {
        auto found = repository().sectionsCovering(chapters);
        EXPECT_TRUE(found.ok());
        QStringList ids;
        if (found.ok()) {
            for (const auto& summary : *found)
                ids << summary.id();
        }
        return ids;
    }

    // Declared before m_database, so it is destroyed after it: the fixture lets go of the database
    // before the folder is deleted.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::shared_ptr<AppDatabase> m_database;
};

} // namespace

TEST_F(CompanionRepositoryTest, RoundTripsStoriesWithTheirPassagesInOrder)
{
    // The first story lists GEN, PSA and GEN again, so sorting or merging the spans by book would
    // show. The second has no passages and must still be listed.
    const QList<CompanionSection> sections = {
        story(0, QStringLiteral("Creation"), { span("GEN", 1, 2), span("PSA", 104), span("GEN", 5) }),
        story(1, QStringLiteral("Without passages"), {}),
        story(2, QStringLiteral("Flood"), { span("GEN", 6, 9) }),
    };
    ASSERT_TRUE(repository().save(companion(QStringLiteral("kids")), sections).ok());

    auto summaries = repository().sections(QStringLiteral("kids"));
    ASSERT_TRUE(summaries.ok());
    ASSERT_EQ(summaries->size(), 3);
    EXPECT_EQ((*summaries)[0],
        (CompanionRepository::SectionSummary { QStringLiteral("kids"), 0, QStringLiteral("Part I"),
            QStringLiteral("Creation"), { span("GEN", 1, 2), span("PSA", 104), span("GEN", 5) } }));
    EXPECT_EQ((*summaries)[0].id(), QStringLiteral("kids:0"));
    EXPECT_TRUE((*summaries)[1].spans.isEmpty());
    EXPECT_EQ((*summaries)[2].spans, QList<PassageSpan> { span("GEN", 6, 9) });

    auto text = repository().section(QStringLiteral("kids"), 2);
    ASSERT_TRUE(text.ok());
    // There are two layers: the outer result says whether the query worked, the optional inside
    // whether the story exists. Hence the double dereference below.
    ASSERT_TRUE(text->has_value());
    EXPECT_EQ(**text,
        (CompanionRepository::SectionText {
            QStringLiteral("<p class=\"p\">Flood</p>"), QStringLiteral("Flood told again") }));
    // The stories have indexes 0 to 2, so 3 is the first one past the end. A missing story is a
    // successful read without a value, not an error.
    auto past = repository().section(QStringLiteral("kids"), 3);
    ASSERT_TRUE(past.ok());
    EXPECT_FALSE(past->has_value());

    auto none = repository().sections(QStringLiteral("nothing-here"));
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->isEmpty());

    auto record = ScriptureRepository(m_database).version(QStringLiteral("kids"));
    ASSERT_TRUE(record.ok());
    ASSERT_TRUE(record->has_value());
    EXPECT_EQ(**record, companion(QStringLiteral("kids")));
}

TEST_F(CompanionRepositoryTest, SavingAgainReplacesStoriesSpansAndIndexEntries)
{
    // The first save has two stories and the second only one, so a save that merely overwrote
    // matching indexes would leave story 1 behind.
    ASSERT_TRUE(repository()
                    .save(companion(QStringLiteral("kids")),
                        { story(0, QStringLiteral("Old one"), { span("GEN", 1) }),
                            story(1, QStringLiteral("Old two"), { span("EXO", 1) }) })
                    .ok());
    ASSERT_TRUE(repository()
                    .save(companion(QStringLiteral("kids"), QStringLiteral("Stories, second edition")),
                        { story(0, QStringLiteral("New"), { span("LUK", 2) }) })
                    .ok());
    auto summaries = repository().sections(QStringLiteral("kids"));
    ASSERT_TRUE(summaries.ok());
    ASSERT_EQ(summaries->size(), 1);
    EXPECT_EQ((*summaries)[0].title, QStringLiteral("New"));
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM version")), 1);
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM version WHERE title = 'Stories, second edition'")), 1);
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM companion_ref")), 1);
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM notes_fts WHERE kind = 'story'")), 1);
    // The search matches whole words, so "told" in the new story's text does not count as "old"; a
    // hit could only come from the replaced entries.
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM notes_fts WHERE notes_fts MATCH 'old'")), 0);
    EXPECT_TRUE(covering({ { QStringLiteral("GEN"), 1 } }).isEmpty());
}

TEST_F(CompanionRepositoryTest, CompanionSaveLeavesTheVersionsBibleRowsAlone)
{
    ParsedVersion parsed;
    ParsedBook book;
    book.bookId = QStringLiteral("GEN");
    book.nativeName = QStringLiteral("Genesis");
    ParsedChapter chapter;
    chapter.number = 1;
    chapter.html = QStringLiteral("<p>x</p>");
    book.chapters.append(chapter);
    parsed.books.append(book);
    // The Bible takes the same id as the companion saved after it, so the second save meets a
    // version row that already owns a chapter.
    VersionRecord bible = companion(QStringLiteral("both"));
    bible.kind = QStringLiteral("bible");
    ASSERT_TRUE(ScriptureRepository(m_database).save(bible, parsed).ok());
    ASSERT_TRUE(repository().save(companion(QStringLiteral("both")), { story(0, QStringLiteral("A"), {}) }).ok());
    // The chapter must survive although the row's kind has changed to companion, so the save has
    // to leave the Bible tables as they are.
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM chapter WHERE versionId = 'both'")), 1);
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM version WHERE kind = 'companion'")), 1);
}

TEST_F(CompanionRepositoryTest, DeletingTheVersionRemovesStoriesSpansAndIndexEntries)
{
    ASSERT_TRUE(repository()
                    .save(companion(QStringLiteral("kids")), { story(0, QStringLiteral("A"), { span("GEN", 1) }) })
                    .ok());
    // The removal goes through ScriptureRepository, not the companion one, and must still clear
    // the companion tables and the search entries.
    ASSERT_TRUE(ScriptureRepository(m_database).remove(QStringLiteral("kids")).ok());
    // SQL cannot bind a table name as a parameter, so the name is put into the text from this
    // fixed list. Counting whole tables works because the database held only this version.
    for (const char* table : { "companion_section", "companion_ref", "notes_fts" })
        EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM %1").arg(QLatin1String(table))), 0) << table;
}

TEST_F(CompanionRepositoryTest, FailedSaveLeavesTheLibraryAsItWas)
{
    ASSERT_TRUE(repository()
                    .save(companion(QStringLiteral("kids")), { story(0, QStringLiteral("Kept"), { span("GEN", 1) }) })
                    .ok());
    // Two stories with one index break the primary key halfway through the save.
    const Status failed = repository().save(companion(QStringLiteral("kids"), QStringLiteral("Changed")),
        { story(0, QStringLiteral("A"), { span("EXO", 1) }), story(0, QStringLiteral("B"), {}) });
    // By the time the second index 0 clashes, the old stories may be gone and the title changed.
    // The checks below hold only if the failed save is undone as a whole: old title, old story,
    // one search entry.
    EXPECT_FALSE(failed.ok());
    auto summaries = repository().sections(QStringLiteral("kids"));
    ASSERT_TRUE(summaries.ok());
    ASSERT_EQ(summaries->size(), 1);
    EXPECT_EQ((*summaries)[0].title, QStringLiteral("Kept"));
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM version WHERE title = 'Stories'")), 1);
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM notes_fts WHERE kind = 'story'")), 1);
}

TEST_F(CompanionRepositoryTest, CoveringQueriesListEachStoryOnceInChapterOrder)
{
    QList<CompanionSection> a;
    // Three stories share LEV 1, so their order among themselves has to come from the index. The
    // GEN story gets the higher index 3 and must still come before them when GEN is asked for
    // first.
    for (int i = 0; i < 3; ++i)
        a.append(story(i, QStringLiteral("A%1").arg(i), { span("LEV", 1) }));
    a.append(story(3, QStringLiteral("A3"), { span("GEN", 1, 3) }));
    // No chapter is both at least 5 and at most 3, so this span covers nothing, not even its own
    // end points.
    a.append(story(4, QStringLiteral("Backwards"), { span("NUM", 5, 3) }));
    ASSERT_TRUE(repository().save(companion(QStringLiteral("a")), a).ok());
    ASSERT_TRUE(
        repository().save(companion(QStringLiteral("b")), { story(0, QStringLiteral("B0"), { span("GEN", 2) }) }).ok());

    // Story a:3 spans GEN 1 to 3, so asking for chapters 2 and 3 hits it twice, yet it is listed
    // once. The results run across versions, which is why b:0 appears beside it.
    const struct
    {
        const char* name;
        QList<ChapterRef> chapters;
        QStringList ids;
    } cases[] = {
        { "GEN 2", { { QStringLiteral("GEN"), 2 } }, { "a:3", "b:0" } },
        { "GEN 2 and 3", { { QStringLiteral("GEN"), 2 }, { QStringLiteral("GEN"), 3 } }, { "a:3", "b:0" } },
        { "GEN 3 then LEV 1", { { QStringLiteral("GEN"), 3 }, { QStringLiteral("LEV"), 1 } },
            { "a:3", "a:0", "a:1", "a:2" } },
        { "EXO 1", { { QStringLiteral("EXO"), 1 } }, {} },
        { "backwards span",
            { { QStringLiteral("NUM"), 4 }, { QStringLiteral("NUM"), 5 }, { QStringLiteral("NUM"), 3 } }, {} },
        { "no chapters", {}, {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ(covering(c.chapters), c.ids) << c.name;

    auto summaries = repository().sectionsCovering({ { QStringLiteral("GEN"), 2 } });
    ASSERT_TRUE(summaries.ok());
    ASSERT_EQ(summaries->size(), 2);
    // The summary carries the story's full span of 1 to 3, not just the chapter that was asked
    // for.
    EXPECT_EQ((*summaries)[0].spans, QList<PassageSpan> { span("GEN", 1, 3) });
}

TEST_F(CompanionRepositoryTest, RowOfTheWrongTypeIsLeftOutOfTheLists)
{
    ASSERT_TRUE(repository()
                    .save(companion(QStringLiteral("kids")), { story(0, QStringLiteral("A"), { span("GEN", 1) }) })
                    .ok());
    // The repository's own types only allow numbers here, so raw SQL plants the bad value. SQLite
    // keeps text in a column meant for integers when it cannot convert it.
    ASSERT_TRUE(m_database->writer()
                    .write([](SqliteConnection& c) {
                        return c.exec(QStringLiteral("UPDATE companion_ref SET chapterEnd = 'three'"));
                    })
                    .ok());
    // The story stays listed, without its unreadable span.
    const auto sections = repository().sections(QStringLiteral("kids"));
    ASSERT_TRUE(sections.ok());
    ASSERT_EQ(sections->size(), 1);
    EXPECT_TRUE(sections->front().spans.isEmpty());
    // Only success is checked, not which stories come back. SQLite orders text after numbers, so
    // 'three' can pass a comparison such as chapterEnd >= 1, and the unreadable row must not make
    // the query fail.
    EXPECT_TRUE(repository().sectionsCovering({ { QStringLiteral("GEN"), 1 } }).ok());
}
