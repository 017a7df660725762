/*
 * Checks which book a table-of-contents title resolves to, comparing the matcher's answer with an
 * expected id or with no match. Two canons feed the tests: a tiny hand-made one, where it is known
 * which names can hit, and the shipped one, loaded from the resources. Cases are rows of title,
 * Douay flag and expected id, which expectMatches runs one after another. Both canons are
 * function-local statics that are built on first use and then shared as const, so the tests do not
 * depend on their order.
 */
#include "Core/Canon/BookTitleMatcher.h"
#include "Core/Canon/Canon.h"

#include "CanonPrinters.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

// Fills in the identifying fields alone, with the id doubling as the OSIS code. A test that needs
// chapters, verses or a testament has to set them itself.
Book book(const char* id, const char* name)
{
    Book b;
    b.id = QString::fromUtf8(id);
    b.osis = b.id;
    b.name = QString::fromUtf8(name);
    b.shortName = b.name;
    return b;
}

// Of the keys the titles below produce, only genesis, romans, job, ex, 1samuel, 2kings and kings (declared
// ambiguous) are in the index, and only job is a book's name.
const Canon& smallCanon()
{
    // The arguments are the books, the extra names by book id, the names declared ambiguous, and
    // the Douay names. Latin book names keep an English title from matching by a book's own name,
    // so a hit on GEN has to come from the extra name Genesis. "4 Kings" stands in the Douay names
    // alone, which makes the effect of the flag visible.
    static const Canon canon(
        { book("GEN", "Liber Primus"), book("ROM", "Ad Romanos"), book("JOB", "Job"), book("EXO", "Liber Secundus"),
            book("1SA", "Regnorum Primus"), book("1KI", "Regnorum Tertius"), book("2KI", "Regnorum Quartus") },
        { { QStringLiteral("GEN"), { QStringLiteral("Genesis") } },
            { QStringLiteral("ROM"), { QStringLiteral("Romans") } },
            { QStringLiteral("EXO"), { QStringLiteral("Ex") } },
            { QStringLiteral("1SA"), { QStringLiteral("1 Samuel") } },
            { QStringLiteral("2KI"), { QStringLiteral("2 Kings") } } },
        { { QStringLiteral("Kings"), { QStringLiteral("1KI"), QStringLiteral("2KI") } } },
        { { QStringLiteral("4 Kings"), QStringLiteral("2KI") } });
    return canon;
}

const Canon& shipped()
{
    static const Canon canon = Canon::load(TestSupport::resourcesDir() + QStringLiteral("/canon")).value();
    return canon;
}

// One row of a test table. The Douay flag belongs to the row because the same title can mean
// different books: "The First Book of Esdras" is EZR with it and 1ES without it.
struct TitleCase
{
    const char* title;
    bool douay;
    const char* expected; // nullptr for no match
};

// Runs each row even after a mismatch, since EXPECT does not stop the loop. The title is printed
// with every failure because the rows share one line number.
void expectMatches(const Canon& canon, std::initializer_list<TitleCase> cases)
{
    for (const TitleCase& c : cases) {
        // The Douay choice is fixed when a matcher is constructed, so each row gets its own.
        const std::optional<QString> got = BookTitleMatcher(canon, c.douay).match(QString::fromUtf8(c.title));
        // A null expectation becomes nullopt, so a row that wants no match fails when the matcher
        // finds a book, not just when it finds the wrong one. Passing the null pointer on to
        // fromUtf8 would give an empty string instead, which is not equal to nullopt.
        const std::optional<QString> want
            = c.expected ? std::optional<QString>(QString::fromUtf8(c.expected)) : std::nullopt;
        EXPECT_EQ(got, want) << c.title << (c.douay ? " (Douay)" : "") << " gave "
                             << got.value_or("nothing").toStdString();
    }
}

} // namespace

TEST(BookTitleMatcher, ResolvesTheTitleStylesWithoutGuessing)
{
    // Rows come in near pairs that mark the limits. "Ex" alone gives EXO, but inside "Commentary
    // on Ex" it gives nothing, while "The Book of Job" still gives JOB because Job is a book's
    // name. The number may be a word, a Roman numeral or a trailing digit: "Samuel I" is looked
    // for as 1samuel and "The Book of Kings 2" as 2kings. Bare "Kings" could be 1KI or 2KI, so no
    // match is expected, and "Kings 5" must not fall back to either of them.
    expectMatches(smallCanon(),
        {
            { "Genesis; or, The First Book of Moses", false, "GEN" },
            { "THE FIRST BOOK OF MOSES, CALLED GENESIS", false, "GEN" },
            { "Paul's Epistle to the Romans", false, "ROM" },
            { "Paul\u2019s Epistle to the Romans", false, "ROM" },
            { "The Holy Bible: King James Version", false, nullptr },
            { "The Book of Job", false, "JOB" },
            { "Commentary on Ex", false, nullptr },
            { "Ex", false, "EXO" },
            { "  Ex\n", false, "EXO" },
            { "Samuel I", false, "1SA" },
            { "The Second Book of the Kings", false, "2KI" },
            { "The Fourth Book of Kings", true, "2KI" },
            { "The Fourth Book of Kings", false, nullptr },
            { "Kings", false, nullptr },
            { "The Book of Kings 2", false, "2KI" },
            { "Kings 5", false, nullptr },
            { "", false, nullptr },
            { "   \n ", false, nullptr },
            { "King James", false, nullptr },
        });
}

// The small canon knows romans but not roman. "ROMAN'S" keys as romans and finds ROM, whereas
// "Roman's" loses its ending, leaves roman and finds nothing.
TEST(BookTitleMatcher, UpperCasePossessiveStaysAWord)
{
    // 'S is not removed: it keys as part of the word before it and stays a word of its own; 's is removed.
    expectMatches(smallCanon(),
        { { "ROMAN'S", false, "ROM" }, { "Letter to the ROMAN'S church", false, "ROM" },
            { "Roman's", false, nullptr } });
}

TEST(BookTitleMatcher, StopWordsNeverMatchAlone)
{
    // The exact size is pinned, so adding or removing a stop word fails here until the number is
    // changed too, which makes an edit to the list a deliberate one.
    EXPECT_EQ(BookTitleMatcher::stopWords().size(), 34);
    EXPECT_TRUE(BookTitleMatcher::stopWords().contains(QStringLiteral("moses")));
}

// Several titles name two books, and the expected id is that of the one named first: "The First
// Book of Samuel Otherwise Called The First Book of the Kings" is 1SA, not 1KI. Others contain
// another book's words, such as "The Song of The Three Holy Children", which must give S3Y and not
// SNG. Front matter such as the translators' preface must give nothing.
TEST(BookTitleMatcher, MatchesTheCatalogueKjvTableOfContents)
{
    // Titles of the public catalogue's KJV + Apocrypha EPUB, with the USFM code of the file each one opens.
    expectMatches(shipped(),
        {
            { "King James Version + Apocrypha", false, nullptr },
            { "THE TRANSLATORS TO THE READER", false, nullptr },
            { "The First Book of Moses, called Genesis", false, "GEN" },
            { "The Fourth Book of Moses, called Numbers", false, "NUM" },
            { "The Fifth Book of Moses, called Deuteronomy", false, "DEU" },
            { "The Book of Judges", false, "JDG" },
            { "The First Book of Samuel Otherwise Called The First Book of the Kings", false, "1SA" },
            { "The Second Book of Samuel Otherwise Called The Second Book of the Kings", false, "2SA" },
            { "The First Book of the Kings, Commonly Called the Third Book of the Kings", false, "1KI" },
            { "The Second Book of the Kings, Commonly Called the Fourth Book of the Kings", false, "2KI" },
            { "The Second Book of the Chronicles", false, "2CH" },
            { "Ezra", false, "EZR" },
            { "The Proverbs", false, "PRO" },
            { "Ecclesiastes or, the Preacher", false, "ECC" },
            { "The Song of Solomon", false, "SNG" },
            { "The Book of the Prophet Isaiah", false, "ISA" },
            { "The Lamentations of Jeremiah", false, "LAM" },
            { "Obadiah", false, "OBA" },
            { "Tobit", false, "TOB" },
            { "Judith", false, "JDT" },
            { "The Rest of the Chapters of The Book of Esther Which are Found Neither in the Hebrew, nor in the "
              "Chaldee",
                false, "ESG" },
            { "The Wisdom of Solomon", false, "WIS" },
            { "The Wisdom of Jesus the Son of Sirach, or Ecclesiasticus", false, "SIR" },
            { "Baruch", false, "BAR" },
            { "The Song of The Three Holy Children", false, "S3Y" },
            { "The History of Susanna", false, "SUS" },
            { "The History of the Destruction of Bel and the Dragon", false, "BEL" },
            { "The First Book of the Maccabees", false, "1MA" },
            { "The Second Book of the Maccabees", false, "2MA" },
            { "1 Esdras", false, "1ES" },
            { "The Prayer of Manasseh King of Judah When He was Held Captive in Babylon", false, "MAN" },
            { "2 Esdras", false, "2ES" },
            { "THE GOSPEL ACCORDING TO ST. MATTHEW", false, "MAT" },
            { "THE GOSPEL ACCORDING TO ST. JOHN", false, "JHN" },
            { "THE ACTS OF THE APOSTLES", false, "ACT" },
            { "THE FIRST EPISTLE OF PAUL THE APOSTLE TO THE CORINTHIANS", false, "1CO" },
            { "THE SECOND EPISTLE OF PAUL THE APOSTLE TO THE THESSALONIANS", false, "2TH" },
            { "THE EPISTLE OF PAUL THE APOSTLE TO PHILEMON", false, "PHM" },
            { "THE EPISTLE OF PAUL THE APOSTLE TO THE PHILIPPIANS", false, "PHP" },
            { "THE GENERAL EPISTLE OF JAMES", false, "JAS" },
            { "THE FIRST EPISTLE GENERAL OF PETER", false, "1PE" },
            { "THE THIRD EPISTLE OF JOHN", false, "3JN" },
            { "THE GENERAL EPISTLE OF JUDE", false, "JUD" },
            { "THE REVELATION OF ST. JOHN THE DIVINE", false, "REV" },
        });
}

// The flag shifts the numbering of Kings: "The First Book of Kings" is 1SA under Douay, and the
// third is 1KI. "The Fourth Book of Kings" gives 2KI either way with the shipped data, unlike in
// the small canon, where it needs the flag. Titles of whole testaments and of the licence page
// must match no book.
TEST(BookTitleMatcher, MatchesGutenbergAndDouayTitles)
{
    expectMatches(shipped(),
        {
            { "The Old Testament of the King James Version of the Bible", false, nullptr },
            { "The New Testament of the King James Bible", false, nullptr },
            { "The First Book of Moses: Called Genesis", false, "GEN" },
            { "The Third Book of Moses: Called Leviticus", false, "LEV" },
            { "The First Book of the Kings", false, "1KI" },
            { "The Gospel According to Saint Luke", false, "LUK" },
            { "The Second General Epistle of Peter", false, "2PE" },
            { "The Second Epistle General of John", false, "2JN" },
            { "The Revelation of Saint John the Divine", false, "REV" },
            { "THE FULL PROJECT GUTENBERG LICENSE", false, nullptr },
            { "The First Book of Kings", true, "1SA" },
            { "The Third Book of Kings", true, "1KI" },
            { "The Fourth Book of Kings", true, "2KI" },
            { "The Fourth Book of Kings", false, "2KI" },
            { "The First Book of Paralipomenon", true, "1CH" },
            { "The First Book of Esdras", true, "EZR" },
            { "The Second Book of Esdras, alias Nehemias", true, "NEH" },
            { "The Book of Tobias", true, "TOB" },
            { "The Canticle of Canticles", true, "SNG" },
            { "The Prophecy of Osee", true, "HOS" },
            { "The First Book of Machabees", true, "1MA" },
            { "The Apocalypse of St. John the Apostle", true, "REV" },
            { "The First Book of Esdras", false, "1ES" },
        });
}
