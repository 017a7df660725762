// Annotations over the library with eng-kjv.epub imported. Figures in milliseconds:
// - setHighlight in a book (Psalms) holding 2,000 highlights, painting and clearing a verse in the middle;
// - a paint from the reader until the page payload and the window's lists are refreshed, 10,000 annotations stored;
// - the annotations index's load over 5,000 highlights and 5,000 notes, and one filter keystroke over its items;
// - the real index sheet over those items: opening until its list is first painted, and one keystroke in the
//   filter field until the list is painted again. The load average is printed beside them, as a loaded machine
//   skews every figure.
#include "BenchLibrary.h"
#include "BenchMain.h"
#include "Core/Annotations/AnnotationRepository.h"
#include "Core/Canon/Canon.h"
#include "Core/Import/EPUBImporter.h"
#include "Core/Store/AppDatabase.h"
#include "Features/Annotations/AnnotationsController.h"
#include "Features/Annotations/AnnotationsIndexModel.h"
#include "Features/Annotations/AnnotationsIndexView.h"
#include "Features/Reader/ReaderController.h"
#include "Features/Reader/ReaderPage.h"
#include "Features/Reader/ReaderSettingsStore.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// The macro must expand to a string literal, because the compiler joins it with the path that
// follows.
const QString kKjv = QStringLiteral(VERDANTH_BENCH_SHARED_DIR "/testdata/epub/ebible/eng-kjv.epub");
// Rows pick a colour by their running number modulo 5, so two rows written one after the other
// differ in colour.
const char* const kColors[] = { "yellow", "green", "blue", "pink", "purple" };

using Library = BenchLibrary;

// The import runs on the first call and its result is kept for the whole process, so the
// benchmarks share one database. Each benchmark checks the ready flag and seeds its own
// annotations before it measures.
Library& library()
{
    static Library* shared
        = Library::make([](const EPUBImporter& importer) { return Library::import(importer, kKjv); });
    return *shared;
}

// Replaces every annotation with single-verse highlights and notes spread over the Bible's verses; neighbours
// get different colours so nothing merges.
void seed(int highlightsInPsalms, int highlightsElsewhere, int notes)
{
    (void)library().database->writer().write([&](SqliteConnection& db) -> Status {
        // Both tables are emptied first, so rows left by an earlier benchmark do not add to the
        // counts asked for here.
        if (Status s = db.exec(QStringLiteral("DELETE FROM highlight; DELETE FROM verse_note;")); !s)
            return s;
        // Every seventh verse of the books outside Psalms: 1, 8, 15 and so on in each chapter.
        QList<VerseRef> verses;
        for (const Book& book : Canon::shared().books()) {
            // The test on the book id sits in the loop condition, so Psalms contributes no chapter
            // here. Its verses are left to highlightsInPsalms, which keeps that count exact.
            // Chapters are stored from index 0 but numbered from 1, hence c + 1 below.
            for (qsizetype c = 0; c < book.versesPerChapter.size() && book.id != QLatin1String("PSA"); ++c) {
                for (qint64 v = 1; v <= book.versesPerChapter[c]; v += 7)
                    verses.append(VerseRef { book.id, c + 1, v });
            }
        }
        const QString date = QStringLiteral("2026-01-01 00:00:00.000");
        // Serves both tables, as they take the same nine values in the same order: id, book, start
        // chapter and verse, end chapter and verse, the colour or note text, and two dates.
        // Chapter and verse are bound twice because the range starts and ends on the same verse.
        // The table name goes in through arg() since SQL cannot bind a name as a parameter.
        auto insert = [&](const char* table, const VerseRef& r, const QString& text) -> Status {
            auto statement = db.prepare(
                QStringLiteral("INSERT INTO %1 VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)").arg(QLatin1String(table)));
            if (!statement)
                return fail(statement.error());
            return statement
                ->bindAll(AnnotationIds::make(), r.bookId, r.chapter, r.verse, r.chapter, r.verse, text, date, date)
                .run();
        };
        // Counts the rows, picks the colour and ends both loops. Row 0 is Psalm 1:1 in yellow, row
        // 1 is 1:2 in green, row 5 is 1:6 in yellow again, and row 6 goes on at 2:1 in green.
        int made = 0;
        const Book* psalms = Canon::shared().book(QStringLiteral("PSA"));
        for (qsizetype c = 0; c < psalms->versesPerChapter.size() && made < highlightsInPsalms; ++c) {
            for (qint64 v = 1; v <= psalms->versesPerChapter[c] && made < highlightsInPsalms; ++v, ++made) {
                if (Status s = insert(
                        "highlight", VerseRef { QStringLiteral("PSA"), c + 1, v }, QLatin1String(kColors[made % 5]));
                    !s)
                    return s;
            }
        }
        // The modulo keeps the index in range: when more rows are asked for than there are sampled
        // verses, the list starts again from its front.
        for (int i = 0; i < highlightsElsewhere; ++i) {
            if (Status s = insert("highlight", verses[i % verses.size()], QLatin1String(kColors[i % 5])); !s)
                return s;
        }
        for (int i = 0; i < notes; ++i) {
            // Notes step through the list three at a time, at entries 1, 4, 7 and so on, so they
            // do not simply follow the highlights, which start at entry 0 and take each entry in
            // turn.
            if (Status s = insert("verse_note", verses[(i * 3 + 1) % verses.size()],
                    QStringLiteral("A note on this verse, number %1.").arg(i));
                !s)
                return s;
        }
        return {};
    });
}

// Runs the work once, synchronously, on a clock that never goes backwards, and returns fractional
// milliseconds. What the work returns is dropped, so results have to leave through captured
// variables.
template <typename F> double millis(F&& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The one-minute load average, as `uptime` shows it.
double loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    // Where /proc does not exist the load is reported as -1, which no real load can be.
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // The file holds fields separated by spaces, and the first is the one-minute figure.
    return file.readAll().split(' ').value(0).toDouble();
}

// Takes the samples by value because it sorts them; the caller's list keeps its order.
void report(benchmark::State& state, std::vector<double> ms)
{
    // With no samples, ms.size() - 1 would wrap round and the indexing below would read outside
    // the vector.
    if (ms.empty())
        return;
    std::sort(ms.begin(), ms.end());
    // For an even count this is the upper of the two middle values: of 100 samples, index 50, the
    // 51st smallest.
    state.counters["median_ms"] = ms[ms.size() / 2];
    // Integer arithmetic picks the index: 100 samples give 95, the 96th smallest, while 10 samples
    // give 9, which is also the maximum.
    state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
    state.counters["max_ms"] = ms.back();
    state.counters["load"] = loadAverage();
}

// Counts the paints of a widget. The filter sees a paint as it is delivered, and the event loop returns only
// once the widget has painted.
class PaintCounter : public QObject
{
public:
    // Installing the filter does not hand over ownership. The counter is a local of its user, and
    // Qt drops the filter when the counter is destroyed.
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    // Never reset. A caller notes the value before it causes a change and then waits until the
    // value differs.
    int paints = 0;

    // Turns the event loop until the widget has painted again.
    void waitForPaint(int before) const
    {
        // Each turn handles events for up to about 5 ms before the count is tested again. There is
        // no time limit, so the widget must be shown and have a repaint coming.
        while (paints == before)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        // False lets the event go on to the widget; true would swallow the paint and leave the
        // widget blank.
        return false;
    }
};

// A reader on the KJV with the annotations controller of its window, for the index sheet.
struct IndexWindow
{
    // Not owned: the reader holds the page. It is declared first because members are initialised
    // in declaration order, and the address must be taken before the pointer is moved into the
    // reader. The annotations come last as they point to the reader, so they are also destroyed
    // before it.
    NullPage* page;
    ReaderController reader;
    AnnotationsController annotations;

    // Delegates so that the page exists as a named pointer, from which the private constructor can
    // both take the address and move the ownership.
    IndexWindow()
        : IndexWindow(std::make_unique<NullPage>())
    {
    }

private:
    explicit IndexWindow(std::unique_ptr<NullPage> owned)
        : page(owned.get())
        , reader(library().database, library().settings.get(), std::move(owned))
        , annotations(&reader)
    {
        page->ready();
        reader.reloadVersions();
        reader.open(ReadingPosition { QStringLiteral("eng-kjv"), QStringLiteral("JHN"), 3, std::nullopt });
        // Waits for the background work of opening, then delivers the events it posted, so that
        // none of it falls into a measured section.
        QThreadPool::globalInstance()->waitForDone();
        ReaderController::prefetchPool().waitForDone();
        QCoreApplication::processEvents();
    }
};

void BM_SetHighlightIn2000(benchmark::State& state)
{
    if (!library().ready)
        return state.SkipWithError("library not imported");
    seed(2000, 0, 0);
    const AnnotationRepository repo(library().database, Canon::shared());
    std::vector<double> ms;
    bool paint = true;
    for (auto _ : state) {
        // A range of three verses, Psalm 60:3 to 60:5.
        const VerseRange middle { QStringLiteral("PSA"), 60, 3, 60, 5 };
        // A colour paints the range and nullopt clears it. The iterations take turns, starting
        // with a paint, so the 100 iterations are 50 of each and the figures mix both.
        const double elapsed = millis(
            [&] { (void)repo.setHighlight(middle, paint ? std::optional(HighlightColor::green) : std::nullopt); });
        paint = !paint;
        // The benchmark library expects seconds here, while the samples are kept in milliseconds.
        state.SetIterationTime(elapsed / 1e3);
        ms.push_back(elapsed);
        // Events posted by the write are handled outside the timing, so they do not pile up or
        // slow the next iteration.
        QCoreApplication::processEvents();
    }
    report(state, ms);
}

void BM_PaintUntilRefreshed(benchmark::State& state)
{
    if (!library().ready)
        return state.SkipWithError("library not imported");
    // 2,000 + 3,000 highlights and 5,000 notes make the 10,000 annotations.
    seed(2000, 3000, 5000);
    auto page = std::make_unique<NullPage>();
    // Kept because the reader takes the ownership two lines below, and ready() still has to be
    // called on the page.
    NullPage* raw = page.get();
    ReaderController reader(library().database, library().settings.get(), std::move(page));
    raw->ready();
    reader.reloadVersions();
    reader.open(ReadingPosition { QStringLiteral("eng-kjv"), QStringLiteral("PSA"), 60, std::nullopt });
    AnnotationsController annotations(&reader);
    // The chapter's loading must be over before the loop, or its leftovers would be counted in the
    // first iteration.
    QThreadPool::globalInstance()->waitForDone();
    ReaderController::prefetchPool().waitForDone();
    QCoreApplication::processEvents();
    std::vector<double> ms;
    bool paint = true;
    for (auto _ : state) {
        const QList<VerseRef> refs { VerseRef { QStringLiteral("PSA"), 60, 3 },
            VerseRef { QStringLiteral("PSA"), 60, 4 } };
        const double elapsed = millis([&] {
            annotations.handle(paint ? QStringLiteral("highlight") : QStringLiteral("clear"), QStringLiteral("green"),
                refs, QString());
            // The notification's handler: the page payload, then the lists.
            QCoreApplication::processEvents();
        });
        paint = !paint;
        state.SetIterationTime(elapsed / 1e3);
        ms.push_back(elapsed);
    }
    report(state, ms);
}

void BM_IndexLoad(benchmark::State& state)
{
    if (!library().ready)
        return state.SkipWithError("library not imported");
    seed(0, 5000, 5000);
    const AnnotationRepository repo(library().database, Canon::shared());
    std::vector<double> ms;
    qsizetype count = 0;
    for (auto _ : state) {
        // Declared outside the timed lambda, so freeing the list of the iteration is not part of
        // the load time.
        QList<AnnotationsIndexModel::Item> items;
        const double elapsed = millis([&] { items = AnnotationsIndexModel::load(repo, QStringLiteral("eng-kjv")); });
        count = items.size();
        state.SetIterationTime(elapsed / 1e3);
        ms.push_back(elapsed);
    }
    report(state, ms);
    state.counters["items"] = double(count);
}

void BM_IndexFilterKeystroke(benchmark::State& state)
{
    if (!library().ready)
        return state.SkipWithError("library not imported");
    seed(0, 5000, 5000);
    const AnnotationRepository repo(library().database, Canon::shared());
    // Loaded once, before the loop: a keystroke filters items that are already in memory.
    const QList<AnnotationsIndexModel::Item> items = AnnotationsIndexModel::load(repo, QStringLiteral("eng-kjv"));
    std::vector<double> ms;
    // The field's content after each key of the word. Each entry is applied to the full item list,
    // not to the result of the one before, and 100 iterations use each entry 25 times.
    const QStringList typed { QStringLiteral("l"), QStringLiteral("lo"), QStringLiteral("lor"),
        QStringLiteral("lord") };
    int i = 0;
    for (auto _ : state) {
        AnnotationsIndexModel::Filters filters;
        filters.text = typed[i++ % typed.size()];
        qsizetype shown = 0;
        const double elapsed = millis([&] { shown = AnnotationsIndexModel::filtered(items, filters).size(); });
        // Keeps the compiler from dropping the filtering because its result is not used otherwise.
        benchmark::DoNotOptimize(shown);
        state.SetIterationTime(elapsed / 1e3);
        ms.push_back(elapsed);
    }
    report(state, ms);
}

void BM_IndexSheetOpenUntilPainted(benchmark::State& state)
{
    if (!library().ready)
        return state.SkipWithError("library not imported");
    seed(0, 5000, 5000);
    IndexWindow window;
    std::vector<double> ms;
    qsizetype rows = 0;
    for (auto _ : state) {
        // Lives outside the timed lambda so that the row count can be read and the sheet torn down
        // without being timed.
        std::unique_ptr<AnnotationsIndexView> sheet;
        const double elapsed = millis([&] {
            sheet = std::make_unique<AnnotationsIndexView>(&window.annotations);
            // Attached before show(), so the first paint cannot be missed and waiting from 0 is
            // right. An item view paints its rows on its viewport, so that is the widget to watch.
            const PaintCounter counter(sheet->list()->viewport());
            sheet->show();
            counter.waitForPaint(0);
        });
        rows = sheet->list()->model()->rowCount();
        // Closing is left out of the figure, and the events it leaves are handled before the next
        // sheet is opened.
        sheet.reset();
        QCoreApplication::processEvents();
        state.SetIterationTime(elapsed / 1e3);
        ms.push_back(elapsed);
    }
    report(state, ms);
    state.counters["rows"] = double(rows);
}

void BM_IndexSheetKeystrokeUntilPainted(benchmark::State& state)
{
    if (!library().ready)
        return state.SkipWithError("library not imported");
    seed(0, 5000, 5000);
    IndexWindow window;
    AnnotationsIndexView sheet(&window.annotations);
    const PaintCounter counter(sheet.list()->viewport());
    sheet.show();
    // The opening paint has to be over before the loop; otherwise the first key would be credited
    // with it.
    counter.waitForPaint(0);
    // Types "lord" and takes it back again, one key per iteration.
    const QList<std::pair<int, QString>> keys { { Qt::Key_L, QStringLiteral("l") }, { Qt::Key_O, QStringLiteral("o") },
        { Qt::Key_R, QStringLiteral("r") }, { Qt::Key_D, QStringLiteral("d") }, { Qt::Key_Backspace, QString() },
        { Qt::Key_Backspace, QString() }, { Qt::Key_Backspace, QString() }, { Qt::Key_Backspace, QString() } };
    std::vector<double> ms;
    int i = 0;
    for (auto _ : state) {
        // Eight keys make a full round, so 80 iterations are ten rounds and the field ends empty.
        // Backspace carries no text.
        const auto& [key, text] = keys[i++ % keys.size()];
        const double elapsed = millis([&] {
            // Read before the key is sent, so a paint during its delivery counts as well.
            const int before = counter.paints;
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
            // sendEvent calls the field directly and returns once it has handled the key, so the
            // window does not need the keyboard focus.
            QCoreApplication::sendEvent(sheet.textField(), &press);
            QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
            QCoreApplication::sendEvent(sheet.textField(), &release);
            counter.waitForPaint(before);
        });
        state.SetIterationTime(elapsed / 1e3);
        ms.push_back(elapsed);
    }
    report(state, ms);
}

// The iteration count is fixed, so the number of samples behind the percentiles is known. Manual
// time makes the library use what SetIterationTime was given, leaving out the work between the
// timed parts.
BENCHMARK(BM_SetHighlightIn2000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK(BM_PaintUntilRefreshed)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_IndexLoad)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_IndexFilterKeystroke)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK(BM_IndexSheetOpenUntilPainted)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_IndexSheetKeystrokeUntilPainted)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(80);

} // namespace

int main(int argc, char** argv)
{
    // The index sheet is a real window; without a display it paints off screen.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt reads the platform variable when the application object is created, so it has to be set
    // before this call. QApplication is needed because the sheet is a widget.
    return runBenchmarks<QApplication>(argc, argv);
}
