#include "Features/Library/CSV.h"
#include "Features/Library/Catalog.h"

#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

const QString kPattern = QStringLiteral("https://example.test/epub/{id}.epub");

QString realList()
{
    return QString::fromUtf8(TestSupport::readFile(TestSupport::sharedTestData("catalog/translations.csv")));
}

QString header()
{
    return QStringLiteral("translationId,title,languageCode,languageNameInEnglish,Copyright,Redistributable,"
                          "downloadable,DCbooks\n");
}

} // namespace

TEST(CSV, ReadsCellsRowsAndQuotesAsTheTableSays)
{
    struct Case
    {
        const char* name;
        QString text;
        QList<QStringList> rows;
    };
    const std::vector<Case> cases = {
        { "empty text", "", {} },
        { "final LF adds no row", "a,b\n", { { "a", "b" } } },
        { "no final LF", "a,b\nc", { { "a", "b" }, { "c" } } },
        { "empty line in the middle", "a\n\nb\n", { { "a" }, { "" }, { "b" } } },
        { "letter and comma", "a,\n", { { "a", "" } } },
        { "CR LF like LF", "a,b\r\nc,d\r\n", { { "a", "b" }, { "c", "d" } } },
        { "byte-order mark dropped", QStringLiteral("\uFEFFid,x\n"), { { "id", "x" } } },
        { "quoted comma, doubled quote, line break", "\"a, \"\"b\"\"\nc\",d\n", { { "a, \"b\"\nc", "d" } } },
        { "quote opens mid-cell", "ab\"c,d\"e\n", { { "abc,de" } } },
        { "blank before a quote stays", "x, \"y\"\n", { { "x", " y" } } },
        { "CR and BOM kept inside quotes", QStringLiteral("\"a\r\uFEFFb\"\n"), { { QStringLiteral("a\r\uFEFFb") } } },
        { "unclosed quote keeps what was read", "a,\"b,c\nd", { { "a", "b,c\nd" } } },
        { "quote at the end of the text", "\"a\"", { { "a" } } },
        { "empty quoted cell", "\"\",b\n", { { "", "b" } } },
        { "cells are not trimmed", " a , b \n", { { " a ", " b " } } },
        { "letters beyond the basic plane", QStringLiteral("\U0001F600,\u00E9\n"),
            { { QStringLiteral("\U0001F600"), QStringLiteral("\u00E9") } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CSV::parse(c.text), c.rows);
    }
}

TEST(PublicList, ShortNamesCutAtSixUserPerceivedCharacters)
{
    struct Case
    {
        QString id;
        QString abbrev;
    };
    const std::vector<Case> cases = {
        { "eng-web", "WEB" },
        { "engwebp", "WEBP" },
        { "eng-kjv", "KJV" },
        { "deu1912", "DEU191" },
        { "eng", "ENG" },
        { "e-ng", "ENG" },
        { "engDRA", "DRA" },
        { "-", "-" },
        // Six letters each with a combining mark: the marks stay with their letters.
        { QStringLiteral("a\u0301b\u0301c\u0301d\u0301e\u0301f\u0301g"),
            QStringLiteral("A\u0301B\u0301C\u0301D\u0301E\u0301F\u0301") },
        // A flag is one character of two scalars.
        { QStringLiteral("\U0001F1FA\U0001F1F8abcdef"), QStringLiteral("\U0001F1FA\U0001F1F8ABCDE") },
        // Full case mapping: ß upper-cases to SS.
        { QStringLiteral("straße"), QStringLiteral("STRASSE") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id.toStdString());
        EXPECT_EQ(Catalog::abbreviation(c.id), c.abbrev);
    }
}

TEST(PublicList, MapsRowsToEntriesAsTheTablesSay)
{
    const QString text = header() + "engwebp,World English Bible,eng,English,public domain,True,True,0\n" // kept
        + "lower,Lower,eng,English,c,true,True,0\n" // true in lower case: left out
        + "emptyR,EmptyR,eng,English,c,,True,0\n" // empty Redistributable: left out
        + "gone,Gone,eng,English,c,True,False,0\n" // downloadable False: left out
        + "lowfalse,Low,eng,English,c,True,false,7\n" // false in lower case keeps the row
        + "no,No,eng,,c,True,no,words\n" // "no" keeps the row; no English name
        + "dc7,Seven,eng,English,c,True,,7\n"
        + "dcblank,Blank,eng,English,c,True,, 7\n" // blanks around the digits count as 0
        + "engDRA,Douay,eng,English,c,True,True,-3\n" + "a/b?c#d e,Odd,xx,,c,True,True,1\n"
        + "\n" // an empty line: no id cell at its position beyond the first
        + "short\n"; // a short row: no Redistributable, left out
    const QList<CatalogEntry> entries = Catalog::parseEBibleCSV(text, kPattern);
    QStringList ids;
    for (const CatalogEntry& entry : entries)
        ids << entry.id;
    EXPECT_EQ(ids, (QStringList { "engwebp", "lowfalse", "no", "dc7", "dcblank", "engDRA", "a/b?c#d e" }));

    const CatalogEntry& web = entries.at(0);
    EXPECT_EQ(web.title, "World English Bible");
    EXPECT_EQ(web.abbrev, "WEBP");
    EXPECT_EQ(web.language, "English (eng)");
    EXPECT_EQ(web.source, "ebible");
    EXPECT_EQ(web.url, "https://example.test/epub/engwebp.epub");
    EXPECT_EQ(web.detailsUrl, "https://ebible.org/find/details.php?id=engwebp");
    EXPECT_EQ(web.license, "public domain");
    EXPECT_FALSE(web.hasDeuterocanon);
    EXPECT_EQ(web.versificationScheme, "kjv");
    EXPECT_EQ(web.sizeEstimate, 0);

    EXPECT_TRUE(entries.at(1).hasDeuterocanon);
    EXPECT_EQ(entries.at(2).language, "eng");
    EXPECT_FALSE(entries.at(2).hasDeuterocanon);
    EXPECT_TRUE(entries.at(3).hasDeuterocanon);
    EXPECT_FALSE(entries.at(4).hasDeuterocanon);
    EXPECT_EQ(entries.at(5).versificationScheme, "vulgate");
    EXPECT_FALSE(entries.at(5).hasDeuterocanon);

    // An id cannot change which file or query its addresses name.
    const CatalogEntry& odd = entries.at(6);
    EXPECT_EQ(odd.url, "https://example.test/epub/a%2Fb%3Fc%23d%20e.epub");
    EXPECT_EQ(odd.detailsUrl, "https://ebible.org/find/details.php?id=a%2Fb%3Fc%23d%20e");
    EXPECT_EQ(QUrl(odd.url).path(QUrl::FullyEncoded), "/epub/a%2Fb%3Fc%23d%20e.epub");
    EXPECT_TRUE(QUrl(odd.url).query().isEmpty());
}

TEST(PublicList, UnusableTextsGiveNoEntries)
{
    EXPECT_TRUE(Catalog::parseEBibleCSV("", kPattern).isEmpty());
    EXPECT_TRUE(Catalog::parseEBibleCSV(header(), kPattern).isEmpty());
    EXPECT_TRUE(Catalog::parseEBibleCSV("translationId,title,Redistributable\nx,X,True\n", kPattern).isEmpty());
    // Without a Redistributable column every row is left out.
    EXPECT_TRUE(Catalog::parseEBibleCSV("translationId,title,languageCode\nx,X,eng\n", kPattern).isEmpty());
    // A row that has the id but lacks later columns gives empty parts.
    const QList<CatalogEntry> partial
        = Catalog::parseEBibleCSV("Redistributable,translationId,title,languageCode\nTrue,x\n", kPattern);
    ASSERT_EQ(partial.size(), 1);
    EXPECT_EQ(partial.at(0).title, "");
    EXPECT_EQ(partial.at(0).language, "");
    // No placeholder: the same address for every entry.
    const QList<CatalogEntry> fixed = Catalog::parseEBibleCSV(
        "translationId,title,languageCode,Redistributable\na,A,x,True\nb,B,x,True\n", "https://example.test/one.epub");
    ASSERT_EQ(fixed.size(), 2);
    EXPECT_EQ(fixed.at(0).url, fixed.at(1).url);
    // Two rows with one id stay two entries.
    const QList<CatalogEntry> twice = Catalog::parseEBibleCSV(
        "translationId,title,languageCode,Redistributable\na,A,x,True\na,B,x,True\n", kPattern);
    EXPECT_EQ(twice.size(), 2);
}

// The public list as it was published: every redistributable row becomes an entry.
TEST(PublicList, ReadsTheRealList)
{
    const QString text = realList();
    const QList<CatalogEntry> entries = Catalog::parseEBibleCSV(text, kPattern);
    EXPECT_EQ(entries.size(), 1035);
    EXPECT_EQ(
        std::count_if(entries.cbegin(), entries.cend(), [](const CatalogEntry& e) { return e.hasDeuterocanon; }), 26);
    auto find = [&](const QString& id) {
        return *std::find_if(entries.cbegin(), entries.cend(), [&](const CatalogEntry& e) { return e.id == id; });
    };
    EXPECT_EQ(find("engDRA").versificationScheme, "vulgate");
    EXPECT_EQ(find("eng-web").abbrev, "WEB");
    EXPECT_EQ(find("eng-web").title, "World English Bible with Deuterocanon");
    EXPECT_TRUE(find("eng-web").hasDeuterocanon);
    EXPECT_EQ(find("engwebp").abbrev, "WEBP");
    EXPECT_EQ(find("engwebp").language, "English (eng)");
    EXPECT_EQ(find("eng-kjv").url, "https://example.test/epub/eng-kjv.epub");

    // The last seven header cells carry a blank before their quote, so "downloadable" is not a column here
    // and no row is dropped for it: the count above is every row with Redistributable "True".
    const QList<QStringList> rows = CSV::parse(text);
    EXPECT_FALSE(rows.first().contains("downloadable"));
    EXPECT_TRUE(rows.first().contains(" downloadable"));
    EXPECT_EQ(rows.first().first(), "languageCode");
    const qsizetype redistributable = rows.first().indexOf("Redistributable");
    EXPECT_EQ(std::count_if(rows.cbegin() + 1, rows.cend(),
                  [&](const QStringList& row) { return row.value(redistributable) == "True"; }),
        1035);

    QString crlf = text;
    crlf.replace("\n", "\r\n");
    EXPECT_EQ(Catalog::parseEBibleCSV(crlf, kPattern), entries);
}
