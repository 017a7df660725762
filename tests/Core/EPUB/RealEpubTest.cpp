// The two real EPUB Bibles of the shared test data, parsed end to end and compared verse by verse with the KJV
// text of an independent source.
#include "Core/Canon/Canon.h"
#include "Core/EPUB/EPUBParser.h"
#include "Core/Scripture/ImportReport.h"

#include "Support/TestSupport.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

namespace {

// Loaded on first use and kept for the whole run, so pointers to its books stay valid across
// tests.
const Canon& canon()
{
    static const Canon shared = Canon::loadOrEmpty(TestSupport::resourcesDir());
    return shared;
}

// Shows how far parsing got: neither value when the archive didn't open, only the package when the
// parser failed, and both with an empty error on success.
struct Parsed
{
    std::optional<EPUBPackage> package;
    std::optional<ParsedVersion> version;
    QString error;
};

// Each EPUB is parsed at most once per run, and later calls get the stored result, failures
// included. Entries of a std::map don't move when others are added, so the returned reference
// stays valid.
const Parsed& parsedEpub(const QString& relative)
{
    static std::map<QString, Parsed> cache;
    const QString path = TestSupport::sharedTestData(relative);
    // The entry is made before any work is done, so every early return below leaves its error text
    // in the cache.
    auto [it, inserted] = cache.try_emplace(relative);
    if (!inserted)
        return it->second;
    auto package = EPUBPackage::open(TestSupport::readFile(path));
    if (!package) {
        it->second.error = package.error().description();
        return it->second;
    }
    // Kept beside the parsed version so that a test can compare the result with the source files
    // in the archive.
    it->second.package = package.value();
    auto version = EPUBParser(canon(), Versification::kjv()).parse(*it->second.package);
    if (version)
        it->second.version = std::move(version).value();
    else
        it->second.error = version.error().description();
    return it->second;
}

// Case, punctuation and spacing set aside: letters and digits, one blank between words.
QString normalised(const QString& text)
{
    QString out;
    out.reserve(text.size());
    // A blank is only noted here and written before the next letter or digit, which collapses runs
    // and leaves none at either end. Punctuation is dropped without leaving a blank: "Fly, above"
    // becomes "fly above", but "to-day" becomes "today".
    bool blank = false;
    for (QChar c : text) {
        if (c.isLetterOrNumber()) {
            if (blank && !out.isEmpty())
                out += QLatin1Char(' ');
            blank = false;
            out += c.toLower();
        } else if (c.isSpace()) {
            blank = true;
        }
    }
    return out;
}

struct OracleVerse
{
    VerseRef ref;
    QString text;
};

// Read once and then shared. If the file can't be opened the list is empty, the share in
// reportComparison() becomes 0/0, and the thresholds in the tests fail because NaN is not greater
// than or equal to anything.
const QList<OracleVerse>& oracle()
{
    static const QList<OracleVerse> verses = [] {
        QList<OracleVerse> out;
        QFile file(TestSupport::sharedTestData(QStringLiteral("sword/engKJV2006eb.verses.tsv")));
        if (!file.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QList<QByteArray> cells = line.split('\t');
            // Drops the empty piece after the last newline along with short lines. Of the columns
            // used, 0 is the book, 2 the chapter, 3 the verse and 4 the text.
            if (cells.size() < 5)
                continue;
            // The dump left a few USFM character markers ("\\nd") in its text; they are markup, not words.
            static const QRegularExpression markers(QStringLiteral("\\\\[a-z]+\\*?"));
            // The expression takes out both an opening marker and its starred closing form. Blanks
            // left behind don't matter, since texts are normalised before they are compared.
            out.append({ VerseRef { QString::fromUtf8(cells[0]), cells[2].toLongLong(), cells[3].toLongLong() },
                QString::fromUtf8(cells[4]).remove(markers) });
        }
        return out;
    }();
    return verses;
}

// Each oracle verse lands in exactly one place: matched, missing, or one of the kinds. The three
// therefore add up to the size of the oracle.
struct Comparison
{
    qsizetype matched = 0;
    qsizetype missing = 0;
    QMap<QString, qsizetype> kinds;
    QStringList samples;
};

// Sorts a differing verse into a kind of difference, for the test output.
QString differenceKind(const QString& ours, const QString& theirs)
{
    // Both texts come in normalised and already known to differ. The added blank makes the prefix
    // end at a whole word, so "the sea" is not taken for the start of "the season".
    if (theirs.startsWith(ours + QLatin1Char(' ')))
        return QStringLiteral("verse text ends early (the source continues it in a paragraph without a marker)");
    const QStringList a = ours.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QStringList b = theirs.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (a.size() != b.size()) {
        // With unequal word counts the letters are compared without blanks: "for ever" and
        // "forever" both join to "forever", so this is a matter of division and not of wording.
        QString joinedA = a.join(QString());
        QString joinedB = b.join(QString());
        if (joinedA == joinedB)
            return QStringLiteral("word division (joined or split words)");
        return a.size() > b.size() ? QStringLiteral("extra words in the EPUB")
                                   : QStringLiteral("fewer words in the EPUB");
    }
    // Equal word counts are compared position by position, each unequal pair adding 1.
    qsizetype differing = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        differing += a[i] != b[i];
    return differing == 1 ? QStringLiteral("one word spelt differently") : QStringLiteral("several words differ");
}

// Goes through the oracle's verses and looks each one up in the EPUB. Verses that only the EPUB
// has, such as those of books the oracle lacks, are not counted.
Comparison compareWithOracle(const ParsedVersion& version)
{
    // Should a reference occur twice, the later text replaces the earlier one.
    QHash<VerseRef, QString> ours;
    for (const ParsedBook& book : version.books) {
        for (const ParsedChapter& chapter : book.chapters) {
            for (const ParsedVerse& verse : chapter.verses)
                ours.insert(verse.ref, verse.text);
        }
    }
    Comparison result;
    for (const OracleVerse& verse : oracle()) {
        const auto found = ours.constFind(verse.ref);
        if (found == ours.constEnd()) {
            ++result.missing;
            continue;
        }
        const QString a = normalised(*found);
        const QString b = normalised(verse.text);
        if (a == b) {
            ++result.matched;
            continue;
        }
        ++result.kinds[differenceKind(a, b)];
        // Only the first eight differences are kept, in their original wording, so that the output
        // shows what normalising would hide.
        if (result.samples.size() < 8)
            result.samples << verse.ref.description() + QStringLiteral("\n    epub:   ") + *found
                    + QStringLiteral("\n    oracle: ") + verse.text;
    }
    return result;
}

// Missing verses count against the share, because the divisor is the whole oracle. The counts are
// cast because %lld requires long long, which qsizetype need not be.
double reportComparison(const char* name, const Comparison& comparison)
{
    const double share = double(comparison.matched) / double(oracle().size());
    std::printf("[%s] %lld of %lld verses match the oracle (%.2f%%), %lld missing\n", name,
        static_cast<long long>(comparison.matched), static_cast<long long>(oracle().size()), share * 100.0,
        static_cast<long long>(comparison.missing));
    for (auto it = comparison.kinds.cbegin(); it != comparison.kinds.cend(); ++it)
        std::printf("[%s]   %s: %lld\n", name, qPrintable(it.key()), static_cast<long long>(it.value()));
    for (const QString& sample : comparison.samples)
        std::printf("[%s]   %s\n", name, qPrintable(sample));
    return share;
}

// Every Old and New Testament book with the canon's chapters and every canonical verse.
void expectProtestantCanonComplete(const ParsedVersion& version)
{
    // Holds pointers into version.books, which is const and outlives this call.
    QHash<QString, const ParsedBook*> byId;
    for (const ParsedBook& book : version.books)
        byId.insert(book.bookId, &book);
    qsizetype chapters = 0;
    qsizetype verses = 0;
    // Driven by the canon and not by the parsed books: a book that is absent gets noticed, while
    // additional ones such as the deuterocanon are passed over.
    for (const Book& book : canon().books()) {
        if (book.testament == Testament::dc)
            continue;
        const ParsedBook* parsed = byId.value(book.id);
        // A failed ASSERT leaves only this helper. The remaining books and the totals then go
        // unchecked, and the calling test carries on.
        ASSERT_TRUE(parsed) << book.id.toStdString();
        EXPECT_EQ(parsed->chapters.size(), book.chapters) << book.id.toStdString();
        // Together with the count above, this makes sure that the right number of chapters isn't
        // reached by listing one of them twice.
        QSet<qint64> numbers;
        for (const ParsedChapter& chapter : parsed->chapters) {
            EXPECT_FALSE(numbers.contains(chapter.number)) << book.id.toStdString() << " " << chapter.number;
            numbers.insert(chapter.number);
            ++chapters;
            for (const ParsedVerse& verse : chapter.verses) {
                EXPECT_FALSE(verse.text.isEmpty()) << verse.ref.description().toStdString();
                ++verses;
            }
        }
    }
    // The totals of the 66 books in the King James numbering. They catch verses that were lost or
    // split even where the chapter counts are right.
    EXPECT_EQ(chapters, 1189);
    EXPECT_EQ(verses, 31102);
    // Asks the report for the same fact, so its list of missing books has to agree with the loop
    // above.
    const ImportReport report = ImportReport::make(version, canon(), 1, 0);
    EXPECT_TRUE(report.missingBooks.isEmpty());
}

// No verse number, chapter-and-verse prefix, footnote mark or pilcrow is left in any verse text.
void expectCleanVerseTexts(const ParsedVersion& version)
{
    // Digits, the asterisk, the dagger and double dagger, the section sign and the pilcrow.
    static const QRegularExpression marks(QStringLiteral("[0-9*\u2020\u2021\u00A7\u00B6]"));
    qsizetype dirty = 0;
    for (const ParsedBook& book : version.books) {
        for (const ParsedChapter& chapter : book.chapters) {
            for (const ParsedVerse& verse : chapter.verses) {
                // The counter rises only for texts with a mark, since && skips it otherwise. Every
                // such verse is counted, but just the first five are printed.
                if (verse.text.contains(marks) && dirty++ < 5)
                    ADD_FAILURE() << verse.ref.description().toStdString() << ": " << verse.text.toStdString();
            }
        }
    }
    EXPECT_EQ(dirty, 0);
}

QString fixtureText(const QString& name)
{
    return QString::fromUtf8(TestSupport::readFile(TestSupport::fixture(QStringLiteral("epub/") + name)));
}

// Gives nullptr when the book or chapter is absent. The pointer leads into `version` and is valid
// only as long as that is.
const ParsedChapter* chapterOf(const ParsedVersion& version, const char* bookId, qint64 number)
{
    for (const ParsedBook& book : version.books) {
        if (book.bookId != QLatin1String(bookId))
            continue;
        for (const ParsedChapter& chapter : book.chapters) {
            if (chapter.number == number)
                return &chapter;
        }
    }
    return nullptr;
}

} // namespace

// Checks the catalogue layout in three ways: completeness and clean text, footnotes counted
// against the source markup, and chapter HTML and verse texts against stored references.
TEST(RealEpub, CatalogueKingJamesVersion)
{
    const Parsed& parsed = parsedEpub(QStringLiteral("epub/ebible/eng-kjv.epub"));
    ASSERT_TRUE(parsed.version) << parsed.error.toStdString();
    const ParsedVersion& version = *parsed.version;
    EXPECT_EQ(version.profile, SourceProfile::ebible);
    EXPECT_TRUE(version.verseLevel);
    expectProtestantCanonComplete(version);
    expectCleanVerseTexts(version);

    // Ids the canon doesn't know are skipped, and only books it marks as deuterocanonical are
    // collected.
    QStringList deuterocanon;
    for (const ParsedBook& book : version.books) {
        const Book* canonBook = canon().book(book.bookId);
        if (canonBook && canonBook->testament == Testament::dc)
            deuterocanon << book.bookId;
    }
    EXPECT_GE(deuterocanon.size(), 14) << deuterocanon.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(version.books.front().nativeName, QStringLiteral("Genesis"));
    EXPECT_TRUE(version.frontBackMatter.contains(QStringLiteral("FRT")));

    // Every note reference of Genesis became a footnote marker carrying its note.
    const QString source = parsed.package->string(QStringLiteral("OEBPS/GEN.xhtml")).value();
    // Counts the attribute exactly as this file spells it, with single quotes.
    const qsizetype references = source.count(QStringLiteral("epub:type='noteref'"));
    qsizetype markers = 0;
    for (qint64 c = 1; c <= 50; ++c)
        markers += chapterOf(version, "GEN", c)->html.count(QStringLiteral("<span class=\"fn\""));
    // Without a lower bound the next check would also pass at 0 == 0, for instance if the source
    // spelled the attribute differently.
    EXPECT_GT(references, 300);
    EXPECT_EQ(markers, references);
    EXPECT_FALSE(chapterOf(version, "GEN", 1)->html.contains(QStringLiteral("data-note=\"\"")));

    // An exact comparison, blanks and attribute order included, so an intended change to the
    // chapter HTML needs the fixture updated too.
    EXPECT_EQ(chapterOf(version, "GEN", 1)->html, fixtureText(QStringLiteral("ebible-kjv-GEN-1.html")));

    const double share = reportComparison("eng-kjv", compareWithOracle(version));
    // Of every 1000 oracle verses, at most 5 may differ or be missing.
    EXPECT_GE(share, 0.995);
}

// Runs the same checks on a source with another layout, which is recognised as its own profile and
// holds exactly the 66 books.
TEST(RealEpub, GutenbergKingJamesVersion)
{
    const Parsed& parsed = parsedEpub(QStringLiteral("epub/gutenberg/pg10-images-3.epub"));
    ASSERT_TRUE(parsed.version) << parsed.error.toStdString();
    const ParsedVersion& version = *parsed.version;
    EXPECT_EQ(version.profile, SourceProfile::gutenberg);
    EXPECT_TRUE(version.verseLevel);
    EXPECT_EQ(version.books.size(), 66);
    expectProtestantCanonComplete(version);
    expectCleanVerseTexts(version);
    // The licence text must be kept as front or back matter, and the loop below makes sure that
    // none of it ended up in a chapter.
    EXPECT_TRUE(version.frontBackMatter.contains(QStringLiteral("THE FULL PROJECT GUTENBERG LICENSE")));
    for (const ParsedBook& book : version.books) {
        for (const ParsedChapter& chapter : book.chapters)
            EXPECT_FALSE(chapter.html.contains(QStringLiteral("Gutenberg"))) << book.bookId.toStdString();
    }

    // Genesis 1:14 and 1:15 share one paragraph in the source.
    const ParsedChapter* genesis = chapterOf(version, "GEN", 1);
    // The lines below dereference the pointer, so the test stops here if the chapter is absent.
    ASSERT_TRUE(genesis);
    // Verses are indexed from 0, so 13 is verse 14. Its text must end where the marker of verse 15
    // stands, in the middle of the paragraph.
    EXPECT_EQ(genesis->verses[13].text,
        QStringLiteral("And God said, Let there be lights in the firmament of the heaven to divide the day from the "
                       "night; and let them be for signs, and for seasons, and for days, and years:"));
    EXPECT_EQ(genesis->verses[14].text,
        QStringLiteral("And let them be for lights in the firmament of the heaven to give light upon the earth: and "
                       "it was so."));
    EXPECT_EQ(genesis->html, fixtureText(QStringLiteral("gutenberg-kjv-GEN-1.html")));

    // This edition differs from the oracle's in spelling and word division, and continues some verses in
    // paragraphs without a marker, which the layout rule keeps outside the verse text.
    const double share = reportComparison("pg10", compareWithOracle(version));
    // A lower bar than for the other edition: 20 verses in 1000 may differ or be missing.
    EXPECT_GE(share, 0.98);
}
