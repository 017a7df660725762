/*
 * Builds canons from lists in memory, from JSON files in temporary folders and from the bundled
 * resources, then checks what lookups by id and by name give back. Names pass through one
 * normalization before they are indexed or looked up, while ids are compared exactly. Loading
 * either yields a complete canon or fails as a whole; loadOrEmpty turns such a failure into an
 * empty canon and a log line. The shared canon is raced in a child process first and only then
 * compared with a direct load in the test's own process.
 */
#include "Core/Canon/Canon.h"
#include "Core/Support/AppLog.h"
#include "Core/Support/AppPaths.h"

#include "CanonPrinters.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <latch>
#include <thread>
#include <vector>

namespace {

// The failed-load test reads the log, which must then go to a private per-process data root, not the user's.
const bool kPrivateDataRoot = [] {
    // The last argument 0 keeps a value that the environment already has. As a namespace-scope
    // initializer this runs before main, and so before a test body can ask for the log's location.
    setenv("XCTestConfigurationFilePath", "", 0);
    return true;
}();

// An empty osis falls back to the id and an empty shortName to the name, so a test spells out only
// the names it is about. The testament keeps its default value.
Book makeBook(
    const QString& id, const QString& name, qint64 order, const QString& osis = {}, const QString& shortName = {})
{
    Book book;
    book.id = id;
    book.osis = osis.isEmpty() ? id : osis;
    book.name = name;
    book.shortName = shortName.isEmpty() ? name : shortName;
    book.defaultOrder = order;
    book.chapters = 1;
    // One entry per chapter, in step with the chapter count above; a test that changes one of them
    // changes the other too.
    book.versesPerChapter = { 10 };
    return book;
}

using TestSupport::writeFile;

// The failure cases below are made from this text by replacing exact substrings such as "OT" in
// quotes or "chapters": 2. If the spacing or values here change, a replacement finds nothing, the
// file stays valid and the case no longer tests a failure.
const QByteArray kGoodBooks = R"({"books": [
    {"id": "GEN", "osis": "Gen", "name": "Genesis", "shortName": "Gen", "testament": "OT",
     "defaultOrder": 1, "chapters": 2, "versesPerChapter": [31, 25], "extra": true}]})";
// All three top-level keys are present even where they are empty, because a file without "douay"
// does not load.
const QByteArray kGoodAliases = R"({"aliases": {"GEN": ["Gn"]}, "ambiguous": {}, "douay": {}})";

} // namespace

TEST(CanonNormalize, MakesTheKeysOfTheNameTable)
{
    // A leading ordinal becomes a digit only when it is a word of its own with a name after it: "I
    // John" gives 1john, but "IJohn", "Kings II" and a lone "III" keep their letters. Accents go
    // whether they are composed or separate combining marks, so both spellings of Esaïe give
    // esaie. Text made only of punctuation and spaces gives the empty key.
    const struct
    {
        const char16_t* text;
        const char16_t* key;
    } cases[] = {
        { u"First John", u"1john" },
        { u"I John", u"1john" },
        { u"IJohn", u"ijohn" },
        { u"1st Kings", u"1kings" },
        { u"2 Thess.", u"2thess" },
        { u"III", u"iii" },
        { u"Kings II", u"kingsii" },
        { u"Song of Songs", u"songofsongs" },
        { u"Solomon\u2019s", u"solomons" },
        { u"Solomon's", u"solomons" },
        { u"\u00c9sa\u00efe", u"esaie" },
        { u"E\u0301sai\u0308e", u"esaie" },
        { u"  -- .,;: ", u"" },
        { u"", u"" },
        { u"Fourth   Maccabees", u"4maccabees" },
        { u"second-Corinthians", u"2corinthians" },
        { u"\u0130STANBUL", u"istanbul" },
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf16(c.text);
        EXPECT_EQ(Canon::normalize(text), QString::fromUtf16(c.key)) << text.toStdString();
    }
}

TEST(CanonNormalize, OrdinalWordsHoldTwelveEntries)
{
    // The size is pinned together with one sample of each form, a roman numeral, a suffixed number
    // and a spelled word, so that a lost or an added entry shows up.
    const QHash<QString, qint64>& words = Canon::ordinalWords();
    EXPECT_EQ(words.size(), 12);
    EXPECT_EQ(words.value(QStringLiteral("iv")), 4);
    EXPECT_EQ(words.value(QStringLiteral("3rd")), 3);
    EXPECT_EQ(words.value(QStringLiteral("second")), 2);
}

TEST(CanonBuild, SortsByOrderStablyAndLaterDuplicateIdWins)
{
    // Neither the order values nor the ids are unique here: two books share order 5 and two share
    // the id GEN, the second with order 9.
    const QList<Book> books = {
        makeBook(QStringLiteral("EXO"), QStringLiteral("Exodus"), 2),
        makeBook(QStringLiteral("AAA"), QStringLiteral("First Tie"), 5),
        makeBook(QStringLiteral("GEN"), QStringLiteral("Genesis"), 1),
        makeBook(QStringLiteral("BBB"), QStringLiteral("Second Tie"), 5),
        makeBook(QStringLiteral("GEN"), QStringLiteral("Genesis Again"), 9),
    };
    const Canon canon(books, {}, {}, {});
    QStringList order;
    for (const Book& book : canon.books())
        order << book.name;
    // The ties at 5 keep their input order, and both GEN books stay in the list, at their own
    // orders 1 and 9.
    EXPECT_EQ(order,
        (QStringList { QStringLiteral("Genesis"), QStringLiteral("Exodus"), QStringLiteral("First Tie"),
            QStringLiteral("Second Tie"), QStringLiteral("Genesis Again") }));
    // A lookup by id can return only one of the two, and it is the one given last.
    ASSERT_NE(canon.book(QStringLiteral("GEN")), nullptr);
    EXPECT_EQ(canon.book(QStringLiteral("GEN"))->name, QStringLiteral("Genesis Again"));
    // Both GEN books yield the key "gen", yet the id is listed once under it.
    EXPECT_EQ(canon.aliasIndex().value(QStringLiteral("gen")), QStringList { QStringLiteral("GEN") });
    EXPECT_EQ(canon.book(QStringLiteral("gen")), nullptr) << "ids are compared exactly";
    EXPECT_FALSE(canon.contains(QStringLiteral("Gen")));
}

TEST(CanonBuild, IndexesNamesAliasesAndDeclaredAmbiguity)
{
    // The four strings of JOB differ only in case, so they normalize to the single key "job". The
    // two Kings books have distinct names and osis codes.
    const QList<Book> books = {
        makeBook(QStringLiteral("JOB"), QStringLiteral("Job"), 1, QStringLiteral("Job"), QStringLiteral("JOB")),
        makeBook(QStringLiteral("1KI"), QStringLiteral("1 Kings"), 2, QStringLiteral("1Kgs")),
        makeBook(QStringLiteral("2KI"), QStringLiteral("2 Kings"), 3, QStringLiteral("2Kgs")),
    };
    // Each list holds an overlap on purpose: "1 Kgs" repeats the key of an osis code, "Job" is
    // another book's name, "2 Kings" repeats its own book's name, and ZZZ is not among the books.
    const QHash<QString, QStringList> aliases = {
        { QStringLiteral("1KI"), { QStringLiteral("1 Kgs"), QStringLiteral("Job") } },
        { QStringLiteral("2KI"), { QStringLiteral("2 Kings"), QStringLiteral("Fourth Kingdoms") } },
        { QStringLiteral("ZZZ"), { QStringLiteral("Nowhere") } },
    };
    // 1KI is named twice to show that a declared list is also freed of duplicates.
    const QHash<QString, QStringList> ambiguous
        = { { QStringLiteral("Kings"), { QStringLiteral("1KI"), QStringLiteral("2KI"), QStringLiteral("1KI") } } };
    const QHash<QString, QString> douay = { { QStringLiteral("4 Kings"), QStringLiteral("2KI") } };
    const Canon canon(books, aliases, ambiguous, douay);

    // Id, osis, name and short name of JOB share one key, listed once.
    EXPECT_EQ(canon.idsForAlias(QStringLiteral("job")), (QStringList { QStringLiteral("JOB"), QStringLiteral("1KI") }));
    // The argument is normalized too: "II Kings" becomes 2kings, the key of the name "2 Kings".
    EXPECT_EQ(canon.idsForAlias(QStringLiteral("II Kings")), QStringList { QStringLiteral("2KI") });
    EXPECT_EQ(
        canon.idsForAlias(QStringLiteral("kings")), (QStringList { QStringLiteral("1KI"), QStringLiteral("2KI") }));
    // Aliases are indexed without checking that their book exists, so an id found by name can
    // still be missing from the canon. A caller that needs the book has to check for it.
    EXPECT_EQ(canon.idsForAlias(QStringLiteral("Nowhere")), QStringList { QStringLiteral("ZZZ") });
    EXPECT_FALSE(canon.contains(QStringLiteral("ZZZ")));
    // A null string and one of separators alone both have the empty key, which leads to no book.
    EXPECT_TRUE(canon.idsForAlias(QString()).isEmpty());
    EXPECT_TRUE(canon.idsForAlias(QStringLiteral(" .- ")).isEmpty());
    EXPECT_EQ(canon.intentionallyAmbiguous(), QSet<QString> { QStringLiteral("kings") });
    // The keys of the Douay names are normalized like the others, "4 Kings" to 4kings.
    EXPECT_EQ(canon.douayNames().value(QStringLiteral("4kings")), QStringLiteral("2KI"));

    // Only the alias of another book's name shows as an unexpected ambiguity.
    const QHash<QString, QStringList> unexpected = canon.unexpectedAmbiguities();
    // The key "kings" also leads to two ids but was declared ambiguous, so it is not reported.
    EXPECT_EQ(unexpected.keys(), QStringList { QStringLiteral("job") });
}

TEST(CanonLoad, ReadsBothFilesAndIgnoresUnknownKeys)
{
    auto dir = TestSupport::makeTempDir();
    writeFile(dir->filePath(QStringLiteral("books.json")), kGoodBooks);
    writeFile(dir->filePath(QStringLiteral("aliases.json")), kGoodAliases);
    // load takes the folder that holds the two JSON files, whereas loadOrEmpty takes the folder
    // above it and looks in its canon subfolder.
    Result<Canon> canon = Canon::load(dir->path());
    ASSERT_TRUE(canon.ok()) << canon.error().message.toStdString();
    ASSERT_EQ(canon->books().size(), 1);
    const Book* gen = canon->book(QStringLiteral("GEN"));
    ASSERT_NE(gen, nullptr);
    EXPECT_EQ(gen->versesPerChapter, (QList<qint64> { 31, 25 }));
    EXPECT_EQ(gen->testament, Testament::ot);
    EXPECT_EQ(canon->idsForAlias(QStringLiteral("gn")), QStringList { QStringLiteral("GEN") });
}

TEST(CanonLoad, AnyFailureLogsOneLineAndGivesTheEmptyCanon)
{
    // Each case spoils one thing and leaves the other file good, so the failure can come from that
    // one defect only.
    const struct
    {
        const char* name;
        QByteArray books;
        QByteArray aliases;
    } cases[] = {
        { "malformed books", "{\"books\": [", kGoodAliases },
        { "missing aliases", kGoodBooks, QByteArray() },
        { "unknown testament", QByteArray(kGoodBooks).replace("\"OT\"", "\"AT\""), kGoodAliases },
        { "missing key", QByteArray(kGoodBooks).replace("\"osis\": \"Gen\",", ""), kGoodAliases },
        { "wrong type", QByteArray(kGoodBooks).replace("\"chapters\": 2", "\"chapters\": \"2\""), kGoodAliases },
        { "missing douay", kGoodBooks, R"({"aliases": {}, "ambiguous": {}})" },
        { "ambiguous not a list", kGoodBooks, R"({"aliases": {}, "ambiguous": {"Kings": "1KI"}, "douay": {}})" },
    };
    for (const auto& c : cases) {
        auto dir = TestSupport::makeTempDir();
        QDir(dir->path()).mkdir(QStringLiteral("canon"));
        writeFile(dir->filePath(QStringLiteral("canon/books.json")), c.books);
        // A null array means that the file is not written at all; an empty but non-null one would
        // be written as an empty file, which is a different failure.
        if (!c.aliases.isNull())
            writeFile(dir->filePath(QStringLiteral("canon/aliases.json")), c.aliases);
        // The error does not reach the caller here. It shows only as a canon without books and as
        // a line in the log.
        const Canon canon = Canon::loadOrEmpty(dir->path());
        EXPECT_TRUE(canon.books().isEmpty()) << c.name;
        EXPECT_FALSE(canon.contains(QStringLiteral("GEN"))) << c.name;
        EXPECT_EQ(canon.book(QStringLiteral("GEN")), nullptr) << c.name;
        EXPECT_TRUE(canon.idsForAlias(QStringLiteral("Genesis")).isEmpty()) << c.name;
        EXPECT_TRUE(canon.unexpectedAmbiguities().isEmpty()) << c.name;
    }

    const Canon missing = Canon::loadOrEmpty(QStringLiteral("/nonexistent/verdanth-resources"));
    EXPECT_TRUE(missing.books().isEmpty());
    // The log is read back from disk, so pending lines have to be written out first.
    AppLog::flush();
    const QString log
        = QString::fromUtf8(TestSupport::readFile(AppPaths::shared().logsDir() + QStringLiteral("/app.log")));
    EXPECT_TRUE(log.contains(QStringLiteral("[ERROR] Failed to load canon data: Missing bundled resource: canon\n")))
        << log.toStdString();
    // Seven table cases and the missing folder make eight failures. The check is "at least", since
    // the same log may hold lines from elsewhere in the process.
    EXPECT_GE(log.count(QStringLiteral("[ERROR] Failed to load canon data: ")), 8);
}

TEST(CanonShared, IsBuiltOnceFromTheBundle)
{
    // Threads that all ask for it first, at the same moment, get one and the same fully built canon. The race
    // runs in a fresh process, where nothing has touched the shared canon yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In the threadsafe style the child starts the test binary anew instead of continuing from a
    // fork. Its exit code is the only result that comes back: 0 when all threads saw one address
    // and the same non-zero number of books, otherwise 1.
    EXPECT_EXIT(
        {
            constexpr int kThreads = 8;
            std::latch start(kThreads);
            std::vector<const Canon*> seen(kThreads);
            std::vector<qsizetype> books(kThreads);
            std::vector<std::thread> threads;
            for (int i = 0; i < kThreads; ++i) {
                // Each thread writes only to its own slot i, so the vectors need no lock, and they
                // are read only after all threads have been joined.
                threads.emplace_back([&, i] {
                    // No thread goes on until all eight have arrived; otherwise the first could
                    // finish building before the last has even started.
                    start.arrive_and_wait();
                    seen[i] = &Canon::shared();
                    books[i] = seen[i]->books().size();
                });
            }
            for (std::thread& thread : threads)
                thread.join();
            const bool one = std::all_of(seen.begin(), seen.end(), [&](const Canon* c) { return c == seen[0]; });
            const bool built = std::all_of(books.begin(), books.end(), [&](qsizetype n) { return n == books[0]; });
            std::_Exit(one && built && books[0] > 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");

    // Its books and names are those of the bundle's canon files.
    const Canon bundled = Canon::load(TestSupport::resourcesDir() + QStringLiteral("/canon")).value();
    // The child's canon ended with the child, so this process gets its own.
    const Canon& shared = Canon::shared();
    QStringList sharedIds;
    QStringList bundledIds;
    for (const Book& book : shared.books())
        sharedIds << book.id;
    for (const Book& book : bundled.books())
        bundledIds << book.id;
    // The lower bound keeps two empty or nearly empty lists from passing as equal.
    EXPECT_GE(bundledIds.size(), 66);
    // These are lists, not sets, so the order of the books has to agree as well.
    EXPECT_EQ(sharedIds, bundledIds);
    EXPECT_EQ(shared.aliasIndex(), bundled.aliasIndex());
    EXPECT_EQ(shared.douayNames(), bundled.douayNames());
    EXPECT_EQ(
        Canon::missingResource(QStringLiteral("canon")).message, QStringLiteral("Missing bundled resource: canon"));
}

TEST(Testament, RawValuesRoundTripAndOthersFail)
{
    QStringList raws;
    for (Testament t : kAllTestaments) {
        raws << testamentRawValue(t);
        EXPECT_EQ(testamentFromRawValue(testamentRawValue(t)), t);
    }
    // The joined list also fixes the order in which kAllTestaments is walked. Raw values are
    // matched by case, so "ot" yields nothing.
    EXPECT_EQ(raws, (QStringList { QStringLiteral("OT"), QStringLiteral("NT"), QStringLiteral("DC") }));
    EXPECT_FALSE(testamentFromRawValue(QStringLiteral("ot")).has_value());
}

TEST(Book, JsonRoundTripUsesTheEightFieldNames)
{
    Book book = makeBook(QStringLiteral("SIR"), QStringLiteral("Sirach"), 71, QStringLiteral("Sir"));
    book.testament = Testament::dc;
    book.versesPerChapter = { 30, 18 };
    book.chapters = 2;
    const QJsonObject json = JsonCodec<Book>::encode(book).toObject();
    // QJsonObject returns its keys sorted, which is why the expected names are in alphabetical
    // order.
    EXPECT_EQ(json.keys(),
        (QStringList { QStringLiteral("chapters"), QStringLiteral("defaultOrder"), QStringLiteral("id"),
            QStringLiteral("name"), QStringLiteral("osis"), QStringLiteral("shortName"), QStringLiteral("testament"),
            QStringLiteral("versesPerChapter") }));
    EXPECT_EQ(json.value(QStringLiteral("testament")).toString(), QStringLiteral("DC"));
    Result<Book> back = JsonCodec<Book>::decode(json);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back.value(), book);
    // Equal books must hash equally, or a QHash or QSet would fail to find one by its equal.
    EXPECT_EQ(qHash(back.value()), qHash(book));
    Book other = book;
    // Writing to the copy detaches its list, so book keeps 18 here while other has 19. That single
    // verse count is enough to make them unequal.
    other.versesPerChapter[1] = 19;
    EXPECT_NE(other, book);
}
