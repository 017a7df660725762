/*
 * Checks that Studies saved in the library, the windows' Studies tab, the reader page and the save
 * sheet stay in step. The tests write through a repository on the fixture's own database, or drive
 * the window's state and controller directly, and then look at what the fake reader page was sent
 * or which widgets exist. The selected Study, the tab and the open flow are state that several
 * entry points share, so the tests reset it between steps. Where an effect comes later than its
 * cause, they wait for it instead of reading at once.
 */
#include "WindowFixture.h"

#include "Core/Studies/StudyRepository.h"
#include "Features/Library/ClampedLabel.h"
#include "Features/Studies/SaveStudyFlow.h"
#include "Features/Studies/SaveStudySheet.h"
#include "Features/Studies/StudiesController.h"
#include "Features/Studies/StudiesView.h"
#include "Support/Eventually.h"

#include <QStackedWidget>

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// A value that is not an array becomes an empty list, while an entry without a title still adds an
// empty string, so a nameless Study shows up as a mismatch and does not vanish.
QStringList titles(const QJsonValue& studies)
{
    QStringList out;
    for (const QJsonValue& study : studies.toArray())
        out << study[QLatin1String("title")].toString();
    return out;
}

// The Studies of the fixture's library, as its windows read them.
StudyRepository studiesOf(const WindowFixture& fixture)
{
    return StudyRepository(fixture.environment.database(), AppPaths(fixture.library.root()).assetsDir());
}

// A Study as the save sheet writes it, saved now.
Study newStudy(const QString& id, const QString& title, const QString& question = {}, const QString& answer = {})
{
    Study study;
    study.id = id;
    study.title = title;
    study.question = question;
    study.answerMarkdown = answer;
    // One clock reading fills both times, so a new Study counts as created and updated at the same
    // instant.
    study.createdAt = study.updatedAt = QDateTime::currentDateTimeUtc();
    return study;
}

// The reader page of a window lists the Studies of the chapter on screen, and follows every save and delete.
TEST(WindowStudies, ReaderPageFollowsSavedAndDeletedStudies)
{
    WindowFixture fixture;
    const StudyRepository store = studiesOf(fixture);
    Study study = newStudy(QStringLiteral("S-JHN3"), QStringLiteral("Born again"),
        QStringLiteral("What does born again mean?"), QStringLiteral("Born from above."));
    // Saved before the window opens, so the chapter's first rendering already has a Study to
    // carry. The reference names one verse, and the Study must still be listed for the whole of
    // chapter 3.
    ASSERT_TRUE(store.save(study, { *StudyRef::parse(QStringLiteral("JHN.3.3"), {}) }, {}));

    MainWindowView* view = fixture.openWindow();
    FakeReaderPage& page = *fixture.pages.back();
    view->windowState()->reader()->open(
        ReadingPosition { QStringLiteral("eng-kjv"), QStringLiteral("JHN"), 3, std::nullopt });
    // Read without waiting: the Studies travel with the chapter itself and do not follow in a
    // later setStudies call.
    EXPECT_EQ(titles(page.lastArgument(QStringLiteral("renderChapter"))[QLatin1String("studies")]),
        QStringList { QStringLiteral("Born again") });
    EXPECT_EQ(page.lastArgument(QStringLiteral("renderChapter"))[QLatin1String("studies")][0][QLatin1String("id")],
        QJsonValue(QStringLiteral("S-JHN3")));

    // Counted before the delete, so that a setStudies call sent earlier cannot end the wait below.
    const qsizetype before = page.scripts(QStringLiteral("setStudies")).size();
    ASSERT_TRUE(store.deleteStudy(study.id));
    ASSERT_EVENTUALLY(page.scripts(QStringLiteral("setStudies")).size() > before, 30000);
    EXPECT_TRUE(titles(page.lastArgument(QStringLiteral("setStudies"))).isEmpty());

    // The deleted Study comes back under the same id, with a new title and a reference to the
    // whole chapter this time. The last list sent was empty, so waiting for the title is enough to
    // tell this save from what went before.
    study.title = QStringLiteral("Born from above");
    ASSERT_TRUE(store.save(study, { *StudyRef::parse(QStringLiteral("JHN.3"), {}) }, {}));
    ASSERT_EVENTUALLY(titles(page.lastArgument(QStringLiteral("setStudies"))) == QStringList { study.title }, 30000);
}

// Beside the Ask panel the Studies tab is narrow: at every width the window allows, the Study's title shows on at
// most two whole lines and its passages on one, cut with "…", with nothing clipped.
TEST(WindowStudies, TheStudyHeaderStaysReadableBesideTheAskPanel)
{
    WindowFixture fixture;
    const StudyRepository store = studiesOf(fixture);
    // The sixteen-word title and the five passages below are there to need more room than a narrow
    // tab has, which puts the wrapping and the cutting to work.
    Study study = newStudy(QStringLiteral("S-1KI2"),
        QStringLiteral("The death of David and the charge he gave to Solomon his son before he slept"),
        QStringLiteral("What did David charge Solomon?"), QStringLiteral("Keep the charge of the Lord."));
    QList<StudyRef> refs;
    for (const char* ref : { "1KI.2.10-12", "1KI.2.1-4", "2SA.23.1-7", "1CH.29.26-30", "PSA.72.1-20" })
        refs << *StudyRef::parse(QLatin1String(ref), {});
    ASSERT_TRUE(store.save(study, refs, {}));

    MainWindowView* view = fixture.openWindow();
    QWidget* window = fixture.windows.back().get();
    view->windowState()->setTab(MainTab::studies);
    // The call is a toggle: made while the panel is already showing, it would close it and leave
    // the tab wide.
    if (!view->windowState()->inspectorPresented())
        view->windowState()->toggleInspector();
    view->windowState()->studies()->setSelectedStudyId(study.id);
    // Looked up after the tab is chosen, as the Studies screen is not built before that. A name
    // that is not found gives null, hence the assertion before first use.
    auto* title = view->findChild<ClampedLabel*>(QStringLiteral("studyTitle"));
    auto* passages = view->findChild<ClampedLabel*>(QStringLiteral("studyPassages"));
    ASSERT_TRUE(title && passages);
    // From wide to narrow, ending at the window's own minimum width; a window that sets none
    // reports 0, and 640 is tried in its place.
    for (const int width : { 1200, 1000, 800, window->minimumWidth() > 0 ? window->minimumWidth() : 640 }) {
        window->resize(width, 800);
        // Layout work may still be queued after the resize; it has to run before the labels are
        // measured.
        QApplication::processEvents();
        ASSERT_TRUE(title->isVisible() && passages->isVisible()) << width;
        const int titleLines = int(title->shownLines().size());
        EXPECT_GE(titleLines, 1) << width;
        EXPECT_LE(titleLines, 2) << width;
        // Two shown lines with a line spacing of 20 need a label at least 40 high, or the second
        // would be cut through.
        EXPECT_GE(title->height(), titleLines * title->fontMetrics().lineSpacing()) << "title clipped at " << width;
        // Asserted, not just expected, because front() below must not be called on an empty list.
        ASSERT_EQ(passages->shownLines().size(), 1) << width;
        EXPECT_GE(passages->height(), passages->fontMetrics().lineSpacing()) << "passages clipped at " << width;
        const QString shown = passages->shownLines().front();
        EXPECT_LE(passages->fontMetrics().horizontalAdvance(shown), passages->width()) << width;
        // Either the passages fit whole or the cut is marked by the ellipsis, U+2026; text that
        // merely stops would hide that there is more.
        EXPECT_TRUE(shown == passages->text() || shown.endsWith(QChar(0x2026))) << shown.toStdString();
    }
}

// The reader page's Study links and the search's Study hits open the Studies tab on that Study; its passages open
// back in the reader.
TEST(WindowStudies, StudiesOpenFromThePageAndFromSearchAndLeadBack)
{
    WindowFixture fixture;
    const StudyRepository store = studiesOf(fixture);
    Study study = newStudy(QStringLiteral("S-ROM5"), QStringLiteral("Peace"));
    ASSERT_TRUE(store.save(study, { *StudyRef::parse(QStringLiteral("ROM.5.1"), {}) }, {}));

    MainWindowView* view = fixture.openWindow();
    WindowState* state = view->windowState();
    ASSERT_TRUE(state->hasStudies());
    StudiesController* studies = state->studies();
    EXPECT_EQ(view->studiesView(), nullptr) << "the Studies screen waits for its tab";
    FakeReaderPage& page = *fixture.pages.back();
    // The message a click on a Study link sends. It is handled before post() returns, so the tab
    // and the selection are checked straight away.
    page.post(
        QJsonObject { { QStringLiteral("type"), QStringLiteral("openStudy") }, { QStringLiteral("id"), study.id } });
    EXPECT_EQ(state->tab(), MainTab::studies);
    EXPECT_EQ(studies->selectedStudyId(), study.id);
    StudiesView* built = view->studiesView();
    ASSERT_TRUE(built);
    // Being built is not enough: the screen must also be the one the detail stack shows.
    EXPECT_EQ(view->findChild<QStackedWidget*>(QStringLiteral("detail"))->currentWidget(), built);
    // The Study list fills after the screen is built, so it is waited for.
    ASSERT_EVENTUALLY(!built->sections().isEmpty(), 30000);

    // Both the tab and the selection are undone, or the search hit below would pass on what the
    // page link left behind.
    state->setTab(MainTab::read);
    studies->setSelectedStudyId(std::nullopt);
    state->openNoteHit(NoteHit { QStringLiteral("study"), study.id, study.title, {} });
    EXPECT_EQ(state->tab(), MainTab::studies);
    EXPECT_EQ(studies->selectedStudyId(), study.id);
    EXPECT_EQ(view->studiesView(), built) << "built once";
    // Counting the children finds a second screen that the pointer comparison above would not
    // notice.
    EXPECT_EQ(view->findChildren<StudiesView*>().size(), 1);

    ASSERT_TRUE(studies->onOpenPassage);
    // A range of verses leads to its chapter: ROM.5.1-3 opens ROM 5.
    studies->onOpenPassage(QStringLiteral("ROM.5.1-3"));
    EXPECT_EQ(state->tab(), MainTab::read);
    ASSERT_TRUE(state->reader()->position());
    EXPECT_EQ(state->reader()->position()->bookId, QStringLiteral("ROM"));
    EXPECT_EQ(state->reader()->position()->chapter, 5);
}

// The sheet stands while a flow is open, one per flow; closing it in any way ends the flow.
TEST(WindowStudies, TheSaveStudySheetFollowsTheFlow)
{
    WindowFixture fixture;
    MainWindowView* view = fixture.openWindow();
    StudiesController* studies = view->windowState()->studies();

    // Save as Study from Ask: the conversation as it stands, that exchange chosen, the chapter on screen first.
    view->windowState()->reader()->open(
        ReadingPosition { QStringLiteral("eng-kjv"), QStringLiteral("JHN"), 3, std::nullopt });
    AskSession session;
    session.id = QStringLiteral("ASK-1");
    AskExchange first;
    first.id = QStringLiteral("E1");
    AskExchange second;
    second.id = QStringLiteral("E2");
    second.idx = 1;
    view->windowState()->saveAsStudy(session, { first, second }, second.id);
    ASSERT_TRUE(studies->flow());
    EXPECT_EQ(studies->flow()->phase(), SaveStudyPhase::choose);
    EXPECT_EQ(studies->flow()->session(), session);
    EXPECT_EQ(studies->flow()->transcript().size(), 2);
    // The whole conversation is the transcript, but just the exchange the save started from is
    // ticked.
    EXPECT_EQ(studies->flow()->selectedIds(), QSet<QString> { second.id });
    // Comes from the reader position opened above, as neither exchange was given a passage.
    EXPECT_EQ(studies->flow()->defaultChapters(), (QList<ChapterRef> { { QStringLiteral("JHN"), 3 } }));
    ASSERT_TRUE(view->openSheet(QStringLiteral("saveStudy")));
    // Ends the first flow, so the next one starts from a controller that has none.
    studies->cancelFlow();
    Study study;
    study.id = QStringLiteral("S1");
    study.title = QStringLiteral("Edited");
    studies->setFlow(new SaveStudyFlow(study, {}));
    auto* sheet = qobject_cast<SaveStudySheet*>(view->openSheet(QStringLiteral("saveStudy")));
    ASSERT_TRUE(sheet);
    // The sheet must be bound to the very flow the controller holds, not to another one for the
    // same Study.
    EXPECT_EQ(sheet->flow(), studies->flow());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);

    // Another flow replaces the sheet.
    studies->setFlow(new SaveStudyFlow(study, {}));
    // The old sheet may stand a little longer. Its pointer is compared here but not followed,
    // since the sheet may be gone by then.
    ASSERT_EVENTUALLY(view->openSheet(QStringLiteral("saveStudy")) != sheet, 30000);
    sheet = qobject_cast<SaveStudySheet*>(view->openSheet(QStringLiteral("saveStudy")));
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->flow(), studies->flow());

    sheet->close();
    EXPECT_EQ(studies->flow(), nullptr);
    EXPECT_EQ(view->openSheet(QStringLiteral("saveStudy")), nullptr);

    // Closing the window with a flow open ends the flow with it.
    studies->setFlow(new SaveStudyFlow(study, {}));
    // A QPointer turns null when its object is destroyed, which a plain pointer could not show.
    QPointer<SaveStudyFlow> flow = studies->flow();
    ASSERT_TRUE(view->openSheet(QStringLiteral("saveStudy")));
    // Destroys the window, so view and studies must not be used from here on.
    fixture.windows.clear();
    QCoreApplication::processEvents();
    EXPECT_TRUE(flow.isNull());
}

} // namespace
