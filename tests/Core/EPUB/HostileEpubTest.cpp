// EPUBs built to exhaust the reader and the parser: each must fail with a clear error or parse into a bounded
// result, quickly, and never lose text without a word.
#include "Core/Canon/Canon.h"
#include "Core/EPUB/BookBuilder.h"
#include "Core/EPUB/EPUBParser.h"
#include "Support/TestSupport.h"

#include "HostileEpubs.h"

#include <gtest/gtest.h>

namespace {

constexpr qint64 kMiB = 1024 * 1024;

const Canon& canon()
{
    static const Canon shared = Canon::loadOrEmpty(TestSupport::resourcesDir());
    return shared;
}

Result<ParsedVersion, EPUBError> parse(const QByteArray& bytes, EPUBPackage::Limits limits = {})
{
    auto package = EPUBPackage::open(bytes, limits);
    if (!package)
        return fail(package.error());
    return EPUBParser(canon(), Versification::kjv()).parse(*package);
}

int count(const QStringList& warnings, const QString& text)
{
    return int(std::count(warnings.begin(), warnings.end(), text));
}

} // namespace

void PrintTo(const EPUBError& error, std::ostream* out)
{
    *out << error.description().toStdString();
}

TEST(HostileEpub, EntriesPastTheLimitsFailBeforeTheyAreHeldWhole)
{
    // 20 MB of verse paragraphs in one entry: the entry limit stops the inflating at 16 MiB.
    const auto large = parse(HostileEpubs::verseParagraphs(20 * 1000 * 1000));
    ASSERT_FALSE(large.ok());
    EXPECT_EQ(large.error(), EPUBError::entryTooLarge(QStringLiteral("OEBPS/GEN.xhtml"), 16 * kMiB));

    // 6 MiB of bytes that are not UTF-8 would repair to 18 MiB: refused before the repair makes them.
    const auto invalid = parse(HostileEpubs::invalidBytes(6 * kMiB));
    ASSERT_FALSE(invalid.ok());
    EXPECT_EQ(invalid.error(), EPUBError::entryTooLarge(QStringLiteral("OEBPS/GEN.xhtml"), 16 * kMiB));
    // Their growth counts against the total as well.
    EPUBPackage::Limits tight;
    tight.maxTotalBytes = 10 * kMiB;
    const auto repaired = parse(HostileEpubs::invalidBytes(4 * kMiB), tight);
    ASSERT_FALSE(repaired.ok());
    EXPECT_EQ(repaired.error(), EPUBError::archiveTooLarge(10 * kMiB));

    // Entries each under the entry limit that together pass the total: the message blames the whole archive.
    EPUBPackage::Limits total;
    total.maxTotalBytes = 10 * kMiB;
    const auto four = parse(HostileEpubs::fourLargeBooks(3 * kMiB), total);
    ASSERT_FALSE(four.ok());
    EXPECT_EQ(four.error().kind(), EPUBError::Kind::archiveTooLarge);
    EXPECT_EQ(four.error().description().toStdString(),
        "The EPUB unpacks to more than 10485760 bytes in all, so it was not read.");
}

TEST(HostileEpub, BooksUnderTheLimitsParseOneBudgetAtATime)
{
    // Four books of 1 MiB each: under every limit, so they parse, but no two at once under a 1.5 MiB budget.
    EPUBPackage::Limits limits;
    limits.maxEntryBytes = 3 * kMiB / 2;
    const auto parsed = parse(HostileEpubs::fourLargeBooks(kMiB), limits);
    ASSERT_TRUE(parsed.ok()) << parsed.error().description().toStdString();
    ASSERT_EQ(parsed->books.size(), 4);
    for (const ParsedBook& book : parsed->books)
        EXPECT_EQ(book.chapters.size(), 1) << book.bookId.toStdString();

    // A book whose documents each fit but together pass the entry limit is refused by name.
    const auto book = parse(HostileEpubs::bookOfManyFiles(3, kMiB), limits);
    ASSERT_FALSE(book.ok());
    EXPECT_EQ(book.error(), EPUBError::bookTooLarge(QStringLiteral("GEN"), 3 * kMiB / 2));
    EXPECT_EQ(book.error().description().toStdString(),
        "The book GEN in this EPUB unpacks to more than 1572864 bytes, so it was not read.");
}

TEST(HostileEpub, VerseRangeLongerThanAnyChapterKeepsItsFirstVerse)
{
    const auto parsed = parse(HostileEpubs::hugeVerseRange());
    ASSERT_TRUE(parsed.ok()) << parsed.error().description().toStdString();
    ASSERT_EQ(parsed->books.size(), 1);
    ASSERT_EQ(parsed->books[0].chapters.size(), 1);
    const ParsedChapter& chapter = parsed->books[0].chapters[0];
    ASSERT_EQ(chapter.verses.size(), 2);
    EXPECT_EQ(chapter.verses[0].text, QStringLiteral("In the beginning."));
    EXPECT_EQ(chapter.verses[1].nativeVerse, 2);
    EXPECT_TRUE(chapter.html.contains(QStringLiteral("<sup class=\"vn\" data-ref=\"GEN.1.1\">1</sup>")));
    EXPECT_TRUE(parsed->warnings.contains(
        QStringLiteral("GEN 1:1-9999999: verse range longer than any chapter; kept as verse 1")));

    // The longest chapter's range still registers every verse.
    BookBuilder builder(QStringLiteral("PSA"), Versification::kjv());
    builder.startChapter(119);
    builder.startVerse(1, 176);
    builder.text("Blessed are the undefiled in the way.");
    const QList<ParsedChapter> chapters = builder.finish();
    ASSERT_EQ(chapters.size(), 1);
    EXPECT_EQ(chapters[0].verses.size(), 176);
    EXPECT_TRUE(builder.warnings().isEmpty());
}

// How long these take is measured by the import benchmark.
TEST(HostileEpub, RepeatedBooksAreParsedOnce)
{
    // The spine names GEN.xhtml 3,000 times: one Genesis, the other copies ignored with one warning that counts them.
    const auto spine = parse(HostileEpubs::repeatedSpine(3000));
    ASSERT_TRUE(spine.ok()) << spine.error().description().toStdString();
    ASSERT_EQ(spine->books.size(), 1);
    EXPECT_EQ(spine->books[0].chapters.size(), 50);
    EXPECT_EQ(
        spine->warnings, QStringList { QStringLiteral("GEN appears more than once; later copy ignored (2999 times)") });

    // Entries of one name: the first is read, as ZIP tools read it, and the report says so once.
    const auto named = parse(HostileEpubs::duplicateEntryNames(3000));
    ASSERT_TRUE(named.ok()) << named.error().description().toStdString();
    ASSERT_EQ(named->books.size(), 1);
    EXPECT_EQ(named->books[0].chapters.size(), 50);
    EXPECT_EQ(named->warnings,
        QStringList { QStringLiteral("2 entry names appear more than once in the archive; the first entry of each "
                                     "was read: OEBPS/GEN.xhtml, OEBPS/cover.jpg") });

    // 6,000 contents entries, Genesis and Exodus by turns, into one file: each book once, from its first anchor.
    const auto toc = parse(HostileEpubs::tocIntoOneFile(6000));
    ASSERT_TRUE(toc.ok()) << toc.error().description().toStdString();
    ASSERT_EQ(toc->books.size(), 2);
    EXPECT_EQ(toc->books[0].bookId, QStringLiteral("GEN"));
    EXPECT_EQ(toc->books[1].bookId, QStringLiteral("EXO"));
    ASSERT_EQ(toc->books[0].chapters.size(), 1);
    ASSERT_EQ(toc->books[0].chapters[0].verses.size(), 1);
    EXPECT_EQ(toc->books[0].chapters[0].verses[0].text, QStringLiteral("In the beginning 0."));
    EXPECT_EQ(toc->books[1].chapters[0].verses[0].text, QStringLiteral("In the beginning 1."));
    EXPECT_EQ(count(toc->warnings, QStringLiteral("GEN appears more than once; later copy ignored (2999 times)")), 1);
    EXPECT_EQ(count(toc->warnings, QStringLiteral("EXO appears more than once; later copy ignored (2999 times)")), 1);
}

// The time is measured by the import benchmark (each took over 30 seconds when every entry walked its subtree and
// its ancestors); here, what the walk finds.
TEST(HostileEpub, NestedTablesOfContentsOpenWhole)
{
    for (const QByteArray& bytes : { HostileEpubs::nestedNavPoints(20000), HostileEpubs::nestedNavLists(20000) }) {
        auto package = EPUBPackage::open(bytes);
        ASSERT_TRUE(package.ok()) << package.error().description().toStdString();
        const QList<EPUBPackage::TOCEntry>& toc = package->toc();
        ASSERT_EQ(toc.size(), 20000);
        for (int i : { 0, 1, 9999, 19999 }) {
            EXPECT_EQ(toc[i].title, QStringLiteral("Part %1").arg(i));
            EXPECT_EQ(toc[i].depth, i);
            EXPECT_EQ(toc[i].path, QStringLiteral("OEBPS/bible.xhtml"));
        }
    }

    // Cancelling stops the opening.
    std::atomic<bool> cancel { true };
    const auto cancelled = EPUBPackage::open(HostileEpubs::nestedNavPoints(100), &cancel);
    ASSERT_FALSE(cancelled.ok());
    EXPECT_EQ(cancelled.error(), EPUBError::cancelled());
}

TEST(HostileEpub, DeeplyNestedMarkupIsReadWhole)
{
    // libxml2 stops at 256 levels by default and kept only what came before: chapter 2 was lost without a word.
    for (int depth : { 260, 5000 }) {
        const auto parsed = parse(HostileEpubs::deepNesting(depth));
        ASSERT_TRUE(parsed.ok()) << parsed.error().description().toStdString();
        ASSERT_EQ(parsed->books.size(), 1);
        const QList<ParsedChapter>& chapters = parsed->books[0].chapters;
        ASSERT_EQ(chapters.size(), 2) << depth;
        ASSERT_EQ(chapters[0].verses.size(), 2);
        EXPECT_EQ(chapters[0].verses[1].text, QStringLiteral("And the earth was without form, and void."));
        ASSERT_EQ(chapters[1].verses.size(), 1);
        EXPECT_EQ(chapters[1].verses[0].text, QStringLiteral("Thus the heavens and the earth were finished."));
    }
}

TEST(HostileEpub, SharedDocumentsGiveWhatEachBookParsedAloneGives)
{
    // Parsed once and cut by copy for each book, the one file of the whole contents must give every book exactly
    // what parsing and cutting it for that book alone gives.
    const QByteArray bytes = HostileEpubs::tocIntoOneFile(6);
    auto package = EPUBPackage::open(bytes);
    ASSERT_TRUE(package.ok());
    const EPUBParser parser(canon(), Versification::kjv());
    const auto parsed = parser.parse(*package);
    ASSERT_TRUE(parsed.ok()) << parsed.error().description().toStdString();
    const auto [jobs, matter] = parser.tocJobs(*package);
    ASSERT_EQ(jobs.size(), 6);
    const auto texts = package->utf8Strings({ QStringLiteral("OEBPS/bible.xhtml") });
    ASSERT_TRUE(texts.ok());
    for (int i = 0; i < 2; ++i) {
        const BookParser::BookResult alone = BookParser::parseBook(
            jobs[i], *texts, SourceProfile::generic, Versification::kjv(), canon(), package->metadata().title);
        EXPECT_EQ(parsed->books[i].chapters.size(), alone.book.chapters.size());
        for (qsizetype c = 0; c < alone.book.chapters.size(); ++c) {
            EXPECT_EQ(parsed->books[i].chapters[c].html, alone.book.chapters[c].html);
            EXPECT_EQ(parsed->books[i].chapters[c].verses, alone.book.chapters[c].verses);
        }
    }
}
