/*
 * Checks how controllers on one database keep their Study lists, links and selection in step. A
 * change made through the library or another controller arrives as a notification, so tests call
 * settle() before they expect it, while showStudy() and reload() read the database directly.
 * Selection is an id held by each controller on its own, and a reload clears it when no Study has
 * that id. Some checks are placed before settle() on purpose, to pin down what must happen at
 * once.
 */
#include "Features/Studies/StudiesController.h"

#include "ShellTestEnvironment.h"
#include "StudiesTestLibrary.h"
#include "Support/Eventually.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace {

// Runs the event loop twice, so that work queued by the first pass for a later one is done as
// well.
void settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

// Keeps the list order, so comparing the result checks sorting as well as content.
QStringList ids(const QList<Study>& studies)
{
    QStringList out;
    for (const Study& study : studies)
        out << study.id;
    return out;
}

class StudiesControllerTest : public ::testing::Test
{
protected:
    void SetUp() override { ShellTestEnvironment::processRoot(); }
    StudiesTestLibrary m_library;
};

TEST_F(StudiesControllerTest, BothWindowsFollowASaveAndADeleteInEither)
{
    StudiesController first(m_library.database(), m_library.paths());
    StudiesController second(m_library.database(), m_library.paths());
    EXPECT_TRUE(first.recentStudies().isEmpty());
    EXPECT_TRUE(first.allRefs().isEmpty());
    EXPECT_FALSE(first.selectedStudyId());

    // A was updated five minutes ago, so B is expected first. The references add up to three over
    // both Studies: one for A and two for B.
    m_library.store(StudiesTestLibrary::study(QStringLiteral("A"), QStringLiteral("Older"), 5), { "JHN.3.16" });
    m_library.store(StudiesTestLibrary::study(QStringLiteral("B"), QStringLiteral("Newer")), { "ROM.5", "ROM.5.1" });
    settle();
    for (StudiesController* controller : { &first, &second }) {
        EXPECT_EQ(ids(controller->recentStudies()), (QStringList { "B", "A" }));
        EXPECT_EQ(controller->allRefs().size(), 3);
    }
    // The links of one Study come from memory, in stored order.
    const QList<StudyRef> refs = first.refs(first.recentStudies().first());
    ASSERT_EQ(refs.size(), 2);
    EXPECT_EQ(refs[0].canonical(), QStringLiteral("ROM.5"));
    EXPECT_EQ(refs[1].canonical(), QStringLiteral("ROM.5.1"));
    // A Study that was never stored has no links and gives an empty list, not an error.
    EXPECT_TRUE(first.refs(StudiesTestLibrary::study(QStringLiteral("none"), QString())).isEmpty());

    // Selected here, deleted in the other window: gone and deselected at the reload.
    first.setSelectedStudyId(QStringLiteral("A"));
    second.setSelectedStudyId(QStringLiteral("B"));
    // The list is ordered B, A, so last() is A, which the first controller has selected and the
    // second has not.
    second.deleteStudy(second.recentStudies().last());
    // Checked before the events run, so this covers the delete itself; the same check after
    // settle() covers the reload.
    EXPECT_EQ(second.selectedStudyId(), QStringLiteral("B")) << "deleting another Study keeps the selection";
    settle();
    for (StudiesController* controller : { &first, &second })
        EXPECT_EQ(ids(controller->recentStudies()), (QStringList { "B" }));
    // The first controller took no part in the delete, so its selection can be cleared only by the
    // reload it was notified to make.
    EXPECT_FALSE(first.selectedStudyId());
    EXPECT_EQ(second.selectedStudyId(), QStringLiteral("B"));

    second.deleteStudy(second.recentStudies().first());
    EXPECT_FALSE(second.selectedStudyId()) << "deleting the selected Study clears the selection at once";
    settle();
    EXPECT_TRUE(first.recentStudies().isEmpty());
    EXPECT_TRUE(first.allRefs().isEmpty());
}

TEST_F(StudiesControllerTest, ARefusedDeleteLeavesTheStudyListedButUnselected)
{
    m_library.store(StudiesTestLibrary::study(QStringLiteral("A"), QStringLiteral("Kept")));
    StudiesController controller(m_library.database(), m_library.paths());
    // The trigger makes the database reject the delete, so the row is still there for the next
    // reload to find.
    ASSERT_TRUE(m_library
                    .exec(QStringLiteral(
                        "CREATE TRIGGER refuse BEFORE DELETE ON study BEGIN SELECT RAISE(ABORT, 'refused'); END"))
                    .ok());
    controller.setSelectedStudyId(QStringLiteral("A"));
    controller.deleteStudy(controller.recentStudies().first());
    settle();
    EXPECT_EQ(ids(controller.recentStudies()), (QStringList { "A" }));
    // Deselecting does not depend on the delete succeeding, and a failure does not bring the
    // selection back.
    EXPECT_FALSE(controller.selectedStudyId());
}

TEST_F(StudiesControllerTest, OpeningAStudySelectsItUntilAReloadFindsItGone)
{
    StudiesController controller(m_library.database(), m_library.paths());
    int shown = 0;
    // Counts the requests to bring the Studies view forward; one showStudy() call must make
    // exactly one.
    controller.onShowStudies = [&] { ++shown; };
    m_library.store(StudiesTestLibrary::study(QStringLiteral("A"), QStringLiteral("Fresh")));
    // The open path reloads first, so a Study saved a moment ago is there before its notification arrives.
    controller.showStudy(QStringLiteral("A"));
    EXPECT_EQ(ids(controller.recentStudies()), (QStringList { "A" }));
    EXPECT_EQ(controller.selectedStudy()->title, QStringLiteral("Fresh"));
    EXPECT_EQ(shown, 1);

    // An unknown id is still selected, because the reload inside showStudy() comes before the
    // selection. Until the next reload the id is set while selectedStudy() is empty, so callers
    // must check the Study and not just the id.
    controller.showStudy(QStringLiteral("missing"));
    EXPECT_EQ(controller.selectedStudyId(), QStringLiteral("missing"));
    EXPECT_FALSE(controller.selectedStudy());
    controller.reload();
    EXPECT_FALSE(controller.selectedStudyId());
}

TEST_F(StudiesControllerTest, ChangesAreSignalledOnlyWhenValuesChange)
{
    StudiesController controller(m_library.database(), m_library.paths());
    int studies = 0;
    int selection = 0;
    QObject::connect(&controller, &StudiesController::recentStudiesChanged, [&] { ++studies; });
    QObject::connect(&controller, &StudiesController::selectedStudyIdChanged, [&] { ++selection; });
    // Reloading an empty library gives the same empty list, so no signal is due.
    controller.reload();
    // Selecting does not check that the Study exists. The first call changes the value and
    // signals; the second sets the same value and stays silent.
    controller.setSelectedStudyId(QStringLiteral("X"));
    controller.setSelectedStudyId(QStringLiteral("X"));
    EXPECT_EQ(studies, 0);
    EXPECT_EQ(selection, 1);
}

} // namespace
