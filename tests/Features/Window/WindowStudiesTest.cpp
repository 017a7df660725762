#include "WindowFixture.h"

#include "Core/Studies/StudyRepository.h"
#include "Support/Eventually.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

QStringList titles(const QJsonValue& studies)
{
    QStringList out;
    for (const QJsonValue& study : studies.toArray())
        out << study[QLatin1String("title")].toString();
    return out;
}

// The reader page of a window lists the Studies of the chapter on screen, and follows every save and delete.
TEST(WindowStudies, ReaderPageFollowsSavedAndDeletedStudies)
{
    WindowFixture fixture;
    const StudyRepository store(fixture.environment.database(), AppPaths(fixture.library.root()).assetsDir());
    Study study;
    study.id = QStringLiteral("S-JHN3");
    study.title = QStringLiteral("Born again");
    study.question = QStringLiteral("What does born again mean?");
    study.answerMarkdown = QStringLiteral("Born from above.");
    study.createdAt = study.updatedAt = QDateTime::currentDateTimeUtc();
    ASSERT_TRUE(store.save(study, { *StudyRef::parse(QStringLiteral("JHN.3.3"), {}) }, {}));

    MainWindowView* view = fixture.openWindow();
    FakeReaderPage& page = *fixture.pages.back();
    view->windowState()->reader()->open(
        ReadingPosition { QStringLiteral("eng-kjv"), QStringLiteral("JHN"), 3, std::nullopt });
    EXPECT_EQ(titles(page.lastArgument(QStringLiteral("renderChapter"))[QLatin1String("studies")]),
        QStringList { QStringLiteral("Born again") });
    EXPECT_EQ(page.lastArgument(QStringLiteral("renderChapter"))[QLatin1String("studies")][0][QLatin1String("id")],
        QJsonValue(QStringLiteral("S-JHN3")));

    const qsizetype before = page.scripts(QStringLiteral("setStudies")).size();
    ASSERT_TRUE(store.deleteStudy(study.id));
    ASSERT_EVENTUALLY(page.scripts(QStringLiteral("setStudies")).size() > before, 5000);
    EXPECT_TRUE(titles(page.lastArgument(QStringLiteral("setStudies"))).isEmpty());

    study.title = QStringLiteral("Born from above");
    ASSERT_TRUE(store.save(study, { *StudyRef::parse(QStringLiteral("JHN.3"), {}) }, {}));
    ASSERT_EVENTUALLY(titles(page.lastArgument(QStringLiteral("setStudies"))) == QStringList { study.title }, 5000);
}

} // namespace
