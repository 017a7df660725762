/*
 * Pins how a version's id, numbering scheme and abbreviation are derived from its file name and
 * title. Each test feeds a table of UTF-8 rows through one function and prints the input of a row
 * that fails, so a new rule needs only a new row. The rows run on after a failure, as the checks
 * are EXPECTs.
 */
#include "Core/Import/VersionIdentity.h"

#include <gtest/gtest.h>

namespace {

struct TextCase
{
    const char* input;
    const char* expected;
};

TEST(VersionIdentity, SlugKeepsRunsOfLettersAndNumbers)
{
    // A run of other characters becomes one hyphen, and none stays at either end: the comma and
    // two blanks in "Hello,  World!" give a single one. A combining accent is kept as it is, so
    // the decomposed "Cafe" is not composed.
    const TextCase cases[] = {
        { "Hello,  World!", "hello-world" },
        { "Ça va", "ça-va" },
        { "eng-web_2023", "eng-web-2023" },
        { "½ price", "½-price" },
        { "---", "" },
        { "", "" },
        { "Cafe\u0301 Noir", "cafe\u0301-noir" },
        { "ΑΒΓ 12", "αβγ-12" },
    };
    for (const TextCase& c : cases)
        EXPECT_EQ(VersionIdentity::slug(QString::fromUtf8(c.input)).toStdString(), c.expected) << c.input;
}

// The file name is tried first, then the title, then the word "version". The lowest free number
// wins: with "psalms" and "psalms-3" taken the result is "psalms-2".
TEST(VersionIdentity, MakeIdCountsUpFromTwoPastTakenIds)
{
    struct Case
    {
        const char* file;
        const char* title;
        QSet<QString> taken;
        const char* expected;
    };
    // The limit is 200 bytes, not characters: 250 letters are cut to 200, and 120 two-byte letters
    // to 100. In longWords byte 200 is the hyphen after 199 letters, so it is dropped too. These
    // arrays must outlive the table, which holds only pointers into them.
    const QByteArray long255 = "/x/" + QByteArray(250, 'n') + ".epub";
    const QByteArray longAccented = "/x/" + QByteArray("\u00e9").repeated(120) + ".epub";
    const QByteArray longWords = "/x/" + QByteArray(199, 'a') + " " + QByteArray(50, 'b') + ".epub";
    const QByteArray cut255(200, 'n');
    const QByteArray cutAccented = QByteArray("\u00e9").repeated(100);
    const QByteArray cutWords(199, 'a');
    const Case cases[] = {
        { "/x/Psalms.epub", "T", {}, "psalms" },
        { "/x/Psalms.epub", "T", { "psalms" }, "psalms-2" },
        { "/x/Psalms.epub", "T", { "psalms", "psalms-2" }, "psalms-3" },
        { "/x/Psalms.epub", "T", { "psalms", "psalms-3" }, "psalms-2" },
        { "/x/a.b.epub", "T", {}, "a-b" },
        { "/x/---.epub", "The Title", {}, "the-title" },
        { "/x/---.epub", "", {}, "version" },
        { "/x/---.epub", "!!", { "version" }, "version-2" },
        { "/x/Psalms.epub", "T", { "Psalms" }, "psalms" },
        // Taken ids compare canonically: the decomposed form is taken, so the precomposed slug counts as taken.
        { "/x/caf\u00e9.epub", "T", { "cafe\u0301" }, "caf\u00e9-2" },
        // A name near the 255-byte limit would give a stored copy whose name exceeds it; cut at whole characters
        // and without a hyphen at the end.
        { long255.constData(), "T", {}, cut255.constData() },
        { longAccented.constData(), "T", {}, cutAccented.constData() },
        { longWords.constData(), "T", {}, cutWords.constData() },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VersionIdentity::makeId(QString::fromUtf8(c.file), QString::fromUtf8(c.title), c.taken).toStdString(),
            c.expected)
            << c.file;
    }
}

// Case does not matter, and a title that matches nothing, even an empty one, falls back to "kjv".
TEST(VersionIdentity, GuessSchemeFindsLatinTraditionTitles)
{
    const TextCase cases[] = {
        { "The Holy Bible (Douay-Rheims)", "vulgate" },
        { "RHEIMS New Testament", "vulgate" },
        { "Biblia Sacra Vulgate", "vulgate" },
        { "Biblia Sacra Vulgata", "kjv" },
        { "King James Version", "kjv" },
        { "", "kjv" },
    };
    for (const TextCase& c : cases) {
        EPUBPackage::Metadata metadata;
        metadata.title = QString::fromUtf8(c.input);
        EXPECT_EQ(VersionIdentity::guessScheme(metadata).toStdString(), c.expected) << c.input;
    }
}

TEST(VersionIdentity, AbbreviationFromTableInitialsOrFirstLetters)
{
    // British wins over Catholic when a title has both. Both forms of the apostrophe give YLT.
    // Titles outside the table give initials, without "de" and "las" in LBA and at most five in
    // THBME; "bible" gives its first four letters instead.
    const TextCase cases[] = {
        { "The Holy Bible, King James Version", "KJV" },
        { "World English Bible", "WEB" },
        { "World English Bible British Edition", "WEBBE" },
        { "World English Bible Catholic Edition", "WEBC" },
        { "World English Bible British Catholic", "WEBBE" },
        { "New American Standard Bible", "ASV" },
        { "The Internet Bible", "NET" },
        { "Revised Standard Version", "RSV" },
        { "Young\u2019s Literal Translation", "YLT" },
        { "Young's Literal Translation", "YLT" },
        { "La Biblia de las Américas", "LBA" },
        { "The Holy Bible in Modern English Translation Today", "THBME" },
        { "bible", "BIBL" },
        { "ab", "AB" },
        { "", "" },
    };
    for (const TextCase& c : cases)
        EXPECT_EQ(VersionIdentity::abbreviation(QString::fromUtf8(c.input)).toStdString(), c.expected) << c.input;
}

} // namespace
