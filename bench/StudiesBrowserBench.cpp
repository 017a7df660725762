// The Studies tab of one window over 1,000 Studies of three passages each, with a viewer that only counts what it
// is sent. Figures in milliseconds, p50 and p95:
// - a reload after "Verdanth.studiesChanged": the controller's lists, the list's rows and sections and the menus;
// - one filter keystroke: the rows and sections of the list;
// - a click on a row until the detail's Markdown has been sent to the viewer.
#include "BenchMain.h"
#include "Core/Canon/Canon.h"
#include "Core/Store/AppDatabase.h"
#include "Core/Studies/StudyRepository.h"
#include "Core/Support/AppPaths.h"
#include "Features/Reader/ReaderSettingsStore.h"
#include "Features/Studies/StudiesController.h"
#include "Features/Studies/StudiesListView.h"
#include "Features/Studies/StudiesView.h"

#include <QApplication>
#include <QLineEdit>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

constexpr int kStudies = 1000;

double millis(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Sorts its own copy and reads the percentiles by index, so at least one sample is needed: 60
// samples give indexes 30 and 57, 200 give 100 and 190.
void report(benchmark::State& state, std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
}

// Takes the place of the real viewer in the detail, so the click figure ends where the Markdown is
// handed over and holds no rendering. The count goes through a pointer to Browser::renders, which
// must outlive the viewer.
class CountingViewer : public StudyViewer
{
public:
    explicit CountingViewer(int* renders)
        : m_renders(renders)
    {
    }
    QWidget* widget() override { return new QWidget; }
    void setup(ReaderTheme, bool) override { }
    void renderMarkdown(const QString& markdown, const std::optional<QUrl>&, const QString&) override
    {
        benchmark::DoNotOptimize(markdown.size());
        ++*m_renders;
    }
    void setOnNavigate(std::function<void(const QString&)>) override { }

private:
    int* m_renders;
};

// Depends on i alone, so building Study i again gives the same id and text. The reload benchmark
// relies on this to edit a stored Study without reading it first.
Study study(int i)
{
    Study s;
    s.id = QStringLiteral("BENCH-%1").arg(i, 5, 10, QLatin1Char('0'));
    s.title = QStringLiteral("Study %1 on grace and law").arg(i);
    s.question = QStringLiteral("What does passage %1 teach about the covenant?").arg(i);
    s.answerMarkdown
        = QStringLiteral("The passage speaks of mercy and judgement, of promise and fulfilment. ").repeated(20);
    s.userNotesMarkdown = i % 3 == 0 ? QStringLiteral("Compare the prophets.") : QString();
    s.setTagList({ QStringLiteral("covenant"), QStringLiteral("tag%1").arg(i % 40) });
    s.createdAt = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC).addSecs(i * 60);
    s.updatedAt = s.createdAt;
    return s;
}

// Three books 13 places apart, wrapped at the canon's size: with 66 books, Study 20 gets indexes
// 8, 21 and 34. The chapter wraps within its book, so the third passage of Study 20 is in chapter
// 3 of a book of 4 chapters.
QList<StudyRef> refsOf(int i)
{
    const QList<Book>& books = Canon::shared().books();
    QList<StudyRef> refs;
    for (int k = 0; k < 3; ++k) {
        const Book& book = books[(i * 7 + k * 13) % books.size()];
        const qint64 chapter = 1 + (i + k) % std::max<qint64>(1, book.chapters);
        refs.append({ {}, book.id, chapter, k == 0 ? std::optional<qint64>(1 + i % 9) : std::nullopt, std::nullopt });
    }
    return refs;
}

// The order of the members matters. paths is built from dir, and destruction runs backwards: the
// view goes before the controller and settings it points to, those before the database, and the
// temporary directory last.
struct Browser
{
    QTemporaryDir dir;
    AppPaths paths { dir.filePath(QStringLiteral("data")) };
    std::shared_ptr<AppDatabase> database;
    std::unique_ptr<ReaderSettingsStore> settings;
    std::unique_ptr<StudiesController> controller;
    std::unique_ptr<StudiesView> view;
    int renders = 0;
    bool ready = false;
};

// Fills the store and builds the tab on the first call; all three benchmarks then share that one
// window. An early return leaves ready false, which makes each of them skip.
Browser& browser()
{
    static Browser* shared = [] {
        auto* b = new Browser;
        // Registered before the first step that can fail, so a partly built Browser is deleted
        // too.
        BenchRun::atEnd([b] { delete b; });
        auto opened = AppDatabase::open(b->paths);
        if (!opened)
            return b;
        b->database = *opened;
        const StudyRepository store(b->database, b->paths.assetsDir());
        for (int i = 0; i < kStudies; ++i) {
            if (!store.save(study(i), refsOf(i), {}))
                return b;
        }
        // Clears the notifications of the 1,000 saves before the controller exists; otherwise they
        // could be counted in the first timed reload.
        QCoreApplication::processEvents();
        b->settings = std::make_unique<ReaderSettingsStore>(nullptr);
        b->controller = std::make_unique<StudiesController>(b->database, b->paths);
        // The view is given a factory instead of a viewer. Each viewer it makes adds to the same
        // counter in b.
        b->view = std::make_unique<StudiesView>(
            b->controller.get(), b->settings.get(), [b] { return std::make_unique<CountingViewer>(&b->renders); });
        b->view->resize(1100, 800);
        // Checks the filling from the controller's side: the window counts as ready only if its
        // list holds all 1,000 Studies.
        b->ready = b->controller->recentStudies().size() == kStudies;
        return b;
    }();
    return *shared;
}

// The save is made through a separate repository and isn't timed. The figure covers only the event
// processing after it, in which the waiting notification reaches the controller.
void BM_ReloadAfterStudiesChanged(benchmark::State& state)
{
    Browser& b = browser();
    if (!b.ready)
        return state.SkipWithError("library not filled");
    const StudyRepository store(b.database, b.paths.assetsDir());
    std::vector<double> ms;
    int round = 0;
    for (auto _ : state) {
        // Another window edits a Study; its notification waits in the queue.
        Study edited = study(round % kStudies);
        // Adding the growing round number makes each edit later than the one before, even when two
        // rounds fall within the same clock tick.
        edited.updatedAt = QDateTime::currentDateTimeUtc().addSecs(++round);
        (void)store.save(edited, refsOf(round % kStudies), {});
        // Runs everything that is pending, so work left in the queue by earlier code would count
        // as part of the reload.
        const double elapsed = millis([] { QCoreApplication::processEvents(); });
        state.SetIterationTime(elapsed / 1e3);
        ms.push_back(elapsed);
    }
    report(state, ms);
}

void BM_FilterKeystroke(benchmark::State& state)
{
    Browser& b = browser();
    if (!b.ready)
        return state.SkipWithError("library not filled");
    // Found by object name: if the view names its field otherwise, this is null and the calls
    // below fail.
    auto* field = b.view->findChild<QLineEdit*>(QStringLiteral("studiesFilter"));
    const QString word = QStringLiteral("covenant");
    std::vector<double> ms;
    int i = 0;
    for (auto _ : state) {
        // A cycle of nine steps: 0 to 7 type the letters of "covenant" one at a time, and 8 clears
        // the field. The 90 iterations make ten full cycles, so the clearing is one sample in
        // nine.
        const int at = i++ % (word.size() + 1);
        const double elapsed = millis([&] {
            if (at == word.size())
                field->clear();
            else
                field->insert(word.mid(at, 1));
        });
        benchmark::DoNotOptimize(b.view->sections().size());
        state.SetIterationTime(elapsed / 1e3);
        ms.push_back(elapsed);
    }
    // Leaves the list unfiltered for the click benchmark, which uses the same window, wherever in
    // the word the loop stopped.
    field->clear();
    report(state, ms);
}

void BM_ClickUntilDetailSent(benchmark::State& state)
{
    Browser& b = browser();
    if (!b.ready)
        return state.SkipWithError("library not filled");
    StudiesListView* list = b.view->list();
    std::vector<double> ms;
    int row = 1;
    for (auto _ : state) {
        // The next Study row, past the section headers.
        row = (row + 7) % list->model()->rowCount();
        // Steps of 7 reach rows in different parts of the list, wrapping at its end: from row 1
        // the first candidates are 8 and 15. Headers are passed one row at a time, which ends
        // because a ready browser has Study rows.
        while (list->listModel()->isHeader(row))
            row = (row + 1) % list->model()->rowCount();
        const QModelIndex index = list->model()->index(row, 0);
        const int before = b.renders;
        // Emits the signal itself, without a mouse event, so hit testing and the press and release
        // aren't in the figure.
        const double elapsed = millis([&] { Q_EMIT list->clicked(index); });
        // The count is read straight after the signal, with no event processing between, so the
        // detail has to be sent within the click's own handlers. If the view put it off to the
        // event loop, this would stop the benchmark.
        if (b.renders == before)
            return state.SkipWithError("no detail sent");
        state.SetIterationTime(elapsed / 1e3);
        ms.push_back(elapsed);
    }
    report(state, ms);
}

// The counts are fixed since each iteration is one sample for p50 and p95. The filter's 90 is a
// multiple of its nine-step cycle and should stay one if changed.
BENCHMARK(BM_ReloadAfterStudiesChanged)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60);
BENCHMARK(BM_FilterKeystroke)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(90);
BENCHMARK(BM_ClickUntilDetailSent)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

} // namespace

int main(int argc, char** argv)
{
    // The tab is made of widgets, which need a QApplication rather than a plain QCoreApplication.
    return runBenchmarks<QApplication>(argc, argv, true);
}
