/*
 * Drives the main window through synthetic keys, clicks, drags, resizes and accessibility calls,
 * then checks both the visible widgets and the models behind them. Each test makes its own
 * WindowFixture, which supplies the environment, the database and the page records, and most of
 * the checks go through the view's WindowState, reader and toolbar. Keyboard tests first wait for
 * the window to be active, because Qt reports no focus widget otherwise. Work that the window puts
 * off is either flushed with sendPostedEvents or processEvents, or polled with the EVENTUALLY
 * macros and a time limit. Settings that belong to the whole process, such as font, palette and
 * environment variables, are held by scope guards so that an early return from a failed assertion
 * still restores them.
 */
#include "WindowFixture.h"

#include "Core/Store/AppDatabase.h"
#include "Core/Store/VerseSearchIndexHolder.h"
#include "Core/Support/LocalFileName.h"
#include "Features/Annotations/AnnotationsController.h"
#include "Features/Annotations/InspectorView.h"
#include "Features/Annotations/NoteEditorView.h"
#include "Features/Ask/AskModel.h"
#include "Features/Ask/AskPanelView.h"
#include "Features/Ask/TranscriptViewer.h"
#include "Features/Navigator/ChapterGrid.h"
#include "Features/Navigator/QuickNavModel.h"
#include "Features/Navigator/SidebarView.h"
#include "Features/Reader/ReaderAppearancePopover.h"
#include "Features/Reader/ReaderSettingsStore.h"
#include "Features/Search/SearchModel.h"
#include "Features/Search/SearchResultsModel.h"
#include "Features/Search/SearchResultsView.h"
#include "Features/Search/SearchView.h"
#include "Features/SelfTest/SelfTestSheet.h"
#include "Features/WebRenderer/BridgedWebPage.h"
#include "Features/WebRenderer/ViewerController.h"
#include "Features/Window/AppCommands.h"
#include "Features/Window/MainWindowToolbar.h"
#include "Support/AssistiveBridge.h"
#include "Support/Eventually.h"
#include "Support/ReachableTargets.h"
#include "Support/ScopedEnv.h"
#include "Support/TabStops.h"
#include "Support/TestSupport.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDragEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScopeGuard>
#include <QSplitter>
#include <QTest>
#include <QToolButton>
#include <QTreeWidgetItem>

#include <gtest/gtest.h>

namespace {

// Types into the Go-to field of the active window as a user does, after a click into it.
void typeIntoGoTo(MainWindowView* view, const QString& text)
{
    // A failed ASSERT here returns from this helper only, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop their own test as well.
    QLineEdit* field = view->toolbar()->goToField();
    view->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view->window(), 30000));
    // The click gives the field real keyboard focus; the check after it keeps the typed keys from
    // being credited to a field that never had it.
    QTest::mouseClick(field, Qt::LeftButton);
    ASSERT_EQ(QApplication::focusWidget(), field);
    QTest::keyClicks(field, text);
}

} // namespace

// Covers the state right after opening: a position exists, the title names book, chapter and
// version, and the page has received its first scripts. The title is compared twice, once as the
// view computes it and once as the window carries it.
TEST(MainWindowView, OpensGenesisWithTitleAndSubtitle)
{
    WindowFixture fixture;
    MainWindowView* view = fixture.openWindow();
    ASSERT_TRUE(view->reader()->position());
    EXPECT_EQ(view->windowTitleText(), QStringLiteral("Genesis 1 \u2014 KJV (King James Version + Apocrypha)"));
    EXPECT_EQ(view->window()->windowTitle(), view->windowTitleText());
    // The page got the chapter after the settings.
    const QStringList scripts = fixture.pages.back()->scripts();
    // The filtered list gives the full text of the first matching script, and its index in the
    // unfiltered list gives its place in time. If no such script was sent, value(0) is an empty
    // string and the index is expected to be -1, which is why settingsAt is checked against 0
    // before the two are compared.
    const auto settingsAt = scripts.indexOf(fixture.pages.back()->scripts(QStringLiteral("applySettings")).value(0));
    const auto chapterAt = scripts.indexOf(fixture.pages.back()->scripts(QStringLiteral("renderChapter")).value(0));
    EXPECT_GE(settingsAt, 0);
    EXPECT_GT(chapterAt, settingsAt);

    // Two windows have independent states.
    MainWindowView* second = fixture.openWindow();
    // Only the second window changes its tab; the first must still be on read, where it opened.
    second->windowState()->setTab(MainTab::search);
    EXPECT_EQ(view->windowState()->tab(), MainTab::read);
}

TEST(MainWindowView, IdentifiersAreNotNamesAndTheTabsAnswerAssistiveToggles)
{
    WindowFixture fixture;
    MainWindowView* view = fixture.openWindow();
    // A screen reader would speak an identifier such as "tab.Search" aloud if it were also the
    // accessible name. Widgets without an object name are passed over, since two empty strings
    // would compare equal.
    for (QWidget* widget : view->window()->findChildren<QWidget*>()) {
        if (!widget->objectName().isEmpty()) {
            EXPECT_NE(widget->accessibleName(), widget->objectName()) << widget->objectName().toStdString();
        }
    }

    auto* search = view->window()->findChild<QAbstractButton*>(QStringLiteral("tab.Search"));
    ASSERT_TRUE(search);
    QAccessibleInterface* segment = QAccessible::queryAccessibleInterface(search);
    ASSERT_TRUE(segment && segment->actionInterface());
    EXPECT_EQ(segment->role(), QAccessible::RadioButton);
    // Goes through the accessibility action instead of a mouse click, because assistive tools
    // choose a radio button by toggling it. The tab is checked on the next line without waiting,
    // so the switch has to happen inside doAction.
    segment->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(view->windowState()->tab(), MainTab::search);
    EXPECT_TRUE(segment->state().checked);
}

// The reader's column takes its size once as the window first shows: each further size renders the page again.
TEST(MainWindowView, FirstShowLaysOutTheReaderOnce)
{
    // A local event filter that records the sizes and lets the events through: returning false
    // leaves the normal handling untouched. It is declared before the fixture and is therefore
    // destroyed after it, so it outlives the windows even if an assertion ends the test early.
    struct ResizeCounter : QObject
    {
        QList<QSize> sizes;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            // Matches by object name because the filter is installed before the widget exists, so
            // there is no pointer to compare with.
            if (event->type() == QEvent::Resize && watched->objectName() == QLatin1String("detailArea"))
                sizes.append(static_cast<QResizeEvent*>(event)->size());
            return false;
        }
    } counter;
    WindowFixture fixture;
    // Has to be installed before openWindow(), or the resize that comes with the first show would
    // go uncounted.
    qApp->installEventFilter(&counter);
    MainWindowView* view = fixture.openWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window(), 30000));
    // A size left for later arrives through the event queue: a call queued now runs after all of it.
    bool drained = false;
    QMetaObject::invokeMethod(
        qApp, [&] { drained = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(QTest::qWaitFor([&] { return drained; }, 30000));
    qApp->removeEventFilter(&counter);
    ASSERT_FALSE(counter.sizes.isEmpty());
    EXPECT_EQ(counter.sizes.size(), 1) << "first width " << counter.sizes.first().width();
    auto* detail = view->findChild<QWidget*>(QStringLiteral("detailArea"));
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(counter.sizes.last(), detail->size());
    // The detail area gets whatever the sidebar and the splitter handle leave of the 1200 px
    // window. With a 250 px sidebar and a 1 px handle, for example, that would be 949 px.
    EXPECT_EQ(detail->width(),
        1200 - view->findChild<SidebarView*>()->width() - view->findChild<QSplitter*>()->handleWidth());
}

// The window is complete when show() returns, before the platform can ask for a first frame: the sidebar shows
// its places and the toolbar is laid out with its chapter buttons. Left to later turns of the loop, they came in
// frames after the first, each painting the whole window again.
TEST(MainWindowView, FirstFrameShowsTheStartedReader)
{
    // Builds the window by hand instead of calling openWindow(), so that the checks can stand
    // directly between show() and the first turn of the event loop.
    WindowFixture fixture;
    auto* window = new QMainWindow;
    // The fixture's list owns the window from here on, and the window owns the view once it is the
    // central widget, so neither is deleted in the test.
    fixture.windows.push_back(std::unique_ptr<QMainWindow>(window));
    auto* view = new MainWindowView(fixture.environment.database(), fixture.environment, window);
    window->setCentralWidget(view);
    window->resize(1200, 800);
    auto* sidebar = view->findChild<SidebarView*>();
    auto* next = view->findChild<QToolButton*>(QStringLiteral("nextChapter"));
    ASSERT_NE(sidebar, nullptr);
    ASSERT_NE(next, nullptr);
    window->show();
    // Nothing has processed events since show(), so the sidebar must already have swapped in its
    // list of places by itself.
    EXPECT_EQ(sidebar->content(), sidebar->places());
    ASSERT_TRUE(next->isVisible());
    const QRect shown = next->geometry();
    // Delivers the layout requests still in the queue. If one of them moved the button, its
    // geometry would differ from the one taken just after show().
    QApplication::sendPostedEvents();
    EXPECT_EQ(shown, next->geometry()) << "the toolbar was laid out again after the show";
}

// Follows one reference from typing to reading: the keys fill the field, the field feeds the
// QuickNavModel, the model fills the suggestion panel, and Return opens the selection, switches
// the tab and empties the field.
TEST(MainWindowView, GoToFieldKeysOpenJohn316AndSwitchToRead)
{
    WindowFixture fixture;
    MainWindowView* view = fixture.openWindow();
    WindowState* state = view->windowState();
    QLineEdit* field = view->toolbar()->goToField();
    EXPECT_EQ(field->placeholderText(), QStringLiteral("Go to (e.g. Jn 3:16)"));
    EXPECT_EQ(field->width(), 200);

    // Return with nothing typed changes nothing.
    state->setTab(MainTab::search);
    // Starts from the search tab on purpose: had Return with an empty field opened anything, the
    // tab would have gone to read.
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(state->tab(), MainTab::search);

    QTest::keyClicks(field, QStringLiteral("Jn 3:16"));
    EXPECT_EQ(state->quickNav()->text(), QStringLiteral("Jn 3:16"));
    ASSERT_FALSE(state->quickNav()->suggestions().isEmpty());
    auto* panel = view->findChild<QWidget*>(QStringLiteral("quickNavSuggestions"));
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    // One button stands for one suggestion, and the panel has to be taller than 30 px for each of
    // them; three suggestions need more than 90 px. A panel squeezed flat would still count as
    // visible, so the height is checked too.
    EXPECT_EQ(panel->findChildren<QAbstractButton*>().size(), state->quickNav()->suggestions().size());
    EXPECT_GT(panel->height(), 30 * state->quickNav()->suggestions().size());
    // Up and then Down cancel out, so the selection is back at index 0, which is the suggestion
    // that Return opens below.
    const int cursor = field->cursorPosition();
    QTest::keyClick(field, Qt::Key_Up);
    EXPECT_EQ(field->cursorPosition(), cursor) << "arrows move the suggestion, not the cursor";
    QTest::keyClick(field, Qt::Key_Down);
    EXPECT_EQ(state->quickNav()->selection(), 0);
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(state->tab(), MainTab::read);
    EXPECT_TRUE(field->text().isEmpty());
    const ReadingPosition& at = *view->reader()->position();
    EXPECT_EQ(at.bookId, QStringLiteral("JHN"));
    EXPECT_EQ(at.chapter, 3);
    EXPECT_EQ(at.verse, 16);
    EXPECT_EQ(view->windowTitleText(), QStringLiteral("John 3 \u2014 KJV (King James Version + Apocrypha)"));

    // Escape empties the field, also without suggestions.
    QTest::keyClicks(field, QStringLiteral("zzzz"));
    // The text is nonsense so that Escape is tried with nothing to suggest. Field and model are
    // checked separately, since clearing only one would leave them out of step.
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_TRUE(state->quickNav()->text().isEmpty());
}

// The field keeps the keys; the suggestion the arrows select takes the screen reader's focus, which reads the
// focused item's name when told of it.
TEST(MainWindowView, TheSuggestionTheArrowsSelectIsTheFocusedItem)
{
    WindowFixture fixture;
    MainWindowView* view = fixture.openWindow();
    QuickNavModel* quickNav = view->windowState()->quickNav();
    QLineEdit* field = view->toolbar()->goToField();
    ASSERT_NO_FATAL_FAILURE(typeIntoGoTo(view, QStringLiteral("jn 3:16")));
    // Down needs an index 1 to move to, so a single suggestion would make the loop below
    // meaningless.
    ASSERT_GE(quickNav->suggestions().size(), 2);

    auto* panel = view->findChild<QWidget*>(QStringLiteral("quickNavSuggestions"));
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(panel);
    EXPECT_EQ(list->role(), QAccessible::List);
    EXPECT_EQ(list->text(QAccessible::Name), QStringLiteral("Reference suggestions"));
    ASSERT_EQ(list->childCount(), quickNav->suggestions().size());
    // Reads the accessible children afresh at each call and returns the names of the focused ones.
    // An item that is focused without being selected gets a suffix, so the comparison with the
    // plain label fails and shows the mismatch. It uses EXPECT because ASSERT cannot be used in a
    // lambda that returns a value.
    const auto focusedItems = [list] {
        QStringList names;
        for (int i = 0; i < list->childCount(); ++i) {
            QAccessibleInterface* item = list->child(i);
            EXPECT_EQ(item->role(), QAccessible::ListItem);
            if (item->state().focused)
                names << item->text(QAccessible::Name) + (item->state().selected ? "" : " (not selected)");
        }
        return names;
    };
    EXPECT_TRUE(list->child(0)->state().selected);
    EXPECT_EQ(focusedItems(), QStringList()) << "typing leaves the focus on the field, which echoes the keys";

    // The selection starts at 0, so Down leads to 1 and Up back to 0. Keys go to whatever widget
    // has Qt's focus, not to the field by name, so the test would notice if the real focus had
    // moved to the panel.
    for (const auto& [key, expected] : { std::pair { Qt::Key_Down, 1 }, std::pair { Qt::Key_Up, 0 } }) {
        QTest::keyClick(QApplication::focusWidget(), key);
        ASSERT_EQ(quickNav->selection(), expected);
        EXPECT_EQ(focusedItems(), QStringList { quickNav->suggestions().at(expected).label() });
    }
    // Typing again gives the focus back to the field.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_7);
    EXPECT_EQ(focusedItems(), QStringList());
    EXPECT_EQ(QApplication::focusWidget(), field);
}

// What a screen reader is told while the arrows walk the suggestions: each new selection takes its focus by name,
// and typing again gives it back to the field.
TEST(MainWindowView, TheSuggestionTheArrowsSelectIsHeard)
{
    // Unlike the test before it, which reads the accessible objects inside the process, this one
    // listens on the bridge side, so it depends on the bridge that this macro demands.
    REQUIRE_ASSISTIVE_BRIDGE();
    WindowFixture fixture;
    MainWindowView* view = fixture.openWindow();
    QuickNavModel* quickNav = view->windowState()->quickNav();
    QLineEdit* field = view->toolbar()->goToField();
    ASSERT_NO_FATAL_FAILURE(typeIntoGoTo(view, QStringLiteral("jn 3:16")));
    ASSERT_GE(quickNav->suggestions().size(), 2);

    // Created after the typing, so that the arrow keys are what it follows from here on.
    AssistiveBridge::FocusRecord focus;
    for (const auto& [key, expected] : { std::pair { Qt::Key_Down, 1 }, std::pair { Qt::Key_Up, 0 } }) {
        QTest::keyClick(QApplication::focusWidget(), key);
        // Focus news reaches the record with a delay, so the last entry is polled for up to 10
        // seconds; on failure the whole record is printed to show what was heard instead.
        EXPECT_EQ_EVENTUALLY(focus.last(), quickNav->suggestions().at(expected).label(), 10000)
            << focus.all().toStdString();
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_7);
    EXPECT_EQ_EVENTUALLY(focus.last(), field->accessibleName(), 10000) << focus.all().toStdString();
}

// Two ways of finishing something outside the text must both end with the keyboard inside the
// page: opening a search result with Return, and saving a note with Ctrl+Return. In both cases the
// reader can go on with the keys without a click.
TEST(MainWindowView, AnOpenedSearchResultAndAClosedNoteGiveTheKeysToTheText)
{
    // Asks for web pages, because the focus has to land on a widget inside the reader, which is
    // what keysInText looks for.
    WindowFixture fixture(WindowFixture::Pages::web);
    MainWindowView* view = fixture.openWindow();
    view->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view->window(), 30000));
    auto* reader = view->findChild<QWidget*>(QStringLiteral("reader"));
    ASSERT_NE(reader, nullptr);
    // The page itself, named for the text, has the keys; not the unnamed area around it.
    const auto keysInText = [reader] {
        QWidget* focused = QApplication::focusWidget();
        // isAncestorOf is also true for the widget itself, so the separate comparison with reader
        // is what rules out the surrounding area.
        return focused && focused != reader && reader->isAncestorOf(focused);
    };

    view->windowState()->setTab(MainTab::search);
    auto* search = view->findChild<SearchView*>();
    ASSERT_NE(search, nullptr);
    QTest::mouseClick(search->field(), Qt::LeftButton);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("loved the world"));
    SearchResultsView* list = search->resultsList();
    // The search runs after the typing, and the list also has header rows, so more than one row is
    // needed to be sure of a result to open.
    ASSERT_EVENTUALLY(list->model()->rowCount() > 1, 60000);
    // Walks to the list by Tab as a user would. The limit of 12 presses turns a broken tab chain
    // into a failed assertion below instead of an endless loop.
    for (int i = 0; i < 12 && QApplication::focusWidget() != list; ++i)
        TabStops::press();
    ASSERT_EQ(QApplication::focusWidget(), list);
    // The current row can be a header, which is not a result; one step down reaches the first row
    // under it before Return is pressed.
    if (list->currentIndex().data(SearchResultsModel::RowKindRole).toInt() == int(SearchResultsModel::RowKind::header))
        QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_EQ(view->windowState()->tab(), MainTab::read);
    EXPECT_EVENTUALLY(keysInText(), 30000) << QApplication::focusWidget()->metaObject()->className();

    AnnotationsController* annotations = view->windowState()->annotations();
    // The range reads book, first chapter and verse, last chapter and verse, so this is the single
    // verse John 3:16.
    annotations->startNote(VerseRange { QStringLiteral("JHN"), 3, 16, 3, 16 });
    ASSERT_NE(view->inspector()->noteEditor(), nullptr);
    ASSERT_EVENTUALLY(
        QApplication::focusWidget() == static_cast<QWidget*>(view->inspector()->noteEditor()->textEdit()), 30000);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Loved."));
    // Ctrl+Return closes the note at once: the draft is gone on the next line. Only the move of
    // the focus back to the page is waited for.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_FALSE(annotations->noteDraft());
    EXPECT_EVENTUALLY(keysInText(), 30000) << QApplication::focusWidget()->metaObject()->className();
}

// The search screen lives only as long as its tab is shown. The test leaves text and a non-default
// option behind, goes away and comes back, and expects a new screen with neither.
TEST(MainWindowView, TheSearchTabMakesAFreshScreenAndEndsItWhenLeft)
{
    WindowFixture fixture;
    MainWindowView* view = fixture.openWindow();
    WindowState* state = view->windowState();
    ASSERT_TRUE(view->findChild<SidebarView*>());
    EXPECT_FALSE(view->findChild<SearchView*>()) << "no screen before the tab is shown";
    state->setTab(MainTab::search);
    // A QPointer turns null when its object is destroyed, so it can be asked later whether the
    // screen is gone without touching freed memory.
    QPointer<SearchView> first = view->findChild<SearchView*>();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    first->field()->setText(QStringLiteral("grace"));
    SearchModel::Options options = first->model()->options();
    options.kind = SearchModel::Kind::notes;
    first->model()->setOptions(options);

    state->setTab(MainTab::read);
    // Ordinary event processing at this level does not carry out deleteLater(), which waits for
    // control to return to the event loop. Sending the DeferredDelete events explicitly destroys
    // the old screen now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first) << "leaving the tab discards the screen and its model";
    state->setTab(MainTab::search);
    SearchView* second = view->findChild<SearchView*>();
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->field()->text().isEmpty());
    EXPECT_EQ(second->model()->options(), SearchModel::Options());
    // Counts the screens, because findChild would be content with the first one and would not
    // reveal an old one still in the tree.
    EXPECT_EQ(view->findChildren<SearchView*>().size(), 1);
}

// The first search a user types must not wait on the full-text index: the window builds the in-memory verse index
// once it has settled after launch, before Search is ever opened, the open version's part first.
TEST(MainWindowView, BuildsTheVerseIndexAfterLaunchBeforeSearchIsOpened)
{
    WindowFixture fixture;
    MainWindowView* view = fixture.openWindow();
    const VerseSearchIndexHolder& index = fixture.environment.database()->verseIndex();
    // The build runs in the background after the window has opened, so the index is null at first;
    // the generous limit leaves room for slow machines.
    ASSERT_EVENTUALLY(index.current() != nullptr, 120000);
    EXPECT_FALSE(view->findChild<SearchView*>());
    // Exactly one build: a second one would repeat the whole work for the same library.
    EXPECT_EQ(index.buildsStarted(), 1);
    // The open version's part came first, for the searches Search starts with.
    ASSERT_TRUE(view->reader()->position());
    EXPECT_EQ(index.partVersion(), view->reader()->position()->versionId);
}

// The annotations shown for the book must change with the reader's position: with one highlight
// stored in John, opening John 3 gives 1 and opening Genesis 1 gives 0. Both counts are read right
// after open(), so the controller must follow the move without waiting.
TEST(MainWindowView, TheBooksAnnotationsFollowThePlaceRead)
{
    WindowFixture fixture;
    MainWindowView* view = fixture.openWindow();
    AnnotationsController* annotations = view->windowState()->annotations();
    ASSERT_TRUE(annotations);
    ASSERT_TRUE(annotations->repo()
                    .setHighlight(VerseRange { QStringLiteral("JHN"), 3, 16, 3, 16 }, HighlightColor::yellow)
                    .ok());
    // Lets work queued by the write run before the reader moves, so that it does not fall between
    // the two openings.
    QCoreApplication::processEvents();
    view->reader()->open(ReadingPosition { QStringLiteral("eng-kjv"), QStringLiteral("JHN"), 3, std::nullopt });
    EXPECT_EQ(annotations->bookHighlights().size(), 1);
    view->reader()->open(ReadingPosition { QStringLiteral("eng-kjv"), QStringLiteral("GEN"), 1, std::nullopt });
    EXPECT_TRUE(annotations->bookHighlights().isEmpty()) << "Genesis has none";
}

// Plays a whole drag by hand: entering raises the drop frame, dropping takes it away and starts
// the import. The import is followed to its end twice, as a job in the ImportCenter and as a path
// in the fixture's list of imported files.
TEST(MainWindowView, DroppedEpubStartsItsImportAndOtherFilesDoNot)
{
    WindowFixture fixture;
    MainWindowView* view = fixture.openWindow();
    const QString epub = TestSupport::sharedTestData(QStringLiteral("epub/ebible/eng-kjv.epub"));
    QMimeData mime;
    // One EPUB and one other file in the same drag: the drop has to be accepted for the first and
    // must leave out the second, so one job is expected and not two.
    mime.setUrls({ QUrl::fromLocalFile(epub), QUrl::fromLocalFile(QStringLiteral("/tmp/notes.pdf")) });

    QDragEnterEvent enter(QPoint(400, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(view->dropTargeted());
    auto* frame = view->findChild<QWidget*>(QStringLiteral("dropFrame"));
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->isVisible());
    // The frame lies over the window's content; being transparent to the mouse, it does not become
    // the target of the pointer events meant for what is below.
    EXPECT_TRUE(frame->testAttribute(Qt::WA_TransparentForMouseEvents));

    QDropEvent drop(QPointF(400, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_FALSE(view->dropTargeted());
    EXPECT_FALSE(frame->isVisible());
    ImportCenter* center = fixture.environment.importCenter();
    ASSERT_EQ_EVENTUALLY(center->jobs().size(), 1, 30000);
    EXPECT_EQ(center->jobs()[0].name, QStringLiteral("eng-kjv.epub"));
    ASSERT_EQ_EVENTUALLY(fixture.imported, QStringList({ epub }), 30000);

    // A drop of only other files is accepted and starts nothing.
    QMimeData pdf;
    pdf.setUrls({ QUrl::fromLocalFile(QStringLiteral("/tmp/notes.pdf")) });
    QDragEnterEvent enterAgain(QPoint(400, 300), Qt::CopyAction, &pdf, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &enterAgain);
    QDropEvent other(QPointF(400, 300), Qt::CopyAction, &pdf, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &other);
    EXPECT_TRUE(other.isAccepted());
    // Gives a wrongly started import the chance to show up before the count is compared; the one
    // job is the EPUB from the first drop.
    QCoreApplication::processEvents();
    EXPECT_EQ(center->jobs().size(), 1);
}

// File names on Linux are bytes and need not be valid UTF-8. The path has to survive the way from
// the drop to the import byte for byte, while the name shown for the job may be lossy.
TEST(MainWindowView, DroppedFileWhoseNameIsNotUtf8KeepsItsBytes)
{
    WindowFixture fixture;
    MainWindowView* view = fixture.openWindow();
    // A file manager sends the name's Latin-1 bytes percent-encoded.
    QMimeData mime;
    // Set as raw text/uri-list data, since building the URL from a QString would encode the letter
    // as UTF-8, %C3%A9, and lose the case under test. A lone %E9 is the Latin-1 byte and is
    // invalid in UTF-8.
    mime.setData(QStringLiteral("text/uri-list"), "file:///books/latin1-%E9t%E9.epub\r\n");
    QDragEnterEvent enter(QPoint(400, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &enter);
    QDropEvent drop(QPointF(400, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &drop);
    ImportCenter* center = fixture.environment.importCenter();
    ASSERT_EQ_EVENTUALLY(fixture.imported.size(), 1, 30000);
    // encode() turns the stored name back into bytes, which must equal the dropped ones. The hex
    // escapes in the literal end where they should, because neither "t" nor "." is a hexadecimal
    // digit.
    EXPECT_EQ(LocalFileName::encode(fixture.imported[0]), QByteArray("/books/latin1-\xe9t\xe9.epub"));
    ASSERT_EQ(center->jobs().size(), 1);
    // For display, each of the two undecodable bytes becomes one U+FFFD replacement character.
    // This string cannot be used to find the file again.
    EXPECT_EQ(center->jobs()[0].name, QStringLiteral("latin1-\uFFFDt\uFFFD.epub"));
}

// Neither Ask panel nor the transcript's web page is made with the window, which would hold up its first chapter:
// the panel the user opens is built then, and a selection and a transcript sent before are in it.
TEST(MainWindowView, AskPanelsAreBuiltWhenFirstShownWithWhatWasSentBefore)
{
    WindowFixture fixture;
    MainWindowView* view = fixture.openWindow();
    WindowState* state = view->windowState();
    QCoreApplication::processEvents();
    EXPECT_TRUE(view->findChildren<AskPanelView*>().isEmpty());
    ViewerController* transcript = state->ask()->viewer().controller();
    ASSERT_NE(transcript, nullptr);
    EXPECT_FALSE(transcript->hasWebView());

    // With no panel built yet, the seed waits in the AnnotationsController; the Ask model's extra
    // context therefore stays empty until the button is clicked.
    state->annotations()->setAskSeed(
        AskSeed { {}, QStringLiteral("In the beginning"), QStringLiteral("Genesis 1:1 (KJV)") });
    // Rendering without a panel must not create the web view, which is the costly part.
    state->ask()->render(false);
    QCoreApplication::processEvents();
    EXPECT_TRUE(state->ask()->extraContext().isEmpty());
    EXPECT_FALSE(transcript->hasWebView());

    view->toolbar()->findChild<QToolButton*>(QStringLiteral("askAI"))->click();
    const QList<AskPanelView*> panels = view->findChildren<AskPanelView*>();
    ASSERT_EQ(panels.size(), 1) << "the answers place stays unbuilt while only the inspector shows";
    EXPECT_TRUE(panels[0]->isVisible());
    // Building the panel takes the seed over: it is gone from the controller and appears once as
    // context, its label made of "Selection: " and the seed's reference. Left in place, it could
    // be added a second time.
    EXPECT_FALSE(state->annotations()->askSeed());
    ASSERT_EQ(state->ask()->extraContext().size(), 1);
    EXPECT_EQ(state->ask()->extraContext()[0].label, QStringLiteral("Selection: Genesis 1:1 (KJV)"));

    ASSERT_TRUE(transcript->hasWebView());
    EXPECT_TRUE(panels[0]->isAncestorOf(transcript->webView()));
    ASSERT_EVENTUALLY(transcript->isReady(), 30000);
    // The script's answer comes back later, possibly after this test has returned, so the callback
    // holds its own shared copy of the pointer instead of a reference to a local.
    auto text = std::make_shared<QString>();
    // Every poll sends the script again and then judges the text from an earlier answer, since the
    // new one has not arrived yet. The first call therefore sees an empty string and the wait goes
    // on.
    const auto shown = [&] {
        transcript->page()->runJavaScript(
            QStringLiteral("document.body.innerText"), [text](const QVariant& value) { *text = value.toString(); });
        return text->contains(AskModel::placeholderText());
    };
    ASSERT_EVENTUALLY(shown(), 30000) << text->toStdString();

    // Focus on answers moves the one transcript into the answers place, built now.
    state->setFocusAnswers(true);
    ASSERT_EQ(view->findChildren<AskPanelView*>().size(), 2);
    QWidget* answers = view->findChild<QWidget*>(QStringLiteral("answersPlace"));
    ASSERT_NE(answers, nullptr);
    EXPECT_TRUE(answers->isVisible());
    // There is a single web view for both panels: it was inside the inspector's panel above and
    // must now be a descendant of the answers place.
    EXPECT_TRUE(answers->isAncestorOf(transcript->webView()));
}

// With the Ask panel open, Tab goes through it as it is laid out, in one run: header, answers, divider, the lower
// part; then out of it. Shift+Tab the same way back. The transcript's view and the setup buttons are made after
// the rest, which sent Tab from the setup buttons back into the answers instead of on out of the panel.
TEST(MainWindowView, TabGoesThroughTheAskPanelAsItIsLaidOut)
{
    WindowFixture fixture;
    MainWindowView* view = fixture.openWindow();
    view->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view->window(), 30000));
    view->toolbar()->findChild<QToolButton*>(QStringLiteral("askAI"))->click();
    AskPanelView* panel = view->findChildren<AskPanelView*>().value(0);
    ASSERT_NE(panel, nullptr);
    // The transcript's view joins the tab chain late, so the stops are collected only once it is
    // ready; earlier, the cycle could lack the answers.
    ASSERT_EVENTUALLY(view->windowState()->ask()->viewer().controller()->isReady(), 30000);
    QLineEdit* field = view->toolbar()->goToField();
    QTest::mouseClick(field, Qt::LeftButton);
    ASSERT_EQ(QApplication::focusWidget(), field);

    // Records the stops that Tab reaches on one full round. The check below that the focus is on
    // the field again shows that Tab is not caught inside the panel.
    const QList<QWidget*> cycle = TabStops::cycle();
    EXPECT_EQ(QApplication::focusWidget(), field) << "Tab comes round to where it started, out of the panel";
    QList<QWidget*> inPanel;
    qsizetype first = -1;
    for (qsizetype i = 0; i < cycle.size(); ++i) {
        // Keeps the panel's stops in the order Tab reached them and remembers the index of the
        // first, from which the check for one unbroken run starts.
        if (panel->isAncestorOf(cycle[i])) {
            first = first < 0 ? i : first;
            inPanel << cycle[i];
        }
    }
    // Builds the failure text: class and object name of each stop, with a mark on those outside
    // the panel, so that a wrong order can be read from the log.
    const auto describe = [panel](const QList<QWidget*>& stops) {
        QStringList order;
        for (QWidget* stop : stops)
            order << QString::fromLatin1(stop->metaObject()->className()) + QLatin1Char('#') + stop->objectName()
                    + (panel->isAncestorOf(stop) ? QString() : QStringLiteral(" (outside)"));
        return order.join(QStringLiteral(", ")).toStdString();
    };
    const std::string described = describe(inPanel);
    ASSERT_GE(inPanel.size(), 4) << described;
    // Takes as many stops from the whole cycle as the panel has. If the panel's stops were at 3, 4
    // and 6, the slice would be 3, 4 and 5, and the comparison would fail.
    EXPECT_EQ(cycle.mid(first, inPanel.size()), inPanel) << "the panel's stops come in one run: " << described;
    EXPECT_EQ(inPanel.first(), panel->findChild<QWidget*>(QStringLiteral("askHistory"))) << described;
    int lastMiddle = INT_MIN;
    for (QWidget* stop : inPanel) {
        // Compares vertical middles in the panel's coordinates, because neighbours in one row can
        // differ in height. The 8 px allow for that: after a middle at 100, one at 94 passes and
        // one at 90 fails. Keeping the maximum stops several small steps upward from adding up
        // unnoticed.
        const int middle = stop->mapTo(panel, QPoint(0, stop->height() / 2)).y();
        EXPECT_GE(middle + 8, lastMiddle) << described;
        lastMiddle = std::max(lastMiddle, middle);
    }
    QWidget* answers = panel->findChild<QWidget*>(QStringLiteral("answers"));
    // Finds the first stop inside the answers area. If there is none, the result is the list's
    // size, and the divider cannot be at the index after that, so the next check fails as it
    // should.
    const qsizetype answersAt = std::find_if(inPanel.begin(), inPanel.end(), [answers](QWidget* w) {
        return answers->isAncestorOf(w);
    }) - inPanel.begin();
    EXPECT_EQ(inPanel.indexOf(panel->findChild<QWidget*>(QStringLiteral("divider"))), answersAt + 1) << described;

    // Back from the stop after the panel: in at the panel's last stop, and up through it to the header.
    QWidget* after = cycle[(first + inPanel.size()) % cycle.size()];
    ASSERT_EQ(QApplication::focusWidget(), field);
    // Counted from the field, first plus the number of panel stops is enough to reach this widget,
    // so the loop gives up there and leaves the failure to the assertion.
    for (qsizetype i = 0; i < first + inPanel.size() && QApplication::focusWidget() != after; ++i)
        TabStops::press();
    ASSERT_EQ(QApplication::focusWidget(), after);
    QList<QWidget*> back;
    // Passing true steps backwards, as Shift+Tab does, and the call returns the stop it reached.
    // Starting from the stop after the panel, the same number of steps must give the panel's list
    // in reverse.
    while (back.size() < inPanel.size())
        back << TabStops::press(true);
    EXPECT_EQ(back, QList<QWidget*>(inPanel.rbegin(), inPanel.rend())) << describe(back);
}

// Checks the link between WindowState and the visible layout in both directions: a width or a flag
// changes what is shown, and closing a sheet by hand changes the flag.
TEST(MainWindowView, LayoutFollowsTheWindowState)
{
    WindowFixture fixture;
    MainWindowView* view = fixture.openWindow();
    WindowState* state = view->windowState();
    auto* sidebar = view->findChild<QWidget*>(QStringLiteral("sidebar"));
    auto* inspector = view->findChild<QWidget*>(QStringLiteral("inspector"));
    EXPECT_TRUE(sidebar->isVisible());
    EXPECT_FALSE(inspector->isVisible());
    view->toolbar()->findChild<QToolButton*>(QStringLiteral("askAI"))->click();
    EXPECT_TRUE(inspector->isVisible());

    // Narrowing the window: the sidebar collapses, then the inspector moves into a sheet.
    view->window()->resize(1000, 800);
    ASSERT_EQ_EVENTUALLY(state->columnVisibility(), ColumnVisibility::detailOnly, 30000);
    EXPECT_FALSE(sidebar->isVisible());
    view->window()->resize(850, 800);
    ASSERT_EVENTUALLY(state->inspectorSheetPresented(), 30000);
    QDialog* sheet = view->openSheet(QStringLiteral("inspectorSheet"));
    ASSERT_NE(sheet, nullptr);
    // Dismissing the sheet means closing the inspector, not just its sheet form, so both flags
    // have to be down.
    sheet->reject();
    EXPECT_FALSE(state->inspectorSheetPresented());
    EXPECT_FALSE(state->inspectorPresented());

    // Sheets follow their flags both ways.
    state->setShowShortcuts(true);
    QDialog* shortcuts = view->openSheet(QStringLiteral("shortcuts"));
    ASSERT_NE(shortcuts, nullptr);
    QTest::keyClick(shortcuts, Qt::Key_Return);
    EXPECT_FALSE(state->showShortcuts());
    // Raises the flag again after a close by key, which would have no effect if the state still
    // believed the sheet to be open.
    state->setShowShortcuts(true);
    EXPECT_NE(view->openSheet(QStringLiteral("shortcuts")), nullptr) << "the command opens it again";
    state->setShowShortcuts(false);
}

// Down to half of a laptop screen nothing in the toolbar is clipped: what does not fit waits in the "More" menu.
TEST(MainWindowView, NarrowToolbarMovesItsTrailingButtonsIntoAMenu)
{
    WindowFixture fixture;
    MainWindowView* view = fixture.openWindow();
    MainWindowToolbar* toolbar = view->toolbar();
    QToolButton* overflow = toolbar->overflowButton();
    // Starts with ample room so that the size hint taken below includes all the buttons; measured
    // while some are folded away, it would be too small.
    view->window()->resize(1500, 800);
    QApplication::sendPostedEvents();
    const int natural = toolbar->sizeHint().width();
    // The last width tried is 640, so the toolbar must want more than that for anything to be in
    // the menu there.
    ASSERT_GT(natural, 640);
    // natural is the narrowest width at which all fits, and natural - 1 the first that folds. If
    // it were 900, the menu button would be hidden at 1500, 1000 and 900 and shown at 683, 899 and
    // 640. Returning to a wider size halfway also checks unfolding, and 640 comes last because the
    // checks after the loop rely on it.
    for (const int width : { 1500, 1000, 683, natural, natural - 1, 640 }) {
        SCOPED_TRACE(width);
        view->window()->resize(width, 800);
        // Delivers the pending layout requests, so that the geometry read next is the one for the
        // new width.
        QApplication::sendPostedEvents();
        ASSERT_EQ(toolbar->width(), width);
        for (QWidget* item : toolbar->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (item->isVisible()) {
                EXPECT_TRUE(toolbar->rect().contains(item->geometry())) << item->objectName().toStdString();
            }
        }
        // This is the name Qt gives to the extension button of a QToolBar. Qt may not have created
        // it, so its absence is accepted as well as its being hidden.
        auto* extension = toolbar->findChild<QWidget*>(QStringLiteral("qt_toolbar_ext_button"));
        EXPECT_TRUE(!extension || !extension->isVisible()) << "the toolbar's own fold-out cannot show widgets";
        EXPECT_EQ(overflow->isVisible(), width < natural);
    }

    // At 640 px the Ask AI button is in the menu, and the menu's item does what the button does.
    EXPECT_FALSE(toolbar->findChild<QToolButton*>(QStringLiteral("askAI"))->isVisible());
    EXPECT_TRUE(toolbar->goToField()->isVisible());
    QMenu* menu = overflow->menu();
    // The signal is sent by hand so that whatever prepares the menu on opening runs without a
    // popup appearing on the screen.
    Q_EMIT menu->aboutToShow();
    QStringList items;
    for (QAction* action : menu->actions())
        items << action->text();
    EXPECT_EQ(items.last(), QStringLiteral("Ask AI"));
    menu->actions().last()->trigger();
    // At this width the inspector has no column, so the Ask AI command has to present it as a
    // sheet. The flag is lowered again to keep that sheet out of the steps that follow.
    EXPECT_TRUE(view->windowState()->inspectorSheetPresented());
    view->windowState()->setInspectorSheetPresented(false);

    // The sidebar the width rule hid comes back from the toolbar.
    ASSERT_EQ(view->windowState()->columnVisibility(), ColumnVisibility::detailOnly);
    toolbar->findChild<QToolButton*>(QStringLiteral("toggleSidebar"))->click();
    EXPECT_EQ(view->windowState()->columnVisibility(), ColumnVisibility::all);
    EXPECT_TRUE(view->findChild<QWidget*>(QStringLiteral("sidebar"))->isVisible());

    // A button back from the menu keeps its state: Genesis 1 has no previous chapter.
    view->window()->resize(420, 800);
    QApplication::sendPostedEvents();
    view->window()->resize(1500, 800);
    QApplication::sendPostedEvents();
    auto* previous = toolbar->findChild<QToolButton*>(QStringLiteral("previousChapter"));
    EXPECT_TRUE(previous->isVisible());
    EXPECT_FALSE(previous->isEnabled());
}

TEST(MainWindowView, ANoteOpenedInTheNarrowSheetTakesTheKeyboardAndShowsItsWholeHeader)
{
    WindowFixture fixture;
    MainWindowView* view = fixture.openWindow();
    WindowState* state = view->windowState();
    AnnotationsController* annotations = state->annotations();
    view->reader()->open(ReadingPosition { QStringLiteral("eng-kjv"), QStringLiteral("SNG"), 1, std::nullopt });
    // The missing id asks for a new note. The range runs from 1:1 to 8:14, so the header carries
    // both ends behind the long name "Song of Solomon".
    const auto stored = annotations->repo().saveNote(
        std::nullopt, VerseRange { QStringLiteral("SNG"), 1, 1, 8, 14 }, QStringLiteral("x"));
    ASSERT_TRUE(stored.ok());
    view->window()->resize(800, 700);
    ASSERT_EVENTUALLY(state->narrow(), 30000);

    // A desktop with a larger font than the default one.
    const QFont font = QApplication::font();
    QFont large = font;
    // A desktop font of 10 points becomes 14. It is set before the note is opened, so that the
    // sheet is built and measured with it.
    large.setPointSizeF(font.pointSizeF() * 1.4);
    QApplication::setFont(large);
    // The font belongs to the whole process. The guard resets it even when an assertion returns
    // early, so later tests do not lay out with the large one.
    const auto restoreFont = qScopeGuard([&] { QApplication::setFont(font); });
    annotations->openNote(stored->id);
    ASSERT_EVENTUALLY(state->inspectorSheetPresented(), 30000);
    QDialog* sheet = view->openSheet(QStringLiteral("inspectorSheet"));
    ASSERT_NE(sheet, nullptr);
    ASSERT_EVENTUALLY(sheet->isVisible(), 30000);
    auto* editor = sheet->findChild<QWidget*>(QStringLiteral("noteEditor"));
    ASSERT_NE(editor, nullptr);
    // Asks the sheet for its own focus child, which does not depend on the window system having
    // made the sheet the active window.
    EXPECT_EQ(sheet->focusWidget(), editor);
    // Return must not reach "Delete…" from anywhere in the sheet.
    for (QPushButton* button : sheet->findChildren<QPushButton*>()) {
        // In a QDialog, Return presses the default button, and an autoDefault button becomes that
        // while it has the focus. Both have to be off for the key to stay away from deleting.
        if (button->text().startsWith(QStringLiteral("Delete"))) {
            EXPECT_FALSE(button->isDefault() || button->autoDefault());
        }
    }
    // Every text of the header is drawn whole at the sheet's narrowest.
    sheet->resize(sheet->minimumSize());
    QCoreApplication::processEvents();
    const QStringList header { QStringLiteral("Note"), QStringLiteral("Edit"), QStringLiteral("Preview") };
    for (QWidget* widget : sheet->findChildren<QWidget*>()) {
        QString text;
        if (auto* label = qobject_cast<QLabel*>(widget))
            text = label->text();
        else if (auto* button = qobject_cast<QToolButton*>(widget))
            text = button->text();
        // Hidden widgets have no meaningful size, and other labels in the sheet are allowed to
        // wrap or shorten, so only the header's texts are measured.
        if (!widget->isVisible() || !(header.contains(text) || text.contains(QStringLiteral("Song of Solomon"))))
            continue;
        // A widget at least as large as its size hint has room for its whole text; anything
        // smaller would cut it off.
        EXPECT_GE(widget->width(), widget->sizeHint().width()) << text.toStdString();
        EXPECT_GE(widget->height(), widget->sizeHint().height()) << text.toStdString();
    }
    sheet->reject();
}

// Follows a choice in the popover to its three effects: the stored settings, the settings script
// sent to the page, and the checked state that assistive tools read. It also covers the presets
// and the flag that says the popover is open.
TEST(MainWindowView, AppearancePopoverChangesTheThemeOnThePage)
{
    WindowFixture fixture;
    MainWindowView* view = fixture.openWindow();
    ReaderSettingsStore& store = fixture.environment.readerSettings();
    // Fixes the appearance to light first, so that the popover offers the light themes whatever
    // the desktop uses; the swatches below write to lightTheme.
    ReaderSettings light = store.settings();
    light.appearance = AppearanceMode::light;
    store.setSettings(light);

    view->toolbar()->appearanceButton()->click();
    EXPECT_TRUE(view->windowState()->showAppearance());
    auto* popover = view->findChild<ReaderAppearancePopover*>();
    ASSERT_NE(popover, nullptr);
    EXPECT_EQ(popover->themeRowTitle(), QStringLiteral("Light theme"));
    popover->findChild<QToolButton*>(QStringLiteral("swatch-sepia"))->click();
    EXPECT_EQ(store.settings().lightTheme, ReaderTheme::sepia);
    // Reads what the page was last told, which proves that the change went past the store and on
    // to the display.
    const QJsonValue sent = fixture.pages.back()->lastArgument(QStringLiteral("applySettings"));
    EXPECT_EQ(sent[QStringLiteral("theme")].toString(), QStringLiteral("sepia"));
    // Assistive technology's toggle chooses a swatch as a click does, and hears which one is selected.
    QAccessibleInterface* paper
        = QAccessible::queryAccessibleInterface(popover->findChild<QToolButton*>(QStringLiteral("swatch-paper")));
    QAccessibleInterface* sepia
        = QAccessible::queryAccessibleInterface(popover->findChild<QToolButton*>(QStringLiteral("swatch-sepia")));
    EXPECT_EQ(paper->role(), QAccessible::RadioButton);
    EXPECT_EQ(paper->text(QAccessible::Name), QStringLiteral("Paper"));
    EXPECT_TRUE(sepia->state().checked);
    // The swatches exclude one another: checking paper must also uncheck sepia, and both states
    // are read from the same accessible objects as before.
    paper->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(store.settings().lightTheme, ReaderTheme::paper);
    EXPECT_TRUE(paper->state().checked);
    EXPECT_FALSE(sepia->state().checked);

    // Choosing "Large" keeps the font; saving a blank name does nothing; a named one is selected.
    popover->findChild<QPushButton*>(QStringLiteral("preset-large"))->click();
    EXPECT_EQ(store.settings().presetId, QStringLiteral("large"));
    const qsizetype presets = store.settings().customPresets.size();
    // Spaces and a tab are nothing once trimmed, so the number of presets stays the same. In the
    // next call "  Evening " is stored as "Evening".
    popover->savePreset(QStringLiteral("  \t "));
    EXPECT_EQ(store.settings().customPresets.size(), presets);
    popover->savePreset(QStringLiteral("  Evening "));
    ASSERT_EQ(store.settings().customPresets.size(), presets + 1);
    EXPECT_EQ(store.settings().customPresets.back().name, QStringLiteral("Evening"));
    // The new preset is appended at the end and becomes the current one in place of "large".
    EXPECT_EQ(store.settings().presetId, store.settings().customPresets.back().id);

    popover->close();
    ASSERT_EVENTUALLY(!view->windowState()->showAppearance(), 30000);
}

namespace {

// Renders the icon and converts it to one fixed format, so that comparing two images compares
// their pixels and colours can be read directly.
QImage iconImage(const QToolButton* button)
{
    return button->icon().pixmap(24, 24).toImage().convertToFormat(QImage::Format_ARGB32);
}

// The mean lightness of the icon's drawn pixels.
int inkLightness(const QImage& image)
{
    // Pixels at half opacity or less are left out, so that soft edges do not blur the mean: two
    // drawn pixels of lightness 30 and 50 give 40. An icon without drawn pixels gives -1, which
    // sets it apart from a fully black one at 0.
    qint64 sum = 0;
    qint64 count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() > 128) {
                sum += c.lightness();
                ++count;
            }
        }
    }
    return count ? int(sum / count) : -1;
}

} // namespace

// Each toolbar button shows its own bundled symbol, tinted for the palette: history and chapter stepping never
// share a picture, and the favorite star is an image, not a text glyph.
TEST(MainWindowView, ToolbarButtonsShowDistinctSymbolsTintedForThePalette)
{
    WindowFixture fixture;
    MainWindowView* view = fixture.openWindow();
    MainWindowToolbar* toolbar = view->toolbar();
    QMap<QString, QImage> images;
    for (const char* name :
        { "toggleSidebar", "back", "forward", "previousChapter", "nextChapter", "favorite", "appearance", "askAI" }) {
        auto* button = toolbar->findChild<QToolButton*>(QLatin1String(name));
        ASSERT_NE(button, nullptr) << name;
        // Each image is compared with those already stored, so the eight buttons are checked in
        // all 28 pairs. An empty icon is caught first, because its failure would otherwise say
        // little.
        const QImage image = iconImage(button);
        ASSERT_FALSE(image.isNull()) << name;
        EXPECT_GT(inkLightness(image), -1) << name << " draws nothing";
        for (auto it = images.cbegin(); it != images.cend(); ++it)
            EXPECT_NE(image, it.value()) << name << " looks like " << it.key().toStdString();
        images.insert(QLatin1String(name), image);
    }
    auto* favorite = toolbar->findChild<QToolButton*>(QStringLiteral("favorite"));
    EXPECT_EQ(favorite->toolButtonStyle(), Qt::ToolButtonIconOnly);
    // U+2606 is the white star character, which would be there if the button drew its star as
    // text.
    EXPECT_FALSE(favorite->text().contains(QChar(0x2606)));
    view->windowState()->annotations()->toggleFavorite();
    // The map still holds the picture from before the toggle, so the two states of the star are
    // compared with each other.
    EXPECT_NE(iconImage(favorite), images.value(QStringLiteral("favorite"))) << "a favorite shows the filled star";

    // A dark palette turns the symbols light.
    auto* back = toolbar->findChild<QToolButton*>(QStringLiteral("back"));
    // 128 is the middle of the 0 to 255 lightness scale: symbols on the default palette must be
    // below it, and those tinted with the near-white 0xee, lightness 238, above it.
    EXPECT_LT(inkLightness(iconImage(back)), 128);
    QPalette dark = toolbar->palette();
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    toolbar->setPalette(dark);
    EXPECT_GT(inkLightness(iconImage(back)), 128);
}

// "System" follows the application palette: a dark one turns the page to the dark theme, and back.
TEST(MainWindowView, TheReaderFollowsTheApplicationPalette)
{
    WindowFixture fixture;
    MainWindowView* view = fixture.openWindow();
    ReaderController* reader = view->windowState()->reader();
    // The test depends on a light start; on a dark one, the first switch would prove nothing.
    ASSERT_EQ(reader->colorScheme(), ColorScheme::light);
    const QPalette before = QApplication::palette();
    // The palette is shared by the whole process, so it is put back on every way out, including an
    // assertion that fails while it is dark.
    const auto restore = qScopeGuard([&] { QApplication::setPalette(before); });
    // Given only a button colour, QPalette works out the others from it, so this dark grey results
    // in a dark window with light text.
    QApplication::setPalette(QPalette(QColor(0x30, 0x30, 0x30)));
    ASSERT_EQ_EVENTUALLY(reader->colorScheme(), ColorScheme::dark, 30000);
    QApplication::setPalette(before);
    ASSERT_EQ_EVENTUALLY(reader->colorScheme(), ColorScheme::light, 30000);
}

// Help's "Run Self-Test…" opens the sheet over the focused window, which runs every check on its library.
TEST(MainWindowView, RunSelfTestOpensTheSheetOverTheWindow)
{
    // The network checks reach loopback stand-ins, never the real sites.
    ReachableTargets targets;
    // Set before the fixture exists, so the addresses are in place whenever the checks read the
    // variable. Both objects are declared before the fixture and so outlive the window and its
    // sheet.
    ScopedEnv network("VERDANTH_SELFTEST_NETWORK_TARGETS", targets.addresses().join(QLatin1Char(' ')));
    WindowFixture fixture;
    MainWindowView* view = fixture.openWindow();
    WindowState* state = view->windowState();
    AppCommands commands;
    // The commands ask this function which window they act on; here it always answers with the one
    // under test, so the menu item is enabled and its request reaches this state.
    commands.setFocusSource([state] { return state; });
    QMenuBar bar;
    commands.addMenus(&bar);
    QAction* item = bar.findChild<QAction*>(QStringLiteral("selfTest"));
    ASSERT_TRUE(item->isEnabled());
    item->trigger();
    ASSERT_TRUE(state->showSelfTest());
    auto* sheet = qobject_cast<SelfTestSheet*>(view->openSheet(QStringLiteral("selfTest")));
    ASSERT_NE(sheet, nullptr);
    // Window-modal, so the sheet blocks the window it belongs to and leaves other windows usable.
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->parentWidget(), view);
    // The report is empty until the run has finished, and the checks take their time, hence the
    // long limit. The list must then have one row for each result.
    ASSERT_EVENTUALLY(sheet->report().has_value(), 120000);
    ASSERT_FALSE(sheet->report()->results.isEmpty());
    EXPECT_EQ(sheet->report()->results.first().group, QStringLiteral("Database"));
    EXPECT_EQ(sheet->resultList()->count(), sheet->report()->results.size());

    QTest::keyClick(sheet, Qt::Key_Return);
    EXPECT_FALSE(state->showSelfTest()) << "closing clears the request";
}

// Tab follows the window's layout: from the sidebar's list it goes into the open book's chapter grid, before
// anything of the reader, and Shift+Tab comes back.
TEST(MainWindowView, TabGoesFromTheSidebarListIntoTheChapterGrid)
{
    WindowFixture fixture;
    MainWindowView* view = fixture.openWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view->window()));
    auto* sidebar = view->findChild<SidebarView*>();
    ASSERT_NE(sidebar, nullptr);
    // Does a postponed rebuild now, so that the chapter grid exists before it is looked up.
    sidebar->rebuildIfPending();
    const QList<ChapterGrid*> grids = sidebar->grids();
    // Only the open book shows its chapters, so there is exactly one grid to tab into.
    ASSERT_EQ(grids.size(), 1);
    SidebarPlaceList* places = sidebar->places();
    QTreeWidgetItem* first = places->topLevelItem(0);
    ASSERT_NE(first, nullptr);
    places->scrollToItem(first);
    // An item view takes its mouse events on the viewport, and visualItemRect is given in the
    // viewport's coordinates. The row is scrolled into view first, since a click at a point
    // outside would miss it.
    QTest::mouseClick(places->viewport(), Qt::LeftButton, {}, places->visualItemRect(first).center());
    ASSERT_EQ(QApplication::focusWidget(), places);

    QTest::keyClick(places, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), grids.front());
    // Coming in by Tab puts the grid's own cursor on chapter 1. The grid counts as a single stop:
    // the next Tab leaves it instead of visiting chapter 2.
    EXPECT_EQ(grids.front()->focusedChapter(), 1);
    QTest::keyClick(grids.front(), Qt::Key_Tab);
    EXPECT_FALSE(sidebar->isAncestorOf(QApplication::focusWidget())) << "the grid is the sidebar's last stop";
    // Sent to whatever received the focus after the grid, so the way back is tested from the real
    // neighbour and not from an assumed one.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), grids.front());
    QTest::keyClick(grids.front(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), places);
}
