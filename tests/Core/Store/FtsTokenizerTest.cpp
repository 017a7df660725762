/*
 * Holds the stand-alone tokenizer to what FTS5 really indexes. One path calls the tokenizer
 * directly and collects its terms and offsets; the other inserts the same text into an in-memory
 * FTS5 table and reads the terms back through fts5vocab. Both rest on the same tokenizer settings
 * as the verse index, so another test reads that index's declaration from a newly opened library.
 * Unknown names and bad options must be refused.
 */
#include "Core/Store/FtsTokenizer.h"

#include "Core/Store/AppDatabase.h"
#include "Core/Store/SqliteConnection.h"
#include "Core/Support/AppPaths.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <string>
#include <vector>

namespace {

struct Token
{
    std::string term;
    // Byte offsets into the UTF-8 text, with the end exclusive: "In" at the start of a text is 0
    // to 2.
    int start;
    int end;
    bool operator==(const Token&) const = default;
};

std::vector<Token> tokensOf(const FtsTokenizer& tokenizer, std::string_view text)
{
    std::vector<Token> out;
    Status status = tokenizer.tokenize(text, FtsTokenizer::Purpose::Document,
        [&out](std::string_view term, int start, int end) { out.push_back({ std::string(term), start, end }); });
    EXPECT_TRUE(status.ok());
    return out;
}

// What FTS5 itself indexed for one row, from a table declared as the verse index is.
std::vector<std::string> indexedTerms(const std::string& text)
{
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db,
        "CREATE VIRTUAL TABLE t USING fts5(text, tokenize='unicode61 remove_diacritics 2');"
        "CREATE VIRTUAL TABLE v USING fts5vocab(t, instance);",
        nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t(rowid, text) VALUES (1, ?)", -1, &insert, nullptr);
    // Bound with its length, so that the index also receives what follows a NUL byte.
    sqlite3_bind_text(insert, 1, text.data(), int(text.size()), SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_finalize(insert);
    // The offset from fts5vocab is the token's position in the column, not a byte offset. The
    // vocabulary is ordered by term, so sorting by position restores the order of the text, which
    // is how the tokenizer reports its terms.
    std::vector<std::pair<int, std::string>> byOffset;
    sqlite3_stmt* read = nullptr;
    sqlite3_prepare_v2(db, "SELECT term, offset FROM v", -1, &read, nullptr);
    while (sqlite3_step(read) == SQLITE_ROW)
        byOffset.emplace_back(sqlite3_column_int(read, 1), reinterpret_cast<const char*>(sqlite3_column_text(read, 0)));
    sqlite3_finalize(read);
    sqlite3_close(db);
    std::sort(byOffset.begin(), byOffset.end());
    std::vector<std::string> out;
    for (auto& [offset, term] : byOffset)
        out.push_back(term);
    return out;
}

} // namespace

TEST(FtsTokenizerTest, GivesTheTermsTheIndexHoldsAtTheirByteOffsets)
{
    auto tokenizer = FtsTokenizer::verses();
    ASSERT_TRUE(tokenizer.ok()) << tokenizer.error().message.toStdString();
    const std::string text = "In the Beginning, God’s Wörd: x-ray 3";
    const std::vector<Token> tokens = tokensOf(**tokenizer, text);
    // Offsets refer to the original bytes, not to the folded term. The curly apostrophe takes
    // three bytes, so "god" ends at 21 and "s" starts at 24; "Wörd" takes five bytes, 26 to 31,
    // though its term "word" has four.
    const std::vector<Token> expected = { { "in", 0, 2 }, { "the", 3, 6 }, { "beginning", 7, 16 }, { "god", 18, 21 },
        { "s", 24, 25 }, { "word", 26, 31 }, { "x", 33, 34 }, { "ray", 35, 38 }, { "3", 39, 40 } };
    EXPECT_EQ(tokens, expected);
    for (const Token& token : tokens)
        EXPECT_LE(token.end, int(text.size()));
}

TEST(FtsTokenizerTest, AgreesWithTheIndexOnHostileText)
{
    auto tokenizer = FtsTokenizer::verses();
    ASSERT_TRUE(tokenizer.ok());
    const std::string cases[] = { "", "   ", std::string("a\0b", 3), "\xff\xfe broken \xc3 utf8 \xe2\x82",
        std::string(5000, 'x') + " end", "ﬁne ﬂour ǅ ŉ İstanbul", "a\u0301e\u0300 \u200b zero-width", "٣ ١ numbers ②", "Ἐν ἀρχῇ ἦν ὁ λόγος", "בְּרֵאשִׁית בָּרָא", "中文字 テスト" };
    for (const std::string& text : cases) {
        auto terms = (*tokenizer)->terms(text, FtsTokenizer::Purpose::Document);
        ASSERT_TRUE(terms.ok());
        EXPECT_EQ(*terms, indexedTerms(text)) << text;
    }
}

TEST(FtsTokenizerTest, IsTheTokenizerTheVerseIndexIsDeclaredWith)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto database = AppDatabase::open(AppPaths(dir.path()));
    ASSERT_TRUE(database.ok()) << database.error().message.toStdString();
    auto declared = (*database)->writer().read([](SqliteConnection& c) {
        return c.textColumn(QStringLiteral("SELECT sql FROM sqlite_master WHERE name = 'verse_fts'"));
    });
    ASSERT_TRUE(declared.ok());
    // Must be fatal, because front() on an empty list is undefined.
    ASSERT_EQ(declared->size(), 1);
    EXPECT_TRUE(declared->front().contains(QStringLiteral("tokenize='unicode61 remove_diacritics 2'")))
        << declared->front().toStdString();
}

TEST(FtsTokenizerTest, RefusesAnUnknownTokenizer)
{
    auto tokenizer = FtsTokenizer::create({ "no-such-tokenizer" });
    ASSERT_FALSE(tokenizer.ok());
    EXPECT_TRUE(tokenizer.error().message.contains(QStringLiteral("no-such-tokenizer")));
    // A known tokenizer with a bad option fails as well: FTS5 accepts only 0, 1 or 2 for
    // remove_diacritics.
    EXPECT_FALSE(FtsTokenizer::create({ "unicode61", "remove_diacritics", "9" }).ok());
}
