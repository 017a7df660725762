/*
 * Runs the Ask transcript in a real web engine page and checks what reaches the clipboard and the
 * page's own text. Both tests build one chain: a database, a reader over a fake page, annotations,
 * then a ViewerController wrapped in a WebTranscriptViewer that is moved into AskModel. A click
 * travels from page to model to clipboard, while stored or streamed answers travel from model to
 * page. Neither trip is finished when the call returns, so each step polls with waitFor before it
 * checks. The page must be ready before its sections can be queried or clicked.
 */
#include "Reader/FakeReaderPage.h"
#include "WebRenderer/PageHarness.h"

#include "Core/Store/AppDatabase.h"
#include "Features/Annotations/AnnotationsController.h"
#include "Features/Ask/AskModel.h"
#include "Features/Ask/ClaudeSettingsStore.h"
#include "Features/Ask/WebTranscriptViewer.h"
#include "Features/Reader/ReaderController.h"
#include "Features/Reader/ReaderSettingsStore.h"
#include "Features/WebRenderer/BridgedWebPage.h"
#include "Features/WebRenderer/ViewerController.h"
#include "Features/WebRenderer/WebProfile.h"
#include "Support/FakeClaudeTool.h"
#include "Support/LoopbackHttpServer.h"
#include "Support/ScopedEnv.h"
#include "Support/TestSupport.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTest>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <gtest/gtest.h>

using PageHarness::evaluate;
using PageHarness::waitFor;

// The transcript in the real viewer page: the answer actions clicked in the page reach the clipboard.
TEST(AskTranscriptPage, CopiesReachTheClipboardOnlyOnceThePageIsReady)
{
    auto dir = TestSupport::makeTempDir();
    auto database = AppDatabase::open(AppPaths(dir->filePath(QStringLiteral("lib"))));
    ASSERT_TRUE(database.ok());
    const AskRepository repo(*database);
    const QString markdown = QStringLiteral("**Grace** is *unearned* favour.\n\n- one\n- two");
    auto session = repo.createSession(QStringLiteral("Grace"));
    auto exchange = repo.addExchange(session->id, QStringLiteral("What is grace?"), {});
    // Stored as done before the model exists, so the model loads a finished answer and nothing has
    // to be sent.
    ASSERT_TRUE(repo.updateExchange(exchange->id, markdown, AskExchange::Status::done).ok());

    ReaderSettingsStore settings(*database);
    ReaderController reader(*database, &settings, std::make_unique<FakeReaderPage>());
    AnnotationsController annotations(&reader);
    // Declared before the model, hence destroyed after it: a web profile has to outlive the pages
    // that use it.
    std::unique_ptr<QWebEngineProfile> profile(
        WebProfile::create(dir->filePath(QStringLiteral("lib/assets")), nullptr));
    // Ownership passes to the viewer and from there into the model's options. The raw pointer is
    // kept to reach the page and is good only while the model lives.
    auto* controller = new ViewerController(dir->filePath(QStringLiteral("lib")), profile.get());
    AskModel::Options options;
    options.viewer = std::make_unique<WebTranscriptViewer>(std::unique_ptr<ViewerController>(controller));
    options.workspaceRoot = dir->filePath(QStringLiteral("lib/claude-workspace"));
    AskModel model(&reader, &annotations, nullptr, std::move(options));
    ASSERT_EQ(model.exchanges().size(), 1);

    // A known marker: if it is still there after the rich copy, nothing was written.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    // Asked before the page is ready, so there is no rendered HTML to take. Running the event loop
    // once gives a queued copy the chance to show up before the marker is checked.
    model.handle(QStringLiteral("copyRich"), exchange->id);
    QCoreApplication::processEvents();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before")) << "no page, no rich copy";

    controller->webView()->resize(700, 500);
    ASSERT_TRUE(waitFor([&] { return controller->isReady(); }, 30000));
    // Readiness alone does not mean the entries are drawn, so this counts the sections: one stored
    // exchange must give one section.
    const auto shown = [&] {
        return evaluate(controller->page(), QStringLiteral("document.querySelectorAll('section.exchange').length"))
                   .toInt()
            == 1;
    };
    ASSERT_TRUE(waitFor(shown, 30000));
    // The trailing 1 gives the script a plain result, since click() itself returns undefined.
    const auto click = [&](const char* action) {
        evaluate(controller->page(),
            QStringLiteral("document.querySelector('section.exchange button[data-action=\"%1\"]').click(); 1")
                .arg(QLatin1String(action)));
    };

    click("copy");
    ASSERT_TRUE(waitFor([&] { return QGuiApplication::clipboard()->text() == markdown; }, 10000));
    // Plain copy offers text alone. It also leaves the clipboard without HTML, which the next wait
    // depends on.
    EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->formats(), QStringList { QStringLiteral("text/plain") });

    click("copyRich");
    // Waiting for the text would pass at once, because the plain copy already left the same
    // markdown there. Only the HTML tells that the second click has arrived.
    ASSERT_TRUE(waitFor([&] { return QGuiApplication::clipboard()->mimeData()->hasHtml(); }, 10000));
    const QString html = QGuiApplication::clipboard()->mimeData()->html();
    // The source has **Grace** and "- one", so these tags show that the HTML is the rendered
    // answer and not the markdown.
    EXPECT_TRUE(html.contains(QStringLiteral("<strong>Grace</strong>"))) << html.toStdString();
    EXPECT_TRUE(html.contains(QStringLiteral("<li>one</li>"))) << html.toStdString();
    // The plain text beside the HTML is still the markdown source, for programs that paste text
    // only.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), markdown);
}

// The transcript as a new user sees it in a real window under Xvfb, fed by the fake tool and a loopback
// OpenRouter: streaming with its status line, stopped, failed, and an answer with its cost line. Each state is
// checked in the page and saved as a picture in the screenshots folder.
TEST(AskTranscriptScreens, DISABLED_StreamingStoppedFailedAndCosted)
{
    const QString out = QStringLiteral(VERDANTH_SCREENSHOT_DIR);
    QDir().mkpath(out);
    auto dir = TestSupport::makeTempDir();
    // The environment is set before the stores and the model are built, and each ScopedEnv puts
    // the former value back when it goes out of scope.
    ScopedEnv dataDir("VERDANTH_DATA_DIR", dir->filePath(QStringLiteral("lib")));
    ScopedEnv key("VERDANTH_OPENROUTER_KEY", "sk-screens");
    // This scenario never finishes by itself, so the streaming state lasts long enough for a
    // picture and for the stop that follows.
    FakeClaudeTool streaming(
        dir->filePath(QStringLiteral("tool1")), FakeClaudeTool::scenarioPath(QStringLiteral("tool-then-hangs")));
    FakeClaudeTool failing(dir->filePath(QStringLiteral("tool2")), QStringLiteral("exit1-other"));
    // Held by pointer so that the tool can be exchanged halfway through the test.
    auto tool = std::make_unique<ScopedEnv>("VERDANTH_CLAUDE_CLI", streaming.path());
    LoopbackHttpServer server;
    // The first event carries the answer text, the second has no choices and only the cost, and
    // [DONE] ends the stream.
    server.route("/api/v1/chat/completions",
        LoopbackHttpServer::Response::sse(
            "data: {\"choices\":[{\"delta\":{\"content\":\"**Anothen** means *from above* as well as *again*: "
            "see [[ref:JHN.3.3]] and [[ref:JHN.3.31]].\"}}]}\n\n"
            "data: {\"choices\":[],\"usage\":{\"cost\":0.0021}}\n\ndata: [DONE]\n\n"));

    auto database = AppDatabase::open(AppPaths(dir->filePath(QStringLiteral("lib"))));
    ASSERT_TRUE(database.ok());
    ReaderSettingsStore settings(*database);
    ReaderController reader(*database, &settings, std::make_unique<FakeReaderPage>());
    AnnotationsController annotations(&reader);
    ClaudeSettingsStore::Options storeOptions;
    storeOptions.openRouterBaseUrl = server.url(QStringLiteral("/api/v1/"));
    ClaudeSettingsStore claude(*database, storeOptions);
    // The question below can only go out once some provider works, so the test waits for that
    // before it builds the model.
    ASSERT_TRUE(waitFor([&] { return claude.availability().kind == AIAvailability::Kind::ready; }, 10000));
    std::unique_ptr<QWebEngineProfile> profile(
        WebProfile::create(dir->filePath(QStringLiteral("lib/assets")), nullptr));
    auto* controller = new ViewerController(dir->filePath(QStringLiteral("lib")), profile.get());
    AskModel::Options options;
    options.viewer = std::make_unique<WebTranscriptViewer>(std::unique_ptr<ViewerController>(controller));
    options.workspaceRoot = dir->filePath(QStringLiteral("lib/claude-workspace"));
    options.openRouterBaseUrl = server.url(QStringLiteral("/api/v1/"));
    // Half a second of grace for the hanging tool, well within the 15 seconds the test waits for
    // the stopped state.
    options.stopGraceMs = 500;
    AskModel model(&reader, &annotations, &claude, std::move(options));
    controller->setup(QStringLiteral("light"), false);
    QWebEngineView* view = controller->webView();
    view->resize(720, 900);
    view->setWindowTitle(QStringLiteral("Ask AI transcript"));
    view->show();
    ASSERT_TRUE(waitFor([&] { return controller->isReady(); }, 30000));
    // Joins the text of every match with line breaks. With several exchanges on the page the
    // result covers them all, so later checks use contains rather than equality.
    const auto text = [&](const char* selector) {
        return evaluate(controller->page(),
            QStringLiteral("Array.from(document.querySelectorAll('%1')).map(e => e.textContent).join('\\n')")
                .arg(QLatin1String(selector)))
            .toString();
    };
    const auto shoot = [&](const char* name) {
        // The page's elements change before they are painted, so a grab straight away could show
        // the state before.
        QTest::qWait(300);
        EXPECT_TRUE(view->grab().toImage().save(out + QStringLiteral("/ask-%1.png").arg(QLatin1String(name))));
    };
    const auto ask = [&](const char* question) {
        model.setQuery(QString::fromUtf8(question));
        model.send();
    };

    ask("What does born again mean in John 3?");
    // The status line is the last thing awaited here. The answer text is then expected to be
    // present already, without a wait of its own.
    ASSERT_TRUE(waitFor([&] { return text("section.exchange .status").contains(QStringLiteral("anothen")); }, 15000))
        << text("section.exchange").toStdString();
    EXPECT_TRUE(text("section.exchange .answer").contains(QStringLiteral("Looking at John 3")));
    shoot("1-streaming");

    model.stop();
    ASSERT_TRUE(waitFor([&] { return text("section.exchange .error") == QStringLiteral("Stopped."); }, 15000));
    shoot("2-stopped");

    tool.reset(); // before the next one, or its restore would undo it
    tool = std::make_unique<ScopedEnv>("VERDANTH_CLAUDE_CLI", failing.path());
    ask("Why did that stop?");
    ASSERT_TRUE(waitFor([&] { return text("section.exchange .error").contains(QStringLiteral("ENOSPC")); }, 15000));
    shoot("3-failed");

    // The model shares this settings store, so the next question goes to the loopback server
    // instead of the tool.
    claude.setProvider(AIProvider::openRouter);
    ask("And the Greek word?");
    // No model is picked in this test, so the id is the default one. The cost 0.0021 from the
    // second event appears as $0.0021.
    ASSERT_TRUE(waitFor(
        [&] { return text("section.exchange .meta").contains(QStringLiteral("openai/gpt-5-mini · $0.0021")); }, 15000))
        << text("section.exchange").toStdString();
    shoot("4-cost-line");
}
