/*
 * Validates the shipped canon data rather than the code that reads it: the set of books, their
 * verse counts, and the names that lead to them. The canon is loaded once and shared read-only by
 * the tests. Verse counts are compared with separate JSON tables from the shared test data, so an
 * error in the shipped files cannot confirm itself. The name checks work in two ways: they walk
 * the whole index looking for clashes and dangling ids, and they look up chosen names whose book
 * is known.
 */
#include "Core/Canon/Canon.h"

#include "CanonPrinters.h"
#include "Support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

// Checks on the canon files the application ships, against the public tables they were made from.
namespace {

const Canon& shipped()
{
    // The initializer runs once per process, so a load failure is reported in whichever test calls
    // this first. value() is read only after ok(), and a failed load leaves an empty canon in its
    // place.
    static const Canon canon = [] {
        Result<Canon> loaded = Canon::load(TestSupport::resourcesDir() + QStringLiteral("/canon"));
        EXPECT_TRUE(loaded.ok()) << (loaded.ok() ? "" : loaded.error().message.toStdString());
        return loaded.ok() ? loaded.value() : Canon();
    }();
    return canon;
}

// usfm → verses per chapter of one table of shared/testdata/canon/json.
QHash<QString, QList<qint64>> versesOf(const QString& table)
{
    // Text that does not parse yields an empty object, and a missing key an empty array, so a
    // broken table comes back as an empty hash rather than as an error. The caller has to check
    // the size.
    const QJsonObject root = QJsonDocument::fromJson(
        TestSupport::readFile(TestSupport::sharedTestData(QStringLiteral("canon/json/") + table)))
                                 .object();
    QHash<QString, QList<qint64>> out;
    for (const QJsonValue& book : root.value(QStringLiteral("books")).toArray()) {
        QList<qint64> verses;
        for (const QJsonValue& count : book.toObject().value(QStringLiteral("verses")).toArray())
            verses << count.toInteger();
        out.insert(book.toObject().value(QStringLiteral("usfm")).toString(), verses);
    }
    return out;
}

// The 19 ids that must be marked as deuterocanon. Adding such a book to the canon means adding it
// here as well, or the comparison of testaments fails.
const QStringList kDeuterocanon = { QStringLiteral("TOB"), QStringLiteral("JDT"), QStringLiteral("ESG"),
    QStringLiteral("WIS"), QStringLiteral("SIR"), QStringLiteral("BAR"), QStringLiteral("LJE"), QStringLiteral("S3Y"),
    QStringLiteral("SUS"), QStringLiteral("BEL"), QStringLiteral("1MA"), QStringLiteral("2MA"), QStringLiteral("3MA"),
    QStringLiteral("4MA"), QStringLiteral("1ES"), QStringLiteral("2ES"), QStringLiteral("MAN"), QStringLiteral("PS2"),
    QStringLiteral("DAG") };

} // namespace

TEST(CanonData, HoldsTheProtestantCanonAndTheDeuterocanon)
{
    const Canon& canon = shipped();
    // A lower bound here, but the checks below fix the total: 66 books outside the deuterocanon
    // plus the 19 listed ones, with no id twice, make 85.
    EXPECT_GE(canon.books().size(), 85);
    qint64 verses = 0;
    qint64 chapters = 0;
    int protestant = 0;
    QSet<QString> ids;
    for (const Book& book : canon.books()) {
        EXPECT_FALSE(ids.contains(book.id)) << "duplicate id " << book.id.toStdString();
        ids.insert(book.id);
        // The chapter count and the verse list are separate fields, so they have to be kept in
        // step when either is edited.
        EXPECT_EQ(book.versesPerChapter.size(), book.chapters) << book.id.toStdString();
        for (qint64 count : book.versesPerChapter)
            EXPECT_GE(count, 1) << book.id.toStdString();
        // Compares both ways: a listed book with another testament fails, and so does a
        // deuterocanonical book that is not in the list.
        EXPECT_EQ(book.testament == Testament::dc, kDeuterocanon.contains(book.id)) << book.id.toStdString();
        // Deuterocanonical books are left out of the sums, because the totals below are those of
        // the 66 books alone.
        if (book.testament == Testament::dc)
            continue;
        ++protestant;
        chapters += book.chapters;
        for (qint64 count : book.versesPerChapter)
            verses += count;
    }
    EXPECT_EQ(protestant, 66);
    EXPECT_EQ(verses, 31102);
    EXPECT_EQ(chapters, 1189);
    for (const QString& id : kDeuterocanon)
        EXPECT_TRUE(canon.contains(id)) << id.toStdString();
    EXPECT_EQ(canon.books().first().id, QStringLiteral("GEN"));
    // Order numbers start at 1 and run on across the testaments, leaving no number between Malachi
    // and Matthew for a deuterocanonical book; with 66 books, Revelation comes out at 66.
    EXPECT_EQ(canon.book(QStringLiteral("MAL"))->defaultOrder + 1, canon.book(QStringLiteral("MAT"))->defaultOrder);
    EXPECT_EQ(canon.book(QStringLiteral("REV"))->defaultOrder, 66);
}

TEST(CanonData, VerseCountsComeFromTheKjvAndParatextTables)
{
    // The 66 books follow SWORD's KJV versification; the deuterocanon Paratext's English one, else its original.
    const QHash<QString, QList<qint64>> kjv = versesOf(QStringLiteral("sword-kjv.json"));
    const QHash<QString, QList<qint64>> eng = versesOf(QStringLiteral("paratext-eng.json"));
    const QHash<QString, QList<qint64>> org = versesOf(QStringLiteral("paratext-org.json"));
    // Stops the test when the table failed to load, which would otherwise show up as a mismatch
    // for each of the 66 books.
    ASSERT_EQ(kjv.size(), 66);
    for (const Book& book : shipped().books()) {
        // The English table is asked first and the original one only for books it lacks. A book in
        // neither gets an empty list, which then differs from its real counts and fails.
        const QList<qint64> expected = book.testament != Testament::dc ? kjv.value(book.id)
            : eng.contains(book.id)                                    ? eng.value(book.id)
                                                                       : org.value(book.id);
        EXPECT_EQ(book.versesPerChapter, expected) << book.id.toStdString();
    }
    EXPECT_EQ(shipped().book(QStringLiteral("3JN"))->versesPerChapter, QList<qint64> { 14 })
        << "KJV, not Paratext's 15";
    EXPECT_EQ(shipped().book(QStringLiteral("SIR"))->chapters, 51);
}

TEST(CanonData, NoNameNamesTwoBooksUnlessDeclaredAmbiguous)
{
    const Canon& canon = shipped();
    const QHash<QString, QStringList> unexpected = canon.unexpectedAmbiguities();
    for (auto it = unexpected.begin(); it != unexpected.end(); ++it)
        ADD_FAILURE() << it.key().toStdString() << " names " << it.value().join(u',').toStdString();
    // The reverse check: a name declared ambiguous must really lead to two or more books, so a
    // declaration that has gone stale is caught too.
    for (const QString& key : canon.intentionallyAmbiguous())
        EXPECT_GE(canon.aliasIndex().value(key).size(), 2) << key.toStdString();
}

TEST(CanonData, EveryNameLeadsToABookOfTheCanon)
{
    const Canon& canon = shipped();
    // An index key can hold several ids, and each is checked; a Douay name holds exactly one.
    for (auto it = canon.aliasIndex().begin(); it != canon.aliasIndex().end(); ++it) {
        for (const QString& id : it.value())
            EXPECT_TRUE(canon.contains(id)) << it.key().toStdString() << " → " << id.toStdString();
    }
    for (auto it = canon.douayNames().begin(); it != canon.douayNames().end(); ++it)
        EXPECT_TRUE(canon.contains(it.value())) << it.key().toStdString();
}

TEST(CanonData, ResolvesCommonAndTraditionalNames)
{
    const Canon& canon = shipped();
    const struct
    {
        const char* name;
        const char* id;
    } cases[] = {
        { "Jn", "JHN" },
        { "Ps", "PSA" },
        { "Psalm", "PSA" },
        { "Song of Solomon", "SNG" },
        { "Song of Songs", "SNG" },
        { "Canticles", "SNG" },
        { "Apocalypse", "REV" },
        { "Ecclesiasticus", "SIR" },
        { "Qoheleth", "ECC" },
        { "1 Sam", "1SA" },
        { "II Kings", "2KI" },
        { "First Corinthians", "1CO" },
        { "1st Thess.", "1TH" },
        { "Phil", "PHP" },
        { "Phlm", "PHM" },
        { "Jude", "JUD" },
        { "Judg", "JDG" },
        { "Jdt", "JDT" },
        { "Wisdom", "WIS" },
        { "Tobias", "TOB" },
        { "Letter of Jeremiah", "LJE" },
        { "Prayer of Azariah", "S3Y" },
        { "Bel and the Dragon", "BEL" },
        { "III Maccabees", "3MA" },
        { "1 Esdras", "1ES" },
        { "4 Ezra", "2ES" },
        { "Prayer of Manasseh", "MAN" },
        { "Psalm 151", "PS2" },
        { "Greek Daniel", "DAG" },
        { "Esther (Greek)", "ESG" },
        { "Isaias", "ISA" },
    };
    // Comparing whole lists demands exactly one id, so a name that also picked up a second book
    // fails. This matters for close abbreviations such as Phil and Phlm, or Jude, Judg and Jdt.
    for (const auto& c : cases)
        EXPECT_EQ(canon.idsForAlias(QString::fromUtf8(c.name)), QStringList { QString::fromUtf8(c.id) }) << c.name;
    EXPECT_EQ(canon.idsForAlias(QStringLiteral("Kings")).size(), 2);
    EXPECT_EQ(canon.idsForAlias(QStringLiteral("Maccabees")).size(), 4);

    // Douay names live in a map of their own because they contradict the ordinary ones: "1 Esdras"
    // is 1ES in the table above but EZR here, and "2 Kings" is 2SA.
    const struct
    {
        const char* name;
        const char* id;
    } douay[] = {
        { "1 Kings", "1SA" },
        { "2 Kings", "2SA" },
        { "3 Kings", "1KI" },
        { "4 Kings", "2KI" },
        { "1 Paralipomenon", "1CH" },
        { "2 Paralipomenon", "2CH" },
        { "1 Esdras", "EZR" },
        { "2 Esdras", "NEH" },
        { "Apocalypse", "REV" },
        { "Osee", "HOS" },
        { "Abdias", "OBA" },
        { "Sophonias", "ZEP" },
        { "1 Machabees", "1MA" },
    };
    // The map is keyed by normalized names, so the lookup has to normalize first. A name that is
    // absent gives an empty string, which equals none of the expected ids.
    for (const auto& c : douay)
        EXPECT_EQ(canon.douayNames().value(Canon::normalize(QString::fromUtf8(c.name))), QString::fromUtf8(c.id))
            << c.name;
}
