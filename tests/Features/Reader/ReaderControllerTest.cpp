/*
 * Drives a reader controller over a real library and a recording page, covering start-up, saved
 * positions, history, recent places, number clamping and the chapter cache. A test starts the
 * controller, moves it, posts the page's messages where needed, then compares the controller's
 * state, the scripts sent and the rows stored. Saving is delayed, so a test that reads the stored
 * position first flushes the save, ends the controller or waits. A change made to the library
 * behind a running controller has to be announced with libraryChanged.
 */
#include "ReaderFixture.h"

#include "Core/Store/ScriptureRepository.h"
#include "ShellTestEnvironment.h"
#include "Support/Eventually.h"
#include "Support/TestSupport.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

namespace {

// Reduces places to "version book chapter", as in "eng-kjv JHN 3", so that lists can be compared
// without regard to verses.
QList<QString> chapterKeys(const QList<ReadingPosition>& places)
{
    QList<QString> keys;
    for (const ReadingPosition& p : places)
        keys.append(p.versionId + QLatin1Char(' ') + p.bookId + QLatin1Char(' ') + QString::number(p.chapter));
    return keys;
}

// Reads the saved row directly from the database, past the controller. A failed read and a missing
// row both give nullopt, so a comparison with an expected place fails in either case.
std::optional<ReadingPosition> storedPosition(const ReaderLibrary& library)
{
    auto row = library.database()->setting<ReadingPosition>(QStringLiteral("reader.position"));
    return row ? *row : std::nullopt;
}

} // namespace

using ReaderOpening = ReaderFixture;

TEST_F(ReaderOpening, EmptyLibraryShowsTheImportMessage)
{
    // Declared before the database and the controller, so the folder is removed after both are
    // gone.
    auto dir = TestSupport::makeTempDir();
    auto database = AppDatabase::open(AppPaths(dir->filePath(QStringLiteral("empty"))));
    ASSERT_TRUE(database);
    auto fake = std::make_unique<FakeReaderPage>();
    FakeReaderPage* page = fake.get();
    ReaderController empty(*database, m_settings.get(), std::move(fake));
    empty.start();
    EXPECT_FALSE(empty.position());
    EXPECT_EQ(empty.title(), QStringLiteral("Verdanth"));
    // The page takes part only once it reports ready; the message is looked for after that.
    page->ready();
    EXPECT_EQ(page->lastArgument(QStringLiteral("showMessage")).toString(),
        QStringLiteral("Import an EPUB Bible to start reading (File \u25B8 Import EPUB\u2026)."));
}

TEST_F(ReaderOpening, FirstStartOpensTheDefaultVersionAtItsFirstBook)
{
    reader().start();
    ASSERT_TRUE(reader().position());
    EXPECT_EQ(*reader().position(), kjv("GEN", 1));
    EXPECT_EQ(reader().title(), QStringLiteral("Genesis 1"));
    // All the books of the edition, the deuterocanon included; the visible books are a separate,
    // shorter list.
    EXPECT_EQ(reader().books().size(), 80u);

    // The default version's setting wins over title order; a companion edition opens at its first story.
    m_library->storeRawSetting(
        QStringLiteral("library.defaultVersion"), QStringLiteral("\"%1\"").arg(ReaderLibrary::companionId()));
    FakeReaderPage* page = nullptr;
    // The first window's place is still waiting to be saved, so the second finds no stored
    // position and has to choose by the default version.
    auto second = makeController(&page);
    second->start();
    ASSERT_TRUE(second->position());
    EXPECT_EQ(*second->position(), story(0));
    EXPECT_EQ(second->title(), QStringLiteral("The Creation"));
    EXPECT_TRUE(second->books().empty());
}

// The position of the last move used to be lost when the window closed or the app quit within 0.6 s.
TEST_F(ReaderOpening, PositionIsRestoredAfterARestartEvenRightAfterTheLastMove)
{
    reader().start();
    reader().open(kjv("PSA", 23));
    page().ready();
    // The page reports the verse at the top of the view as the user scrolls. That changes only the
    // verse of the position, from PSA 23 to PSA 23:4, and it too has to be saved.
    page().post(QJsonObject { { QStringLiteral("type"), QStringLiteral("topVerse") },
        { QStringLiteral("ref"), QStringLiteral("PSA.23.4") } });
    EXPECT_EQ(reader().position()->verse, 4);
    EXPECT_TRUE(reader().hasPendingSave());
    // Ending the controller has to write the waiting save. The fake page was handed to it, so
    // page() must not be used from here on.
    m_controller.reset(); // the window closes at once

    EXPECT_EQ(storedPosition(*m_library), kjv("PSA", 23, 4));
    FakeReaderPage* page = nullptr;
    auto restarted = makeController(&page);
    restarted->start();
    EXPECT_EQ(restarted->position(), kjv("PSA", 23, 4));
    EXPECT_TRUE(restarted->backStack().isEmpty()) << "start-up records no history";
    page->ready();
    EXPECT_EQ(page->lastArgument(QStringLiteral("renderChapter"))[QLatin1String("scrollTo")].toString(),
        QStringLiteral("PSA.23.4"));
}

TEST_F(ReaderOpening, QuitFlushesThePendingSave)
{
    reader().start();
    reader().open(kjv("JHN", 3, 16));
    // The move has not reached the database yet; without this check the test would also pass if
    // each move were written at once and the flush did nothing.
    EXPECT_NE(storedPosition(*m_library), kjv("JHN", 3, 16));
    reader().flushPendingSave();
    EXPECT_FALSE(reader().hasPendingSave());
    EXPECT_EQ(storedPosition(*m_library), kjv("JHN", 3, 16));
}

TEST_F(ReaderOpening, ABurstOfMovesIsSavedOnceWithTheLastPlace)
{
    reader().start();
    // A marker in place of the saved row: as long as it reads "{}", nothing has been written
    // since.
    m_library->storeRawSetting(QStringLiteral("reader.position"), QStringLiteral("{}"));
    reader().open(kjv("GEN", 2));
    reader().open(kjv("GEN", 3));
    reader().open(kjv("GEN", 4));
    // The pause is a wait on the clock, not a turn of the event loop.
    QCoreApplication::processEvents();
    EXPECT_TRUE(reader().hasPendingSave());
    EXPECT_EQ(m_library->rawSetting(QStringLiteral("reader.position")), QStringLiteral("{}"));
    // The row goes straight from the marker to GEN 4, the last of the three moves, and the save is
    // then no longer pending.
    ASSERT_EQ_EVENTUALLY(storedPosition(*m_library), kjv("GEN", 4), 30000);
    EXPECT_FALSE(reader().hasPendingSave());
}

TEST_F(ReaderOpening, SavedPositionOfARemovedVersionFallsBackToTheDefault)
{
    m_library->storeRawSetting(
        QStringLiteral("reader.position"), QStringLiteral("{\"versionId\":\"gone\",\"bookId\":\"JHN\",\"chapter\":3}"));
    // The stored book and chapter are dropped together with the missing version: the default opens
    // at GEN 1, not at JHN 3.
    reader().start();
    EXPECT_EQ(reader().position(), kjv("GEN", 1));
}

// The moves before the check leave JHN 3 open with places both behind and ahead of it, so that a
// change to either stack would show.
TEST_F(ReaderOpening, ReopeningTheChapterAtAnotherVerseRecordsNoHistory)
{
    reader().start();
    reader().open(kjv("JHN", 3));
    reader().open(kjv("JHN", 4));
    reader().goBack();
    ASSERT_EQ(reader().forwardStack().size(), 1);
    reader().open(kjv("ROM", 5));
    reader().goBack();
    const QList<ReadingPosition> back = reader().backStack();
    const QList<ReadingPosition> forward = reader().forwardStack();
    page().ready();
    // Forgets the scripts sent so far, so the count below covers the reopening alone.
    page().calls.clear();

    // The verse to scroll to and the flash are passed beside the place. The chapter is rendered
    // once more even though it is already open.
    reader().open(kjv("JHN", 3), 16, true);
    EXPECT_EQ(reader().backStack(), back);
    EXPECT_EQ(reader().forwardStack(), forward);
    ASSERT_EQ(page().scripts(QStringLiteral("renderChapter")).size(), 1);
    const QJsonValue payload = page().lastArgument(QStringLiteral("renderChapter"));
    EXPECT_EQ(payload[QLatin1String("scrollTo")].toString(), QStringLiteral("JHN.3.16"));
    EXPECT_TRUE(payload[QLatin1String("flash")].toBool());
    EXPECT_EQ(chapterKeys(reader().recent()).first(), QStringLiteral("eng-kjv JHN 3"));
}

// From GEN 1 the loops make 49 + 40 + 13 = 102 moves, and each puts the place it leaves on the
// back stack. The limit of 100 drops the two oldest, so the stack runs from GEN 3 to LEV 12; the
// open LEV 13 is not on it.
TEST_F(ReaderOpening, HistoryKeepsTheNewestHundredPlaces)
{
    reader().start();
    for (int chapter = 2; chapter <= 50; ++chapter)
        reader().open(kjv("GEN", chapter));
    for (int chapter = 1; chapter <= 40; ++chapter)
        reader().open(kjv("EXO", chapter));
    for (int chapter = 1; chapter <= 13; ++chapter)
        reader().open(kjv("LEV", chapter));
    ASSERT_EQ(reader().backStack().size(), 100);
    EXPECT_EQ(reader().backStack().first(), kjv("GEN", 3)) << "GEN 1 and 2 were dropped";
    EXPECT_EQ(reader().backStack().last(), kjv("LEV", 12));
}

// A number past the end opens the last chapter and one below 1 opens the first: JUD 9 becomes 1,
// PSA 151 becomes 150 and PSA -4 becomes 1.
TEST_F(ReaderOpening, ChapterNumbersOutsideTheBookAreClamped)
{
    reader().start();
    reader().open(kjv("JUD", 9));
    EXPECT_EQ(reader().position(), kjv("JUD", 1));
    reader().open(kjv("PSA", 151));
    EXPECT_EQ(reader().position(), kjv("PSA", 150));
    reader().open(kjv("PSA", -4));
    EXPECT_EQ(reader().position(), kjv("PSA", 1));
}

TEST_F(ReaderOpening, ABookTheVersionLacksShowsAMessageAndLeavesRecentAlone)
{
    reader().start();
    reader().open(kjv("1KI", 3));
    page().ready();
    const QList<ReadingPosition> recent = reader().recent();

    // The Gutenberg edition as imported has no books of Kings.
    reader().open(vulgate("1KI", 3, 9));
    // The position still moves to the place asked for, verse included, although there is no text
    // to show.
    EXPECT_EQ(reader().position(), vulgate("1KI", 3, 9));
    // The message names the version by its short name, which is KJV for this edition as well.
    EXPECT_EQ(page().lastArgument(QStringLiteral("showMessage")).toString(), QStringLiteral("1 Kings is not in KJV."));
    EXPECT_EQ(reader().recent(), recent);
    EXPECT_FALSE(reader().neighbour(1)) << "no step leads on from a book the version lacks";

    // A version that is not installed has no short name to show, so the message says "this
    // version" instead.
    reader().open(place(QStringLiteral("not-installed"), "TOB", 1));
    EXPECT_EQ(
        page().lastArgument(QStringLiteral("showMessage")).toString(), QStringLiteral("Tobit is not in this version."));
    reader().flushPendingSave();
    // The stored value is JSON text, hence the quotes inside the string. The version is remembered
    // even though it is not installed.
    EXPECT_EQ(m_library->rawSetting(QStringLiteral("reader.lastBibleVersion")), QStringLiteral("\"not-installed\""));

    // An unknown book has no title either, so its id stands in the message.
    reader().open(kjv("XYZ", 1));
    EXPECT_EQ(page().lastArgument(QStringLiteral("showMessage")).toString(), QStringLiteral("XYZ is not in KJV."));
}

TEST_F(ReaderOpening, RecentKeepsOneEntryPerChapterAndTwelveAtMost)
{
    reader().start();
    reader().open(kjv("JHN", 3));
    // The same chapter in another version replaces the earlier entry instead of joining it.
    reader().open(vulgate("JHN", 3));
    EXPECT_EQ(chapterKeys(reader().recent()).first(), QStringLiteral("pg10-images-3 JHN 3"));
    EXPECT_EQ(chapterKeys(reader().recent()).count(QStringLiteral("eng-kjv JHN 3")), 0);

    // Twelve new chapters fill the list and push John out. The story opened afterwards is not
    // recorded, so MRK 12 stays first and MRK 1 last.
    for (int chapter = 1; chapter <= 12; ++chapter)
        reader().open(kjv("MRK", chapter));
    reader().open(story(3));
    EXPECT_EQ(reader().recent().size(), 12);
    EXPECT_EQ(chapterKeys(reader().recent()).first(), QStringLiteral("eng-kjv MRK 12"));
    EXPECT_EQ(chapterKeys(reader().recent()).last(), QStringLiteral("eng-kjv MRK 1"));
    for (const ReadingPosition& p : reader().recent())
        EXPECT_FALSE(p.verse);
}

// Each window used to write only its own list, so the last window to move erased the other's places.
TEST_F(ReaderOpening, TwoWindowsMergeTheirRecentPlaces)
{
    reader().start();
    FakeReaderPage* otherPage = nullptr;
    auto other = makeController(&otherPage);
    other->start();

    reader().open(kjv("ROM", 8));
    other->open(kjv("ISA", 53));
    reader().open(kjv("ROM", 12));
    // Only the first window is flushed, yet the list has to hold the other window's ISA 53 too,
    // newest first across both windows.
    reader().flushPendingSave();

    auto stored = m_library->database()->settingJson(QStringLiteral("reader.recent"));
    ASSERT_TRUE(stored && stored->has_value());
    QStringList keys;
    for (const QJsonValue& entry : (*stored)->toArray())
        keys.append(
            entry[QLatin1String("bookId")].toString() + QString::number(entry[QLatin1String("chapter")].toInt()));
    EXPECT_EQ(keys,
        (QStringList {
            QStringLiteral("ROM12"), QStringLiteral("ISA53"), QStringLiteral("ROM8"), QStringLiteral("GEN1") }));
    // The window takes over the merged list as well: three moves and the GEN 1 that both windows
    // opened at start.
    EXPECT_EQ(chapterKeys(reader().recent()).size(), 4);

    reader().flushPendingSave();
    FakeReaderPage* thirdPage = nullptr;
    auto third = makeController(&thirdPage);
    third->start();
    EXPECT_EQ(third->recent(), reader().recent());
}

// The edition has 15 stories numbered from 0, so -3 opens story 0 and 99 opens story 14.
TEST_F(ReaderOpening, StoryNumbersAreClampedToTheEdition)
{
    reader().start();
    reader().open(story(-3));
    EXPECT_EQ(reader().position(), story(0));
    reader().open(story(99));
    EXPECT_EQ(reader().position(), story(14));
    EXPECT_EQ(reader().title(), QStringLiteral("The Good Samaritan"));
    EXPECT_EQ(reader().chapterNumbers().size(), 15);
}

// Stories are numbered by idx; an edition whose idx values skip used to open the wrong story or none.
TEST_F(ReaderOpening, StoryPositionsUseTheStoryIdx)
{
    addCompanion(m_library->database(), QStringLiteral("gapped"),
        { section(3, QStringLiteral("A"), QStringLiteral("Three")),
            section(5, QStringLiteral("A"), QStringLiteral("Five")),
            section(9, QStringLiteral("B"), QStringLiteral("Nine")) });
    reader().start();
    // Tells the running controller about the edition just added to the database; its stories are
    // opened after this.
    reader().libraryChanged(QStringLiteral("gapped"));
    page().ready();

    reader().open(place(QStringLiteral("gapped"), "STORY", 5));
    EXPECT_EQ(reader().position()->chapter, 5);
    EXPECT_EQ(reader().title(), QStringLiteral("Five"));
    EXPECT_EQ(reader().chapterNumbers(), (QList<int> { 3, 5, 9 }));
    EXPECT_EQ(page().lastArgument(QStringLiteral("renderChapter"))[QLatin1String("chapter")].toInt(), 5);
    // Neighbours follow the order of the stories, not the arithmetic of their numbers: from 5 the
    // next is 9 and the one before is 3.
    EXPECT_EQ(reader().neighbour(1), place(QStringLiteral("gapped"), "STORY", 9));
    EXPECT_EQ(reader().neighbour(-1), place(QStringLiteral("gapped"), "STORY", 3));

    // A number without a story takes the next one above it: 0 opens story 3 and 7 opens story 9.
    // The number found, not the one asked for, is what gets saved.
    reader().open(place(QStringLiteral("gapped"), "STORY", 0));
    EXPECT_EQ(reader().title(), QStringLiteral("Three"));
    reader().open(place(QStringLiteral("gapped"), "STORY", 7));
    EXPECT_EQ(reader().title(), QStringLiteral("Nine"));
    reader().flushPendingSave();
    EXPECT_EQ(storedPosition(*m_library), place(QStringLiteral("gapped"), "STORY", 9));

    // The page names a story by its idx as well, so 3 means the story numbered 3 and not the
    // fourth in the list.
    page().post(QJsonObject { { QStringLiteral("type"), QStringLiteral("openRetelling") },
        { QStringLiteral("versionId"), QStringLiteral("gapped") }, { QStringLiteral("idx"), 3 } });
    EXPECT_EQ(reader().title(), QStringLiteral("Three"));
}

TEST_F(ReaderOpening, LibraryChangeDropsOnlyTheChangedVersionFromTheCache)
{
    reader().start();
    reader().open(kjv("JHN", 1));
    reader().open(vulgate("JHN", 1));
    // The read-ahead has to be over before the cache is counted, or chapters arriving late would
    // change the size between the two checks.
    settlePrefetch();
    const qsizetype cached = reader().cache().size();
    ASSERT_GE(cached, 4);

    // Without a version id the cached chapters all stay; with one, only the chapters of that
    // version go.
    reader().libraryChanged(std::nullopt);
    EXPECT_EQ(reader().cache().size(), cached);

    const QList<ReadingPosition> back = reader().backStack();
    reader().libraryChanged(ReaderLibrary::kKjv);
    for (const QString& key : reader().cache().order())
        EXPECT_FALSE(key.startsWith(QLatin1String("eng-kjv|"))) << key.toStdString();
    EXPECT_TRUE(reader().cache().get(ReaderLibrary::kVulgate, QStringLiteral("JHN"), 1));
    // The reload keeps the open place, because its version still exists, and adds nothing to the
    // history.
    EXPECT_EQ(reader().position(), vulgate("JHN", 1));
    EXPECT_EQ(reader().backStack(), back);
}

TEST_F(ReaderOpening, RemovingTheOpenVersionOpensTheDefault)
{
    reader().start();
    reader().open(vulgate("JHN", 1));
    // The version has to be gone from the database before the controller is told, since the
    // controller then looks for what is left to open.
    ASSERT_TRUE(ScriptureRepository(m_library->database()).remove(ReaderLibrary::kVulgate).ok());
    reader().libraryChanged(ReaderLibrary::kVulgate);
    EXPECT_EQ(reader().position(), kjv("GEN", 1));
}

TEST_F(ReaderOpening, NeighboursAreReadAheadIntoTheCache)
{
    reader().start();
    reader().open(kjv("EXO", 1));
    settlePrefetch();
    // Reading ahead goes both ways and across the book's edge: from EXO 1 it fetches EXO 2 and GEN
    // 50.
    EXPECT_TRUE(reader().cache().get(ReaderLibrary::kKjv, QStringLiteral("EXO"), 2));
    EXPECT_TRUE(reader().cache().get(ReaderLibrary::kKjv, QStringLiteral("GEN"), 50));

    // Taken after the lookups above, so the difference comes from the step alone: one hit and no
    // miss.
    const ReaderController::CacheStats before = reader().cacheStats();
    reader().stepChapter(1);
    EXPECT_EQ(reader().cacheStats().hits, before.hits + 1);
    EXPECT_EQ(reader().cacheStats().misses, before.misses);
}

// Rows restored from a backup or left by another build.
TEST_F(ReaderOpening, HostileStoredRowsDoNotBreakStartUp)
{
    const struct
    {
        const char* name;
        const char* position;
        const char* recent;
        // Numbers are clamped to the book where it has chapters: 1e12 in John becomes 21, while
        // verse -5 is kept as stored. A position that cannot be parsed gives way to the default,
        // GEN 1.
        ReadingPosition expected;
        // Counts the stored entries that can be read plus the chapter opened at start. "Truncated"
        // gives MAT 5 and GEN 1, so 2; "NotAnObject" loses its entry with the chapter "one", so 1;
        // stories are not recorded, so 0.
        qsizetype recentCount;
    } cases[] = {
        { "HugeChapter", R"({"versionId":"eng-kjv","bookId":"JHN","chapter":1e12,"verse":-5})", "[]",
            kjv("JHN", 21, -5), 1 },
        { "NotAnObject", R"("eng-kjv")", R"([{"versionId":"eng-kjv","bookId":"GEN","chapter":"one"}])", kjv("GEN", 1),
            1 },
        { "StoryInABible", R"({"versionId":"eng-kjv","bookId":"STORY","chapter":2})", R"({"a":1})", kjv("STORY", 2),
            0 },
        { "BibleBookInAStory", R"({"versionId":"retold-stories","bookId":"GEN","chapter":4})", "[1,2,3]", story(4), 0 },
        { "Truncated", R"({"versionId":"eng-kjv","bookId":"JH)",
            R"([{"versionId":"eng-kjv","bookId":"MAT","chapter":5}])", kjv("GEN", 1), 2 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReaderLibrary library;
        // The read-ahead holds the library open; let it end before the library's folder goes.
        const auto settle = qScopeGuard([] { ReaderController::prefetchPool().waitForDone(); });
        // Both rows have to be in place before start, which reads them.
        library.storeRawSetting(QStringLiteral("reader.position"), QString::fromUtf8(c.position));
        library.storeRawSetting(QStringLiteral("reader.recent"), QString::fromUtf8(c.recent));
        auto fake = std::make_unique<FakeReaderPage>();
        FakeReaderPage* page = fake.get();
        // Destroyed before the guard above, so no new read-ahead can begin while the guard waits.
        ReaderController reader(library.database(), m_settings.get(), std::move(fake));
        reader.start();
        EXPECT_EQ(reader.position(), c.expected);
        EXPECT_EQ(reader.recent().size(), c.recentCount);
        page->ready();
        EXPECT_FALSE(page->calls.empty());
    }
}
