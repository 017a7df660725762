// FtsSnippet against FTS5's own snippet(): every row FTS5 matches, over the verse texts of two real Bibles and
// over hostile rows, must give the same bytes.
#include "Core/Store/FtsSnippet.h"

#include "Core/Canon/Canon.h"
#include "Core/EPUB/EPUBParser.h"
#include "Core/Store/FtsTokenizer.h"

#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

namespace {

// The markers are single control bytes, while the ellipsis takes three bytes in UTF-8, so a mix-up
// of byte and character counts shows in the comparison.
const char kOpen[] = "\x01";
const char kClose[] = "\x02";
const char kEllipsis[] = "…";

// The verse texts of eng-kjv.epub and pg10-images-3.epub, parsed once for the whole test program.
const std::vector<std::string>& bibleVerses()
{
    static const std::vector<std::string> verses = [] {
        std::vector<std::string> out;
        const Canon canon = Canon::loadOrEmpty(TestSupport::resourcesDir());
        for (const char* file : { "epub/ebible/eng-kjv.epub", "epub/gutenberg/pg10-images-3.epub" }) {
            auto package
                = EPUBPackage::open(TestSupport::readFile(TestSupport::sharedTestData(QString::fromLatin1(file))));
            // This lambda returns a value, so the ASSERT macros, which return nothing, cannot be
            // used here. A book file that fails to open or parse is reported and skipped, and the
            // verses of the other are still used.
            EXPECT_TRUE(package.ok()) << file;
            if (!package)
                continue;
            auto version = EPUBParser(canon, Versification::kjv()).parse(*package);
            EXPECT_TRUE(version.ok()) << file;
            if (!version)
                continue;
            for (const ParsedBook& book : version->books)
                for (const ParsedChapter& chapter : book.chapters)
                    for (const ParsedVerse& verse : chapter.verses)
                        out.push_back(verse.text.toStdString());
        }
        return out;
    }();
    return verses;
}

// A phrase as the query writes it: words, and a star after the closing quote.
struct PhraseText
{
    // Put between double quotes without escaping by matchOf, so it must not hold a double quote
    // itself.
    std::string words;
    bool prefix = false;
};

// An in-memory FTS5 table declared as the verse index is, and FTS5's snippets of the rows a query matches.
class Fts5Table
{
public:
    explicit Fts5Table(
        const char* declaration = "CREATE VIRTUAL TABLE t USING fts5(text, tokenize='unicode61 remove_diacritics 2')")
    {
        sqlite3_open(":memory:", &m_db);
        exec(declaration);
    }
    // sqlite3_close refuses a connection that still has unfinalized statements, so insert and
    // snippets finalize theirs before the table can go away.
    ~Fts5Table() { sqlite3_close(m_db); }
    // The destructor closes the handle, so a copy would close it a second time.
    Fts5Table(const Fts5Table&) = delete;
    Fts5Table& operator=(const Fts5Table&) = delete;

    // Runs each statement of the string in turn, which the declaration made of two CREATE
    // statements needs. A failed ASSERT leaves only this method; the caller runs on.
    void exec(const char* sql) { ASSERT_EQ(sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql; }

    void insert(const std::vector<std::string>& texts, const char* sql = "INSERT INTO t(text) VALUES (?)")
    {
        // One transaction around the whole batch, as otherwise SQLite would commit after each row.
        exec("BEGIN");
        sqlite3_stmt* statement = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr), SQLITE_OK);
        for (const std::string& text : texts) {
            // The explicit length keeps NUL bytes and broken UTF-8 in the row. SQLITE_STATIC makes
            // SQLite use the caller's bytes without a copy, so the string must stay unchanged
            // until the step is done, as it does here.
            sqlite3_bind_text(statement, 1, text.data(), int(text.size()), SQLITE_STATIC);
            EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE);
            sqlite3_reset(statement);
        }
        sqlite3_finalize(statement);
        exec("COMMIT");
    }

    struct Row
    {
        std::string text;
        std::string snippet;
    };
    std::vector<Row> snippets(const std::string& match, const std::string& open, const std::string& close,
        const std::string& ellipsis, int tokens, const char* table = "t") const
    {
        // A table name cannot be a bound parameter, so it is joined into the SQL; the markers, the
        // length and the query are bound as parameters 1 to 5. The text is selected beside the
        // snippet so that both sides work on the same bytes.
        const std::string sql = std::string("SELECT text, snippet(") + table + ", 0, ?, ?, ?, ?) FROM " + table
            + " WHERE " + table + " MATCH ? ORDER BY rowid";
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(m_db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(m_db);
        sqlite3_bind_text(statement, 1, open.data(), int(open.size()), SQLITE_STATIC);
        sqlite3_bind_text(statement, 2, close.data(), int(close.size()), SQLITE_STATIC);
        sqlite3_bind_text(statement, 3, ellipsis.data(), int(ellipsis.size()), SQLITE_STATIC);
        sqlite3_bind_int(statement, 4, tokens);
        sqlite3_bind_text(statement, 5, match.data(), int(match.size()), SQLITE_STATIC);
        std::vector<Row> rows;
        int rc = SQLITE_ROW;
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
            auto column = [statement](int i) {
                // Read as a blob with its byte count, so a NUL byte does not end the string.
                // SQLite gives a null pointer for a value of no bytes, which becomes an empty
                // string.
                const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, i));
                return bytes ? std::string(bytes, size_t(sqlite3_column_bytes(statement, i))) : std::string();
            };
            // The column lambda turns NULL into an empty string, so a missing snippet has to be
            // told from an empty one here.
            EXPECT_NE(sqlite3_column_type(statement, 1), SQLITE_NULL) << match;
            rows.push_back({ column(0), column(1) });
        }
        // The loop also ends when a step fails; without this check an error halfway would pass as
        // a shorter list of rows.
        EXPECT_EQ(rc, SQLITE_DONE) << sqlite3_errmsg(m_db);
        sqlite3_finalize(statement);
        return rows;
    }

private:
    sqlite3* m_db = nullptr;
};

// Feeds one query to both sides: matchOf writes it as a MATCH string for FTS5, and phrasesOf turns
// the same words into the terms that FtsSnippet takes. expectSameAsFts5 lets FTS5 pick the rows
// and make its snippets, then makes its own from each row's text and compares the bytes.
class FtsSnippetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto tokenizer = FtsTokenizer::verses();
        // A fatal failure in SetUp keeps gtest from running the test body, so the tests can use
        // both members without checking them.
        ASSERT_TRUE(tokenizer.ok()) << tokenizer.error().message.toStdString();
        m_tokenizer = std::move(*tokenizer);
        m_snippet = std::make_unique<FtsSnippet>(*m_tokenizer);
    }

    std::vector<FtsPhrase> phrasesOf(const std::vector<PhraseText>& texts) const
    {
        std::vector<FtsPhrase> phrases;
        for (const PhraseText& text : texts) {
            auto terms = m_tokenizer->terms(text.words, FtsTokenizer::Purpose::Query);
            EXPECT_TRUE(terms.ok());
            // A phrase whose words fail to tokenize still gets an entry, with no terms, so the
            // list stays in step with the phrases of the MATCH string.
            phrases.push_back({ terms.ok() ? *terms : std::vector<std::string>(), text.prefix });
        }
        return phrases;
    }

    static std::string matchOf(const std::vector<PhraseText>& texts)
    {
        // The phrases "i am" with a prefix and "the" without give "i am"* "the". FTS5 reads the
        // space between two phrases as AND, so a row must hold both.
        std::string match;
        for (const PhraseText& text : texts)
            match += (match.empty() ? "\"" : " \"") + text.words + (text.prefix ? "\"*" : "\"");
        return match;
    }

    // Compares every row the query matches; returns how many rows it compared.
    size_t expectSameAsFts5(const Fts5Table& table, const std::vector<PhraseText>& query, const std::string& open,
        const std::string& close, const std::string& ellipsis, int tokens, const char* tableName = "t") const
    {
        const std::string match = matchOf(query);
        const std::vector<FtsPhrase> phrases = phrasesOf(query);
        const auto rows = table.snippets(match, open, close, ellipsis, tokens, tableName);
        // Counts mismatches, not rows: after the third the loop stops, since a single fault could
        // otherwise print thousands of verses.
        int reported = 0;
        for (const auto& row : rows) {
            auto made = m_snippet->make(row.text, phrases, open, close, ellipsis, tokens);
            EXPECT_TRUE(made.ok());
            if (made.ok() && *made == row.snippet)
                continue;
            ADD_FAILURE() << "query " << match << ", tokens " << tokens << "\n  text: " << row.text
                          << "\n  fts5: " << row.snippet << "\n  ours: " << (made.ok() ? *made : "(error)");
            if (++reported == 3)
                break;
        }
        return rows.size();
    }

    // Declared before m_snippet, which is built from it, so that it is destroyed after it.
    std::unique_ptr<FtsTokenizer> m_tokenizer;
    std::unique_ptr<FtsSnippet> m_snippet;
};

const Fts5Table& bibleTable()
{
    // Built on the first call and then shared, because indexing two Bibles for each test would be
    // slow. It is never deleted, and callers get a const reference, which lets them query but not
    // insert.
    static const auto* table = [] {
        auto* made = new Fts5Table();
        made->insert(bibleVerses());
        return made;
    }();
    return *table;
}

struct QueryCase
{
    const char* name;
    std::vector<PhraseText> phrases;
    // Matches most verses: compared at the verse search's own length only, to keep the test quick.
    bool common = false;
};

const std::vector<QueryCase>& queryCases()
{
    // The repeated words test matches that share tokens: in "holy holy holy" the phrase "holy
    // holy" matches at the first and at the second word, and the phrase "holy" matches inside
    // both.
    static const std::vector<QueryCase> cases = {
        { "common prefix", { { "th", true } }, true },
        { "one-letter prefix", { { "a", true } }, true },
        { "whole word", { { "the" } }, true },
        { "quoted prefix", { { "the", true } }, true },
        { "two-word phrase", { { "and the" } }, true },
        { "long phrase", { { "the lord is my shepherd" } } },
        { "rare prefix", { { "shepherd", true } } },
        { "rare word", { { "Methuselah" } } },
        { "two phrases", { { "love" }, { "god" } } },
        { "prefix phrase and word", { { "i am", true }, { "the" } } },
        { "phrase with prefix last", { { "the lord thy g", true } } },
        { "repeated term", { { "holy holy holy" } } },
        { "overlapping phrases", { { "holy holy" }, { "holy" } } },
        { "same phrase twice", { { "lord" }, { "lord" } }, true },
        { "longest verse", { { "hundred twenty and seven" }, { "Ethiopia" } } },
        { "diacritics folded", { { "Beersheba" } } },
    };
    return cases;
}

TEST_F(FtsSnippetTest, EqualsFts5OnEveryMatchingVerse)
{
    const Fts5Table& table = bibleTable();
    for (const QueryCase& query : queryCases()) {
        SCOPED_TRACE(query.name);
        // Requires at least one matching row, since a query that matches nothing would pass
        // without comparing anything.
        EXPECT_GT(expectSameAsFts5(table, query.phrases, kOpen, kClose, kEllipsis, 40), 0u);
    }
}

TEST_F(FtsSnippetTest, EqualsFts5ForOtherLengthsAndMarkers)
{
    const Fts5Table& table = bibleTable();
    // FTS5 documents 1 to 64 tokens as the range for snippet(). The list has both ends, values
    // below and above them, and the extremes of int, where careless arithmetic on the length would
    // overflow.
    const int lengths[] = { INT_MIN, -7, -1, 0, 1, 2, 10, 64, 1000, INT_MAX };
    for (int tokens : lengths) {
        for (const QueryCase& query : queryCases()) {
            if (query.common)
                continue;
            SCOPED_TRACE(query.name);
            expectSameAsFts5(table, query.phrases, "<b>", "</b>", "...", tokens);
        }
    }
    // With empty markers and ellipsis the result is a bare cut of the text, so only the choice of
    // the cut is compared.
    expectSameAsFts5(table, { { "th", true } }, "", "", "", 10);
    // Markers may hold NUL bytes too. The explicit lengths are needed: without them the strings
    // would end at the NUL and become "[", "" and ".".
    expectSameAsFts5(table, { { "god" } }, std::string("[\0x", 3), std::string("\0]", 2), std::string(".\0.", 3), 12);
}

TEST_F(FtsSnippetTest, EqualsFts5OnHostileRows)
{
    std::string longRow;
    for (const std::string& verse : bibleVerses()) {
        if (longRow.size() > 100'000)
            break;
        // The separator depends on the length so far: a multiple of 3 gives a full stop, line
        // break and tab, other lengths a single space. The first verse, added at length 0, is
        // followed by the longer one. Sentence ends thus fall at irregular places in the row.
        longRow += verse + (longRow.size() % 3 ? " " : ".\n\t ");
    }
    // Among these are bytes that are not valid UTF-8, NUL bytes inside the text (17 bytes counted
    // in full), punctuation in odd places, letters whose case folding is special, and matches that
    // lie beyond 100,000 bytes.
    const std::vector<std::string> rows = {
        "god",
        "God is love",
        "love is of God",
        "\xff\xfe god \xc3 love \xe2\x82 the lord\xf0",
        std::string("god\0the love\0 god", 17),
        "The lord: god.  Love. \r\n:god . love",
        "…god…love…",
        longRow,
        longRow + " lovegod Methuselah love god",
        "Méthusélah ǅ İstanbul ﬁne love god Ἐν ἀρχῇ",
        "in the beginning was the holy lord of hosts and his love is holy lord god",
    };
    Fts5Table table;
    table.insert(rows);
    // Of the short rows, only the one with NUL bytes holds "god the love", so that phrase checks
    // that tokens on both sides of a NUL count as neighbours.
    for (const std::vector<PhraseText>& query : std::vector<std::vector<PhraseText>> { { { "god" } },
             { { "love" }, { "god" } }, { { "the" } }, { { "l", true } }, { { "methuselah" } }, { { "love god" } },
             { { "god the love" } }, { { "holy" }, { "holy lord" } } }) {
        for (int tokens : { -1, 0, 1, 3, 40 })
            EXPECT_GT(expectSameAsFts5(table, query, kOpen, kClose, kEllipsis, tokens), 0u) << matchOf(query);
    }
}

TEST_F(FtsSnippetTest, EqualsFts5WhenTheTextHoldsNoToken)
{
    // An index that matches a row whose text has no token (as after a restore that replaced the text): FTS5
    // finds the match in its index, none in the text.
    Fts5Table table("CREATE TABLE c(text);"
                    "CREATE VIRTUAL TABLE e USING fts5(text, content='c', tokenize='unicode61 remove_diacritics 2')");
    const std::vector<std::string> texts = { "", " ", "…!?", std::string("\0\0", 2), "— ‘’ “”" };
    table.insert(texts, "INSERT INTO c(text) VALUES (?)");
    // An external content table keeps only the index and reads its text from c. This indexes 'god'
    // under each rowid of c while the text there stays as it was, so the query matches all five
    // rows though none contains the word.
    table.exec("INSERT INTO e(rowid, text) SELECT rowid, 'god' FROM c");
    EXPECT_EQ(expectSameAsFts5(table, { { "god" } }, kOpen, kClose, kEllipsis, 40, "e"), texts.size());
    // With no token there is nothing to mark, and the text comes back up to its first NUL byte.
    // For two NUL bytes find gives 0 and the result is empty; for a text without one it gives npos
    // and substr keeps everything.
    for (const std::string& text : texts)
        EXPECT_EQ(*m_snippet->make(text, phrasesOf({ { "god" } }), kOpen, kClose, kEllipsis, 40),
            text.substr(0, text.find('\0')));
}

TEST_F(FtsSnippetTest, MarksTheMatchesOfAShortVerse)
{
    // A result written out by hand, independent of FTS5. The verse has 11 tokens, fewer than 40,
    // so it is kept whole without an ellipsis, and the colon and full stop stay outside the
    // markers.
    const auto made = m_snippet->make(
        "And God said, Let there be light: and there was light.", phrasesOf({ { "light" } }), "[", "]", "…", 40);
    ASSERT_TRUE(made.ok());
    EXPECT_EQ(*made, "And God said, Let there be [light]: and there was [light].");
}

} // namespace
