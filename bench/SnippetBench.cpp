// Snippets made outside a query for the 2,000 verses a search keeps: the rows FTS5 ranks best for each of the
// common queries of typing, over both Bibles of the test data. One iteration makes all 2,000 snippets; the time
// is wall-clock milliseconds.
#include "Core/Canon/Canon.h"
#include "Core/EPUB/EPUBParser.h"
#include "Core/Store/FtsSnippet.h"
#include "Core/Store/FtsTokenizer.h"

#include "BenchMain.h"

#include <QFile>

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// One search in the two forms the benchmark needs: match is the FTS5 expression that picks and
// ranks the rows, phrases is the same search as FtsSnippet takes it. Both must name the same
// words, or snippets would be made for rows that another query chose.
struct Query
{
    const char* match;
    // The flag beside the words is true where match ends in a star, so { { "th" }, true } goes
    // with "th"*, and false where whole words are matched.
    std::vector<FtsPhrase> phrases;
};

// The position here is the benchmark's argument, and rankedRows() adds its lists in the same
// order. A fifth query would also need the upper bound of DenseRange(0, 3) raised to 4.
const Query kQueries[] = {
    { "\"th\"*", { { { "th" }, true } } },
    { "\"a\"*", { { { "a" }, true } } },
    { "\"the\"", { { { "the" }, false } } },
    { "\"and the\"", { { { "and", "the" }, false } } },
};

// Reads both Bibles into one list, the second after the first. A file that can't be opened,
// unpacked or parsed gives an empty list rather than a partial one, so no figure comes from one
// Bible alone.
std::vector<std::string> verseTexts()
{
    std::vector<std::string> out;
    const Canon canon = Canon::loadOrEmpty(QStringLiteral(VERDANTH_BENCH_SOURCE_DIR "/resources"));
    for (const char* file : { "ebible/eng-kjv.epub", "gutenberg/pg10-images-3.epub" }) {
        QFile epub(QStringLiteral(VERDANTH_BENCH_SHARED_DIR "/testdata/epub/") + QLatin1String(file));
        if (!epub.open(QIODevice::ReadOnly))
            return {};
        auto package = EPUBPackage::open(epub.readAll());
        if (!package)
            return {};
        auto version = EPUBParser(canon, Versification::kjv()).parse(*package);
        if (!version)
            return {};
        for (const ParsedBook& book : version->books)
            for (const ParsedChapter& chapter : book.chapters)
                for (const ParsedVerse& verse : chapter.verses)
                    out.push_back(verse.text.toStdString());
    }
    return out;
}

// For each query, the texts of the 2,000 rows FTS5 ranks best, from a table declared as the verse index is.
const std::vector<std::vector<std::string>>& rankedRows()
{
    // Built on the first call and kept for the rest of the run. The benchmark calls this before
    // its timed loop, so parsing and indexing stay out of the figures and later queries and
    // repetitions reuse the rows.
    static const std::vector<std::vector<std::string>> rows = [] {
        std::vector<std::vector<std::string>> out;
        const std::vector<std::string> texts = verseTexts();
        // An empty outer list is the sign of failure that the benchmark looks for. After a
        // successful read there is one inner list per query, even for a query that matches
        // nothing.
        if (texts.empty())
            return out;
        sqlite3* db = nullptr;
        sqlite3_open(":memory:", &db);
        // The BEGIN at the end puts all the inserts into one transaction, closed by COMMIT below;
        // otherwise each insert would commit on its own.
        sqlite3_exec(db, "CREATE VIRTUAL TABLE t USING fts5(text, tokenize='unicode61 remove_diacritics 2'); BEGIN",
            nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO t(text) VALUES (?)", -1, &insert, nullptr);
        for (const std::string& text : texts) {
            // SQLITE_STATIC makes SQLite keep the pointer without a copy, which holds because
            // texts isn't changed and outlives the statement.
            sqlite3_bind_text(insert, 1, text.data(), int(text.size()), SQLITE_STATIC);
            sqlite3_step(insert);
            // A stepped statement has to be reset before its parameter can be bound to the next
            // verse.
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        for (const Query& query : kQueries) {
            std::vector<std::string>& kept = out.emplace_back();
            sqlite3_stmt* ranked = nullptr;
            // FTS5's rank is smaller for better matches, so ascending order puts the best first. A
            // query with fewer than 2,000 matches gives a shorter list.
            sqlite3_prepare_v2(db, "SELECT text FROM t WHERE t MATCH ? ORDER BY rank LIMIT 2000", -1, &ranked, nullptr);
            sqlite3_bind_text(ranked, 1, query.match, -1, SQLITE_STATIC);
            while (sqlite3_step(ranked) == SQLITE_ROW)
                kept.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(ranked, 0)),
                    size_t(sqlite3_column_bytes(ranked, 0)));
            // The column text lasts only until the next step or finalize, hence the copies in
            // kept. sqlite3_close() refuses to close while statements are open, so each one is
            // finalized first.
            sqlite3_finalize(ranked);
        }
        sqlite3_close(db);
        return out;
    }();
    return rows;
}

void BM_SnippetsOfRankedRows(benchmark::State& state)
{
    const auto& rows = rankedRows();
    auto tokenizer = FtsTokenizer::verses();
    if (rows.empty() || !tokenizer) {
        state.SkipWithError("the Bibles or the tokenizer are missing");
        return;
    }
    const Query& query = kQueries[state.range(0)];
    const std::vector<std::string>& texts = rows[size_t(state.range(0))];
    const FtsSnippet snippet(**tokenizer);
    size_t bytes = 0;
    for (auto _ : state) {
        // Restarted on each iteration, so snippet_bytes is the size of one pass over the rows
        // however many iterations are run.
        bytes = 0;
        for (const std::string& text : texts) {
            auto made = snippet.make(text, query.phrases, "\x01", "\x02", "…", 40);
            if (!made) {
                state.SkipWithError(made.error().message.toUtf8().constData());
                return;
            }
            bytes += made->size();
        }
    }
    state.counters["rows"] = double(texts.size());
    state.counters["snippet_bytes"] = double(bytes);
    state.SetLabel(query.match);
}

} // namespace

BENCHMARK(BM_SnippetsOfRankedRows)
    ->ArgName("query")
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv);
}
