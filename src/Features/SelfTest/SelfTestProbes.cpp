/*
 * Checks the bundled web pages by loading them in a real web view and judging what their scripts
 * answer. readerChecks() only builds closures; when one is run, onMainThread() carries its probe
 * to the thread that owns widgets and hands the outcome back to the waiting caller. A probe loads
 * its page first, then renders, then looks at the document, and asks pageErrors() before it gives
 * its verdict, so a page that drew correctly but reported a script error still fails. The library
 * is read through ScriptureRepository on the same thread as the probe.
 */
#include "Core/Store/AppDatabase.h"
#include "Core/Store/ScriptureRepository.h"
#include "Core/WebRenderer/WebBridge.h"
#include "Features/SelfTest/SelfTestRunner.h"
#include "Features/SelfTest/WebRenderProbe.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QThread>

#include <future>
#include <optional>

namespace {

const QString kReader = QStringLiteral("Reader");
// This text equals the group name that searchCheck() uses. The report puts the chapter switch and
// the search under one heading because the names match and the two checks stand next to each
// other.
const QString kPerformance = QStringLiteral("Performance");
constexpr int kChaptersTimed = 5;
constexpr int kViewerLookAgainMs = 250;

// Stands in when the library offers no suitable chapter. It holds one span of class v, so a good
// render of it is reported as "1 verse spans rendered"; the sup element with the number does not
// count.
const QString kSampleChapter
    = QStringLiteral(R"(<p class="p"><sup class="vn" data-ref="JHN.3.16">16</sup><span class="v" data-ref="JHN.3.16" )"
                     R"(data-native="3:16">For God so loved the world.</span></p>)");

// A 1×1 red pixel at half opacity.
const QString kDotPng
    = QStringLiteral("data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGP4z8BQDwAEgAF/"
                     "edUTLQAAAABJRU5ErkJggg==");

QString webDirectoryOf(const SelfTestRunner::ProbeSetting& setting)
{
    return setting.webDirectory ? *setting.webDirectory : WebBridge::webDirectory();
}

// Builds the script for one render. The arguments travel as a single JSON object made into a
// literal by WebBridge, so quotes and line breaks in the chapter's HTML need no handling here. The
// chapter number is fixed at 1 because both callers fetch chapter 1.
QString renderCall(const QString& html, const QString& title, const QString& bookId)
{
    const QJsonObject payload { { QStringLiteral("html"), html }, { QStringLiteral("title"), title },
        { QStringLiteral("subtitle"), QString() }, { QStringLiteral("bookId"), bookId },
        { QStringLiteral("chapter"), 1 }, { QStringLiteral("flash"), false } };
    return QStringLiteral("window.reader.renderChapter(") + WebBridge::literal(QJsonValue(payload)) + u')';
}

SelfTestFailure jsErrorFailure(const QStringList& errors)
{
    return SelfTestFailure { QStringLiteral("JS errors: ") + errors.join(QStringLiteral("; ")) };
}

// The page's own guard catches what a render throws and hands back { error: text } instead of its time.
std::optional<QString> renderError(const QVariant& value)
{
    // An answer that is not a map, such as the time of a good render, means that no error was
    // handed back.
    if (value.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap map = value.toMap();
    if (!map.contains(QStringLiteral("error")))
        return std::nullopt;
    return map.value(QStringLiteral("error")).toString();
}

// Fails when the page reported a script error at any time in the probe's life, the messages still on their way
// included.
Result<void, SelfTestError> pageErrors(WebRenderProbe& probe)
{
    // Settling has to come before the list is read: an error raised by the last script could
    // otherwise arrive after the look.
    if (auto settled = probe.settle(); !settled)
        return fail(settled.error());
    if (!probe.jsErrors().isEmpty())
        return fail(jsErrorFailure(probe.jsErrors()));
    return {};
}

// Runs a probe on the main thread and waits for it from the calling thread. The main thread must host a widget
// application: the web view is a widget.
SelfTestOutcome onMainThread(std::function<SelfTestOutcome()> work)
{
    // The cast gives null both without an application and with one that has no widgets, and the
    // check then ends with an error before a web view is made.
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app)
        return fail(Error { QStringLiteral("no widget application to host the web view") });
    // On the main thread the work has to run directly. Queued, it would wait for an event loop
    // that is itself blocked in get() below.
    if (QThread::currentThread() == app->thread())
        return work();
    // A std::promise can be moved but not copied, so the closure holds it through a shared
    // pointer. That also keeps it alive until set_value() has returned, even if the waiting thread
    // has already gone on.
    auto promise = std::make_shared<std::promise<SelfTestOutcome>>();
    std::future<SelfTestOutcome> outcome = promise->get_future();
    // The work starts when the main thread's event loop reaches it, and get() blocks the calling
    // thread until then and through the whole probe.
    QMetaObject::invokeMethod(
        app, [promise, work = std::move(work)] { promise->set_value(work()); }, Qt::QueuedConnection);
    return outcome.get();
}

} // namespace

// The closures copy the setting and share the database, so the list may outlive both arguments.
// The search check is added without a hop to the main thread, since it needs no web view.
QList<SelfTestCheck> SelfTestRunner::readerChecks(
    const std::shared_ptr<AppDatabase>& database, const ProbeSetting& setting)
{
    QList<SelfTestCheck> list;
    list << SelfTestCheck { kReader, QStringLiteral("Reader web view loads and renders a chapter"),
        [database, setting] { return onMainThread([database, setting] { return renderProbe(database, setting); }); } };
    list << SelfTestCheck { kReader, QStringLiteral("Markdown viewer renders Mermaid, an image and a map"),
        [setting] { return onMainThread([setting] { return viewerProbe(setting); }); } };
    list << SelfTestCheck { kPerformance, QStringLiteral("Chapter switch (fetch + render) < 100 ms"),
        [database, setting] {
            return onMainThread([database, setting] { return chapterSwitchProbe(database, setting); });
        } };
    list << searchCheck(database, setting.searchLimitMs);
    return list;
}

// Renders one chapter and passes when the page then holds at least one verse span. Repository
// errors end the probe; only the absence of a version, a book or a chapter leads to the sample.
SelfTestOutcome SelfTestRunner::renderProbe(const std::shared_ptr<AppDatabase>& database, const ProbeSetting& setting)
{
    WebRenderProbe probe(QStringLiteral("reader"), webDirectoryOf(setting));
    probe.setAnswerTimeout(setting.answerTimeoutMs);
    if (auto loaded = probe.load(QStringLiteral("reader.html"), setting.readyTimeoutMs); !loaded)
        return fail(loaded.error());

    QString html = kSampleChapter;
    QString bookId = QStringLiteral("JHN");
    const ScriptureRepository scripture(database);
    auto versions = scripture.versions();
    if (!versions)
        return fail(versions.error());
    // The verdict counts verse spans, so only a verse-level version that is no companion is taken
    // as the source.
    const auto version = std::find_if(versions->cbegin(), versions->cend(),
        [](const VersionRecord& v) { return v.verseLevel && v.kind != QLatin1String("companion"); });
    if (version != versions->cend()) {
        auto books = scripture.books(version->id);
        if (!books)
            return fail(books.error());
        if (!books->empty()) {
            auto chapter = scripture.chapter(version->id, books->front().bookId, 1);
            if (!chapter)
                return fail(chapter.error());
            // Two levels are tested: the result says whether the read worked, the inner value
            // whether the book has a chapter 1.
            if (*chapter) {
                html = (*chapter)->html;
                bookId = (*chapter)->bookId;
            }
        }
    }

    // A script that could not be evaluated ends the probe here. A render that threw comes back as
    // an ordinary value and is looked at last, after the span count and the page's own errors.
    auto rendered = probe.evaluate(renderCall(html, QStringLiteral("Self-Test"), bookId));
    if (!rendered)
        return fail(rendered.error());
    auto count = probe.evaluate(QStringLiteral("document.querySelectorAll('span.v').length"));
    if (!count)
        return fail(count.error());
    // The answer must be a whole number above zero: 12.0 passes as 12, while 12.5 fails because
    // converting to an integer and back gives 12, and 0 fails as an empty page.
    bool isNumber = false;
    const double value = count->toDouble(&isNumber);
    const qint64 spans = qint64(value);
    if (!count->isValid() || !isNumber || double(spans) != value || spans <= 0)
        return fail(SelfTestFailure { QStringLiteral("no verse spans rendered") });
    if (auto errors = pageErrors(probe); !errors)
        return fail(errors.error());
    if (auto error = renderError(*rendered))
        return fail(jsErrorFailure({ *error }));
    // The explicit QString turns the concatenation, which can be a string-builder expression, into
    // the type that the outcome holds.
    return QString(QString::number(spans) + QStringLiteral(" verse spans rendered"));
}

// Renders one Markdown text that holds a diagram, an image, a map and a reference link, then looks
// at the page again and again until each has its element or the draw limit is over.
SelfTestOutcome SelfTestRunner::viewerProbe(const ProbeSetting& setting)
{
    WebRenderProbe probe(QStringLiteral("viewer"), webDirectoryOf(setting));
    probe.setAnswerTimeout(setting.answerTimeoutMs);
    if (auto loaded = probe.load(QStringLiteral("viewer.html"), setting.readyTimeoutMs); !loaded)
        return fail(loaded.error());
    // Empty lines keep the blocks apart, and each fence has to be closed before the next block
    // begins. The image is a data URL, so it needs neither a file nor the network.
    const QString fence = QStringLiteral("```");
    const QStringList lines = { QStringLiteral("# Self-test"), QString(), fence + QStringLiteral("mermaid"),
        QStringLiteral("flowchart LR"), QStringLiteral("  A[Start] --> B[End]"), fence, QString(),
        QStringLiteral("![dot](") + kDotPng + u')', QString(), fence + QStringLiteral("map"),
        QStringLiteral(R"({"center":[31.7,35.2],"zoom":8,"markers":[{"lat":31.705,"lng":35.2,"label":"Bethlehem"}]})"),
        fence, QString(), QStringLiteral("See [[ref:JHN.3.16]].") };
    const QString markdown = lines.join(u'\n');
    // The trailing 0 becomes the value of the script, so whatever renderMarkdown() returns need
    // not be carried back.
    if (auto rendered = probe.evaluate(QStringLiteral("window.viewer.renderMarkdown(")
            + WebBridge::literal(QJsonValue(markdown)) + QStringLiteral(", {}); 0"));
        !rendered)
        return fail(rendered.error());
    // The diagram and the map draw asynchronously, later on a busy machine: an incomplete page is looked at again
    // until the draw limit has passed.
    probe.pause(setting.viewerSettleMs);
    // The draw limit counts from the end of the settling pause, so the two settings add up.
    QElapsedTimer drawing;
    drawing.start();
    const auto complete = [](const QString& text) {
        // JSON.stringify writes no spaces, so these texts match exactly. The closing quote keeps
        // "m" from matching inside "map".
        for (const char* member : { "\"m\":true", "\"i\":true", "\"map\":true", "\"r\":true" }) {
            if (!text.contains(QLatin1String(member)))
                return false;
        }
        return true;
    };
    for (;;) {
        auto found = probe.evaluate(QStringLiteral("JSON.stringify({ m: !!document.querySelector('.mermaid svg'), i: "
                                                   "!!document.querySelector('img'),\n")
            + QString(17, u' ')
            + QStringLiteral(
                "map: !!document.querySelector('.leaflet-container'), r: !!document.querySelector('a.ref') })"));
        if (!found)
            return fail(found.error());
        // An answer that is no string becomes an empty object, which counts as incomplete and is
        // looked at again.
        const QString text = found->typeId() == QMetaType::QString ? found->toString() : QStringLiteral("{}");
        if (complete(text))
            break;
        // The limit is tested after a look, so even a limit of 0 gives the page one chance. With
        // 1000 ms and quick answers the looks fall at about 0, 250, 500, 750 and 1000 ms.
        if (drawing.elapsed() >= setting.viewerDrawLimitMs)
            return fail(SelfTestFailure { QStringLiteral("incomplete render: ") + text });
        probe.pause(kViewerLookAgainMs);
    }
    if (auto errors = pageErrors(probe); !errors)
        return fail(errors.error());
    return QStringLiteral("mermaid, image, map and reference link rendered");
}

// Times reading and rendering chapter 1 of up to five books and judges the slowest. It takes the
// first version of whatever kind, where renderProbe() looks for a verse-level one.
SelfTestOutcome SelfTestRunner::chapterSwitchProbe(
    const std::shared_ptr<AppDatabase>& database, const ProbeSetting& setting)
{
    const ScriptureRepository scripture(database);
    auto versions = scripture.versions();
    if (!versions)
        return fail(versions.error());
    if (versions->empty())
        return fail(SelfTestSkip { QStringLiteral("no versions installed") });
    const VersionRecord version = versions->front();

    // The page is loaded before the loop, so starting it is not part of the measured time.
    WebRenderProbe probe(QStringLiteral("reader"), webDirectoryOf(setting));
    probe.setAnswerTimeout(setting.answerTimeoutMs);
    if (auto loaded = probe.load(QStringLiteral("reader.html"), setting.readyTimeoutMs); !loaded)
        return fail(loaded.error());
    auto books = scripture.books(version.id);
    if (!books)
        return fail(books.error());

    double worst = 0;
    int timed = 0;
    const auto count = std::min<size_t>(kChaptersTimed, books->size());
    for (size_t i = 0; i < count; ++i) {
        const VersionBook& book = (*books)[i];
        QElapsedTimer timer;
        // The clock covers the database read, the building of the script and the round trip
        // through the page.
        timer.start();
        auto chapter = scripture.chapter(version.id, book.bookId, 1);
        if (!chapter)
            return fail(chapter.error());
        // A book without a chapter 1 adds neither to the worst time nor to the number of timed
        // chapters.
        if (!*chapter)
            continue;
        auto rendered = probe.evaluate(renderCall((*chapter)->html, book.nativeName, book.bookId));
        if (!rendered)
            return fail(rendered.error());
        // Nanoseconds become milliseconds: 42,500,000 gives 42.5. Keeping the maximum means one
        // slow chapter fails the check, which a mean could hide.
        worst = std::max(worst, double(timer.nsecsElapsed()) / 1e6);
        // A render that failed is no switch, however fast.
        if (auto error = renderError(*rendered))
            return fail(SelfTestFailure { book.bookId + QStringLiteral(" 1 did not render: ") + *error });
        ++timed;
    }
    if (auto errors = pageErrors(probe); !errors)
        return fail(errors.error());
    // A figure over no chapter would pass while measuring nothing.
    if (timed == 0)
        return fail(SelfTestSkip { QStringLiteral("no chapter 1 in the first books") });
    // The time must lie strictly below the limit. With a limit of 100, 99.96 passes although it
    // prints as "100.0", and exactly 100 fails.
    if (worst < setting.chapterSwitchLimitMs)
        return QString(QStringLiteral("worst ") + QString::number(worst, 'f', 1) + QStringLiteral(" ms over ")
            + QString::number(timed) + (timed == 1 ? QStringLiteral(" chapter") : QStringLiteral(" chapters")));
    return fail(SelfTestFailure { QStringLiteral("worst ") + QString::number(worst, 'f', 0) + QStringLiteral(" ms") });
}
