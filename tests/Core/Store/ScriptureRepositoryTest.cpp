/*
 * Checks how ScriptureRepository stores, replaces, lists, searches and removes versions in a real
 * SQLite library, through its own methods and by SQL on the tables behind them. The store tests
 * open a fresh library, save fixtures and read them back, many of them with the four verses of
 * genesis. The later tests fill a ParsedBookFeed, finish it and pass it to save. Most of these
 * compare the outcome with a snapshot from contents, which holds table rows, rowids and index
 * matches as text.
 */
#include "Core/Store/ScriptureRepository.h"
#include "Core/Canon/ChapterRef.h"
#include "Core/Scripture/ImportReport.h"
#include "Core/Store/ParsedBookFeed.h"
#include "Core/Support/JsonText.h"

#include "ScriptureFixtures.h"

#include <gtest/gtest.h>

using namespace ScriptureFixtures;

namespace {

// Reads one number straight from the tables, past the repository, so that a test can look for
// repeated or leftover rows itself. The SQL must yield a single value.
qint64 count(const Library& library, const QString& sql)
{
    return library.database->writer().read([&](SqliteConnection& c) { return c.scalar(sql); }).value();
}

// Four verses share the text: GEN 1:1, 1:2 and 3:1, and EXO 1:1, so a word from it is expected in
// four hits. Chapter 2 is missing, which makes the number of chapters in GEN (2) differ from its
// highest chapter number (3).
ParsedVersion genesis(const QString& text)
{
    return parsed({
        book(QStringLiteral("GEN"),
            { chapter(1, { verse(QStringLiteral("GEN"), 1, 1, text), verse(QStringLiteral("GEN"), 1, 2, text) }),
                chapter(3, { verse(QStringLiteral("GEN"), 3, 1, text) }) }),
        book(QStringLiteral("EXO"), { chapter(1, { verse(QStringLiteral("EXO"), 1, 1, text) }) }),
    });
}

TEST(ScriptureRepository, VersionsAreListedByTitleInByteOrderAndReadBackWhole)
{
    Library library = openLibrary();
    ScriptureRepository repository(library.database);
    EXPECT_TRUE(repository.versions()->empty());

    // This record has its optional fields cleared, and verseLevel is false although the parsed
    // version says true. Reading it back shows that absent values stay absent and that the
    // record's own flag is the one stored.
    VersionRecord lower = record(QStringLiteral("lower"), QStringLiteral("alpha"));
    lower.sourceId.reset();
    lower.license.reset();
    lower.epubPath.reset();
    lower.contentHash.reset();
    lower.importedAt.reset();
    lower.importReport.reset();
    lower.verseLevel = false;
    lower.kind = QStringLiteral("companion");
    VersionRecord upper = record(QStringLiteral("upper"), QStringLiteral("Zeta"));
    upper.sourceId = QStringLiteral("urn:x");
    upper.license = QStringLiteral("Public domain");
    save(library, lower, genesis(QStringLiteral("a")));
    save(library, upper, genesis(QStringLiteral("b")));

    const auto versions = repository.versions();
    ASSERT_TRUE(versions.ok());
    ASSERT_EQ(versions->size(), 2u);
    // By bytes, 'Z' (0x5A) sorts before 'a' (0x61), so Zeta precedes alpha although it was saved
    // second. An order that ignores case would turn them round.
    EXPECT_EQ((*versions)[0], upper);
    EXPECT_EQ((*versions)[1], lower);
    EXPECT_EQ(repository.version(QStringLiteral("lower"))->value(), lower);
    // An unknown id is a successful answer without a value, not an error. That keeps it apart from
    // a row that exists but cannot be read, which makes the lookup itself fail.
    EXPECT_FALSE(repository.version(QStringLiteral("none"))->has_value());
    EXPECT_EQ(repository.versionWithHash(QStringLiteral("hash-upper"))->value().id, QStringLiteral("upper"));
    EXPECT_FALSE(repository.versionWithHash(QStringLiteral("nope"))->has_value());
}

// One damaged row leaves the list of versions, not the whole list; looked up by its id it still fails.
TEST(ScriptureRepository, AnUnreadableVersionRowIsLeftOutOfTheList)
{
    Library library = openLibrary();
    ScriptureRepository repository(library.database);
    save(library, record(QStringLiteral("good"), QStringLiteral("Good")), genesis(QStringLiteral("a")));
    save(library, record(QStringLiteral("bad"), QStringLiteral("Bad")), genesis(QStringLiteral("b")));
    // The damage is done by SQL because a VersionRecord holds its import time as a QDateTime and
    // could not carry this text.
    ASSERT_TRUE(library.database->writer()
                    .write([](SqliteConnection& c) {
                        return c.exec(
                            QStringLiteral("UPDATE version SET importedAt = 'last Tuesday' WHERE id = 'bad'"));
                    })
                    .ok());
    const auto versions = repository.versions();
    ASSERT_TRUE(versions.ok()) << versions.error().message.toStdString();
    ASSERT_EQ(versions->size(), 1u);
    EXPECT_EQ(versions->front().id, QStringLiteral("good"));
    EXPECT_FALSE(repository.version(QStringLiteral("bad")).ok());
}

TEST(ScriptureRepository, SavingAgainReplacesContentAndKeepsTheRowInPlace)
{
    Library library = openLibrary();
    ScriptureRepository repository(library.database);
    save(library, record(QStringLiteral("v")), genesis(QStringLiteral("first text")));
    const qint64 rowid = count(library, QStringLiteral("SELECT rowid FROM version WHERE id = 'v'"));
    // An annotation-like child row would vanish if the upsert deleted and reinserted the version.
    VersionRecord changed = record(QStringLiteral("v"), QStringLiteral("Renamed"));
    changed.importReport = QStringLiteral("{}");
    // The new content shares no book with the old, so a leftover GEN or EXO row would show in the
    // counts below.
    save(library, changed,
        parsed({ book(QStringLiteral("MAT"),
            { chapter(2, { verse(QStringLiteral("MAT"), 2, 1, QStringLiteral("second")) }) }) }));

    EXPECT_EQ(count(library, QStringLiteral("SELECT rowid FROM version WHERE id = 'v'")), rowid);
    EXPECT_EQ(repository.version(QStringLiteral("v"))->value(), changed);
    const auto books = repository.books(QStringLiteral("v"));
    ASSERT_EQ(books->size(), 1u);
    // The last two numbers are the book's position, which starts at 0, and its number of chapters:
    // 1, although that chapter is numbered 2.
    EXPECT_EQ((*books)[0], (VersionBook { QStringLiteral("v"), QStringLiteral("MAT"), QStringLiteral("mat"), 0, 1 }));
    EXPECT_EQ(count(library, QStringLiteral("SELECT count(*) FROM verse WHERE versionId = 'v'")), 1);
    // The index has to forget the old text as well as take in the new. The star in the next query
    // asks for a prefix, so seco* finds "second".
    EXPECT_EQ(repository.searchCount(QStringLiteral("v"), QStringLiteral("first")).value(), 0);
    EXPECT_EQ(repository.searchCount(QStringLiteral("v"), QStringLiteral("seco*")).value(), 1);
}

TEST(ScriptureRepository, BooksChaptersAndVersesReadBack)
{
    Library library = openLibrary();
    ScriptureRepository repository(library.database);
    save(library, record(QStringLiteral("v")), genesis(QStringLiteral("word")));

    const auto books = repository.books(QStringLiteral("v"));
    ASSERT_EQ(books->size(), 2u);
    EXPECT_EQ((*books)[0], (VersionBook { QStringLiteral("v"), QStringLiteral("GEN"), QStringLiteral("gen"), 0, 2 }));
    // Positions follow the order of the parsed books, so EXO comes second with 1.
    EXPECT_EQ((*books)[1].ordinal, 1);
    // A version that does not exist has an empty list of books; the call does not fail.
    EXPECT_TRUE(repository.books(QStringLiteral("none"))->empty());
    EXPECT_EQ(repository.chapterNumbers(QStringLiteral("v"), QStringLiteral("GEN")).value(), QList<int>({ 1, 3 }));
    EXPECT_EQ(repository.chapter(QStringLiteral("v"), QStringLiteral("GEN"), 3)->value(),
        (ChapterContent { QStringLiteral("v"), QStringLiteral("GEN"), 3, QStringLiteral("<p>chapter 3</p>") }));
    // Chapter 2 lies in the gap between the stored chapters 1 and 3. The call succeeds and the
    // optional inside is empty, as for the missing verse 1:9 below.
    EXPECT_FALSE(repository.chapter(QStringLiteral("v"), QStringLiteral("GEN"), 2)->has_value());
    EXPECT_EQ(repository.verseText(QStringLiteral("v"), VerseRef { QStringLiteral("GEN"), 1, 2 })->value(),
        QStringLiteral("word"));
    EXPECT_FALSE(repository.verseText(QStringLiteral("v"), VerseRef { QStringLiteral("GEN"), 1, 9 })->has_value());
    EXPECT_EQ(repository.searchCount(QStringLiteral("v"), QStringLiteral("word")).value(), 4);
    EXPECT_EQ(repository.searchCount(QStringLiteral("other"), QStringLiteral("word")).value(), 0);
    // An operator without a right-hand term is a syntax error in FTS5. It has to come back as a
    // failure, because zero hits would look like a valid search that found nothing.
    EXPECT_FALSE(repository.searchCount(QStringLiteral("v"), QStringLiteral("word AND")).ok());
}

TEST(ScriptureRepository, RepeatedVerseAddressKeepsTheFirst)
{
    Library library = openLibrary();
    ParsedVerse moved = verse(QStringLiteral("GEN"), 1, 1, QStringLiteral("second copy"));
    // Gives the repeat a native chapter of its own, so that the last check can tell whether the
    // entire first row was kept or just its text.
    moved.nativeChapter = 7;
    save(library, record(QStringLiteral("v")),
        parsed({ book(QStringLiteral("GEN"),
            { chapter(1, { verse(QStringLiteral("GEN"), 1, 1, QStringLiteral("first copy")), moved }) }) }));
    EXPECT_EQ(ScriptureRepository(library.database)
                  .verseText(QStringLiteral("v"), VerseRef { QStringLiteral("GEN"), 1, 1 })
                  ->value(),
        QStringLiteral("first copy"));
    // The table holds a single verse here: 1 comes from the first copy, while 7 would come from
    // the repeat.
    EXPECT_EQ(count(library, QStringLiteral("SELECT nativeChapter FROM verse")), 1);
}

TEST(ScriptureRepository, ManyVersesAreAllWrittenAndTheFirstOfARepeatedAddressStays)
{
    Library library = openLibrary();
    QList<ParsedVerse> verses;
    for (int v = 1; v <= 1234; ++v)
        verses << verse(QStringLiteral("PSA"), 119, v, QStringLiteral("verse %1 lamp").arg(v));
    // Repeats far apart, so that they are not written together.
    verses.insert(700, verse(QStringLiteral("PSA"), 119, 3, QStringLiteral("late repeat")));
    // The insert before this one moved the original 119:1000 from index 999 to 1000, so the repeat
    // at index 1100 still comes after it and has to lose. With both repeats 1236 verses go in and
    // 1234 rows come out.
    verses.insert(1100, verse(QStringLiteral("PSA"), 119, 1000, QStringLiteral("later repeat")));
    save(library, record(QStringLiteral("v")), parsed({ book(QStringLiteral("PSA"), { chapter(119, verses) }) }));
    ScriptureRepository repository(library.database);
    EXPECT_EQ(count(library, QStringLiteral("SELECT count(*) FROM verse")), 1234);
    EXPECT_EQ(repository.searchCount(QStringLiteral("v"), QStringLiteral("lamp")).value(), 1234);
    // The word occurs only in the two repeats, so a hit would mean that one of them was stored.
    EXPECT_EQ(repository.searchCount(QStringLiteral("v"), QStringLiteral("repeat")).value(), 0);
    EXPECT_EQ(repository.verseText(QStringLiteral("v"), VerseRef { QStringLiteral("PSA"), 119, 1234 })->value(),
        QStringLiteral("verse 1234 lamp"));
    EXPECT_TRUE(library.database->checkHealth()->ftsProblems.isEmpty());
}

TEST(ScriptureRepository, FailedSaveLeavesEarlierContent)
{
    Library library = openLibrary();
    ScriptureRepository repository(library.database);
    save(library, record(QStringLiteral("v")), genesis(QStringLiteral("kept")));
    // GEN is listed twice, and both entries are without chapters, so it is the repeated book
    // itself that makes the save fail and not a verse in it.
    const ParsedVersion twice = parsed({ book(QStringLiteral("GEN"), {}), book(QStringLiteral("GEN"), {}) });
    VersionRecord renamed = record(QStringLiteral("v"), QStringLiteral("Other"));
    EXPECT_FALSE(repository.save(renamed, twice).ok());
    // A save changes the version row as well as its content, so both are checked: the old title
    // "V" instead of "Other", and all four old verses still searchable.
    EXPECT_EQ(repository.version(QStringLiteral("v"))->value().title, QStringLiteral("V"));
    EXPECT_EQ(repository.searchCount(QStringLiteral("v"), QStringLiteral("kept")).value(), 4);
    // For an id that was not stored before, undoing the save means that no version row remains.
    EXPECT_FALSE(repository.save(record(QStringLiteral("w")), twice).ok());
    EXPECT_FALSE(repository.version(QStringLiteral("w"))->has_value());
}

TEST(ScriptureRepository, NativeChapterVersesMergeCanonicalChaptersByNativeNumber)
{
    Library library = openLibrary();
    // Each verse gets native chapter 9, whichever canonical psalm it belongs to, so PSA 10:1
    // becomes native 9:4. Bibles that count Psalms 9 and 10 as one have this shape.
    auto native = [](qint64 canonChapter, qint64 canonVerse, qint64 nativeVerse, const QString& text) {
        return ParsedVerse { VerseRef { QStringLiteral("PSA"), canonChapter, canonVerse }, 9, nativeVerse, text };
    };
    save(library, record(QStringLiteral("v")),
        parsed({ book(QStringLiteral("PSA"),
            { chapter(9,
                { native(9, 1, 1, QStringLiteral("one")), native(9, 2, 2, QStringLiteral("two")),
                    native(9, 3, 3, QStringLiteral("")), native(10, 1, 4, QStringLiteral("four")),
                    native(10, 2, 5, QStringLiteral("five")), native(10, 3, 6, QStringLiteral("six")) }) }) }));
    ScriptureRepository repository(library.database);
    const QList<ChapterRef> forward { { QStringLiteral("PSA"), 9 }, { QStringLiteral("PSA"), 10 } };
    const QList<ChapterRef> backward { { QStringLiteral("PSA"), 10 }, { QStringLiteral("PSA"), 9 } };
    // Native verse 3 has an empty text and is left out, so the numbers run 1, 2, 4, 5, 6.
    const std::vector<VerseLine> expected { { 1, QStringLiteral("one") }, { 2, QStringLiteral("two") },
        { 4, QStringLiteral("four") }, { 5, QStringLiteral("five") }, { 6, QStringLiteral("six") } };
    EXPECT_EQ(repository.nativeChapterVerses(QStringLiteral("v"), forward, 9).value(), expected);
    // Naming the canonical chapters in reverse must not change the result: lines are ordered by
    // native verse number, not by the order of the request.
    EXPECT_EQ(repository.nativeChapterVerses(QStringLiteral("v"), backward, 9).value(), expected);
    EXPECT_TRUE(repository.nativeChapterVerses(QStringLiteral("v"), {}, 9)->empty());
    // Canonical psalm 10 is in the list, yet no verse has native chapter 10. The last argument is
    // thus matched against the native number and not the canonical one.
    EXPECT_TRUE(repository.nativeChapterVerses(QStringLiteral("v"), forward, 10)->empty());
}

TEST(ScriptureRepository, RemoveCascadesToEveryTableAndTheIndex)
{
    Library library = openLibrary();
    ScriptureRepository repository(library.database);
    save(library, record(QStringLiteral("v")), genesis(QStringLiteral("gone")));
    save(library, record(QStringLiteral("w")), genesis(QStringLiteral("stays")));
    // False says that there was nothing to remove; the call itself still succeeds.
    EXPECT_FALSE(repository.remove(QStringLiteral("none")).value());
    EXPECT_TRUE(repository.remove(QStringLiteral("v")).value());
    // Leftovers are looked for in the tables themselves, since the version row that leads to them
    // is gone.
    for (const char* table : { "version_book", "chapter", "verse" }) {
        EXPECT_EQ(
            count(library, QStringLiteral("SELECT count(*) FROM %1 WHERE versionId = 'v'").arg(QLatin1String(table))),
            0)
            << table;
    }
    // The index is queried without naming a version, so any entry left behind by the removed one
    // would count. The four hits for the other version in the next check show that the removal
    // stopped at its own rows.
    EXPECT_EQ(count(library, QStringLiteral("SELECT count(*) FROM verse_fts WHERE verse_fts MATCH 'gone'")), 0);
    EXPECT_EQ(count(library, QStringLiteral("SELECT count(*) FROM verse_fts WHERE verse_fts MATCH 'stays'")), 4);
    EXPECT_TRUE(library.database->checkHealth()->ftsProblems.isEmpty());
}

TEST(ScriptureRepository, ReportDecodesOnlyFromCompleteJson)
{
    ImportReport report;
    report.profile = QStringLiteral("ebible");
    report.parserVersion = 1;
    report.booksFound = 1;
    report.importedAt = QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC);
    VersionRecord r = record(QStringLiteral("v"));
    // The record carries the report as JSON text, so the comparison below covers encoding and
    // decoding together, import time included.
    r.importReport = QString::fromUtf8(JsonText::encode(report.toJson()));
    ASSERT_TRUE(r.report().has_value());
    EXPECT_EQ(*r.report(), report);
    // Valid JSON is not enough: the first text has no fields and the last has a profile but
    // nothing else. Both must give no report at all rather than one filled up with defaults.
    for (const char* broken : { "{}", "not json", "{\"profile\":\"ebible\"}" }) {
        r.importReport = QString::fromUtf8(broken);
        EXPECT_FALSE(r.report().has_value()) << broken;
    }
    r.importReport.reset();
    EXPECT_FALSE(r.report().has_value());
}

} // namespace

namespace {

// Every row of the version's tables and its index, rowids included, as text.
QStringList contents(const Library& library)
{
    return library.database->writer()
        .read([](SqliteConnection& c) -> Result<QStringList> {
            // The queries wrap importReport in quote because it can be NULL. Joining a plain NULL
            // with || would turn the whole line into NULL and hide the rest of the row, whereas
            // quote writes it out as the word NULL.
            QStringList rows;
            for (const char* sql :
                { "SELECT quote(rowid) || ' ' || quote(id) || ' ' || quote(title) || ' ' || quote(importReport) FROM "
                  "version ORDER BY rowid",
                    "SELECT quote(rowid) || ' ' || versionId || ' ' || bookId || ' ' || nativeName || ' ' || ordinal "
                    "|| ' ' || chapterCount FROM version_book ORDER BY rowid",
                    "SELECT quote(rowid) || ' ' || versionId || ' ' || bookId || ' ' || chapter || ' ' || html FROM "
                    "chapter ORDER BY rowid",
                    "SELECT quote(rowid) || ' ' || versionId || ' ' || bookId || ' ' || chapter || ' ' || verse || ' ' "
                    "|| nativeChapter || ' ' || nativeVerse || ' ' || text FROM verse ORDER BY rowid",
                    "SELECT quote(rowid) FROM verse_fts WHERE verse_fts MATCH 'word OR kept' ORDER BY rowid" }) {
                // Sorting by rowid makes two snapshots comparable line by line. The last query
                // sees only index entries for the terms "word" and "kept", so a test with other
                // texts has to check its index separately.
                auto column = c.textColumn(QString::fromLatin1(sql));
                if (!column)
                    return fail(column.error());
                // The separator is added for an empty table too. It marks where each table ends,
                // so that a row cannot slide from one part of the snapshot into the next
                // unnoticed.
                rows << *column << QStringLiteral("--");
            }
            return rows;
        })
        .value();
}

// Five parsed verses give four rows, because EXO begins with another GEN 1:1. Which text wins
// depends on the order of the books, so this version shows whether a save respects that order even
// when EXO arrives without GEN.
ParsedVersion threeBooks()
{
    const QString word = QStringLiteral("word");
    return parsed({
        book(QStringLiteral("GEN"), { chapter(1, { verse(QStringLiteral("GEN"), 1, 1, word) }) }),
        // A verse whose canonical address is already taken by the book before: the first stays.
        book(QStringLiteral("EXO"),
            { chapter(1,
                  { verse(QStringLiteral("GEN"), 1, 1, QStringLiteral("dropped")),
                      verse(QStringLiteral("EXO"), 1, 1, word) }),
                chapter(2, { verse(QStringLiteral("EXO"), 2, 1, word) }) }),
        book(QStringLiteral("LEV"), { chapter(1, { verse(QStringLiteral("LEV"), 1, 1, word) }) }),
    });
}

// A library holding another version first, so that the saved rows do not start at rowid 1.
Library libraryWithAnotherVersion()
{
    Library library = openLibrary();
    save(library, record(QStringLiteral("other")), genesis(QStringLiteral("kept")));
    return library;
}

// Every book of the version handed over as parsed, then the parse ends with it; the record is "v".
Status saveHandedOver(const Library& library, const ParsedVersion& whole)
{
    // The feed is filled and finished before save starts to read it, so no second thread is
    // needed. The record passed in and the one returned by the callback have the same values here,
    // as only the content matters to the callers.
    ParsedBookFeed feed;
    for (const ParsedBook& book : whole.books)
        feed.push(book);
    // The whole version is passed by pointer; it belongs to the caller and outlives the save
    // below.
    feed.finish(&whole);
    return ScriptureRepository(library.database)
        .save(record(QStringLiteral("v")), feed,
            [](const ParsedVersion&) -> Result<VersionRecord> { return record(QStringLiteral("v")); });
}

} // namespace

// Saved while it is parsed, a version is stored as the whole parsed version says, whatever books the parser handed
// over before it ended: the rows, their rowids and the index equal a save of the whole version with its record.
TEST(ScriptureRepository, SavingWhileParsedStoresWhatTheWholeVersionSays)
{
    const ParsedVersion whole = threeBooks();
    VersionRecord provisional = record(QStringLiteral("v"));
    // The callback returns this record once the parse has ended. It differs from the provisional
    // one in title and report, so a row still holding the provisional values would fail the
    // comparison.
    VersionRecord complete = provisional;
    complete.title = QStringLiteral("Complete");
    complete.importReport = QStringLiteral("{}");

    // The yardstick is a plain save of the whole version into a library prepared in the same way,
    // which is what makes the rowids comparable.
    Library expected = libraryWithAnotherVersion();
    save(expected, complete, whole);
    const QStringList stored = contents(expected);

    // The numbers are indices into whole.books; books not handed over are known only from the
    // whole version given to finish. With { 1, 2 }, EXO arrives without GEN, so its verse
    // addressed GEN 1:1 meets no earlier one, and the result must still hold the text from GEN.
    // With an empty list all content comes from the whole version.
    const std::pair<const char*, QList<int>> cases[] = {
        { "every book", { 0, 1, 2 } },
        { "a book added before those handed over", { 1, 2 } },
        { "a book added between those handed over", { 0, 2 } },
        { "nothing", {} },
    };
    for (const auto& [name, handed] : cases) {
        SCOPED_TRACE(name);
        // Each case needs a new library, because rowids depend on what was stored before.
        Library library = libraryWithAnotherVersion();
        ParsedBookFeed feed;
        for (int index : handed)
            feed.push(whole.books[index]);
        feed.finish(&whole);
        const Status saved
            = ScriptureRepository(library.database)
                  .save(provisional, feed, [&](const ParsedVersion&) -> Result<VersionRecord> { return complete; });
        ASSERT_TRUE(saved.ok()) << saved.error().message.toStdString();
        EXPECT_EQ(contents(library), stored);
        EXPECT_TRUE(library.database->checkHealth()->ftsProblems.isEmpty());
    }
}

// A parse that ends in failure, or a record that cannot be made, leaves the version stored before as it was.
TEST(ScriptureRepository, SavingWhileParsedFailsWholeWhenTheParseFails)
{
    Library library = libraryWithAnotherVersion();
    // The text is one of the terms contents looks up in the index, so lost index entries would
    // show as well as lost rows. All three cases share this library: each has to leave it
    // unchanged for the next to start from the same state.
    save(library, record(QStringLiteral("v")), genesis(QStringLiteral("word")));
    const QStringList before = contents(library);
    const ParsedVersion whole = threeBooks();

    // A book handed over twice fails to go in while the books before it are already in the index.
    const ParsedVersion repeated = parsed({ whole.books[0], whole.books[1], whole.books[0] });
    enum class Failing { parse, record, book };
    for (const Failing failing : { Failing::parse, Failing::record, Failing::book }) {
        SCOPED_TRACE(failing == Failing::parse ? "the parse fails"
                : failing == Failing::record   ? "the record fails"
                                               : "a handed book fails");
        ParsedBookFeed feed;
        // Unless a book is to fail, only GEN and EXO are handed over, so the save has content to
        // undo while LEV is known from the whole version alone.
        for (const ParsedBook& book : failing == Failing::book ? repeated.books : whole.books.mid(0, 2))
            feed.push(book);
        // A null pointer ends the feed as a failed parse. The other two cases end with the version
        // whose books were handed over, in full or in part.
        feed.finish(failing == Failing::parse ? nullptr : failing == Failing::book ? &repeated : &whole);
        const Status saved
            = ScriptureRepository(library.database)
                  .save(record(QStringLiteral("v"), QStringLiteral("New")), feed,
                      [](const ParsedVersion&) -> Result<VersionRecord> { return fail(QStringLiteral("no record")); });
        EXPECT_FALSE(saved.ok());
        EXPECT_EQ(contents(library), before);
        EXPECT_TRUE(library.database->checkHealth()->ftsProblems.isEmpty());
    }
}

// The books handed over go into the full-text index in one run, as a save of the whole version puts them: not a
// segment per book that FTS5 would have to merge.
TEST(ScriptureRepository, SavingWhileParsedIndexesEveryBookInOneRun)
{
    QList<ParsedBook> books;
    for (int b = 1; b <= 40; ++b) {
        const QString id = QStringLiteral("B%1").arg(b, 2, 10, QLatin1Char('0'));
        QList<ParsedVerse> verses;
        // The number b * 100 + v is different for every verse because v stays below 100: book 2,
        // verse 5 gets word205. The index thus receives many distinct terms besides the shared
        // ones.
        for (int v = 1; v <= 30; ++v)
            verses << verse(id, 1, v, QStringLiteral("word%1 in book %2 and verse %3").arg(b * 100 + v).arg(b).arg(v));
        books << book(id, { chapter(1, verses) });
    }
    const ParsedVersion whole = parsed(books);
    // FTS5 keeps the page index of its segments in this table, so the number of distinct segid
    // values tells how many segments the index consists of.
    const QString segments = QStringLiteral("SELECT count(DISTINCT segid) FROM verse_fts_idx");

    Library expected = openLibrary();
    save(expected, record(QStringLiteral("v")), whole);
    // An ASSERT, because the comparison below means something only if the plain save yields a
    // single segment.
    ASSERT_EQ(count(expected, segments), 1);

    Library library = openLibrary();
    const Status saved = saveHandedOver(library, whole);
    ASSERT_TRUE(saved.ok()) << saved.error().message.toStdString();
    EXPECT_EQ(count(library, segments), 1);
    EXPECT_EQ(contents(library), contents(expected));
    // Each verse contains "book" once, so 40 books of 30 verses give 1200 hits.
    EXPECT_EQ(
        ScriptureRepository(library.database).searchCount(QStringLiteral("v"), QStringLiteral("book")).value(), 1200);
    EXPECT_TRUE(library.database->checkHealth()->ftsProblems.isEmpty());
}

// A library whose verse rowids reach the top of the range (as a restored backup may hold) gets new rows at rowids
// SQLite picks at random: they are indexed all the same.
TEST(ScriptureRepository, SavingWhileParsedIndexesVersesAtRandomRowids)
{
    Library library = libraryWithAnotherVersion();
    // The number is the largest rowid SQLite allows, so the next row cannot take the maximum plus
    // one. The verse moved there is the last one of the version already stored.
    ASSERT_TRUE(library.database->writer()
                    .write([](SqliteConnection& c) {
                        return c.exec(QStringLiteral("UPDATE verse SET rowid = 9223372036854775807 WHERE rowid = "
                                                     "(SELECT max(rowid) FROM verse)"));
                    })
                    .ok());
    const ParsedVersion whole = threeBooks();
    const Status saved = saveHandedOver(library, whole);
    ASSERT_TRUE(saved.ok()) << saved.error().message.toStdString();
    // Random rowids rule out comparing snapshots, so hits are counted instead: of the five parsed
    // verses, the four that stay all contain "word".
    EXPECT_EQ(
        ScriptureRepository(library.database).searchCount(QStringLiteral("v"), QStringLiteral("word")).value(), 4);
    // The moved verse has to be found under its new rowid too, so the other version keeps all four
    // hits.
    EXPECT_EQ(
        ScriptureRepository(library.database).searchCount(QStringLiteral("other"), QStringLiteral("kept")).value(), 4);
    EXPECT_TRUE(library.database->checkHealth()->ftsProblems.isEmpty());
}
