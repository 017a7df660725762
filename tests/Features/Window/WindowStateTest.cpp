/*
 * Tests the state behind one window without building the window: which tab, columns, inspector and
 * modes are active, and how search hits and the go-to field move the reader. The fixture puts a
 * WindowState over a real ReaderController, which works on a copy of the library and talks to a
 * recording page. Layout tests call the state directly and feed it widths through adapt().
 * Navigation tests start the reader first, then check its position or the messages that passed
 * through the page.
 */
#include "FakeReaderPage.h"
#include "ReaderLibrary.h"

#include "Core/Annotations/AnnotationRepository.h"
#include "Core/Annotations/HighlightColor.h"
#include "Features/Annotations/AnnotationsController.h"
#include "Features/Navigator/QuickNavModel.h"
#include "Features/Reader/ReaderController.h"
#include "Features/Window/WindowState.h"

#include <QJsonObject>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

class WindowStateTest : public ::testing::Test
{
protected:
    // The page's address is taken before ownership moves into the reader; afterwards it is valid
    // only as long as the reader lives.
    void SetUp() override
    {
        auto page = std::make_unique<FakeReaderPage>();
        m_page = page.get();
        m_reader = std::make_unique<ReaderController>(m_library.database(), nullptr, std::move(page));
        m_state = std::make_unique<WindowState>(m_reader.get());
    }

    // The order matters on destruction: the state goes first, then the reader it points to, then
    // the library whose database the reader uses.
    ReaderLibrary m_library;
    FakeReaderPage* m_page = nullptr;
    std::unique_ptr<ReaderController> m_reader;
    std::unique_ptr<WindowState> m_state;
};

} // namespace

TEST_F(WindowStateTest, NewWindowStartsOnReadWithEverythingClosed)
{
    WindowState& s = *m_state;
    EXPECT_EQ(s.tab(), MainTab::read);
    EXPECT_FALSE(s.inspectorPresented());
    EXPECT_FALSE(s.inspectorSheetPresented());
    EXPECT_EQ(s.inspectorMode(), InspectorMode::ask);
    EXPECT_EQ(s.columnVisibility(), ColumnVisibility::all);
    EXPECT_FALSE(s.focusMode());
    EXPECT_FALSE(s.focusAnswers());
    for (bool flag : { s.showImporter(), s.showAppearance(), s.showAnnotations(), s.showCopyRange(), s.showSelfTest(),
             s.showShortcuts(), s.showLicenses(), s.narrow(), s.sidebarAutoCollapsed() })
        EXPECT_FALSE(flag);
    EXPECT_EQ(s.searchFocusRequest(), 0);
    // A callable member, set from the start, so a search hit can be opened without any wiring by
    // the window.
    EXPECT_TRUE(s.openNoteHit);
    EXPECT_EQ(MainTabs::rawValue(MainTab::studies), QStringLiteral("Studies"));
    // Stored tab names are matched with their exact case, so the lower-case spelling on the next
    // line gives no tab.
    EXPECT_EQ(MainTabs::fromRawValue(QStringLiteral("Search")), MainTab::search);
    EXPECT_FALSE(MainTabs::fromRawValue(QStringLiteral("search")));
}

TEST_F(WindowStateTest, ToggleInspectorByWidth)
{
    WindowState& s = *m_state;
    s.toggleInspector();
    EXPECT_TRUE(s.inspectorPresented());
    EXPECT_EQ(s.inspectorMode(), InspectorMode::ask);
    s.toggleInspector();
    EXPECT_FALSE(s.inspectorPresented());

    // With the note editor showing, one toggle only switches the mode and a second one hides the
    // inspector.
    s.showInspector(InspectorMode::note);
    EXPECT_TRUE(s.inspectorPresented());
    s.toggleInspector(); // the note editor turns into the Ask panel and stays shown
    EXPECT_TRUE(s.inspectorPresented());
    EXPECT_EQ(s.inspectorMode(), InspectorMode::ask);
    s.toggleInspector();
    EXPECT_FALSE(s.inspectorPresented());

    // 850 is below the limit of 900, so the same toggle now works on the sheet and leaves the
    // column flag alone.
    s.adapt(850);
    ASSERT_TRUE(s.narrow());
    s.toggleInspector();
    EXPECT_TRUE(s.inspectorSheetPresented());
    EXPECT_FALSE(s.inspectorPresented());
    s.toggleInspector();
    EXPECT_FALSE(s.inspectorSheetPresented());
    EXPECT_FALSE(s.inspectorPresented());
}

TEST_F(WindowStateTest, FocusModeSavesAndRestoresTheLayout)
{
    WindowState& s = *m_state;
    // The sidebar is hidden beforehand, so leaving focus mode has to restore the saved layout and
    // not simply show all columns.
    s.setColumnVisibility(ColumnVisibility::detailOnly);
    s.setInspectorPresented(true);
    s.setFocusMode(true);
    EXPECT_EQ(s.columnVisibility(), ColumnVisibility::detailOnly);
    EXPECT_FALSE(s.inspectorPresented());
    s.setFocusMode(false);
    EXPECT_EQ(s.columnVisibility(), ColumnVisibility::detailOnly);
    EXPECT_TRUE(s.inspectorPresented());

    // Showing search leaves focus mode first, then counts a focus request every time.
    s.setColumnVisibility(ColumnVisibility::all);
    // This time the saved layout has all columns, and it must return although focus mode is ended
    // by the search rather than by the user.
    s.setFocusMode(true);
    s.showSearch();
    EXPECT_FALSE(s.focusMode());
    EXPECT_EQ(s.columnVisibility(), ColumnVisibility::all);
    EXPECT_EQ(s.tab(), MainTab::search);
    // The spy is attached after the first request, so it sees one signal while the counter stands
    // at 2. A counter, unlike a flag, still changes when search is already showing.
    QSignalSpy requests(&s, &WindowState::searchFocusRequestChanged);
    s.showSearch();
    EXPECT_EQ(s.searchFocusRequest(), 2);
    EXPECT_EQ(requests.count(), 1);
}

TEST_F(WindowStateTest, AnswersModeHidesColumnsAndBringsTheInspectorBack)
{
    WindowState& s = *m_state;
    // Starting from another tab shows that answers mode also moves the window to the read tab.
    s.setTab(MainTab::studies);
    s.setFocusAnswers(true);
    EXPECT_EQ(s.columnVisibility(), ColumnVisibility::detailOnly);
    EXPECT_FALSE(s.inspectorPresented());
    EXPECT_EQ(s.tab(), MainTab::read);
    s.newAskConversation(); // in answers mode the inspector is left alone
    EXPECT_FALSE(s.inspectorPresented());
    // The mode is changed while the inspector is hidden, to show that leaving answers mode brings
    // it back on Ask whatever was set meanwhile.
    s.setInspectorMode(InspectorMode::note);
    s.setFocusAnswers(false);
    EXPECT_EQ(s.columnVisibility(), ColumnVisibility::all);
    EXPECT_TRUE(s.inspectorPresented());
    EXPECT_EQ(s.inspectorMode(), InspectorMode::ask);
}

// The sidebar is hidden below 1020 and shown again only from 1100. The gap between keeps it from
// flickering when the window is resized around one limit.
TEST_F(WindowStateTest, WidthRulesWithHysteresis)
{
    WindowState& s = *m_state;
    s.adapt(1500);
    s.adapt(1000);
    EXPECT_EQ(s.columnVisibility(), ColumnVisibility::detailOnly);
    EXPECT_TRUE(s.sidebarAutoCollapsed());
    // 1050 lies within the gap, so the sidebar stays as it was: hidden here.
    s.adapt(1050);
    EXPECT_EQ(s.columnVisibility(), ColumnVisibility::detailOnly);
    s.adapt(1099.9);
    EXPECT_TRUE(s.sidebarAutoCollapsed());
    s.adapt(1100);
    EXPECT_EQ(s.columnVisibility(), ColumnVisibility::all);
    EXPECT_FALSE(s.sidebarAutoCollapsed());
    // Coming from above, 1020 itself still shows the sidebar; the limit is passed just below it.
    s.adapt(1020);
    EXPECT_EQ(s.columnVisibility(), ColumnVisibility::all);
    s.adapt(1019.9);
    EXPECT_EQ(s.columnVisibility(), ColumnVisibility::detailOnly);

    // A sidebar the user hid is not marked, and widening leaves it hidden.
    WindowState user(m_reader.get());
    // The state tells the two cases apart by the auto-collapsed mark: only a sidebar hidden by the
    // width rule comes back at 1100.
    user.setColumnVisibility(ColumnVisibility::detailOnly);
    user.adapt(1000);
    EXPECT_FALSE(user.sidebarAutoCollapsed());
    user.adapt(1500);
    EXPECT_EQ(user.columnVisibility(), ColumnVisibility::detailOnly);

    // Focus mode keeps the width rule from hiding the sidebar's saved state.
    WindowState focus(m_reader.get());
    focus.setFocusMode(true);
    // The columns are already hidden by focus mode at this width, so the rule must not mark them
    // as its own work or alter what will be restored.
    focus.adapt(1000);
    EXPECT_FALSE(focus.sidebarAutoCollapsed());
    focus.setFocusMode(false);
    EXPECT_EQ(focus.columnVisibility(), ColumnVisibility::all);

    // The open inspector moves between column and sheet at 900 points.
    WindowState inspector(m_reader.get());
    // At 950 the window already hides its sidebar by width but is still wide enough for the
    // inspector's column.
    inspector.adapt(950);
    inspector.setInspectorPresented(true);
    inspector.adapt(899.5);
    EXPECT_TRUE(inspector.narrow());
    EXPECT_FALSE(inspector.inspectorPresented());
    EXPECT_TRUE(inspector.inspectorSheetPresented());
    QSignalSpy changes(&inspector, &WindowState::narrowChanged);
    // Repeating a width changes nothing and must not signal, as resizing may report the same width
    // again.
    inspector.adapt(899.5);
    EXPECT_EQ(changes.count(), 0);
    // The limit belongs to the wide side: 900 is no longer narrow, and the sheet turns back into a
    // column.
    inspector.adapt(900);
    EXPECT_FALSE(inspector.narrow());
    EXPECT_TRUE(inspector.inspectorPresented());
    EXPECT_FALSE(inspector.inspectorSheetPresented());
}

TEST_F(WindowStateTest, StoryHitsOpenOnlyWellFormedIds)
{
    m_reader->start();
    const QString companion = ReaderLibrary::companionId();
    // A story id is a version id, a colon and a number. These lack the colon, have no number after
    // it, or have a part too many.
    for (const QString& bad :
        QStringList { companion, companion + QStringLiteral(":x"), companion + QStringLiteral(":1:2") }) {
        // Set again on each round, so that a hit wrongly opened in one round cannot hide the
        // result of the next.
        m_state->setTab(MainTab::search);
        m_state->openNoteHit(NoteHit { QStringLiteral("story"), bad, {}, {} });
        EXPECT_EQ(m_state->tab(), MainTab::search) << bad.toStdString();
    }
    // The number after the colon becomes the chapter, within the book that holds the companion's
    // stories.
    m_state->openNoteHit(NoteHit { QStringLiteral("story"), companion + QStringLiteral(":2"), {}, {} });
    EXPECT_EQ(m_state->tab(), MainTab::read);
    ASSERT_TRUE(m_reader->position());
    EXPECT_EQ(m_reader->position()->versionId, companion);
    EXPECT_EQ(m_reader->position()->bookId, QStringLiteral("STORY"));
    EXPECT_EQ(m_reader->position()->chapter, 2);
}

TEST_F(WindowStateTest, GoToFieldOpensJohn316InTheOpenVersion)
{
    m_reader->start();
    QuickNavModel* nav = m_state->quickNav();
    // Blank text counts as no query, so there is nothing to suggest and a jump reports failure.
    nav->setText(QStringLiteral("  \t"));
    EXPECT_TRUE(nav->suggestions().isEmpty());
    EXPECT_FALSE(nav->jump());
    nav->setText(QStringLiteral("jn 3:16"));
    ASSERT_FALSE(nav->suggestions().isEmpty());
    EXPECT_EQ(nav->suggestions()[0].label(), QStringLiteral("John 3:16"));
    // Moving up from the first suggestion wraps to the last, and moving down from there wraps to
    // the first.
    nav->move(-1);
    EXPECT_EQ(nav->selection(), nav->suggestions().size() - 1);
    nav->move(+1);
    EXPECT_EQ(nav->selection(), 0);
    // The jump takes the selected suggestion, which is the first again after the two moves, and
    // then empties the field for the next use.
    EXPECT_TRUE(nav->jump());
    EXPECT_TRUE(nav->text().isEmpty());
    EXPECT_TRUE(nav->suggestions().isEmpty());
    ASSERT_TRUE(m_reader->position());
    EXPECT_EQ(m_reader->position()->bookId, QStringLiteral("JHN"));
    EXPECT_EQ(m_reader->position()->chapter, 3);
    EXPECT_EQ(m_reader->position()->verse, 16);
}

// The annotations follow the chapter: a window opened on a chapter has them already, so the top-verse reports
// of scrolling within it read nothing again, also the first one.
TEST_F(WindowStateTest, TopVerseReportsWithinTheOpenChapterReloadNoAnnotations)
{
    // The fixture built its state before the reader had a position. Dropping it and building
    // another after the chapter is open gives the case under test.
    m_state.reset();
    m_reader->start();
    m_page->ready();
    ASSERT_TRUE(m_reader->position());
    const QString book = m_reader->position()->bookId;
    const qint64 chapter = m_reader->position()->chapter;
    m_state = std::make_unique<WindowState>(m_reader.get());
    AnnotationsController* annotations = m_state->annotations();
    ASSERT_TRUE(annotations->bookHighlights().isEmpty());

    // Stored, its change notification still queued: only a reload reads it now.
    ASSERT_TRUE(
        annotations->repo().setHighlight(VerseRange { book, chapter, 2, chapter, 2 }, HighlightColor::green).ok());
    // Two reports are needed: the first could be mistaken for a change of chapter even if later
    // ones were not.
    for (int verse : { 3, 5 }) {
        m_page->post(QJsonObject { { QStringLiteral("type"), QStringLiteral("topVerse") },
            { QStringLiteral("ref"), QStringLiteral("%1.%2.%3").arg(book).arg(chapter).arg(verse) } });
    }
    // Proves that the reports arrived; otherwise the unchanged list below would show nothing.
    ASSERT_EQ(m_reader->position()->verse, 5);
    EXPECT_TRUE(annotations->bookHighlights().isEmpty());

    // Another chapter reloads them.
    m_reader->open(ReadingPosition { m_reader->position()->versionId, book, chapter + 1, std::nullopt });
    // The highlight sits in the chapter just left, yet it is found, because the list covers the
    // whole book and was read again on the change.
    EXPECT_EQ(annotations->bookHighlights().size(), 1);
}

TEST_F(WindowStateTest, ChapterPayloadListsTheStoriesThatRetellIt)
{
    m_reader->start();
    m_page->ready();
    // The position is given outright, so the test does not depend on where the reader starts.
    m_reader->open(ReadingPosition { ReaderLibrary::kKjv, QStringLiteral("GEN"), 1, std::nullopt });
    const QJsonArray retellings
        = m_page->lastArgument(QStringLiteral("renderChapter"))[QLatin1String("retellings")].toArray();
    ASSERT_EQ(retellings.size(), 1);
    const QJsonObject story = retellings.first().toObject();
    const QString companion = ReaderLibrary::companionId();
    EXPECT_EQ(story[QLatin1String("versionId")].toString(), companion);
    EXPECT_EQ(story[QLatin1String("title")].toString(), QStringLiteral("The Creation"));
    // The expected abbreviation is taken from the reader's own version list, so it is not repeated
    // here as a fixed text.
    const auto version = std::find_if(m_reader->versions().begin(), m_reader->versions().end(),
        [&](const VersionRecord& v) { return v.id == companion; });
    ASSERT_NE(version, m_reader->versions().end());
    EXPECT_EQ(story[QLatin1String("abbrev")].toString(), version->abbrev);

    // The page's link carries the story back and opens it.
    m_page->post(QJsonObject { { QStringLiteral("type"), QStringLiteral("openRetelling") },
        { QStringLiteral("versionId"), companion }, { QStringLiteral("idx"), story[QLatin1String("idx")] } });
    // The version id and index went out with the chapter and came back unchanged in the link's
    // message, which is enough to find the story.
    ASSERT_TRUE(m_reader->position());
    EXPECT_EQ(m_reader->position()->versionId, companion);
    EXPECT_EQ(m_reader->position()->bookId, QStringLiteral("STORY"));
    EXPECT_EQ(m_reader->position()->chapter, story[QLatin1String("idx")].toInt());
    // A story's own payload leaves the key out altogether.
    EXPECT_FALSE(
        m_page->lastArgument(QStringLiteral("renderChapter")).toObject().contains(QLatin1String("retellings")));

    // A chapter no story covers lists none.
    m_reader->open(ReadingPosition { ReaderLibrary::kKjv, QStringLiteral("RUT"), 2, std::nullopt });
    // A missing key and an empty list both read as an empty array here, so this check accepts
    // either.
    EXPECT_EQ(
        m_page->lastArgument(QStringLiteral("renderChapter"))[QLatin1String("retellings")].toArray(), QJsonArray());
}
