/*
 * Checks search results at two levels: the wording and state rules in SearchPresentation, called
 * directly with hand-built values, and the SearchResultsView widget fed by a real SearchModel. The
 * widget tests fill a CannedSearch outcome, build the model on its searcher and the view on the
 * model, then set a query, schedule it against the started reader and wait for resultsChanged.
 * Only after that signal do rows exist to inspect, click or paint. Tests that use the reader call
 * start() on it first.
 */
#include "Reader/ReaderFixture.h"

#include "Core/Canon/Canon.h"
#include "Features/Search/SearchModel.h"
#include "Features/Search/SearchPresentation.h"
#include "Features/Search/SearchResultsModel.h"
#include "Features/Search/SearchResultsView.h"
#include "Support/ImageDifference.h"

#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

namespace {

using State = SearchPresentation::ResultsState;

// A search model that publishes whatever the test hands it.
struct CannedSearch
{
    // Shared with the searcher, so a test changes the next answer by editing the pointed-to
    // outcome. Assigning a new pointer here would not reach a model that was already built.
    std::shared_ptr<SearchModel::Outcome> next = std::make_shared<SearchModel::Outcome>();

    // The lambda holds its own reference to the outcome, which keeps it alive apart from this
    // struct, and returns a copy per search. Results already published are therefore not altered
    // by later edits. The request is ignored, so the query text has no influence on the hits.
    SearchModel::Searcher searcher() const
    {
        return [next = next](const SearchModel::Request&) -> Result<SearchModel::Outcome> { return *next; };
    }
};

// Fills both chapter and verse pairs with the same numbers, which suits versions whose numbering
// needs no mapping. A hit whose two pairs differ has to be built by hand, as the psalm test does.
ScriptureHit verseHit(const QString& version, const char* book, int chapter, int verse, const QString& snippet)
{
    return ScriptureHit { version, QLatin1String(book), chapter, verse, chapter, verse, snippet };
}

} // namespace

TEST(SearchPresentation, ResultsStateTakesTheFirstRuleThatApplies)
{
    struct Row
    {
        const char* name;
        QString query;
        bool error;
        bool hits;
        bool searching;
        State expected;
    };
    const Row rows[] = {
        { "empty query", "", false, false, false, State::emptyQuery },
        { "blanks win over hits and an error", " \t\u3000", true, true, true, State::emptyQuery },
        { "an error wins over hits", "x", true, true, false, State::error },
        { "no hits, not searching", "x", false, false, false, State::noResults },
        { "a first search running shows the empty list", "x", false, false, true, State::list },
        { "hits", "x", false, true, false, State::list },
        { "a line break is not blank", "\n", false, false, false, State::noResults },
    };
    for (const Row& row : rows)
        EXPECT_EQ(SearchPresentation::resultsState(row.query, row.error, row.hits, row.searching), row.expected)
            << row.name;
    EXPECT_TRUE(SearchPresentation::noResultsTitle(QStringLiteral(" living ")).contains(QStringLiteral(" living ")))
        << "the placeholder names the query as typed";
}

TEST(SearchPresentation, RowTextsFallBackToRawIds)
{
    const std::vector<VersionRecord> versions { [] {
        VersionRecord v;
        v.id = QStringLiteral("eng-kjv");
        v.abbrev = QStringLiteral("KJV");
        return v;
    }() };
    const ScriptureHit known = verseHit(QStringLiteral("eng-kjv"), "JHN", 3, 16, {});
    // Neither the book nor the version can be looked up, so this one hit exercises both fallbacks.
    const ScriptureHit unknown = verseHit(QStringLiteral("gone"), "XYZ", 2, 7, {});
    EXPECT_EQ(SearchPresentation::scriptureReference(known, Canon::shared()), QStringLiteral("John 3:16"));
    EXPECT_EQ(SearchPresentation::scriptureReference(unknown, Canon::shared()), QStringLiteral("XYZ 2:7"));
    EXPECT_EQ(SearchPresentation::versionAbbrev(known, versions), QStringLiteral("KJV"));
    EXPECT_EQ(SearchPresentation::versionAbbrev(unknown, versions), QStringLiteral("gone"));

    struct Note
    {
        const char* kind;
        const char* title;
        std::optional<VerseRange> passage;
        const char* expectedTitle;
        const char* symbol;
    };
    const auto range = [](const char* book, qint64 chapter, qint64 verse, qint64 chapterEnd, qint64 verseEnd) {
        return VerseRange { QLatin1String(book), chapter, verse, chapterEnd, verseEnd };
    };
    // A given title wins, then the passage, then the kind as a word. A range is shortened by what
    // its ends share: one verse gives 3:16, one chapter gives 2:7–9, and two chapters give
    // 3:16–4:2. An unknown kind still gets a title and takes the plain note symbol, and NOTE
    // becomes Note, so the letters after the first are lowered too.
    const Note notes[] = {
        { "favorite", "", {}, "Favorite", "star" },
        { "study", "On grace", {}, "On grace", "text.book.closed" },
        { "story", "", {}, "Story", "book.pages" },
        { "note", "", {}, "Note", "note.text" },
        { "note", "", range("JHN", 3, 16, 3, 16), "John 3:16", "note.text" },
        { "note", "", range("JHN", 3, 16, 4, 2), "John 3:16–4:2", "note.text" },
        { "note", "", range("XYZ", 2, 7, 2, 9), "XYZ 2:7–9", "note.text" },
        { "bookmark", "", {}, "Bookmark", "note.text" },
        { "NOTE", "", {}, "Note", "note.text" },
    };
    for (const Note& n : notes) {
        const NoteHit hit { QLatin1String(n.kind), QStringLiteral("1"), QString::fromUtf8(n.title), {}, n.passage };
        // The expected titles contain an en dash, which takes several bytes in UTF-8. Reading them
        // as Latin-1 would garble it and fail the range rows.
        EXPECT_EQ(SearchPresentation::noteTitle(hit, Canon::shared()), QString::fromUtf8(n.expectedTitle)) << n.kind;
        EXPECT_EQ(SearchPresentation::noteSymbol(hit.kind), QLatin1String(n.symbol)) << n.kind;
    }
}

using SearchResults = ReaderFixture;

TEST_F(SearchResults, VersionLabelNamesTheChoice)
{
    reader().start();
    // Makes the Vulgate the current version, so a label that follows the reader can be told apart
    // from one that follows the selection.
    reader().open(vulgate("GEN", 1));
    QString kjvAbbrev;
    QString vulgateAbbrev;
    for (const VersionRecord& v : reader().versions()) {
        if (v.id == ReaderLibrary::kKjv)
            kjvAbbrev = v.abbrev;
        if (v.id == ReaderLibrary::kVulgate)
            vulgateAbbrev = v.abbrev;
    }
    SearchModel::Options options;
    // Captures options by reference, so each call below sees the changes made just before it.
    const auto label = [&](const std::optional<ReadingPosition>& position) {
        return SearchPresentation::versionLabel(options, reader().versions(), position);
    };
    EXPECT_EQ(label(reader().position()), QStringLiteral("Version: ") + vulgateAbbrev);
    EXPECT_EQ(label(std::nullopt), QStringLiteral("Version: current"));
    options.selectedVersions = { ReaderLibrary::kKjv, QStringLiteral("not-installed") };
    EXPECT_EQ(label(reader().position()), QStringLiteral("Version: ") + vulgateAbbrev) << "current only is on";
    options.currentVersionOnly = false;
    // The plural prefix stays although only one of the two selected ids is installed.
    EXPECT_EQ(label(reader().position()), QStringLiteral("Versions: ") + kjvAbbrev);
    options.selectedVersions.insert(ReaderLibrary::kVulgate);
    // The prefix "Versions: " is ten characters long. Cutting it off leaves the abbreviations, two
    // of them for three selected ids.
    const QStringList listed = label(reader().position()).mid(10).split(QStringLiteral(", "));
    EXPECT_EQ(listed.size(), 2) << "in the reader's order, unknown ids skipped";
    // A selection with no installed version yields an empty list, whereas clearing the selection
    // below falls back to the current version.
    options.selectedVersions = { QStringLiteral("not-installed") };
    EXPECT_EQ(label(reader().position()), QStringLiteral("Versions: "));
    options.selectedVersions.clear();
    EXPECT_EQ(label(reader().position()), QStringLiteral("Version: ") + vulgateAbbrev);
}

TEST_F(SearchResults, OpeningAHitMapsOnlyTheBook)
{
    reader().start();
    // The pairs differ because Psalm 23 is Psalm 22 in the Vulgate. The second pair is already in
    // the version's own numbering, so it must be used unchanged; mapping 22 again would open the
    // wrong psalm.
    const ScriptureHit psalm { ReaderLibrary::kVulgate, QStringLiteral("PSA"), 23, 1, 22, 1, {} };
    EXPECT_EQ(SearchPresentation::openPosition(psalm, reader().versions()), vulgate("PSA", 22, 1));
    // A version that is gone maps with the identity numbering and keeps its id.
    const ScriptureHit gone { QStringLiteral("gone"), QStringLiteral("JHN"), 3, 16, 3, 16, {} };
    EXPECT_EQ(SearchPresentation::openPosition(gone, reader().versions()), place(QStringLiteral("gone"), "JHN", 3, 16));
    EXPECT_EQ(SearchPresentation::nativeBook(gone, reader().versions()), QStringLiteral("JHN"));
}

TEST_F(SearchResults, TheListShowsOnlySectionsWithHitsAndSignalsClicks)
{
    reader().start();
    CannedSearch canned;
    SearchModel model(canned.searcher());
    SearchResultsView view(&model, &reader());
    view.resize(600, 400);
    view.show();
    SearchResultsModel* rows = view.resultsModel();
    EXPECT_EQ(rows->rowCount(), 0);

    // wait() counts only signals that arrive while it runs, so this relies on the model publishing
    // from the event loop and not inside schedule(). A failed ASSERT leaves just this lambda,
    // which is why a row count ASSERT follows each call.
    const auto publish = [&](const QString& query) {
        QSignalSpy published(&model, &SearchModel::resultsChanged);
        model.setQuery(query);
        model.schedule(reader());
        ASSERT_TRUE(published.wait(30000));
    };
    canned.next->notes = { NoteHit { QStringLiteral("favorite"), QStringLiteral("f1"), {}, QStringLiteral("a") } };
    publish(QStringLiteral("a"));
    ASSERT_EQ(rows->rowCount(), 2);
    EXPECT_EQ(rows->index(0).data().toString(), QStringLiteral("Notes & Studies"));
    EXPECT_EQ(rows->index(1).data().toString(), QStringLiteral("Favorite"));
    EXPECT_EQ(rows->index(1).data(SearchResultsModel::SymbolRole).toString(), QStringLiteral("star"));

    // The outcome carries over between searches, so without this the notes section would show
    // again and the count would not be 3, one header plus two verses.
    canned.next->notes.clear();
    canned.next->scripture = { verseHit(ReaderLibrary::kKjv, "JHN", 4, 10, QStringLiteral("\u0001living water\u0002")),
        verseHit(ReaderLibrary::kKjv, "XYZ", 1, 1, QStringLiteral("<b>x</b>")) };
    publish(QStringLiteral("b"));
    ASSERT_EQ(rows->rowCount(), 3);
    EXPECT_EQ(rows->index(0).data().toString(), QStringLiteral("Scripture"));
    EXPECT_EQ(rows->index(1).data().toString(), QStringLiteral("John 4:10"));
    EXPECT_EQ(rows->index(2).data().toString(), QStringLiteral("XYZ 1:1"));
    // The snippet is eight characters long and must end the accessible text with its angle
    // brackets intact, not read as markup.
    EXPECT_EQ(rows->index(2).data(Qt::AccessibleTextRole).toString().right(8), QStringLiteral("<b>x</b>"));

    QSignalSpy verses(&view, &SearchResultsView::scriptureHitClicked);
    // Lets the view finish its pending layout, since the click below needs a real rectangle for
    // the row.
    QCoreApplication::processEvents();
    const QRect second = view.visualRect(rows->index(1));
    ASSERT_FALSE(second.isEmpty());
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, second.center());
    ASSERT_EQ(verses.size(), 1);
    EXPECT_EQ(verses.first().first().value<ScriptureHit>().id(), QStringLiteral("eng-kjv.JHN.4.10"));
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.visualRect(rows->index(0)).center());
    EXPECT_EQ(verses.size(), 1) << "a header opens nothing";
}

TEST_F(SearchResults, TheSectionHeaderStaysPinnedWhileItsSectionScrolls)
{
    reader().start();
    CannedSearch canned;
    // Gives 92 rows: the Scripture header at 0, verses at 1 to 60, the notes header at 61 and
    // notes at 62 to 91. Rows 30 and 80, used below, thus lie well inside their sections, with
    // their headers scrolled out of view.
    for (int verse = 1; verse <= 60; ++verse)
        canned.next->scripture.push_back(verseHit(ReaderLibrary::kKjv, "PSA", 119, verse, QStringLiteral("verse")));
    for (int note = 1; note <= 30; ++note)
        canned.next->notes.push_back(
            NoteHit { QStringLiteral("note"), QString::number(note), {}, QStringLiteral("n") });
    SearchModel model(canned.searcher());
    SearchResultsView view(&model, &reader());
    view.resize(500, 300);
    view.show();
    QSignalSpy published(&model, &SearchModel::resultsChanged);
    model.setQuery(QStringLiteral("verse"));
    model.schedule(reader());
    ASSERT_TRUE(published.wait(30000));
    // Rows are laid out a batch at a time; wait for the last.
    const int last = view.model()->rowCount() - 1;
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.visualRect(view.model()->index(last, 0)).isValid(); }, 30000));
    EXPECT_EQ(view.pinnedSection(), QString()) << "at the top the header stands in its own place";
    view.scrollTo(view.model()->index(30, 0), QAbstractItemView::PositionAtTop);
    EXPECT_EQ(view.pinnedSection(), QStringLiteral("Scripture"));
    view.scrollTo(view.model()->index(80, 0), QAbstractItemView::PositionAtTop);
    EXPECT_EQ(view.pinnedSection(), QStringLiteral("Notes & Studies"));
    // A click on the pinned header reaches no row under it.
    QSignalSpy notes(&view, &SearchResultsView::noteHitClicked);
    // The point is four pixels below the top edge, where note rows now lie beneath the header. A
    // click that fell through would open one and be counted.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(40, 4));
    EXPECT_EQ(notes.size(), 0);
}

TEST_F(SearchResults, TheFirstPaintFillsTheViewportEvenWithTheShortestRows)
{
    reader().start();
    CannedSearch canned;
    for (int verse = 1; verse <= 150; ++verse)
        canned.next->scripture.push_back(verseHit(ReaderLibrary::kKjv, "PSA", 119, verse, QStringLiteral("a")));
    SearchModel model(canned.searcher());
    SearchResultsView view(&model, &reader());
    view.resize(500, 300);
    view.show();
    view.resize(500, 1400);
    // Checked on the first paint after the hits arrive, before the event loop lays out any later batch.
    int reached = 0;
    int laidOut = 0;
    // Direct connections run in the order they were made, so this slot follows those made while
    // the view was built, and the new rows are already in place. repaint() paints at once instead
    // of queuing, and the loop then counts rows up to the first without a valid rectangle.
    QObject::connect(&model, &SearchModel::resultsChanged, &view, [&] {
        view.viewport()->repaint();
        for (; laidOut < view.model()->rowCount(); ++laidOut) {
            const QRect rect = view.visualRect(view.model()->index(laidOut, 0));
            if (!rect.isValid())
                break;
            reached = rect.bottom();
        }
    });
    QSignalSpy published(&model, &SearchModel::resultsChanged);
    model.setQuery(QStringLiteral("a"));
    model.schedule(reader());
    ASSERT_TRUE(published.wait(30000));
    // QRect::bottom() is the last pixel inside the rectangle, so a viewport 1400 pixels high is
    // filled when a row reaches 1399.
    EXPECT_GE(reached, view.viewport()->height() - 1) << "rows reach the bottom of the viewport";
    EXPECT_LT(laidOut, 60) << "rows well below the viewport wait for later batches";
}

TEST_F(SearchResults, TheRowWithTheKeyboardFocusShowsIt)
{
    reader().start();
    CannedSearch canned;
    canned.next->scripture = { verseHit(ReaderLibrary::kKjv, "JHN", 3, 16, QStringLiteral("\u0001God\u0002 so loved")),
        verseHit(ReaderLibrary::kKjv, "JHN", 3, 17, QStringLiteral("not to condemn")) };
    SearchModel model(canned.searcher());
    // Declared after the model, so the window and the view it owns are destroyed first, while the
    // model still exists.
    QWidget window;
    auto* field = new QLineEdit(&window);
    auto* view = new SearchResultsView(&model, &reader(), &window);
    auto* column = new QVBoxLayout(&window);
    column->addWidget(field);
    column->addWidget(view);
    window.resize(600, 400);
    window.show();
    window.activateWindow();
    // Keyboard focus is given only within an active window, so the Tab steps would fail without
    // this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 30000));
    QSignalSpy published(&model, &SearchModel::resultsChanged);
    model.setQuery(QStringLiteral("God"));
    model.schedule(reader());
    ASSERT_TRUE(published.wait(30000));

    QTest::mouseClick(field, Qt::LeftButton);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), view);
    // Lands on the first verse at row 1, passing over the section header at row 0.
    QTest::keyClick(view, Qt::Key_Down);
    const QModelIndex hit = view->currentIndex();
    ASSERT_EQ(hit.data().toString(), QStringLiteral("John 3:16"));
    const QRect row = view->visualRect(hit);
    const QImage focused = view->viewport()->grab(row).toImage();
    QTest::keyClick(view, Qt::Key_Tab, Qt::ShiftModifier);
    ASSERT_EQ(QApplication::focusWidget(), field);
    // Grabs the same rectangle as before, so the focus change is what should tell the images
    // apart. For a row of 580 by 60 the threshold is 640 pixels, while a ring one pixel wide would
    // change about 1276.
    const QImage unfocused = view->viewport()->grab(row).toImage();
    // A ring around the row, not a stray pixel.
    EXPECT_GT(TestSupport::differingPixels(focused, unfocused), row.width() + row.height());
}
