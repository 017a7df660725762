#include "ReaderLibrary.h"
#include "ScreenshotWindow.h"

#include "Core/Studies/StudyRepository.h"
#include "Features/Reader/ReaderController.h"
#include "Features/Reader/ReaderWebPage.h"
#include "Features/WebRenderer/BridgedWebPage.h"
#include "Features/Window/MainWindowView.h"
#include "Features/Window/WindowState.h"
#include "Support/Eventually.h"

#include <QTest>
#include <QWebEnginePage>

#include <optional>

#include <gtest/gtest.h>

namespace {

// The text of the reader page's links in one group ("Studies", "Also told in"), "" when there are none.
QString pageLinks(QWebEnginePage* page, const QString& group = QStringLiteral("Studies"))
{
    std::optional<QString> text;
    page->runJavaScript(QStringLiteral("Array.from(document.querySelectorAll('.group')).filter(g => "
                                       "g.querySelector('.label').textContent === '%1').map(g => "
                                       "Array.from(g.querySelectorAll('button')).map(b => b.textContent).join('|'))"
                                       ".join('')")
                            .arg(group),
        [&](const QVariant& result) { text = result.toString(); });
    EXPECT_EVENTUALLY(text.has_value(), 30000);
    return text.value_or(QStringLiteral("<no answer>"));
}

QString studyLinks(QWebEnginePage* page)
{
    return pageLinks(page);
}

void shoot(const QString& name)
{
    QCoreApplication::processEvents();
    saveScreenshot(name);
}

// Under a real X server (xvfb-run), the window as a user sees it; skipped without one.
class StudyLinkScreenshots : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs an X server";
        shown.emplace();
    }

    ReaderController* reader() const { return shown->view->windowState()->reader(); }

    // Opens a KJV chapter once the reader page is ready for one.
    void openChapter(const QString& bookId, int chapter)
    {
        page = dynamic_cast<ReaderWebPage*>(reader()->page());
        ASSERT_NE(page, nullptr);
        ASSERT_EVENTUALLY(reader()->pageReady(), 30000);
        reader()->open(ReadingPosition { QStringLiteral("eng-kjv"), bookId, chapter, std::nullopt });
    }

    std::optional<ScreenshotWindow> shown;
    ReaderWebPage* page = nullptr;
};

// A Study linked to John 3 saved through the store shows its link above the chapter, and the link goes when the
// Study is deleted. Pictures go under the build tree.
TEST_F(StudyLinkScreenshots, LinkAppearsAtJohn3AndGoesAfterDelete)
{
    ASSERT_NO_FATAL_FAILURE(openChapter(QStringLiteral("JHN"), 3));

    const StudyRepository store(shown->environment.database(), AppPaths(shown->library.root()).assetsDir());
    Study study;
    study.id = QStringLiteral("6B1D6C1E-0000-4000-8000-0000000000J3");
    study.title = QStringLiteral("Born of water and the Spirit");
    study.question = QStringLiteral("What does Jesus mean by being born again?");
    study.answerMarkdown = QStringLiteral("Birth from above, by the Spirit.");
    study.createdAt = study.updatedAt = QDateTime::currentDateTimeUtc();
    ASSERT_TRUE(store.save(study, { *StudyRef::parse(QStringLiteral("JHN.3.3-8"), {}) }, {}));
    ASSERT_EQ_EVENTUALLY(studyLinks(page->page()), study.title, 30000);
    shoot(QStringLiteral("study-link-john3.png"));

    ASSERT_TRUE(store.deleteStudy(study.id));
    ASSERT_EQ_EVENTUALLY(studyLinks(page->page()), QString(), 30000);
    shoot(QStringLiteral("study-link-john3-deleted.png"));
}

// The companion stories imported beside the KJV: Genesis 1 lists the story that retells it, and its link opens
// the story in the same window.
TEST_F(StudyLinkScreenshots, Genesis1ListsItsRetoldStoryAndTheLinkOpensIt)
{
    ASSERT_NO_FATAL_FAILURE(openChapter(QStringLiteral("GEN"), 1));
    ASSERT_EVENTUALLY(
        pageLinks(page->page(), QStringLiteral("Also told in")).startsWith(QStringLiteral("The Creation")), 30000);
    shoot(QStringLiteral("retold-story-genesis1.png"));

    page->page()->runJavaScript(QStringLiteral("Array.from(document.querySelectorAll('.group button'))"
                                               ".find(b => b.textContent.startsWith('The Creation')).click()"));
    ASSERT_EVENTUALLY(reader()->position() && reader()->position()->bookId == QStringLiteral("STORY"), 30000);
    EXPECT_EQ(reader()->position()->versionId, ReaderLibrary::companionId());
    ASSERT_EQ_EVENTUALLY(pageLinks(page->page(), QStringLiteral("Also told in")), QString(), 30000);
    QTest::qWait(500); // lets the story's page paint before the picture
    shoot(QStringLiteral("retold-story-opened.png"));
}

} // namespace
