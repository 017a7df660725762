// The go-to field asks the reference parser for suggestions on every keystroke, on the main thread.
#include "Core/Canon/Canon.h"
#include "Core/Canon/ReferenceParser.h"

#include <benchmark/benchmark.h>

namespace {

// Times suggestion lookups for a handful of typed texts and, separately, the construction of the
// parser. Each lookup benchmark passes its text to suggest, which repeats one query on one parser;
// all of them share a canon loaded on the first call and kept for the process.
const Canon& shippedCanon()
{
    static const Canon canon = Canon::load(QStringLiteral(VERDANTH_BENCH_SOURCE_DIR "/resources/canon")).value();
    return canon;
}

void suggest(benchmark::State& state, const QString& text)
{
    // Built before the loop so that its cost stays out of the lookup times.
    const ReferenceParser parser(shippedCanon());
    // An untimed trial: after SkipWithError the loop below runs no iterations, so a text without
    // suggestions reports an error instead of a misleadingly short time.
    if (parser.suggestions(text, std::nullopt, 5).isEmpty())
        state.SkipWithError("no suggestion");
    for (auto _ : state)
        benchmark::DoNotOptimize(parser.suggestions(text, std::nullopt, 5));
}

} // namespace

static void BM_SuggestJohn(benchmark::State& state)
{
    suggest(state, QStringLiteral("jn 3:16"));
}
BENCHMARK(BM_SuggestJohn)->Unit(benchmark::kMicrosecond);

static void BM_SuggestFirstCorinthians(benchmark::State& state)
{
    suggest(state, QStringLiteral("1 cor 13"));
}
BENCHMARK(BM_SuggestFirstCorinthians)->Unit(benchmark::kMicrosecond);

static void BM_SuggestSong(benchmark::State& state)
{
    suggest(state, QStringLiteral("song"));
}
BENCHMARK(BM_SuggestSong)->Unit(benchmark::kMicrosecond);

static void BM_SuggestMisspelling(benchmark::State& state)
{
    suggest(state, QStringLiteral("revelatoin 21:4"));
}
BENCHMARK(BM_SuggestMisspelling)->Unit(benchmark::kMicrosecond);

static void BM_SuggestAttachedRomanOrdinal(benchmark::State& state)
{
    suggest(state, QStringLiteral("iiikings 3"));
}
BENCHMARK(BM_SuggestAttachedRomanOrdinal)->Unit(benchmark::kMicrosecond);

static void BM_BuildParser(benchmark::State& state)
{
    // Here construction is the measured work, so every iteration builds a new parser.
    for (auto _ : state)
        benchmark::DoNotOptimize(ReferenceParser(shippedCanon()));
}
BENCHMARK(BM_BuildParser)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
