#include "Reader/FakeReaderPage.h"
#include "WebRenderer/PageHarness.h"

#include "Core/Store/AppDatabase.h"
#include "Features/Annotations/AnnotationsController.h"
#include "Features/Ask/AskModel.h"
#include "Features/Ask/WebTranscriptViewer.h"
#include "Features/Reader/ReaderController.h"
#include "Features/Reader/ReaderSettingsStore.h"
#include "Features/WebRenderer/BridgedWebPage.h"
#include "Features/WebRenderer/ViewerController.h"
#include "Features/WebRenderer/WebProfile.h"
#include "Support/TestSupport.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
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
    ASSERT_TRUE(repo.updateExchange(exchange->id, markdown, AskExchange::Status::done).ok());

    ReaderSettingsStore settings(*database);
    ReaderController reader(*database, &settings, std::make_unique<FakeReaderPage>());
    AnnotationsController annotations(&reader);
    std::unique_ptr<QWebEngineProfile> profile(
        WebProfile::create(dir->filePath(QStringLiteral("lib/assets")), nullptr));
    auto* controller = new ViewerController(dir->filePath(QStringLiteral("lib")), profile.get());
    AskModel::Options options;
    options.viewer = std::make_unique<WebTranscriptViewer>(std::unique_ptr<ViewerController>(controller));
    options.workspaceRoot = dir->filePath(QStringLiteral("lib/claude-workspace"));
    AskModel model(&reader, &annotations, nullptr, std::move(options));
    ASSERT_EQ(model.exchanges().size(), 1);

    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    model.handle(QStringLiteral("copyRich"), exchange->id);
    QCoreApplication::processEvents();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before")) << "no page, no rich copy";

    controller->webView()->resize(700, 500);
    ASSERT_TRUE(waitFor([&] { return controller->isReady(); }, 30000));
    const auto shown = [&] {
        return evaluate(controller->page(), QStringLiteral("document.querySelectorAll('section.exchange').length"))
                   .toInt()
            == 1;
    };
    ASSERT_TRUE(waitFor(shown, 10000));
    const auto click = [&](const char* action) {
        evaluate(controller->page(),
            QStringLiteral("document.querySelector('section.exchange button[data-action=\"%1\"]').click(); 1")
                .arg(QLatin1String(action)));
    };

    click("copy");
    ASSERT_TRUE(waitFor([&] { return QGuiApplication::clipboard()->text() == markdown; }, 10000));
    EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->formats(), QStringList { QStringLiteral("text/plain") });

    click("copyRich");
    ASSERT_TRUE(waitFor([&] { return QGuiApplication::clipboard()->mimeData()->hasHtml(); }, 10000));
    const QString html = QGuiApplication::clipboard()->mimeData()->html();
    EXPECT_TRUE(html.contains(QStringLiteral("<strong>Grace</strong>"))) << html.toStdString();
    EXPECT_TRUE(html.contains(QStringLiteral("<li>one</li>"))) << html.toStdString();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), markdown);
}
