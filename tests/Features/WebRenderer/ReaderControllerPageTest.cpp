/*
 * Runs the reader controller against a real page and a real database, and looks at the result from
 * both ends: the document through scripts, the controller through its getters. The steps build on
 * each other in one test: open a chapter early, select a verse, change chapter, then kill the
 * render process and wait for the chapter to return. Since page and controller talk
 * asynchronously, each step waits for its effect before the next one begins.
 */
#include "PageHarness.h"

#include "Core/Store/AppDatabase.h"
#include "Features/Reader/ReaderController.h"
#include "Features/Reader/ReaderSettingsStore.h"
#include "Features/Reader/ReaderWebPage.h"
#include "Features/WebRenderer/BridgedWebPage.h"

#include <QWebEngineView>

#include <gtest/gtest.h>

#include <csignal>

using PageHarness::evaluate;
using PageHarness::waitFor;

namespace {

// Counts spans, not verses. A verse can be split over several spans, so John 3 gives 53 for its 36
// verses.
int verseSpans(ReaderWebPage* page)
{
    return evaluate(page->page(), QStringLiteral("document.querySelectorAll('span.v').length")).toInt();
}

} // namespace

// The reader controller drives the real page: a chapter opened before the page is ready appears once it is,
// the page's selection reaches the controller, and after the render process is killed the same chapter is
// shown again.
TEST(ReaderControllerWithPage, ShowsTheOpenChapterAndRecoversFromACrash)
{
    auto database = PageHarness::kjvDatabase();
    ASSERT_TRUE(database);
    ReaderSettingsStore settings(database);
    auto owned = std::make_unique<ReaderWebPage>();
    // The controller takes ownership of the page below; this plain pointer stays usable for as
    // long as the controller lives.
    ReaderWebPage* page = owned.get();
    page->view()->resize(900, 700);
    page->view()->show();
    ReaderController reader(database, &settings, std::move(owned));
    reader.start();
    reader.open(ReadingPosition { QStringLiteral("eng-kjv"), QStringLiteral("JHN"), 3, std::nullopt }, 16, true);
    ASSERT_TRUE(waitFor([&] { return reader.pageReady() && verseSpans(page) == 53; }));
    EXPECT_EQ(evaluate(page->page(), QStringLiteral("document.getElementById('title').textContent")).toString(),
        reader.title());
    EXPECT_EQ(evaluate(page->page(), QStringLiteral("document.documentElement.dataset.theme")).toString(),
        QStringLiteral("light"));

    evaluate(page->page(), QStringLiteral("document.querySelector('sup.vn[data-ref=\"JHN.3.16\"]').click()"));
    ASSERT_TRUE(waitFor([&] { return reader.selectedRefs().size() == 1; }));
    EXPECT_EQ(reader.selectedRefs().constFirst().description(), QStringLiteral("JHN.3.16"));

    reader.open(ReadingPosition { QStringLiteral("eng-kjv"), QStringLiteral("JHN"), 4, std::nullopt });
    // Chapter 3 may still be on show for a while, so the wait looks at the first verse itself and
    // not at whether there are verses.
    ASSERT_TRUE(waitFor([&] {
        return evaluate(page->page(), QStringLiteral("document.querySelector('span.v').dataset.ref")).toString()
            == QLatin1String("JHN.4.1");
    }));

    // Noted before the kill, so that the old process can be told apart from its successor.
    const qint64 pid = page->page()->renderProcessPid();
    ASSERT_GT(pid, 0);
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    ASSERT_TRUE(waitFor(
        [&] {
            // The order matters: the controller may still call the page ready just after the kill,
            // so the process must have changed first. The script is sent only when both earlier
            // conditions hold.
            return page->page()->renderProcessPid() != pid && reader.pageReady()
                && evaluate(
                       page->page(), QStringLiteral("document.querySelectorAll('span.v[data-ref=\"JHN.4.1\"]').length"))
                       .toInt()
                > 0;
        },
        20000))
        << "the chapter did not come back after the crash";
    EXPECT_EQ(evaluate(page->page(), QStringLiteral("document.getElementById('title').textContent")).toString(),
        reader.title());
}
