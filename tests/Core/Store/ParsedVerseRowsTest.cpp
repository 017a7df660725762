#include "Core/Store/ParsedVerseRows.h"

#include "ScriptureFixtures.h"

#include <gtest/gtest.h>

using namespace ScriptureFixtures;

namespace {

// Each verse text reaches its row byte for byte as binding it as a parameter would store it: a null text as the
// empty text (never NULL, which INSERT OR IGNORE would drop silently under the NOT NULL column), a NUL inside the
// text kept, SQL in the text left inert.
TEST(ParsedVerseRows, VerseTextsAreStoredExactlyAsParsed)
{
    const QString texts[] = { QString(), QStringLiteral(""), QString::fromUtf8("a\0b", 3),
        QStringLiteral("'); DROP TABLE verse; --"), QString::fromUtf8("\xF0\x9D\x94\x8A caf\xC3\xA9") };
    QList<ParsedVerse> verses;
    for (int i = 0; i < int(std::size(texts)); ++i)
        verses << verse(QStringLiteral("JHN"), 1, i + 1, texts[i]);
    // Filed under John, addressed to Mark: the row takes the verse's own address.
    verses << verse(QStringLiteral("MRK"), 16, 9, QStringLiteral("elsewhere"));
    Library library = openLibrary();
    save(library, record(QStringLiteral("v")), parsed({ book(QStringLiteral("JHN"), { chapter(1, verses) }) }));

    const auto rows = library.database->writer().read([](SqliteConnection& c) {
        return c.textColumn(QStringLiteral("SELECT bookId || ' ' || chapter || ':' || verse || ' ' || typeof(text) "
                                           "|| ' ' || hex(text) FROM verse ORDER BY rowid"));
    });
    ASSERT_TRUE(rows.ok());
    QStringList expected;
    for (int i = 0; i < int(std::size(texts)); ++i)
        expected << QStringLiteral("JHN 1:%1 text %2")
                        .arg(i + 1)
                        .arg(QString::fromLatin1(texts[i].toUtf8().toHex().toUpper()));
    expected << QStringLiteral("MRK 16:9 text ") + QString::fromLatin1(QByteArray("elsewhere").toHex().toUpper());
    EXPECT_EQ(*rows, expected);
}

// SQL text cannot make parsed_verses() read memory: only a version bound from C++ gives it rows.
TEST(ParsedVerseRows, YieldsNothingWithoutABoundVersion)
{
    Library library = openLibrary();
    const Status checked = library.database->writer().write([](SqliteConnection& c) -> Status {
        if (auto registered = ParsedVerseRows::registerOn(c); !registered)
            return registered;
        for (const char* argument : { "1", "'verdanth.ParsedVersion'", "x'00000000deadbeef'", "NULL" }) {
            auto rows = c.scalar(QStringLiteral("SELECT count(*) FROM parsed_verses(%1)").arg(QLatin1String(argument)));
            EXPECT_TRUE(rows.ok()) << argument;
            if (rows) {
                EXPECT_EQ(*rows, 0) << argument;
            }
        }
        EXPECT_FALSE(c.scalar(QStringLiteral("SELECT count(*) FROM parsed_verses")).ok());
        return {};
    });
    EXPECT_TRUE(checked.ok());
}

} // namespace
