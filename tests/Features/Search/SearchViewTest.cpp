/*
 * Drives a search screen built over a window state and a database-backed model, then compares what
 * its widgets show with what the model reports. SetUp builds reader, window and view in that
 * order, and TearDown takes them apart in reverse. Tests that need results go through type(),
 * which edits the field and blocks on the event loop until the model has published and stopped
 * searching; tests of immediate reactions set the field directly. Options travel the other way
 * too: a test changes them in the model and reads the widgets, or acts on the view and reads the
 * model.
 */
#include "Reader/ReaderFixture.h"

#include "Core/Canon/Canon.h"
#include "Core/Store/AppDatabase.h"
#include "Core/Store/ScriptureRepository.h"
#include "Core/Store/SqliteConnection.h"
#include "Core/Store/VerseSearchIndexHolder.h"
#include "Features/Search/SearchModel.h"
#include "Features/Search/SearchResultsModel.h"
#include "Features/Search/SearchResultsView.h"
#include "Features/Search/SearchView.h"
#include "Features/Window/WindowState.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStyle>
#include <QTest>
#include <QToolButton>

// The search screen of a window over the real library, with a recording page.
class SearchScreen : public ReaderFixture
{
protected:
    // The base fixture comes first because the window is built on its reader and the model on its
    // library's database. The view is really shown, since isVisible() stays false for widgets
    // whose top-level widget was never shown.
    void SetUp() override
    {
        ReaderFixture::SetUp();
        reader().start();
        page().ready();
        m_window = std::make_unique<WindowState>(&reader());
        m_window->setTab(MainTab::search);
        m_view = new SearchView(m_window.get(), new SearchModel(m_library->database()));
        m_view->resize(800, 600);
        m_view->show();
    }
    void TearDown() override
    {
        // The view goes before the window it was given a raw pointer to, and the window before the
        // reader it points at. If a test has already destroyed the view, the guarded pointer is
        // null and this delete does nothing.
        delete m_view.data();
        m_window.reset();
        ReaderFixture::TearDown();
    }

    SearchView& view() { return *m_view; }
    SearchModel& model() { return *m_view->model(); }
    void type(const QString& text)
    {
        // The spy exists before the edit, so a result published during setText() still counts.
        // Waiting for isSearching() alone could end too early, before the search had begun. A
        // timeout here ends type() but not the calling test, because a fatal assertion returns
        // from its own function.
        QSignalSpy published(&model(), &SearchModel::resultsChanged);
        view().field()->setText(text);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !published.isEmpty() && !model().isSearching(); }, 30000));
    }
    // Gives an empty string for an id the reader does not list.
    QString abbrev(const QString& id)
    {
        for (const VersionRecord& v : reader().versions()) {
            if (v.id == id)
                return v.abbrev;
        }
        return {};
    }

    std::unique_ptr<WindowState> m_window;
    // Qt clears this pointer when the view is destroyed, which lets a test observe a deferred
    // deletion through it.
    QPointer<SearchView> m_view;
};

TEST_F(SearchScreen, PlaceholdersFollowTheState)
{
    EXPECT_EQ(view().resultsRegion()->currentWidget()->objectName(), QStringLiteral("searchPlaceholder"));
    EXPECT_EQ(view().placeholderTitle()->text(), QStringLiteral("Search Scripture and Notes"));
    EXPECT_EQ(view().placeholderText()->text(), QStringLiteral("Type to search. Results update as you type."));
    // A widget has focus only while its window is active, and a test run may not get an active
    // window, so the focus is required just when it can be had.
    EXPECT_TRUE(view().field()->hasFocus() || !view().isActiveWindow());

    type(QStringLiteral("living water"));
    EXPECT_EQ(view().resultsRegion()->currentWidget(), view().resultsList());
    // The leading space and missing plural let both "1 verse" and "12 verses" match.
    EXPECT_TRUE(view().summaryLabel()->text().contains(QStringLiteral(" verse")));

    type(QStringLiteral("xyzzyplugh"));
    EXPECT_EQ(view().resultsRegion()->currentWidget()->objectName(), QStringLiteral("searchPlaceholder"));
    EXPECT_TRUE(view().placeholderTitle()->text().contains(QStringLiteral("xyzzyplugh")));

    // Blanks show the empty-query placeholder at once.
    view().field()->setText(QStringLiteral("   "));
    // There is no wait between the edit and this check: the placeholder must switch inside
    // setText(), without a round through the event loop.
    EXPECT_EQ(view().placeholderTitle()->text(), QStringLiteral("Search Scripture and Notes"));
}

TEST_F(SearchScreen, TheFieldsClearButtonIsNamedAndClears)
{
    type(QStringLiteral("living water"));
    QToolButton* clear = nullptr;
    // The clear button is an internal child of the line edit with no accessor, so it is found by
    // type. Visibility tells it from tool buttons that are present but hidden.
    for (QToolButton* button : view().field()->findChildren<QToolButton*>()) {
        if (button->isVisible())
            clear = button;
    }
    ASSERT_TRUE(clear) << "a field with text shows its clear button";
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(clear);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->text(QAccessible::Name), QStringLiteral("Clear"));
    // Pressed through the accessibility interface, as assistive technology would do it, so the
    // action is tested along with the name.
    element->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(QTest::qWaitFor([&] { return view().field()->text().isEmpty(); }, 30000));
}

// Answered by FTS5 (before the in-memory verse index is ready), a common word shows its hits before every match
// is counted; the summary then catches up without the list being rebuilt.
TEST_F(SearchScreen, TheSummaryTakesTheCountThatFollowsTheHits)
{
    m_library->database()->verseIndex().setEnabled(false);
    QStringList summaries;
    int rebuilds = 0;
    // Qt runs slots in the order they were connected. This one is added after the view was built,
    // so a handler the view connected then has already updated the label that is read here.
    QObject::connect(&model(), &SearchModel::resultsChanged, [&] { summaries << view().summaryLabel()->text(); });
    QObject::connect(view().resultsList()->model(), &QAbstractItemModel::modelReset, [&] { ++rebuilds; });
    type(QStringLiteral("th*"));
    // type() returns once the search ends, while the count may still be running, so the final
    // summary needs a wait of its own.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model().isCounting(); }, 30000));
    ASSERT_FALSE(summaries.isEmpty());
    EXPECT_TRUE(summaries.first().startsWith(QStringLiteral("2000+ verses"))) << summaries.first().toStdString();
    EXPECT_TRUE(view().summaryLabel()->text().startsWith(QString::number(model().total()) + QStringLiteral(" verses")))
        << view().summaryLabel()->text().toStdString();
    // A total above 2000 proves that the first summary was a lower bound and that the later one
    // really replaced it.
    EXPECT_GT(model().total(), 2000);
    EXPECT_EQ(rebuilds, 1);
}

// With the verse index ready, which the screen starts building when it comes up, the exact count comes with the
// first screen of hits.
TEST_F(SearchScreen, WithTheVerseIndexReadyTheCountComesWithTheHits)
{
    AppDatabase& database = *m_library->database();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // A read that fails and an index that is not there yet both give false here, so either
            // one keeps the poll going until the timeout.
            auto ready = database.writer().read(
                [&](SqliteConnection& c) -> Result<bool> { return database.verseIndex().forSnapshot(c) != nullptr; });
            return ready && *ready;
        },
        30000));
    QStringList summaries;
    QObject::connect(&model(), &SearchModel::resultsChanged, [&] { summaries << view().summaryLabel()->text(); });
    type(QStringLiteral("th*"));
    EXPECT_FALSE(model().isCounting());
    // One published change means hits and count arrived together; a count that followed later
    // would have added a second summary.
    ASSERT_EQ(summaries.size(), 1);
    EXPECT_GT(model().total(), 2000);
    EXPECT_TRUE(summaries.first().startsWith(QString::number(model().total()) + QStringLiteral(" verses")))
        << summaries.first().toStdString();
}

TEST_F(SearchScreen, TheScopeRowIsHiddenForNotesAndStudiesAndKeepsItsValues)
{
    EXPECT_TRUE(view().scopeRow()->isVisible());
    EXPECT_FALSE(view().fromPicker()->isVisible());
    SearchModel::Options options = model().options();
    // The options are copied, changed and set back whole, so fields not touched here keep their
    // values.
    options.scope = SearchModel::ScopeChoice::range;
    options.rangeFrom = QStringLiteral("RUT");
    model().setOptions(options);
    EXPECT_TRUE(view().fromPicker()->isVisible());
    EXPECT_EQ(view().fromPicker()->currentData().toString(), QStringLiteral("RUT"));
    EXPECT_EQ(view().fromPicker()->count(), int(Canon::shared().books().size()));

    // Kinds 2 and 3 hide the row and kind 1 brings it back. Hiding must not reset anything: the
    // range scope and its starting book are read again below.
    for (int kind : { 2, 3 }) {
        view().selectKind(kind);
        EXPECT_FALSE(view().scopeRow()->isVisible()) << kind;
    }
    view().selectKind(1);
    EXPECT_TRUE(view().scopeRow()->isVisible());
    EXPECT_EQ(view().scopePicker()->currentText(), QStringLiteral("Book Range\u2026"));
    EXPECT_EQ(model().options().rangeFrom, QStringLiteral("RUT"));
}

TEST_F(SearchScreen, TheVersionsLabelFollowsTheChoice)
{
    const QString kjv = abbrev(ReaderLibrary::kKjv);
    const QString vulgate = abbrev(ReaderLibrary::kVulgate);
    EXPECT_EQ(view().versionsButton()->text(), QStringLiteral("Version: ") + kjv);
    // Choosing a version also switches currentVersionOnly off. The label then uses the plural
    // "Versions: " even with a single version chosen.
    view().setVersionSelected(ReaderLibrary::kVulgate, true);
    EXPECT_FALSE(model().options().currentVersionOnly);
    EXPECT_EQ(view().versionsButton()->text(), QStringLiteral("Versions: ") + vulgate);
    // Back to the current version: the selection stays and returns with the option off again.
    SearchModel::Options options = model().options();
    options.currentVersionOnly = true;
    model().setOptions(options);
    EXPECT_EQ(view().versionsButton()->text(), QStringLiteral("Version: ") + kjv);
    // popup() returns at once, unlike exec(), so the entries can be read while the menu is open.
    view().versionsMenu()->popup(QPoint(0, 0));
    QCoreApplication::processEvents();
    const QList<QAction*> items = view().versionsMenu()->actions();
    // At least two entries besides the versions are expected, and the assertion also guards the
    // access to items[0].
    ASSERT_GE(items.size(), 2 + int(reader().versions().size()));
    EXPECT_EQ(items[0]->text(), QStringLiteral("Current version only"));
    EXPECT_TRUE(items[0]->isChecked());
    for (QAction* item : items) {
        if (item->data().toString() == ReaderLibrary::kVulgate) {
            EXPECT_TRUE(item->isChecked()) << "ticked while the search ignores it";
        }
    }
    view().versionsMenu()->hide();
    // With the last chosen version removed the label falls back to the current version instead of
    // showing an empty list.
    view().setVersionSelected(ReaderLibrary::kVulgate, false);
    EXPECT_EQ(view().versionsButton()->text(), QStringLiteral("Version: ") + kjv) << "nothing selected";
}

// The menu's arrow stands apart from the label, not against its last letter: in the button as drawn, the blank
// columns between the text and the arrow (the last inked columns) are at least half an arrow wide.
TEST_F(SearchScreen, TheVersionsButtonKeepsRoomForItsArrow)
{
    view().selectKind(1);
    ASSERT_TRUE(view().scopeRow()->isVisible());
    // Pending layout requests are delivered now so that the button has its final width before it
    // is drawn into the image.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QAbstractButton* button = view().versionsButton();
    const QImage image = button->grab().toImage();
    // A column counts as inked when a pixel in the middle half of the height is darker than
    // mid-grey. Leaving out the top and bottom quarters keeps horizontal frame lines from making
    // every column look inked.
    const auto inked = [&](int x) {
        for (int y = image.height() / 4; y < image.height() * 3 / 4; ++y) {
            if (qGray(image.pixel(x, y)) < 128)
                return true;
        }
        return false;
    };
    // Inside the frame: from the right, past the arrow, then the blank run up to the text.
    int x = image.width() - 4;
    while (x > 3 && !inked(x))
        --x;
    while (x > 3 && inked(x))
        --x;
    // With the arrow over columns 100 to 108 and the text ending at 90, the scan leaves the arrow
    // at 99 and counts 99 down to 91, a gap of 9.
    int gap = 0;
    while (x > 3 && !inked(x)) {
        --x;
        ++gap;
    }
    ASSERT_GT(x, 3) << "no text before the arrow";
    const int arrow = button->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, button);
    EXPECT_GE(gap, arrow / 2) << button->text().toStdString();
}

TEST_F(SearchScreen, EveryEditAndOptionChangeSchedulesOnce)
{
    // Taken as a baseline because building the screen may already have scheduled searches. The
    // three edits each differ from the text before them, and the one that empties the field counts
    // like the others.
    const int before = view().schedules();
    view().field()->setText(QStringLiteral("a"));
    view().field()->setText(QStringLiteral("ab"));
    view().field()->setText(QString());
    EXPECT_EQ(view().schedules(), before + 3);
    SearchModel::Options options = model().options();
    options.rangeFrom = QStringLiteral("EXO");
    model().setOptions(options);
    EXPECT_EQ(view().schedules(), before + 4) << "also when the scope is not a range";
    reader().open(kjv("EXO", 2));
    EXPECT_EQ(view().schedules(), before + 4) << "a move of the reader runs nothing";
}

// A version removed by another process is no longer searched: a search first catches up with the library.
TEST_F(SearchScreen, ASearchFirstCatchesUpWithVersionsChangedElsewhere)
{
    const auto listed = [this](const QString& id) {
        for (const VersionRecord& version : reader().versions()) {
            if (version.id == id)
                return true;
        }
        return false;
    };
    ASSERT_TRUE(listed(ReaderLibrary::kVulgate));
    // Removing through a repository of its own changes the database without going through the
    // reader, which is why its list still holds the version until a search runs.
    auto removed = ScriptureRepository(m_library->database()).remove(ReaderLibrary::kVulgate);
    ASSERT_TRUE(removed && *removed);
    EXPECT_TRUE(listed(ReaderLibrary::kVulgate)) << "nothing told the window yet";
    type(QStringLiteral("shepherd"));
    EXPECT_FALSE(listed(ReaderLibrary::kVulgate));
}

TEST_F(SearchScreen, TheWindowsFocusRequestFocusesTheField)
{
    view().field()->setText(QStringLiteral("grace"));
    view().setFocus();
    QSignalSpy focus(&model(), &SearchModel::focusRequestChanged);
    // The counter reads 1 after a single signal, so neither the tab set in SetUp nor the text
    // typed above had raised it.
    m_window->showSearch();
    EXPECT_EQ(focus.size(), 1);
    EXPECT_EQ(model().focusRequest(), 1);
}

TEST_F(SearchScreen, OpeningAHitShowsItInTheReadTabAndEndsTheScreenLater)
{
    reader().open(kjv("GEN", 1));
    type(QStringLiteral("shepherd"));
    SearchResultsView* list = view().resultsList();
    // The row below the scripture header is the first scripture hit.
    const int row = list->resultsModel()->headerRow(SearchResultsModel::scriptureTitle()) + 1;
    // Copied before the click, because opening a hit leads to the end of the view and with it the
    // list.
    const ScriptureHit hit = *list->resultsModel()->scriptureHit(row);
    // The window ends the screen when the tab changes, never inside the click.
    QObject::connect(m_window.get(), &WindowState::tabChanged, m_view.data(), &QObject::deleteLater);
    // Rows are laid out in batches on the event loop: click only once the row sits where it will be drawn.
    const QModelIndex index = list->model()->index(row, 0);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return list->indexAt(list->visualRect(index).center()) == index && list->viewport()->isVisible(); },
        30000));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
    EXPECT_EQ(m_window->tab(), MainTab::read);
    ASSERT_TRUE(reader().position());
    // The position is compared in the numbering of the hit's own version, hence the native chapter
    // and verse.
    EXPECT_EQ(*reader().position(),
        place(hit.versionId, hit.bookId.toLatin1().constData(), hit.nativeChapter, hit.nativeVerse));
    EXPECT_TRUE(page().lastArgument(QStringLiteral("renderChapter"))[QLatin1String("flash")].toBool());
    EXPECT_EQ(reader().backStack().last(), kjv("GEN", 1));
    EXPECT_TRUE(m_view) << "still alive right after its click";
    // Deferred deletions are delivered explicitly, so the view's end falls between the two checks
    // on m_view.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(m_view);
}

TEST_F(SearchScreen, NoteHitsGoToTheWindowsOpener)
{
    QList<NoteHit> opened;
    m_window->openNoteHit = [&](const NoteHit& hit) { opened.append(hit); };
    view().open(NoteHit { QStringLiteral("story"), QStringLiteral("x:1"), QStringLiteral("The Flood"), {} });
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first().refId, QStringLiteral("x:1"));
    // Assigning null empties the callback; the second open() must cope with that and leave the
    // list at one entry.
    m_window->openNoteHit = nullptr;
    view().open(NoteHit { QStringLiteral("story"), QStringLiteral("x:2"), {}, {} });
    EXPECT_EQ(opened.size(), 1) << "without an opener a click does nothing";
}
