/*
 * Drives the viewer's page in a real Qt WebEngine view and checks what ends up in its DOM: passage
 * links, diagrams, images, transcripts, streamed answers and the state after a killed render
 * process. The fixture's tests share one viewer, profile and temporary data root, so each starts
 * on the page the one before left; only callbacks and the error list are reset between them. The
 * other page tests build their own viewer, because they need one that has not loaded yet, a
 * certain panel size or a process to kill. Input goes through the controller or straight to
 * window.viewer, and results come back as script values. Work the page finishes later is polled
 * for before it is asserted.
 */
#include "PageHarness.h"

#include "Core/WebRenderer/WebBridge.h"
#include "Features/WebRenderer/BridgedWebPage.h"
#include "Features/WebRenderer/ExternalLinks.h"
#include "Features/WebRenderer/ViewerController.h"
#include "Features/WebRenderer/WebProfile.h"
#include "Support/Eventually.h"
#include "Support/TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QWebEngineProfile>

#include <gtest/gtest.h>

#include <csignal>

using PageHarness::evaluate;
using PageHarness::waitFor;

namespace {

// Encodes one half-transparent red pixel as PNG. The size matters to the image test: a loaded copy
// reports a naturalWidth of 1, an image that failed to load reports 0.
QByteArray pngBytes()
{
    QImage image(1, 1, QImage::Format_ARGB32);
    image.fill(QColor(255, 0, 0, 127));
    QByteArray bytes;
    // The buffer writes into bytes, so the array holds the finished PNG once save returns.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Creates the parent folders first, since opening a QFile for writing does not. The ASSERT is why
// this returns void: on failure it records a fatal error and leaves this function only, so the
// caller carries on.
void write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// One viewer over a private data root and profile for the suite.
class ViewerControllerTest : public ::testing::Test
{
protected:
    // Runs once before the suite's first test. The order matters: the image files are in place
    // before a page can ask for them, the profile exists before the viewer that takes it, and the
    // error list exists before the handler that appends to it.
    static void SetUpTestSuite()
    {
        // release() gives up the smart pointer's ownership, so the directory lasts until
        // TearDownTestSuite deletes it.
        s_dir = TestSupport::makeTempDir().release();
        write(s_dir->filePath(QStringLiteral("assets/dot.png")), pngBytes());
        // Lies in the folder that the image test passes as its base, so a plain relative name can
        // reach it.
        write(s_dir->filePath(QStringLiteral("claude-workspace/sessions/s1/chart.png")), pngBytes());
        // Sits beside the assets folder, not in it. The next line adds a link inside assets that
        // points here, so the image test can try to reach this file both by a parent path and
        // through the link.
        write(s_dir->filePath(QStringLiteral("outside.png")), pngBytes());
        QFile::link(s_dir->filePath(QStringLiteral("outside.png")), s_dir->filePath(QStringLiteral("assets/link.png")));
        s_profile = WebProfile::create(s_dir->filePath(QStringLiteral("assets")), nullptr);
        s_viewer = new ViewerController(s_dir->path(), s_profile);
        s_errors = new QStringList();
        s_viewer->webView()->resize(900, 700);
        // Collects the script errors that the page reports as messages of type jsError. The lambda
        // needs no capture because the list is a static member.
        QObject::connect(s_viewer->page(), &BridgedWebPage::messageReceived, [](const QJsonObject& m) {
            if (m.value(QLatin1String("type")).toString() == QLatin1String("jsError"))
                s_errors->append(m.value(QLatin1String("message")).toString());
        });
        // Lets the page load before the first test, which calls window.viewer directly and so
        // cannot rely on the controller to hold its call back.
        ASSERT_TRUE(waitFor([] { return s_viewer->isReady(); }, 30000));
    }
    // The viewer goes first: a QWebEngineProfile must outlive the pages that use it, and the
    // message handler may append to s_errors for as long as the page lives. The directory goes
    // last because deleting a QTemporaryDir removes its files.
    static void TearDownTestSuite()
    {
        delete s_viewer;
        delete s_profile;
        delete s_errors;
        delete s_dir;
    }
    // The callbacks set by a test capture its local variables by reference, so they are dropped
    // here before a late message could call into a finished test. Theme and page content are not
    // reset, so a test that depends on them sets them itself.
    void SetUp() override
    {
        s_errors->clear();
        s_viewer->onNavigate = {};
        s_viewer->onExchangeAction = {};
        s_viewer->onReady = {};
    }
    // Evaluates the script in the shared page and hands back its last value. Scripts called only
    // for their effect often end in "; 0" so that no large or unconvertible value has to come
    // back.
    static QVariant run(const QString& script, int timeoutMs = 30000)
    {
        return evaluate(s_viewer->page(), script, timeoutMs);
    }
    // Returns once the page has run the render call, because scripts sent to a page run in the
    // order they were sent. Images may still be loading then, so tests that look at them wait
    // again.
    static void renderAndSettle(const QString& markdown, const std::optional<QUrl>& base = std::nullopt)
    {
        s_viewer->renderMarkdown(markdown, base, QStringLiteral("Nothing yet"));
        run(QStringLiteral("0")); // the render call ran before this one
    }

    // Plain pointers, so that destruction happens in TearDownTestSuite in a chosen order and not
    // during static destruction at program exit.
    static QTemporaryDir* s_dir;
    static QWebEngineProfile* s_profile;
    static ViewerController* s_viewer;
    static QStringList* s_errors;
};

QTemporaryDir* ViewerControllerTest::s_dir = nullptr;
QWebEngineProfile* ViewerControllerTest::s_profile = nullptr;
ViewerController* ViewerControllerTest::s_viewer = nullptr;
QStringList* ViewerControllerTest::s_errors = nullptr;

// Builds an exchange in the JSON shape the page takes. The question carries literal <b> tags on
// purpose: a test can then tell whether it is shown as text or parsed as HTML.
QJsonObject exchange(const QString& id, const QString& answer, bool streaming)
{
    return { { QStringLiteral("id"), id }, { QStringLiteral("question"), QStringLiteral("Who was <b>Nicodemus</b>?") },
        { QStringLiteral("context"), QStringLiteral("John 3 · Study: New birth") },
        { QStringLiteral("answer"), answer }, { QStringLiteral("streaming"), streaming } };
}

// Sets the viewer up at a panel's size and waits until its page can take renders.
[[nodiscard]] bool setUpAtReadingSize(ViewerController& viewer)
{
    // Set-up is called before the page is ready, so it also relies on the controller keeping early
    // calls until the page can run them. A false result means the page did not get ready within 30
    // seconds, which callers must assert on.
    viewer.setup(QStringLiteral("light"), false);
    viewer.webView()->resize(600, 500);
    return waitFor([&] { return viewer.isReady(); }, 30000);
}

} // namespace

// The self-test's document: a diagram, an image, a map and a passage link, all drawn within 0.9 s.
TEST_F(ViewerControllerTest, DrawsDiagramImageMapAndPassageLinkWithinTheProbeTime)
{
    // The image travels inside the markdown as a data URL, so this check depends on no file and no
    // base folder.
    const QString dataUrl = QStringLiteral("data:image/png;base64,") + QString::fromLatin1(pngBytes().toBase64());
    const QString markdown
        = QStringLiteral("# Self-test\n\n```mermaid\nflowchart LR\n  A[Start] --> B[End]\n```\n\n![dot](") + dataUrl
        + QStringLiteral(")\n\n```map\n{\"center\":[31.7,35.2],\"zoom\":8,\"markers\":[{\"lat\":31.705,\"lng\":35.2,"
                         "\"label\":\"Bethlehem\"}]}\n```\n\nSee [[ref:JHN.3.16]].");
    // As the probe calls it: no set-up first, an empty options object. The query, like the probe's, waits for
    // the page's main thread, which may still be loading the diagram library on a busy machine.
    run(QStringLiteral("window.viewer.renderMarkdown(") + WebBridge::literal(QJsonValue(markdown))
        + QStringLiteral(", {}); 0"));
    // The condition is never true, so this waits the full 900 ms on purpose: the drawing has to be
    // finished by then, and polling for it would hide a slow page.
    waitFor([] { return false; }, 900);
    // Packs four yes-or-no answers into one string. JSON.stringify keeps the keys in the order
    // written, so the result can be compared as text, and a failure shows which of the four is
    // missing.
    const QString found = run(QStringLiteral("JSON.stringify({ m: !!document.querySelector('.mermaid svg'), "
                                             "i: !!document.querySelector('img'), map: !!document.querySelector("
                                             "'.leaflet-container'), r: !!document.querySelector('a.ref') })"),
        60000)
                              .toString();
    EXPECT_EQ(found, QStringLiteral(R"({"m":true,"i":true,"map":true,"r":true})"));
    EXPECT_TRUE(s_errors->isEmpty()) << s_errors->join(QStringLiteral("; ")).toStdString();
    // The viewer gave the page its book names when it became ready, before any set-up.
    EXPECT_EQ(
        run(QStringLiteral("document.querySelector('a.ref').textContent")).toString(), QStringLiteral("John 3:16"));
}

// Covers both directions of a passage link: the code in the markdown becomes a readable name on
// the page, and a click sends the original code back to the controller.
TEST_F(ViewerControllerTest, PassageLinksUseBookNamesAndNavigate)
{
    s_viewer->setup(QStringLiteral("sepia"), false);
    QStringList navigated;
    s_viewer->onNavigate = [&](const QString& ref) { navigated << ref; };
    renderAndSettle(QStringLiteral("Read [[ref:1KI.2.10-12]] and [[ref:JHN.3]]."));
    EXPECT_EQ(run(QStringLiteral("Array.from(document.querySelectorAll('a.ref')).map(a => a.textContent).join('|')"))
                  .toString(),
        QStringLiteral("1 Kings 2:10\u201312|John 3"));
    EXPECT_EQ(run(QStringLiteral("document.documentElement.dataset.theme")).toString(), QStringLiteral("sepia"));
    run(QStringLiteral("document.querySelector('a.ref').click()"));
    // The click reaches the callback as a message from the page, some time after run returns,
    // hence the wait.
    ASSERT_TRUE(waitFor([&] { return !navigated.isEmpty(); }));
    // The callback gets the reference as written in the markdown, with its plain hyphen, not the
    // text shown in the link.
    EXPECT_EQ(navigated, QStringList { QStringLiteral("1KI.2.10-12") });
}

// Each hostile sample would set window.ran to its own name, so one variable shows whether a script
// ran and which sample it came from. The ordinary web link is there to prove that clicks still
// work.
TEST_F(ViewerControllerTest, UntrustedMarkdownRunsNoScript)
{
    QList<QUrl> opened;
    // Records the addresses that would have been opened, so the test starts no browser.
    ExternalLinks::setOpenerForTesting([&](const QUrl& url) { opened << url; });
    renderAndSettle(QStringLiteral(
        "<script>window.ran = 'script'</script>\n\n<img src=\"missing.png\" onerror=\"window.ran = 'onerror'\">\n\n"
        "[click](javascript:window.ran='link') <a id=\"raw\" href=\"javascript:window.ran='raw'\">raw</a> "
        "<iframe src=\"file:///etc/hostname\"></iframe> [web](https://example.org/page)\n\n"
        "<svg><script>window.ran='svg'</script></svg><form action=\"https://example.org\"><input></form>"));
    // Clicks every link on the page, the javascript: ones included, because those would do nothing
    // until clicked.
    run(QStringLiteral("Array.from(document.querySelectorAll('a')).forEach(a => a.click()); 0"));
    waitFor([&] { return !opened.isEmpty(); }, 3000);
    // Goes on waiting after the first opened link, so that a late script or a second opened
    // address still has time to show up before the checks.
    waitFor([] { return false; }, 300);
    // The opener refers to the local list, so it must be cleared before this test returns.
    ExternalLinks::setOpenerForTesting({});
    // Tests that the property exists at all, not its value. If it does, the message prints which
    // sample set it.
    EXPECT_FALSE(run(QStringLiteral("'ran' in window")).toBool())
        << run(QStringLiteral("window.ran")).toString().toStdString();
    // Joins the HTML of whatever forbidden elements remain, so a failure prints the survivors
    // themselves. No match gives an empty string.
    EXPECT_EQ(run(QStringLiteral(
                      "Array.from(document.querySelectorAll('#doc script, #doc iframe, #doc form, #doc [onerror]'))"
                      ".map(e => e.outerHTML).join()"))
                  .toString(),
        QString());
    // Exactly one address may have been opened, the https one: the javascript: links must not
    // reach the opener either.
    EXPECT_EQ(opened, QList<QUrl> { QUrl(QStringLiteral("https://example.org/page")) });
    // The page must still be the viewer itself; a link that loaded in place would have changed the
    // address.
    EXPECT_EQ(s_viewer->page()->url().fileName(), QStringLiteral("viewer.html"));
}

TEST_F(ViewerControllerTest, ImagesComeFromAssetsTheBaseFolderOrDataOnly)
{
    // The trailing slash matters: relative names resolve against the last folder of a URL, so
    // without it chart.png would be looked up in sessions instead of s1.
    const QUrl base = QUrl::fromLocalFile(s_dir->filePath(QStringLiteral("claude-workspace/sessions/s1/")));
    // Six sources, told apart by their alt letters: a is an asset, b lies in the base folder, c is
    // the link that leads out of assets, d does not exist, e is a local file named by absolute
    // path and f climbs out with a parent path.
    renderAndSettle(
        QStringLiteral("![a](asset://dot.png) ![b](chart.png) ![c](asset://link.png) ![d](asset://none.png) "
                       "<img alt=\"e\" src=\"file:///etc/hostname\"> ![f](asset://../outside.png)"),
        base);
    // An image counts as complete when it has failed as well as when it has loaded, so this waits
    // until all are settled, not until all are shown.
    ASSERT_TRUE(
        waitFor([] { return run(QStringLiteral("Array.from(document.images).every(i => i.complete)")).toBool(); }));
    // Alt letter and natural width are joined for each image: a1 means that a loaded at one pixel
    // wide, c0 that nothing was loaded for c.
    EXPECT_EQ(run(QStringLiteral("Array.from(document.images).map(i => i.alt + i.naturalWidth).join(' ')")).toString(),
        QStringLiteral("a1 b1 c0 d0 e0 f0"));
    // Tries the same kind of file from script. The variable starts as pending, so an unfinished
    // fetch cannot be mistaken for a refused one.
    run(QStringLiteral("window.fileRead = 'pending'; fetch('file:///etc/hostname').then(r => r.text())"
                       ".then(t => { window.fileRead = 'read'; }, () => { window.fileRead = 'blocked'; }); 0"));
    ASSERT_TRUE(waitFor([] { return run(QStringLiteral("window.fileRead")).toString() != QLatin1String("pending"); }));
    EXPECT_EQ(run(QStringLiteral("window.fileRead")).toString(), QStringLiteral("blocked"));
}

TEST_F(ViewerControllerTest, TranscriptStreamsUpdatesAndPostsExchangeActions)
{
    QList<QPair<QString, QString>> actions;
    s_viewer->onExchangeAction = [&](const QString& action, const QString& id) { actions << qMakePair(action, id); };
    // With no exchanges, the page shows the given placeholder text instead.
    s_viewer->renderTranscript({}, std::nullopt, false, QStringLiteral("Ask a question"));
    EXPECT_EQ(run(QStringLiteral("document.querySelector('.placeholder').textContent")).toString(),
        QStringLiteral("Ask a question"));

    // The second exchange starts empty and still streaming, so that the updates below have a
    // section to fill.
    s_viewer->renderTranscript(QJsonArray { exchange(QStringLiteral("e1"), QStringLiteral("Done **here**."), false),
                                   exchange(QStringLiteral("e2"), QString(), true) },
        std::nullopt, true, std::nullopt);
    // Both updates carry the whole answer so far, not just the new part. The second also ends the
    // streaming.
    s_viewer->updateExchange(exchange(QStringLiteral("e2"), QStringLiteral("A ruler"), true), true);
    s_viewer->updateExchange(exchange(QStringLiteral("e2"), QStringLiteral("A ruler of the *Jews*."), false), true);
    // The second update waits until the page has run the first.
    ASSERT_TRUE(waitFor([] {
        // Until the emphasised word exists, querySelector gives null. The empty object stands in
        // for it, so polling yields an empty text instead of a script error.
        return run(QStringLiteral("(document.querySelector('section[data-id=\"e2\"] .answer em') || {}).textContent"))
                   .toString()
            == QStringLiteral("Jews");
    }));
    // Still two sections: an update with a known id changes that exchange and does not add
    // another.
    EXPECT_EQ(run(QStringLiteral("document.querySelectorAll('section.exchange').length")).toInt(), 2);
    // textContent gives back the tags as typed, which is only so if the question was put in as
    // text and not parsed as HTML.
    EXPECT_EQ(run(QStringLiteral("document.querySelector('section[data-id=\"e2\"] .question').textContent")).toString(),
        QStringLiteral("Who was <b>Nicodemus</b>?"));
    run(QStringLiteral("document.querySelector('section[data-id=\"e2\"] [data-action=\"retry\"]').click()"));
    ASSERT_TRUE(waitFor([&] { return !actions.isEmpty(); }));
    // The page sends the action's name together with the id of the exchange whose button was
    // clicked, here the second one.
    EXPECT_EQ(actions.constFirst(), qMakePair(QStringLiteral("retry"), QStringLiteral("e2")));

    // Kept apart from html because an empty optional is also a possible result, as the lifecycle
    // test below shows.
    bool got = false;
    std::optional<QString> html;
    s_viewer->html(QStringLiteral("See [[ref:JHN.3.16]] <img src=x onerror=alert(1)>"), [&](std::optional<QString> h) {
        html = std::move(h);
        got = true;
    });
    ASSERT_TRUE(waitFor([&] { return got; }));
    ASSERT_TRUE(html);
    EXPECT_TRUE(html->contains(QLatin1String("class=\"ref\""))) << html->toStdString();
    EXPECT_FALSE(html->contains(QLatin1String("onerror")));
}

// A long transcript shows its end at once and renders the older answers after: in the end every answer, a
// hostile one among the older ones too, is the same sanitised HTML in the same order, and the page is at its end.
TEST_F(ViewerControllerTest, LongTranscriptOpensAtItsEndAndRendersEveryAnswer)
{
    // Each answer has over 1,200 characters of repeated text, so 200 of them come to more than
    // 250,000, far more than the window can show.
    constexpr int kCount = 200;
    QJsonArray exchanges;
    for (int i = 0; i < kCount; ++i) {
        // arg replaces both places marked %1, so answer 7 begins "Answer 7 on [[ref:JHN.3.7]]". It
        // applies to the first literal only, before the repeated text is added.
        QString answer = QStringLiteral("Answer %1 on [[ref:JHN.3.%1]].\n\n- *born* again\n- from above\n\n").arg(i)
            + QStringLiteral("The wind blows where it wishes. ").repeated(40);
        // Index 3 of 200 is near the top, so the hostile HTML goes through the later rendering of
        // older answers and not the immediate one.
        if (i == 3)
            answer += QStringLiteral("\n\n<img src=x onerror=\"window.pwned=1\"><script>window.pwned=2</script>");
        exchanges.append(exchange(QStringLiteral("e%1").arg(i), answer, false));
    }
    s_viewer->renderTranscript(exchanges, std::nullopt, true, std::nullopt);
    // True when the bottom of the window is within one pixel of the end of the page and the last
    // section already has its text, here "Answer 199". The pixel of tolerance allows for
    // fractional scroll positions.
    const QString atEnd = QStringLiteral(
        "Math.abs(window.scrollY + window.innerHeight - document.documentElement.scrollHeight) <= 1 && "
        "document.querySelector('section.exchange:last-child .answer').textContent.startsWith('Answer %1')")
                              .arg(kCount - 1);
    EXPECT_TRUE(run(atEnd).toBool()) << "the last answer is shown at the end when the call returns";

    // Overtakes the older answer still waiting to be rendered.
    s_viewer->updateExchange(exchange(QStringLiteral("e0"), QStringLiteral("Answer *newer*."), false), false);
    // Keeps the expected list in step with the update, so the comparison below fails if the older
    // text of e0 lands on top of the newer.
    exchanges[0] = exchange(QStringLiteral("e0"), QStringLiteral("Answer *newer*."), false);

    // The page marks a section while its answer is still to be rendered. The comparison has to
    // wait until no section carries the mark.
    ASSERT_EVENTUALLY(run(QStringLiteral("Array.from(document.querySelectorAll('section.exchange'))"
                                         ".every((s) => !s.verdanthPending)"))
                          .toBool(),
        30000);
    // JSON is valid as a script literal, so the exchanges are pasted in as an array. htmlFor
    // renders each answer in one go, which gives a reference for what piecemeal rendering must
    // produce.
    run(QStringLiteral("window.expected = %1.map((x) => [x.id, window.viewer.htmlFor(x.answer)]); 0")
            .arg(QString::fromUtf8(QJsonDocument(exchanges).toJson(QJsonDocument::Compact))));
    // Compares number, ids in order and exact HTML. The length check is needed because every()
    // alone would accept a list with sections missing.
    EXPECT_TRUE(
        run(QStringLiteral("((s) => s.length === window.expected.length && s.every((el, i) => el.dataset.id === "
                           "window.expected[i][0] && el.querySelector('.answer').innerHTML === "
                           "window.expected[i][1]))(Array.from(document.querySelectorAll('#doc > section.exchange')))"))
            .toBool());
    EXPECT_EQ(
        run(QStringLiteral("document.querySelector('section[data-id=\"e0\"] .answer em').textContent")).toString(),
        QStringLiteral("newer"));
    // Looks for both the trace in the DOM and the effect: window.pwned would be set even if the
    // element had been removed after running.
    EXPECT_TRUE(
        run(QStringLiteral("!document.querySelector('#doc script, #doc [onerror]') && !window.pwned")).toBool());
    // Checks the position again, because filling in the older answers above makes the page taller
    // and would push the end out of view if the scroll position did not follow.
    ASSERT_EVENTUALLY(run(atEnd).toBool(), 30000);
    EXPECT_TRUE(s_errors->isEmpty()) << s_errors->join(QLatin1Char('\n')).toStdString();
}

// An answer long in text but short on screen (a comment the sanitiser drops) leaves the window to older
// answers: those in sight are shown when the call returns, not a frame later.
TEST_F(ViewerControllerTest, LongTranscriptShowsEveryAnswerInSightAtOnce)
{
    QJsonArray exchanges;
    for (int i = 0; i < 100; ++i)
        exchanges.append(exchange(QStringLiteral("e%1").arg(i), QStringLiteral("Answer %1.").arg(i), false));
    // Some 20,000 characters of source that show as a single short line. Going by text length
    // alone, this answer would seem to fill the window.
    exchanges.append(exchange(QStringLiteral("last"),
        QStringLiteral("Short.\n\n<!--") + QStringLiteral("x").repeated(20000) + QStringLiteral("-->"), false));
    s_viewer->renderTranscript(exchanges, std::nullopt, true, std::nullopt);
    // Keeps the sections that overlap the window and requires rendered content in each. At least
    // three must be in sight, since every() is also true for an empty list. No waiting here: the
    // state right after the call is what counts.
    EXPECT_TRUE(
        run(QStringLiteral(
                "((s) => s.length >= 3 && s.every((el) => el.querySelector('.answer').childElementCount > 0))("
                "Array.from(document.querySelectorAll('section.exchange')).filter((el) => {"
                "  const r = el.getBoundingClientRect(); return r.bottom > 0 && r.top < window.innerHeight; })) && "
                "Math.abs(window.scrollY + window.innerHeight - document.documentElement.scrollHeight) <= 1"))
            .toBool());
}

// Follows one viewer from before its page exists, through the replay of waiting calls, to a killed
// render process and back.
TEST(ViewerControllerLifecycle, QueuesCallsUntilReadyCoalescesUpdatesAndReplaysAfterACrash)
{
    // Declared before the viewer, so it is destroyed after it and the data root exists for the
    // viewer's whole life.
    auto dir = TestSupport::makeTempDir();
    ViewerController viewer(dir->path(), WebProfile::shared());
    bool answered = false;
    // Starts with a value, so that finding it empty afterwards proves the callback was called with
    // no result.
    std::optional<QString> html = QStringLiteral("unset");
    viewer.html(QStringLiteral("x"), [&](std::optional<QString> h) {
        html = std::move(h);
        answered = true;
    });
    // Checked without any wait: with no page, the callback has to be answered within the call
    // itself.
    EXPECT_TRUE(answered);
    EXPECT_FALSE(html);
    EXPECT_FALSE(viewer.hasWebView()) << "asking for HTML builds no web view";

    viewer.setup(QStringLiteral("dark"), false);
    viewer.renderTranscript(
        QJsonArray { exchange(QStringLiteral("e1"), QString(), true) }, std::nullopt, true, std::nullopt);
    // Each update holds the whole answer so far, so a later one replaces the one still waiting and
    // nothing is lost. Fifty partial updates and the final one therefore leave a single queued
    // call.
    for (int i = 1; i <= 50; ++i)
        viewer.updateExchange(exchange(QStringLiteral("e1"), QStringLiteral("word ").repeated(i), true), true);
    viewer.updateExchange(exchange(QStringLiteral("e1"), QStringLiteral("The end."), false), true);
    EXPECT_EQ(viewer.pendingCallCount(), 3) << "set-up, transcript, and one update of the exchange";

    int readyCalls = 0;
    QString answerAtReady;
    // Asks for the answer from within onReady. Getting the final text here means the waiting calls
    // were sent to the page before onReady ran.
    viewer.onReady = [&] {
        ++readyCalls;
        viewer.page()->runJavaScript(QStringLiteral("document.querySelector('.answer').textContent"),
            [&](const QVariant& v) { answerAtReady = v.toString().trimmed(); });
    };
    // The first use of the web view in this test; everything before it worked on the queue alone.
    viewer.webView()->resize(600, 400);
    ASSERT_TRUE(waitFor([&] { return !answerAtReady.isEmpty(); }));
    EXPECT_EQ(readyCalls, 1);
    EXPECT_EQ(answerAtReady, QStringLiteral("The end."));
    EXPECT_EQ(evaluate(viewer.page(), QStringLiteral("document.documentElement.dataset.theme")).toString(),
        QStringLiteral("dark"));

    const qint64 pid = viewer.page()->renderProcessPid();
    // A pid of 0 must not get through: kill would then signal the test's own process group.
    ASSERT_GT(pid, 0);
    // Cleared before the kill, so the wait below can only end with an answer from the page that
    // came back.
    answerAtReady.clear();
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    ASSERT_TRUE(waitFor([&] { return !answerAtReady.isEmpty(); }, 15000)) << "the page did not come back";
    // A second ready call shows that the page was loaded again, and the answer shows that the
    // transcript and its last update were replayed without the test sending them again.
    EXPECT_EQ(readyCalls, 2);
    EXPECT_EQ(answerAtReady, QStringLiteral("The end."));
}

TEST(ViewerController, CommonRootOfTwoPaths)
{
    // Each case gives two paths and the deepest folder they share. "/a/b" and "/a/bc" share only
    // "/a", since whole path segments count and not matching characters; "/data/a/../web" is
    // reduced to "/data/web" before comparing; a path that contains the other gives the shorter
    // one.
    const struct
    {
        const char* a;
        const char* b;
        const char* root;
    } cases[] = { { "/usr/share/verdanth/web", "/home/ann/.local/share/Verdanth", "/" },
        { "/data/web", "/data/web/viewer.html", "/data/web" }, { "/data/a/../web", "/data/web/x", "/data/web" },
        { "/a/b", "/a/bc", "/a" } };
    for (const auto& c : cases)
        EXPECT_EQ(ViewerController::commonRoot(QLatin1String(c.a), QLatin1String(c.b)), QLatin1String(c.root)) << c.a;
}

// A conversation shown again renders before the panel's set-up reaches the page; its links still read names.
TEST(ViewerControllerLifecycle, LinksOfARenderWaitingBeforeAnySetUpReadBookNames)
{
    auto dir = TestSupport::makeTempDir();
    ViewerController viewer(dir->path(), WebProfile::shared());
    // Queued ahead of the set-up below, so it is also the first of the two to reach the page.
    viewer.renderTranscript(
        QJsonArray { exchange(QStringLiteral("e1"), QStringLiteral("See [[ref:JHN.3.16]]."), false) }, std::nullopt,
        true, std::nullopt);
    viewer.setup(QStringLiteral("light"), false);
    viewer.webView()->resize(600, 400);
    ASSERT_TRUE(waitFor([&] { return viewer.isReady(); }, 30000));
    // Read with no further wait, so the queued render must have gone to the page by the time the
    // viewer counts as ready.
    EXPECT_EQ(evaluate(viewer.page(), QStringLiteral("document.querySelector('.answer a.ref').textContent")).toString(),
        QStringLiteral("John 3:16"));
}

// The Ask panel at its narrowest: the answer's buttons go onto more rows, never break a word.
TEST(ViewerControllerLifecycle, AnswerButtonsKeepTheirWordsWholeInTheNarrowestPanel)
{
    auto dir = TestSupport::makeTempDir();
    ViewerController viewer(dir->path(), WebProfile::shared());
    viewer.setup(QStringLiteral("light"), false);
    viewer.renderTranscript(QJsonArray { exchange(QStringLiteral("e1"), QStringLiteral("An answer."), false) },
        std::nullopt, true, std::nullopt);
    // One viewer goes through both widths, so the second round also covers buttons that are laid
    // out again after a resize.
    for (const int width : { 280, 360 }) {
        viewer.webView()->resize(width, 500);
        viewer.webView()->show();
        ASSERT_TRUE(waitFor([&] { return viewer.isReady(); }, 30000));
        // A resize reaches the page some time later. Measuring before innerWidth has changed would
        // test the old layout.
        ASSERT_TRUE(
            waitFor([&] { return evaluate(viewer.page(), QStringLiteral("window.innerWidth")).toInt() == width; }));
        // A range over a button's text has one rectangle for each line it takes up, so any number
        // but one means a broken label. The labels found are joined, and a failure names them.
        const QString broken = evaluate(viewer.page(),
            QStringLiteral("Array.from(document.querySelectorAll('.exchange-actions button')).filter((b) => {"
                           " const r = document.createRange(); r.selectNodeContents(b);"
                           " return r.getClientRects().length !== 1; }).map((b) => b.textContent).join(', ')"))
                                   .toString();
        EXPECT_EQ(broken, QString()) << "at " << width;
        // Without this, a page with no buttons would pass the check above.
        EXPECT_GE(
            evaluate(viewer.page(), QStringLiteral("document.querySelectorAll('.exchange-actions button').length"))
                .toInt(),
            3);
    }
}

// A huge stored answer, newest or among the older ones, leaves the newest answers shown as the transcript opens:
// what renders at once is capped, and the rest of the huge answer follows.
TEST(ViewerControllerLifecycle, AHugeAnswerLeavesTheNewestShownAtOnce)
{
    auto dir = TestSupport::makeTempDir();
    ViewerController viewer(dir->path(), WebProfile::shared());
    ASSERT_TRUE(setUpAtReadingSize(viewer));
    // Built in the page: 400 kB of paragraphs, a code block among them, and a marker at the very end.
    const QString make = QStringLiteral(
        "const para = 'In the beginning God created the heaven and the earth. '.repeat(40) + '\\n\\n';"
        "const huge = para.repeat(90) + '```\\ncode\\n\\n```\\n\\n' + para.repeat(90) + 'THE END MARK';"
        "const ex = (id, answer) => ({ id, question: 'Q ' + id, context: '', answer, streaming: false });");
    // Each list is script text that is pasted into the render call, because the huge answer exists
    // only in the page.
    const struct
    {
        const char* name;
        const char* list;
    } cases[] = {
        { "huge and newest", "[ex('a', 'An older answer.'), ex('b', huge)]" },
        { "huge among the older", "[ex('a', huge), ex('b', 'The newest answer.')]" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rendering and measuring happen in one script, so no later task of the page can add text
        // in between. The figures are the length of the last answer's text and that of the whole
        // page.
        const QString shownAtOnce = evaluate(viewer.page(),
            QStringLiteral("(() => {") + make + QStringLiteral("window.viewer.renderTranscript(")
                + QLatin1String(c.list)
                + QStringLiteral(", { scrollToEnd: true });"
                                 "const answers = document.querySelectorAll('section.exchange .answer');"
                                 "return [answers[answers.length - 1].textContent.length,"
                                 " document.body.textContent.length].join(' '); })()"),
            60000)
                                        .toString();
        const QStringList figures = shownAtOnce.split(u' ');
        ASSERT_EQ(figures.size(), 2) << shownAtOnce.toStdString();
        EXPECT_GT(figures[0].toInt(), 0) << "the newest answer is not shown";
        // The huge answer is 180 paragraphs of 2,202 characters, some 396,000 in all, so staying
        // under 200,000 proves that about half of it or more was left for later.
        EXPECT_LT(figures[1].toInt(), 200000) << "rendered at once: " << figures[1].toStdString();
        // The marker is the last thing in the huge answer, so once it is on the page the pieces
        // have come through to the end.
        EXPECT_TRUE(waitFor(
            [&] {
                return evaluate(viewer.page(), QStringLiteral("document.body.textContent.includes('THE END MARK')"))
                    .toBool();
            },
            120000))
            << "the rest of the huge answer never came";
    }
}

// A conversation whose newest exchange follows a long answer opens at its end and stays there while the long
// answer's later pieces land, whatever its size; a reader who scrolls away meanwhile is left where they went.
TEST(ViewerControllerLifecycle, ATranscriptStaysAtItsEndWhileALongAnswerAboveFillsIn)
{
    auto dir = TestSupport::makeTempDir();
    ViewerController viewer(dir->path(), WebProfile::shared());
    ASSERT_TRUE(setUpAtReadingSize(viewer));
    // The first size is shown in full. The second, 5,242,880 characters, is more than the page
    // shows of an answer, so it ends in a left-out line instead of its marker.
    const struct
    {
        const char* name;
        int chars;
        bool readerScrolls;
    } cases[] = {
        { "168,000 characters", 168000, false },
        { "5 MB", 5 * 1024 * 1024, false },
        { "168,000 characters, reader scrolls up", 168000, true },
    };
    // Every case renders an empty transcript first, so sections of the previous case, which use
    // the same ids, cannot carry over. The text is then cut to size: for 168,000, 102 paragraphs
    // of 1,652 characters make 168,504, and slice takes off the rest.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built in the page: paragraphs up to the size, then a marker that lands with the last piece.
        evaluate(viewer.page(),
            QStringLiteral("(() => {"
                           "const para = 'In the beginning God created the heaven and the earth. '.repeat(30) + '\\n\\n';"
                           "const long = para.repeat(Math.ceil(%1 / para.length)).slice(0, %1) + '\\n\\nLONG END MARK';"
                           "const ex = (id, answer) => ({ id, question: 'Q ' + id, context: '', answer, streaming: false });"
                           "window.viewer.renderTranscript([], { scrollToEnd: false });"
                           "window.viewer.renderTranscript([ex('long', long), ex('newest', 'The newest answer.')],"
                           " { scrollToEnd: true }); return 0; })()")
                .arg(c.chars),
            60000);
        // A wheel event made by script does not scroll by itself. It only tells the page that the
        // reader is scrolling, and scrollTo then does the moving.
        if (c.readerScrolls)
            evaluate(viewer.page(), QStringLiteral("window.dispatchEvent(new WheelEvent('wheel', { deltaY: -100 }));"
                                                   "window.scrollTo(0, 0); 0"));
        ASSERT_TRUE(waitFor(
            [&] {
                // Either sign means the long answer is finished: its end marker, or the line that
                // says the rest is left out.
                return evaluate(viewer.page(),
                    QStringLiteral("document.body.textContent.includes('LONG END MARK')"
                                   " || !!document.querySelector('section[data-id=\"long\"] .left-out')"))
                    .toBool();
            },
            180000))
            << "the long answer never filled in";
        // Returns three figures: how far the bottom of the window is above the page's end, whether
        // the newest exchange lies wholly within the window, and the scroll position.
        const QString where = evaluate(viewer.page(),
            QStringLiteral("(() => { const r = document.querySelector('section[data-id=\"newest\"]')"
                           ".getBoundingClientRect();"
                           "return [Math.round(document.documentElement.scrollHeight - window.scrollY"
                           " - window.innerHeight), r.top >= 0 && r.bottom <= window.innerHeight, window.scrollY]"
                           ".join(' '); })()"))
                                  .toString();
        const QStringList figures = where.split(u' ');
        ASSERT_EQ(figures.size(), 3) << where.toStdString();
        if (c.readerScrolls) {
            // The reader went to the very top, so any other position means that the arriving
            // pieces moved the view.
            EXPECT_EQ(figures[2], QStringLiteral("0")) << "the view was pulled back from where the reader went";
        } else {
            EXPECT_LE(figures[0].toInt(), 1) << "left above the end by " << figures[0].toStdString();
            EXPECT_EQ(figures[1], QStringLiteral("true")) << "the newest exchange is out of view";
        }
    }
}

// A long answer streamed in tails of every size ends as the same HTML as the stored answer rendered afresh:
// fences and lists across piece boundaries, a line longer than a piece with blanks and one without. A tail that
// does not continue the answer is refused and changes nothing.
TEST(ViewerControllerLifecycle, AStreamedAnswerEndsAsTheStoredOneRenders)
{
    auto dir = TestSupport::makeTempDir();
    ViewerController viewer(dir->path(), WebProfile::shared());
    ASSERT_TRUE(setUpAtReadingSize(viewer));
    // Sends the text in tails whose sizes cycle from 1 to 250,000 characters, so the cuts fall
    // inside words, links and fences. answerFrom tells the page where each tail starts, and a tail
    // is taken only if it starts where the answer so far ends. The last update has no answerFrom
    // and carries the whole answer.
    const QString streamed = evaluate(viewer.page(),
        QStringLiteral(
            "(() => {"
            "const para = 'Grace *and* truth came by [Jesus](https://example.org). '.repeat(25) + '\\n\\n';"
            "const fence = '```\\n' + 'let x = 1;\\n\\n'.repeat(4000) + '```\\n\\n';"
            "const list = '1. first\\n\\n   more\\n\\n2. second\\n\\n'.repeat(3000);"
            "const text = para.repeat(60) + fence + para.repeat(30) + list + 'word '.repeat(50000) + '\\n\\n'"
            " + 'x'.repeat(170000) + '\\n\\n' + para.repeat(40) + '> quoted\\n> on' + ' and on'.repeat(30000);"
            "window.streamedText = text;"
            "const ex = (id, answer, streaming) => ({ id, question: 'Q', context: '', answer, streaming });"
            "window.viewer.renderTranscript([ex('s', '', true)], { scrollToEnd: false });"
            "const sizes = [1, 7, 300, 5000, 64000, 250000, 13];"
            "let at = 0, i = 0, refused = 0;"
            "while (at < text.length) {"
            "  const n = sizes[i++ % sizes.length];"
            "  if (!window.viewer.updateExchange(ex('s', text.slice(at, at + n), true), { answerFrom: at })) refused++;"
            "  at += n;"
            "}"
            "const before = document.querySelector('section[data-id=\"s\"] .answer').innerHTML;"
            "const gap = window.viewer.updateExchange(ex('s', 'gap', true), { answerFrom: at + 1 });"
            "const unchanged = document.querySelector('section[data-id=\"s\"] .answer').innerHTML === before;"
            "window.viewer.updateExchange(ex('s', text, false), { scrollToEnd: false });"
            "return [text.length, refused, gap, unchanged].join(' '); })()"),
        120000)
                                 .toString();
    const QStringList figures = streamed.split(u' ');
    ASSERT_EQ(figures.size(), 4) << streamed.toStdString();
    // The parts add up to about 950,000 characters; the bound makes sure the text really was that
    // long.
    EXPECT_GT(figures[0].toInt(), 900000);
    EXPECT_EQ(figures[1], QStringLiteral("0")) << "tails that continue the answer were refused";
    // This tail started one character past the position the loop had reached, so it could not be
    // joined on.
    EXPECT_EQ(figures[2], QStringLiteral("false")) << "a tail after a gap was taken";
    EXPECT_EQ(figures[3], QStringLiteral("true")) << "a refused tail changed the answer";

    // Pieces that waited are rendered a few a task after the end.
    ASSERT_TRUE(waitFor(
        [&] {
            // The page keeps this property on the answer while pieces wait. The HTML may be saved
            // for comparison only once it is gone.
            return evaluate(viewer.page(),
                QStringLiteral("!document.querySelector('section[data-id=\"s\"] .answer').verdanthDrain"))
                .toBool();
        },
        120000));
    // The same text is rendered under a new id, so that nothing from the streamed section can be
    // reused.
    evaluate(viewer.page(),
        QStringLiteral("window.streamedHtml = document.querySelector('section[data-id=\"s\"] .answer').innerHTML;"
                       "window.viewer.renderTranscript([{ id: 'fresh', question: 'Q', context: '',"
                       " answer: window.streamedText, streaming: false }], { scrollToEnd: false }); 0"));
    ASSERT_TRUE(waitFor(
        [&] {
            // Length serves only as the sign that the fresh render has caught up; the exact
            // comparison follows.
            return evaluate(viewer.page(),
                QStringLiteral("document.querySelector('section[data-id=\"fresh\"] .answer').innerHTML.length"
                               " >= window.streamedHtml.length"))
                .toBool();
        },
        120000));
    EXPECT_TRUE(evaluate(viewer.page(),
        QStringLiteral("document.querySelector('section[data-id=\"fresh\"] .answer').innerHTML === window.streamedHtml"))
                    .toBool());
}

// An answer longer than the page shows is sent only as its beginning with its whole length: the line under it
// counts what is left out of the whole answer, whether it was stored or streamed, and a streamed one that ends
// (stopped) keeps the pieces it showed instead of rendering them again.
TEST(ViewerControllerLifecycle, AnAnswerSentAsItsBeginningCountsWhatIsLeftOutOfTheWhole)
{
    auto dir = TestSupport::makeTempDir();
    ViewerController viewer(dir->path(), WebProfile::shared());
    ASSERT_TRUE(setUpAtReadingSize(viewer));
    const struct
    {
        const char* name;
        bool streamed;
    } cases[] = { { "stored", false }, { "streamed, then stopped", true } };
    // The streamed case sends nine tails, the last one of 200,000 characters, and then an empty
    // one that only raises the whole length to 40,000,000. It remembers the first rendered node,
    // and both cases end with the same stored exchange, whose whole length is 50,000,000.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 2,600,000 characters of a 50,000,000-character answer.
        const QVariant ended = evaluate(viewer.page(),
            QStringLiteral(
                "(() => {"
                "const para = 'Grace *and* truth came by Jesus Christ. '.repeat(20) + '\\n\\n';"
                "const text = para.repeat(Math.ceil(2600000 / para.length)).slice(0, 2600000);"
                "const ex = (answer, streaming, answerLength) => ({ id: 'a', question: 'Q', context: '', answer,"
                " streaming, answerLength, error: streaming ? '' : 'Stopped.' });"
                "window.viewer.renderTranscript([], { scrollToEnd: false });"
                "if (%1) {"
                "  window.viewer.renderTranscript([ex('', true)], { scrollToEnd: false });"
                "  for (let at = 0; at < text.length; at += 300000)"
                "    window.viewer.updateExchange(ex(text.slice(at, at + 300000), true, Math.min(at + 300000, text.length)),"
                "      { answerFrom: at });"
                "  window.viewer.updateExchange(ex('', true, 40000000), { answerFrom: text.length });"
                "  window.firstPiece = document.querySelector('section[data-id=\"a\"] .answer').firstChild;"
                "}"
                "window.viewer.renderTranscript([ex(text, false, 50000000)], { scrollToEnd: true });"
                "const answer = document.querySelector('section[data-id=\"a\"] .answer');"
                "return !!answer.verdanthDrain + ' ' + !!document.querySelector('section[data-id=\"a\"] .error'); })()")
                .arg(c.streamed ? QStringLiteral("true") : QStringLiteral("false")),
            120000);
        // The two words say whether pieces were still waiting and whether the error line was
        // there, both read in the same script as the final render.
        if (c.streamed) {
            // The pieces still waiting when it ended are rendered after the stop is shown, not before.
            EXPECT_EQ(ended.toString(), QStringLiteral("true true"));
        }
        ASSERT_TRUE(waitFor(
            [&] {
                return evaluate(viewer.page(), QStringLiteral("!!document.querySelector('section[data-id=\"a\"] .left-out')"))
                    .toBool();
            },
            120000));
        // Takes the number out of the line's text and drops the thousands separators, so
        // "(47,900,000 characters)" becomes 47900000.
        const qint64 leftOut = evaluate(viewer.page(),
            QStringLiteral("Number(/\\(([\\d,]+) characters\\)/.exec(document.querySelector('.left-out').textContent)[1]"
                           ".replace(/,/g, ''))"))
                                   .toLongLong();
        // The page shows a little over 2,000,000 characters: the rest of the whole answer is left out.
        EXPECT_GT(leftOut, 47500000);
        // 50,000,000 less the 2,000,000 shown gives the upper bound. Counting from the 2,600,000
        // characters sent instead would give no more than about 600,000.
        EXPECT_LT(leftOut, 48000000);
        // The streamed case has passed through two whole lengths, 40,000,000 and 50,000,000, and
        // must still end with a single line.
        EXPECT_EQ(evaluate(viewer.page(), QStringLiteral("document.querySelectorAll('.left-out').length")).toInt(), 1);
        if (c.streamed) {
            // Compares the node itself, not its HTML: a piece rendered again would look the same
            // but be another object.
            EXPECT_TRUE(evaluate(viewer.page(),
                QStringLiteral("document.querySelector('section[data-id=\"a\"] .answer').firstChild === window.firstPiece"))
                            .toBool())
                << "the streamed pieces were rendered again";
        }
    }
}

// Updates of an exchange go to the page one at a time: those sent while one is under way wait merged into one, so
// the page runs two updates for two hundred and ends with the whole answer.
TEST(ViewerControllerLifecycle, UpdatesWaitMergedWhileOneIsUnderWay)
{
    auto dir = TestSupport::makeTempDir();
    ViewerController viewer(dir->path(), WebProfile::shared());
    ASSERT_TRUE(setUpAtReadingSize(viewer));
    // Gives the page the section that the observer below attaches to. The evaluation that installs
    // the observer runs after this render, so it finds the section.
    viewer.renderTranscript(
        QJsonArray { exchange(QStringLiteral("e1"), QString(), true) }, std::nullopt, false, std::nullopt);
    // Each update builds the exchange's question anew.
    evaluate(viewer.page(),
        QStringLiteral("window.updatesRun = 0;"
                       "new MutationObserver((records) => { for (const r of records) for (const n of r.addedNodes)"
                       " if (n.classList && n.classList.contains('question')) window.updatesRun++; })"
                       ".observe(document.querySelector('section[data-id=\"e1\"]'), { childList: true }); 0"));
    QString answer;
    for (int i = 0; i < 200; ++i) {
        const QString tail = QStringLiteral("word%1 ").arg(i);
        // The offset is the length of the answer before this tail: "word0 " goes out at 0, "word1
        // " at 6. Merged tails have to join on without a gap for the final text to match.
        viewer.updateExchange(exchange(QStringLiteral("e1"), tail, true), false, answer.size());
        answer += tail;
    }
    // Both sides are trimmed because the last tail ends in a space, which rendering need not keep.
    ASSERT_TRUE(waitFor(
        [&] {
            return evaluate(viewer.page(), QStringLiteral("document.querySelector('.answer').textContent.trim()"))
                       .toString()
                == answer.trimmed();
        },
        30000));
    // One update for the tail sent first and one for the 199 that gathered behind it. Fewer is
    // allowed, more means that updates were not merged.
    EXPECT_LE(evaluate(viewer.page(), QStringLiteral("window.updatesRun")).toInt(), 2);
}
