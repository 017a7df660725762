// Studies over the library with eng-kjv.epub imported and 2,000 Studies of 3 passages each stored. Figures in
// milliseconds:
// - one filter keystroke of the Studies browser: its rows and sections (canonical order) from the lists;
// - the Studies of the chapters on screen, as the reader page asks for them;
// - a save of one Study with 10 passages.
#include "BenchLibrary.h"
#include "BenchMain.h"
#include "Core/Canon/Canon.h"
#include "Core/Studies/StudiesList.h"
#include "Core/Studies/StudyRepository.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

const QString kKjv = QStringLiteral(VERDANTH_BENCH_SHARED_DIR "/testdata/epub/ebible/eng-kjv.epub");
constexpr int kStudies = 2000;

// Wall-clock time of one call in milliseconds, from a clock that doesn't jump when the system time
// is set. Callers divide it by 1e3 for SetIterationTime(), which takes seconds.
double millis(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Takes the samples by value because it sorts them. At least one is needed, since back() and the
// middle index have no meaning for an empty list. With 70 samples the median is index 35, the
// upper of the two middle values.
void report(benchmark::State& state, std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["max_ms"] = ms.back();
}

// The same i gives the same Study, so runs are comparable. Study 7 has the id BENCH-00007; the
// numbered tag repeats after 40 Studies, so each is shared by 50 of the 2,000; every third Study
// has notes.
Study study(int i)
{
    const QString title = QStringLiteral("Study %1 on grace and law").arg(i);
    Study s;
    s.id = QStringLiteral("BENCH-%1").arg(i, 5, 10, QLatin1Char('0'));
    s.title = title;
    s.question = QStringLiteral("What does passage %1 teach about the covenant?").arg(i);
    s.answerMarkdown
        = QStringLiteral("The passage speaks of mercy and judgement, of promise and fulfilment. ").repeated(20);
    s.userNotesMarkdown = i % 3 == 0 ? QStringLiteral("Compare the prophets.") : QString();
    s.setTagList({ QStringLiteral("covenant"), QStringLiteral("tag%1").arg(i % 40) });
    // Creation times are one minute apart, so no two Studies share one.
    s.createdAt = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC).addSecs(i * 60);
    s.updatedAt = s.createdAt;
    return s;
}

// Three passages in books spread over the canon.
QList<StudyRef> refsOf(int i)
{
    const QList<Book>& books = Canon::shared().books();
    QList<StudyRef> refs;
    for (int k = 0; k < 3; ++k) {
        // Steps of 7 per Study and 13 per passage spread the books: Study 10 gets indexes 4, 17
        // and 30, from 70, 83 and 96 modulo 66. The canon must hold at least 66 books.
        const Book& book = books[(i * 7 + k * 13) % 66];
        // Wraps the chapter into the book's range, from 1: Study 10's second passage falls in
        // chapter 12 of a book of 50 chapters, but in chapter 4 of a book of 4. The max() keeps a
        // book with no chapters from dividing by zero.
        const qint64 chapter = 1 + (i + k) % std::max<qint64>(1, book.chapters);
        refs.append({ {}, book.id, chapter, k == 0 ? std::optional<qint64>(1 + i % 9) : std::nullopt, std::nullopt });
    }
    return refs;
}

// Imports the Bible and stores the Studies on the first call; later calls return the same library.
// The benchmarks test ready before they use it.
BenchLibrary& library()
{
    static BenchLibrary* shared = [] {
        BenchLibrary* lib
            = BenchLibrary::make([](const EPUBImporter& importer) { return BenchLibrary::import(importer, kKjv); });
        if (lib->ready) {
            const StudyRepository store(lib->database, lib->dir.filePath(QStringLiteral("assets")));
            // The first save that fails clears ready and ends the loop, so a half-filled library
            // is never measured.
            for (int i = 0; i < kStudies && lib->ready; ++i)
                lib->ready = store.save(study(i), refsOf(i), {}).ok();
            // Delivers what the saves left in the event queue before any timing starts.
            QCoreApplication::processEvents();
        }
        return lib;
    }();
    return *shared;
}

StudyRepository store()
{
    return StudyRepository(library().database, library().dir.filePath(QStringLiteral("assets")));
}

// Both lists are read once, ahead of the loop, so the time covers filtering, sorting and grouping
// in memory and no database read.
void BM_ListFilterKeystroke(benchmark::State& state)
{
    if (!library().ready)
        return state.SkipWithError("library not filled");
    const QList<Study> studies = *store().studies();
    const QList<StudyRef> refs = *store().allRefs();
    const QStringList typed { QString(), QStringLiteral("c"), QStringLiteral("co"), QStringLiteral("cov"),
        QStringLiteral("cove"), QStringLiteral("coven"), QStringLiteral("study 1") };
    std::vector<double> ms;
    qsizetype shown = 0;
    int i = 0;
    for (auto _ : state) {
        StudiesList::Filter filter;
        // Takes the seven texts in turn; the 70 iterations go through them ten times, giving each
        // the same weight.
        filter.text = typed[i++ % typed.size()];
        const double elapsed = millis([&] {
            shown = StudiesList::groups(StudiesList::rows(studies, refs, filter), StudiesList::kSortCanonical).size();
        });
        benchmark::DoNotOptimize(shown);
        state.SetIterationTime(elapsed / 1e3);
        ms.push_back(elapsed);
    }
    report(state, ms);
}

void BM_StudiesForChaptersOnScreen(benchmark::State& state)
{
    if (!library().ready)
        return state.SkipWithError("library not filled");
    const StudyRepository repository = store();
    const QList<ChapterRef> onScreen { { QStringLiteral("JHN"), 3 }, { QStringLiteral("JHN"), 4 } };
    std::vector<double> ms;
    for (auto _ : state) {
        qsizetype found = 0;
        // The query runs anew in each iteration, so this figure, unlike the keystroke's, includes
        // the database read.
        const double elapsed = millis([&] { found = repository.studies(onScreen)->size(); });
        benchmark::DoNotOptimize(found);
        state.SetIterationTime(elapsed / 1e3);
        ms.push_back(elapsed);
    }
    report(state, ms);
}

void BM_SaveWithTenRefs(benchmark::State& state)
{
    if (!library().ready)
        return state.SkipWithError("library not filled");
    const StudyRepository repository = store();
    QList<StudyRef> refs;
    for (int k = 0; k < 10; ++k)
        refs.append({ {}, QStringLiteral("ROM"), 1 + k, 1, 3 + k });
    // Its id is BENCH-02000, one past the stored 0 to 1999, so no stored Study is overwritten.
    // Each round saves under this same id.
    Study saved = study(kStudies);
    std::vector<double> ms;
    int round = 0;
    for (auto _ : state) {
        // A later time each round, one second on, so that no two saves carry the same contents.
        saved.updatedAt = saved.createdAt.addSecs(++round);
        const double elapsed = millis([&] { (void)repository.save(saved, refs, {}); });
        state.SetIterationTime(elapsed / 1e3);
        ms.push_back(elapsed);
        // Outside the timed call: events queued by the save are delivered here and neither count
        // in its figure nor pile up over the rounds.
        QCoreApplication::processEvents();
    }
    report(state, ms);
}

// Iteration counts are fixed because each iteration adds one sample to the median and maximum. The
// save comes last, so the two reading benchmarks see just the 2,000 Studies.
BENCHMARK(BM_ListFilterKeystroke)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(70);
BENCHMARK(BM_StudiesForChaptersOnScreen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_SaveWithTenRefs)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

} // namespace

int main(int argc, char** argv)
{
    return runBenchmarks(argc, argv);
}
