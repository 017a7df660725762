/*
 * Checks the report that sums up an import: how it compares parsed books with the canon, puts
 * itself into one sentence, and goes to JSON and back. The expected numbers come from the real
 * canon resources, held in one shared Canon. wholeBook() builds a parsed book straight from the
 * canon's tables, so a test starts from full coverage and moves the figures by known amounts. The
 * last test pins the text form of the source profiles.
 */
#include "Core/Scripture/ImportReport.h"
#include "Core/Canon/Canon.h"

#include "Support/TestSupport.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

// Loaded on the first call and then shared. The load can leave the canon without books, so the
// first test asserts on books() before using one.
const Canon& canon()
{
    static const Canon shared = Canon::loadOrEmpty(TestSupport::resourcesDir());
    return shared;
}

// Builds the book with each verse the canon lists, apart from the last dropLastChapters chapters.
// The id must be one the canon knows, as the pointer from book() is used unchecked.
ParsedBook wholeBook(const Canon& canon, const QString& id, qint64 dropLastChapters = 0)
{
    const Book* book = canon.book(id);
    ParsedBook parsed;
    parsed.bookId = id;
    parsed.nativeName = book->name;
    for (qint64 c = 1; c <= book->chapters - dropLastChapters; ++c) {
        ParsedChapter chapter;
        chapter.number = c;
        // Chapter numbers start at 1 but the table of verse counts at 0, hence c - 1.
        for (qint64 v = 1; v <= book->versesPerChapter[c - 1]; ++v)
            chapter.verses.append(ParsedVerse { VerseRef { id, c, v }, c, v, QStringLiteral("t") });
        parsed.chapters.append(chapter);
    }
    return parsed;
}

} // namespace

TEST(ImportReport, MakeCountsBooksAgainstTheCanon)
{
    ASSERT_FALSE(canon().books().isEmpty());
    ParsedVersion version;
    version.profile = SourceProfile::gutenberg;
    version.verseLevel = true;
    version.frontBackMatter = { QStringLiteral("Preface") };
    version.warnings = { QStringLiteral("w") };
    version.books.append(wholeBook(canon(), QStringLiteral("GEN"), 1)); // 49 of 50 chapters
    // Another book's verse at the address of a missing one covers nothing.
    version.books[0].chapters[0].verses.append(ParsedVerse { VerseRef { QStringLiteral("EXO"), 50, 1 }, 1, 99, {} });
    ParsedBook unknown;
    unknown.bookId = QStringLiteral("XYZ");
    unknown.nativeName = QStringLiteral("Unknown");
    unknown.chapters
        = { ParsedChapter { 1, QString(), { ParsedVerse { VerseRef { QStringLiteral("XYZ"), 1, 1 }, 1, 1, {} } } } };
    version.books.append(unknown);
    ParsedBook tobit = wholeBook(canon(), QStringLiteral("TOB"));
    // Verses beyond the canon's table (past the chapter's last verse, past the last chapter, numbered 0), a
    // repeated address and another book's verse count as verses, not as coverage.
    for (const VerseRef& ref : { VerseRef { QStringLiteral("TOB"), 1, 999 }, VerseRef { QStringLiteral("TOB"), 99, 1 },
             VerseRef { QStringLiteral("TOB"), 1, 0 }, VerseRef { QStringLiteral("TOB"), 0, 1 },
             VerseRef { QStringLiteral("GEN"), 1, 1 } })
        tobit.chapters[0].verses.append(ParsedVerse { ref, ref.chapter, ref.verse, {} });
    // The repeated address is TOB 1:1. With the five verses from the loop it puts the book six
    // over the canon's count.
    tobit.chapters[0].verses.append(tobit.chapters[0].verses[0]);
    version.books.append(tobit);

    const ImportReport report = ImportReport::make(version, canon(), 1, 2.5);
    EXPECT_EQ(report.profile, QStringLiteral("gutenberg"));
    EXPECT_EQ(report.parserVersion, 1);
    EXPECT_EQ(report.booksFound, 3);
    const Book* gen = canon().book(QStringLiteral("GEN"));
    ASSERT_EQ(report.books.size(), 3);
    // Chapter 50 has 26 verses, so 1507 remain, and the stray EXO verse raises the plain count to
    // 1508.
    EXPECT_EQ(report.books[0],
        (ImportReport::BookLine { QStringLiteral("GEN"), QStringLiteral("Genesis"), 49, 50, 1533 - 26 + 1, 1533 }));
    EXPECT_EQ(
        report.books[1], (ImportReport::BookLine { QStringLiteral("XYZ"), QStringLiteral("Unknown"), 1, 0, 1, 0 }));
    EXPECT_EQ(report.books[2].verses, report.books[2].canonVerses + 6);
    // XYZ also differs from its canon count, 1 against 0, yet gets no line here, because the canon
    // has no such book.
    EXPECT_EQ(report.chapterMismatches, QStringList { QStringLiteral("GEN: 49 chapters (canon 50)") });
    // Of the 66 books expected, GEN alone is present. TOB lies outside that set, and neither it
    // nor XYZ lowers the number.
    EXPECT_EQ(report.missingBooks.size(), 65);
    EXPECT_FALSE(report.missingBooks.contains(QStringLiteral("GEN")));
    EXPECT_FALSE(report.missingBooks.contains(QStringLiteral("TOB")));
    EXPECT_EQ(report.missingBooks.front(), QStringLiteral("EXO"));
    // Coverage is taken over the canon's verses for GEN and TOB. The 26 verses of GEN 50 are the
    // whole gap: the extra verses do not fill it, and XYZ adds nothing to either side of the
    // fraction.
    const double total = 1533 + report.books[2].canonVerses;
    EXPECT_DOUBLE_EQ(report.verseCoverage, (total - 26) / total);
    EXPECT_EQ(report.frontBackMatter, version.frontBackMatter);
    EXPECT_EQ(report.warnings, version.warnings);
    EXPECT_DOUBLE_EQ(report.durationSeconds, 2.5);
    EXPECT_TRUE(report.importedAt.isValid());
    EXPECT_EQ(gen->chapters, 50);
}

TEST(ImportReport, Summary)
{
    ImportReport report;
    report.booksFound = 27;
    report.verseCoverage = 0.98634;
    report.missingBooks = QStringList(39, QStringLiteral("X"));
    EXPECT_EQ(report.summary(), QStringLiteral("27 books, verse coverage 98.6%, 39 Protestant-canon books missing"));
    report.booksFound = 66;
    report.verseCoverage = 1.0;
    // With nothing missing the last clause goes away instead of saying 0.
    report.missingBooks.clear();
    EXPECT_EQ(report.summary(), QStringLiteral("66 books, verse coverage 100.0%"));
    report.verseCoverage = 0;
    EXPECT_EQ(report.summary(), QStringLiteral("66 books, verse coverage 0.0%"));
}

TEST(ImportReport, JsonRoundTripAndStrictReading)
{
    ParsedVersion version;
    version.books.append(wholeBook(canon(), QStringLiteral("JUD")));
    const ImportReport report = ImportReport::make(version, canon(), 1, 0.25);
    const QJsonObject json = report.toJson();
    EXPECT_EQ(json.keys().size(), 12);
    const QString date = json.value(QStringLiteral("importedAt")).toString();
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$")).match(date).hasMatch())
        << date.toStdString();
    // Goes through the written bytes, not just the QJsonObject, so the formatting of numbers and
    // text is tested as well.
    const auto back = ImportReport::fromJson(QJsonDocument::fromJson(QJsonDocument(json).toJson()).object());
    ASSERT_TRUE(back.ok()) << back.error().message.toStdString();
    EXPECT_EQ(back.value(), report);

    // No field is optional: a report lacking a single key is refused, not filled with a default.
    for (const QString& key : json.keys()) {
        QJsonObject missing = json;
        missing.remove(key);
        EXPECT_FALSE(ImportReport::fromJson(missing).ok()) << key.toStdString();
    }
    // In turn: a space in place of the T, milliseconds, no date at all, and a month 13 that has
    // the right shape but does not exist.
    for (const char* bad : { "2024-01-01 10:00:00", "2024-01-01T10:00:00.123Z", "yesterday", "2024-13-01T10:00:00Z" }) {
        QJsonObject wrong = json;
        wrong.insert(QStringLiteral("importedAt"), QString::fromLatin1(bad));
        EXPECT_FALSE(ImportReport::fromJson(wrong).ok()) << bad;
    }
    // An offset other than Z is accepted. 12:00 at +02:00 is 10:00 UTC, and QDateTime compares
    // moments, so the two sides are equal.
    QJsonObject offset = json;
    offset.insert(QStringLiteral("importedAt"), QStringLiteral("2024-01-01T12:00:00+02:00"));
    EXPECT_EQ(ImportReport::fromJson(offset)->importedAt,
        QDateTime::fromString(QStringLiteral("2024-01-01T10:00:00Z"), Qt::ISODate));
    // The report keeps the profile as text, so it can hold a name that SourceProfile refuses to
    // decode in the next test.
    QJsonObject companion = json;
    companion.insert(QStringLiteral("profile"), QStringLiteral("companion"));
    EXPECT_EQ(ImportReport::fromJson(companion)->profile, QStringLiteral("companion"));
}

TEST(SourceProfile, RawValues)
{
    QStringList raw;
    for (SourceProfile profile : kAllSourceProfiles)
        raw << sourceProfileRawValue(profile);
    EXPECT_EQ(raw,
        (QStringList { QStringLiteral("ebible"), QStringLiteral("gutenberg"), QStringLiteral("standardebooks"),
            QStringLiteral("generic") }));
    for (SourceProfile profile : kAllSourceProfiles)
        EXPECT_EQ(sourceProfileFromRawValue(sourceProfileRawValue(profile)), profile);
    // Matching is case-sensitive, and an unknown name gives no value instead of falling back to
    // generic.
    EXPECT_FALSE(sourceProfileFromRawValue(QStringLiteral("Ebible")).has_value());
    EXPECT_FALSE(JsonCodec<SourceProfile>::decode(QJsonValue(QStringLiteral("companion"))).ok());
    EXPECT_EQ(JsonCodec<SourceProfile>::encode(SourceProfile::gutenberg), QJsonValue(QStringLiteral("gutenberg")));
}
