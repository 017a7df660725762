/*
 * Runs the first-launch flow of a main window over an empty library, with a local server in place
 * of the real downloads. The fixture's catalogue points at that server, where one book stalls and
 * another fails, so the import jobs stay in known states while the test looks at them. Opening a
 * window brings up the welcome sheet, the sheet's jobs appear in the window's progress card, and
 * finishing the sheet affects the next window opened on the same environment.
 */
#include "FakeReaderPage.h"

#include "Features/Environment/AppEnvironment.h"
#include "Features/Library/ImportProgressView.h"
#include "Features/Window/MainWindowView.h"
#include "Support/Eventually.h"
#include "Support/LoopbackHttpServer.h"
#include "Support/ScopedEnv.h"
#include "Support/TestSupport.h"

#include <QDialog>
#include <QMainWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using Response = LoopbackHttpServer::Response;

// The address is built from the id as "/<id>.epub", so a route on the server must use the same
// spelling to answer for this entry.
CatalogEntry entry(const LoopbackHttpServer& server, const QString& id, const QString& abbrev)
{
    CatalogEntry e;
    e.id = id;
    e.title = QStringLiteral("Title of ") + id;
    e.abbrev = abbrev;
    e.source = QStringLiteral("ebible");
    e.url = server.url(QStringLiteral("/") + id + QStringLiteral(".epub")).toString();
    e.license = QStringLiteral("Public Domain");
    e.versificationScheme = QStringLiteral("kjv");
    return e;
}

// A window over an empty library whose environment offers a catalogue on a local server.
struct EmptyLibraryWindow
{
    // Members are built in this order and destroyed in reverse. The variable is therefore set
    // before the environment exists, and the windows go first, while the environment, server and
    // folder they rely on are still there.
    ScopedEnv onboarding { "VERDANTH_NO_ONBOARDING", nullptr };
    std::unique_ptr<QTemporaryDir> dir = TestSupport::makeTempDir();
    LoopbackHttpServer server;
    AppEnvironment environment { AppPaths(dir->filePath(QStringLiteral("lib"))) };
    // Borrowed pointers: the factory hands each page's ownership to its caller and keeps only the
    // address here.
    std::vector<FakeReaderPage*> pages;
    std::vector<std::unique_ptr<QMainWindow>> windows;

    EmptyLibraryWindow()
    {
        // Sends 1000 bytes of a declared 2000000 and then stalls, so this download stays
        // unfinished for as long as the test needs a running job.
        Response stalled = Response::bytes(200, QByteArray(1000, 'x'));
        stalled.declaredLength = 2000000;
        stalled.stall = true;
        server.route("/eng-web.epub", stalled);
        server.route("/eng-kjv.epub", Response::text(500, "down"));
        Catalog catalog = Catalog::fallback();
        // Three defaults are offered, yet the test expects jobs for only eng-web and eng-kjv, the
        // two that have a route above.
        catalog.defaults = { QStringLiteral("eng-web"), QStringLiteral("engwebp"), QStringLiteral("eng-kjv") };
        catalog.entries = { entry(server, QStringLiteral("eng-web"), QStringLiteral("WEB")),
            entry(server, QStringLiteral("engwebp"), QStringLiteral("WEBP")),
            entry(server, QStringLiteral("eng-kjv"), QStringLiteral("KJV")) };
        // The catalogue and page factory must be in place before open() builds a view from this
        // environment.
        environment.setCatalog(catalog);
        environment.setReaderPageFactory([this] {
            auto page = std::make_unique<FakeReaderPage>();
            pages.push_back(page.get());
            return page;
        });
    }

    MainWindowView* open()
    {
        auto* window = new QMainWindow;
        auto* view = new MainWindowView(environment.database(), environment, window);
        window->setCentralWidget(view);
        window->resize(1200, 800);
        window->show();
        // The window owns the view as its central widget, so destroying this entry destroys both.
        windows.push_back(std::unique_ptr<QMainWindow>(window));
        // The last page belongs to the view just built. It must exist by now, since back() on an
        // empty vector is undefined.
        pages.back()->ready();
        return view;
    }
};

} // namespace

// The first window over an empty library opens the welcome sheet, whose downloads show in the card at the
// bottom of the window's content; once onboarding is done, a new window opens no sheet.
TEST(WelcomeSheet, OpensOverAnEmptyLibraryAndItsJobsShowInTheCard)
{
    EmptyLibraryWindow f;
    MainWindowView* view = f.open();
    // A null result means that no sheet of this name is open, which the later checks use as well.
    QDialog* sheet = view->openSheet(QStringLiteral("welcome"));
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->parentWidget(), view);
    ImportCenter* center = f.environment.importCenter();
    ASSERT_EQ(center->jobs().size(), 2);
    EXPECT_EQ(center->jobs()[0].entry->id, "eng-web");
    EXPECT_EQ(center->jobs()[1].entry->id, "eng-kjv");

    auto* card = view->findChild<ImportProgressView*>(QStringLiteral("importProgress"));
    auto* area = view->findChild<QWidget*>(QStringLiteral("detailArea"));
    ASSERT_TRUE(card);
    ASSERT_TRUE(area);
    // Waiting for the failure first fixes the mix of jobs: one failed, one still running.
    ASSERT_EQ_EVENTUALLY(center->job(QStringLiteral("eng-kjv"))->state, ImportCenter::Job::State::Failed, 30000);
    ASSERT_EVENTUALLY(card->isVisible(), 30000);
    EXPECT_EQ(card->parentWidget(), area);
    const QRect placed = card->geometry();
    // The card's geometry includes its shadow, so the margin counts once on each side of the
    // maximum width.
    EXPECT_LE(placed.width(), ImportProgressView::kMaximumWidth + 2 * ImportProgressView::kShadowMargin);
    // One pixel of slack, because the centre of a rectangle of even size is rounded to a whole
    // pixel.
    EXPECT_LE(std::abs(placed.center().x() - area->rect().center().x()), 1);
    EXPECT_LE(placed.bottom(), area->height());
    EXPECT_GE(placed.bottom(), area->height() - 20) << "at the bottom edge";
    // The failed job keeps its row beside the running one.
    EXPECT_EQ(card->findChildren<QWidget*>(QStringLiteral("importJob")).size(), 2);

    // The setup card of the assistant step asks the window for the settings.
    QSignalSpy settings(view, &MainWindowView::settingsRequested);
    // The key button is looked up only after this click has moved the sheet on to the assistant
    // step.
    QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("welcomeContinue")), Qt::LeftButton);
    auto* addKey = sheet->findChild<QPushButton*>(QStringLiteral("addOpenRouterKey"));
    ASSERT_TRUE(addKey);
    QTest::mouseClick(addKey, Qt::LeftButton);
    EXPECT_EQ(settings.count(), 1);
    QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("welcomeAIDone")), Qt::LeftButton);
    ASSERT_EVENTUALLY(!view->openSheet(QStringLiteral("welcome")), 30000);

    // Onboarding was done: a second window opens no sheet; the jobs go on and show in its card too.
    MainWindowView* second = f.open();
    EXPECT_FALSE(second->openSheet(QStringLiteral("welcome")));
    auto* secondCard = second->findChild<ImportProgressView*>(QStringLiteral("importProgress"));
    ASSERT_EVENTUALLY(secondCard->isVisible(), 30000);
    // The stalled download would not complete by itself, so the jobs are cancelled before the
    // fixture is torn down.
    for (const ImportCenter::Job& job : center->jobs())
        center->cancel(job.id);
}
