/*
 * Drives a window's sidebar over a real library: the version picker, the sectioned list of places,
 * the chapter grid inside an open book and the story list of a companion edition. A typical test
 * changes something through the reader or the annotation repository, calls settle() so that queued
 * notifications arrive and the sidebar rebuilds, then finds rows again by section title or book
 * id. A rebuild may replace rows and grids, so pointers taken before it are reused only where a
 * test relies on the object being kept. Other tests send mouse, keyboard and accessibility
 * requests to check focus, hit testing, scrolling and row heights.
 */
#include "Reader/ReaderFixture.h"

#include "Core/Annotations/AnnotationRepository.h"
#include "Core/Annotations/HighlightColor.h"
#include "Core/Canon/Canon.h"
#include "Features/Annotations/AnnotationsController.h"
#include "Features/Navigator/ChapterGrid.h"
#include "Features/Navigator/ElidingComboBox.h"
#include "Features/Navigator/SidebarModel.h"
#include "Features/Navigator/SidebarView.h"
#include "Features/Navigator/StoryList.h"
#include "Features/Reader/ReaderSettings.h"
#include "Support/TestSupport.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QHelpEvent>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QScrollBar>
#include <QTest>

#include <cstdlib>

namespace {

// Titles come in display order, so one comparison checks both which sections exist and how they
// are arranged.
QStringList sectionTitles(const SidebarView& sidebar)
{
    QStringList titles;
    for (int i = 0; i < sidebar.places()->topLevelItemCount(); ++i)
        titles.append(sidebar.places()->topLevelItem(i)->text(0));
    return titles;
}

// A missing section gives an empty list, so a test comparing rows fails with a readable difference
// and does not dereference null. Only direct children are read.
QStringList rowTexts(QTreeWidgetItem* section)
{
    QStringList texts;
    if (!section)
        return texts;
    for (int i = 0; i < section->childCount(); ++i)
        texts.append(section->child(i)->text(0));
    return texts;
}

// Counts the paint events a widget receives.
struct PaintCounter : QObject
{
    // QObject's destructor takes the filter off again, so the counter may be destroyed before the
    // widget it watches.
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        // False passes the event on, so the widget still paints as usual while it is being
        // counted.
        return false;
    }
    int count = 0;
};

} // namespace

// The sidebar of a window over the real library, with the window's annotations controller.
class Sidebar : public ReaderFixture
{
protected:
    // The annotations controller needs the reader, and the view needs both. The closing settle()
    // gives each test a sidebar whose first build is done.
    void SetUp() override
    {
        ReaderFixture::SetUp();
        reader().start();
        page().ready();
        m_annotations = std::make_unique<AnnotationsController>(&reader());
        m_sidebar = std::make_unique<SidebarView>(&reader(), m_annotations.get());
        m_sidebar->resize(280, 700);
        m_sidebar->show();
        settle();
    }
    // Destroyed in the reverse order, since the view points to the controller and both point to
    // the reader.
    void TearDown() override
    {
        m_sidebar.reset();
        m_annotations.reset();
        ReaderFixture::TearDown();
    }

    // Lets the store's change notification reach the controller, and the sidebar rebuild.
    void settle()
    {
        // Several passes, because handling one notification can queue the next step: the store's
        // change first reaches the controller, and only then does the sidebar rebuild.
        for (int i = 0; i < 4; ++i)
            QCoreApplication::processEvents();
    }
    SidebarView& sidebar() { return *m_sidebar; }
    // Clicks the first section's title, which opens nothing, so the keyboard is in the list.
    void focusTheList()
    {
        sidebar().activateWindow();
        // QApplication::focusWidget() is null while no window of the application is active, so the
        // window has to be active before focus can be checked.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&sidebar()));
        SidebarPlaceList* places = sidebar().places();
        QTreeWidgetItem* first = places->topLevelItem(0);
        ASSERT_NE(first, nullptr);
        // The click below uses viewport coordinates, so the row has to be scrolled into view
        // first.
        places->scrollToItem(first);
        QTest::mouseClick(places->viewport(), Qt::LeftButton, {}, places->visualItemRect(first).center());
        ASSERT_EQ(QApplication::focusWidget(), places);
    }
    const AnnotationRepository& repo() { return m_annotations->repo(); }
    // The grid of an open book.
    ChapterGrid* grid(const QString& bookId)
    {
        // An open book has a single child row, and the grid is the widget set on that row. Null
        // comes back when the book is not listed, has no such row, or the row holds another kind
        // of widget.
        QTreeWidgetItem* book = sidebar().bookItem(bookId);
        if (!book || book->childCount() != 1)
            return nullptr;
        return qobject_cast<ChapterGrid*>(sidebar().places()->itemWidget(book->child(0), 0));
    }
    QStringList favoriteIds()
    {
        QStringList ids;
        // The result is given a name so that it outlives the loop; dereferencing a temporary in
        // the range expression could leave the loop reading a destroyed list.
        const auto favorites = repo().favorites();
        for (const Favorite& f : *favorites)
            ids.append(f.id);
        return ids;
    }
    void addFavorites(const char* book, std::initializer_list<qint64> chapters)
    {
        // This toggles, so a chapter that is already a favorite would be removed. The order of the
        // list passed in becomes the order of the rows.
        for (qint64 chapter : chapters)
            ASSERT_TRUE(repo().toggleFavorite(ChapterRef { QLatin1String(book), chapter }).ok());
        settle();
    }

    std::unique_ptr<AnnotationsController> m_annotations;
    std::unique_ptr<SidebarView> m_sidebar;
};

TEST_F(Sidebar, AnEmptyLibraryShowsOnlyThePickerAndTheNoVersionsPanel)
{
    auto dir = TestSupport::makeTempDir();
    // A database of its own in a temporary folder, because the fixture's library already has
    // versions. Only the settings are shared with the fixture.
    auto database = AppDatabase::open(AppPaths(dir->filePath(QStringLiteral("empty"))));
    ASSERT_TRUE(database);
    auto fake = std::make_unique<FakeReaderPage>();
    ReaderController empty(*database, m_settings.get(), std::move(fake));
    empty.start();
    AnnotationsController annotations(&empty);
    SidebarView view(&empty, &annotations);
    view.show();
    ASSERT_EQ(view.picker()->count(), 1);
    EXPECT_EQ(view.picker()->itemText(0), QStringLiteral("Choose a version"));
    // content() is the part shown below the picker, so this also means that neither the places nor
    // the stories are up.
    EXPECT_EQ(view.content(), view.emptyState());
    QStringList texts;
    for (QLabel* label : view.emptyState()->findChildren<QLabel*>())
        texts.append(label->text());
    EXPECT_TRUE(texts.contains(QStringLiteral("No Versions")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Use File \u25B8 Import EPUB\u2026 or drop an EPUB on the window.")));
}

// In a narrow sidebar the version's name ends in "…" instead of being cut, and its tooltip holds all of it.
TEST_F(Sidebar, VersionPickerElidesTheNameAndShowsItWhole)
{
    reader().open(kjv("GEN", 1));
    settle();
    auto* picker = qobject_cast<ElidingComboBox*>(sidebar().picker());
    ASSERT_NE(picker, nullptr);
    const QString name = picker->currentText();
    ASSERT_TRUE(name.contains(QStringLiteral("King James")));
    // The tooltip event is sent directly, which avoids waiting for the hover delay.
    QHelpEvent hover(QEvent::ToolTip, QPoint(4, 4), picker->mapToGlobal(QPoint(4, 4)));
    QApplication::sendEvent(picker, &hover);
    EXPECT_EQ(picker->toolTip(), name);
    picker->resize(160, picker->height());
    EXPECT_TRUE(picker->shownText().endsWith(QStringLiteral("\u2026"))) << picker->shownText().toStdString();
    // chopped(1) drops the ellipsis, a single character. What is left must be the start of the
    // full name, so the cut is at the end and not in the middle.
    EXPECT_TRUE(name.startsWith(picker->shownText().chopped(1)));
    // The 80 extra pixels leave room beside the text for the box's frame and arrow.
    picker->resize(picker->fontMetrics().horizontalAdvance(name) + 80, picker->height());
    EXPECT_EQ(picker->shownText(), name);
}

TEST_F(Sidebar, VersionPickerIsNamedBibleVersionWithTheVersionIdAsValue)
{
    reader().open(kjv("GEN", 1));
    settle();
    // Qt keeps ownership of the interface it returns, so the test must not delete it.
    QAccessibleInterface* picker = QAccessible::queryAccessibleInterface(sidebar().picker());
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->text(QAccessible::Name), QStringLiteral("Bible version"));
    EXPECT_EQ(picker->text(QAccessible::Value), ReaderLibrary::kKjv);
    // Qt's bridge to AT-SPI carries no value for a combo box; a screen reader reads its text instead, and its
    // description names the version as the box shows it.
    QAccessibleTextInterface* text = picker->textInterface();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(0, text->characterCount()), ReaderLibrary::kKjv);
    EXPECT_EQ(picker->text(QAccessible::Description), sidebar().picker()->currentText());
    EXPECT_FALSE(sidebar().picker()->currentText().isEmpty());
    EXPECT_EQ(picker->role(), QAccessible::ComboBox);
    ASSERT_NE(picker->actionInterface(), nullptr);
    EXPECT_TRUE(picker->actionInterface()->actionNames().contains(QAccessibleActionInterface::showMenuAction()));
}

TEST_F(Sidebar, ACompanionEditionShowsTheStoryListOnly)
{
    // Opening an edition is enough to switch the content: a story brings up the story list, and a
    // Bible chapter brings the places back.
    reader().open(story(1));
    settle();
    EXPECT_EQ(sidebar().content(), sidebar().stories());
    EXPECT_GT(sidebar().stories()->topLevelItemCount(), 0);
    const int row = sidebar().picker()->currentIndex();
    EXPECT_TRUE(sidebar().picker()->itemText(row).endsWith(QStringLiteral(" (retelling)")));
    reader().open(kjv("GEN", 1));
    settle();
    EXPECT_EQ(sidebar().content(), sidebar().places());
}

TEST_F(Sidebar, SectionsComeInOrderWithTheDeuterocanonOnlyWhenVisible)
{
    // Twelve places are twice what the Recent section shows, so the test can see that the list is
    // cut and at which end.
    for (int chapter = 1; chapter <= 12; ++chapter)
        reader().open(kjv("PSA", chapter));
    settle();
    // Nothing is a favorite or highlighted yet, and a section without rows is left out, so four
    // titles are the whole list.
    EXPECT_EQ(sectionTitles(sidebar()),
        (QStringList { "Recent", "Old Testament", "Deuterocanon / Apocrypha", "New Testament" }));
    // Six of the twelve recent places, newest first.
    ASSERT_EQ(reader().recent().size(), 12);
    const QStringList recent = rowTexts(sidebar().section(QStringLiteral("Recent")));
    ASSERT_EQ(recent.size(), 6);
    EXPECT_EQ(recent.first(), reader().displayName(reader().recent().first()));
    for (int i = 0; i < sidebar().places()->topLevelItemCount(); ++i)
        EXPECT_TRUE(sidebar().places()->topLevelItem(i)->isExpanded()) << "sections always stand open";

    // The settings are copied, changed and stored as a whole. Nothing is navigated before the
    // check, so the change of setting alone has to rebuild the sections.
    ReaderSettings settings = m_settings->settings();
    settings.showDeuterocanon = false;
    m_settings->setSettings(settings);
    settle();
    EXPECT_EQ(sectionTitles(sidebar()), (QStringList { "Recent", "Old Testament", "New Testament" }));
}

TEST_F(Sidebar, ThirtyOfFortyHighlightsInStartOrderWithUnknownColoursYellow)
{
    reader().open(kjv("PSA", 1));
    settle();
    // Stored from the last chapter to the first, so storage order is the reverse of the order
    // wanted. Rows 1 to 30 can only come out if the highlights are sorted before the list is cut;
    // cutting first would leave chapters 40 to 11.
    for (int chapter = 40; chapter >= 1; --chapter)
        ASSERT_TRUE(
            repo()
                .setHighlight(VerseRange { QStringLiteral("PSA"), chapter, 1, chapter, 2 }, HighlightColor::green)
                .ok());
    settle();
    // The title contains the open book's name, so it is built by the same functions the sidebar's
    // model offers.
    QTreeWidgetItem* section = sidebar().section(
        SidebarModel::highlightsTitle(SidebarModel::bookName(reader().books(), reader().position())));
    ASSERT_TRUE(section) << sectionTitles(sidebar()).join(QStringLiteral(", ")).toStdString();
    const QStringList rows = rowTexts(section);
    ASSERT_EQ(rows.size(), 30);
    EXPECT_EQ(rows.first(), QStringLiteral("Psalms 1:1\u20132"));
    EXPECT_EQ(rows.last(), QStringLiteral("Psalms 30:1\u20132"));
    // A colour name that is not known falls back to yellow.
    EXPECT_EQ(SidebarModel::color(QStringLiteral("chartreuse")), SidebarModel::color(QStringLiteral("yellow")));
}

TEST_F(Sidebar, NoteTooltipsArePlainText)
{
    reader().open(kjv("JHN", 3));
    settle();
    // Passing no id creates a new note. Its text has HTML tags, an ampersand and asterisks, which
    // must reach the reader as typed.
    ASSERT_TRUE(repo()
                    .saveNote(std::nullopt, VerseRange { QStringLiteral("JHN"), 3, 16, 3, 16 },
                        QStringLiteral("<b>x</b> & *love*"))
                    .ok());
    settle();
    QTreeWidgetItem* section
        = sidebar().section(SidebarModel::notesTitle(SidebarModel::bookName(reader().books(), reader().position())));
    ASSERT_TRUE(section);
    ASSERT_EQ(section->childCount(), 1);
    const QString tooltip = section->child(0)->toolTip(0);
    // Qt renders a tooltip that looks like HTML as rich text. The note's own markup therefore has
    // to be escaped, or the x would show in bold and its tags would vanish.
    EXPECT_TRUE(tooltip.contains(QStringLiteral("&lt;b&gt;x&lt;/b&gt;"))) << tooltip.toStdString();
    EXPECT_TRUE(tooltip.contains(QStringLiteral("&amp;"))) << tooltip.toStdString();
    EXPECT_FALSE(tooltip.contains(QStringLiteral("<b>")));
    EXPECT_EQ(section->child(0)->text(0), QStringLiteral("John 3:16"));
}

TEST_F(Sidebar, EnteringAnotherBookClosesTheOneLeftAndKeepsBooksOpenedByHand)
{
    EXPECT_TRUE(sidebar().expanded().contains(QStringLiteral("GEN"))) << "the open book is open when first shown";
    // Psalms is opened by hand and not by navigating, which is what should keep it open when the
    // reader moves to Exodus.
    sidebar().toggleBook(QStringLiteral("PSA"));
    settle();
    reader().open(kjv("EXO", 1));
    settle();
    // Genesis was opened only because it was being read, so it closes when it is left. The
    // comparison is between sets, so order plays no part.
    EXPECT_EQ(sidebar().expanded(), (QSet<QString> { QStringLiteral("EXO"), QStringLiteral("PSA") }));
    QTreeWidgetItem* exodus = sidebar().bookItem(QStringLiteral("EXO"));
    ASSERT_TRUE(exodus);
    EXPECT_TRUE(exodus->isExpanded());
    ASSERT_EQ(exodus->childCount(), 1);
    auto* grid = qobject_cast<ChapterGrid*>(sidebar().places()->itemWidget(exodus->child(0), 0));
    ASSERT_TRUE(grid);
    // One cell for each of the 40 chapters of Exodus.
    EXPECT_EQ(grid->cells().size(), 40);
    EXPECT_FALSE(sidebar().bookItem(QStringLiteral("GEN"))->isExpanded());
    EXPECT_TRUE(exodus->font(0).weight() > QFont::Normal) << "the open book's name is emphasised";
}

TEST_F(Sidebar, DraggingTheThirdFavoriteToTheTopStoresThatOrder)
{
    addFavorites("PSA", { 1, 23, 91 });
    const QStringList before = favoriteIds();
    ASSERT_EQ(rowTexts(sidebar().section(QStringLiteral("Favorites"))),
        (QStringList { "Psalms 1", "Psalms 23", "Psalms 91" }));
    // The arguments are the rows to move and the gap to drop them in, counted before the move. Row
    // 2 into gap 0 turns 1, 23, 91 into 91, 1, 23; further down, row 0 into gap 3, past the last
    // row, gives 1, 23, 91 again.
    sidebar().moveFavorites({ 2 }, 0);
    settle();
    EXPECT_EQ(favoriteIds(), (QStringList { before[2], before[0], before[1] }));
    EXPECT_EQ(rowTexts(sidebar().section(QStringLiteral("Favorites"))),
        (QStringList { "Psalms 91", "Psalms 1", "Psalms 23" }));
    // The drag itself asks the same of the sidebar.
    Q_EMIT sidebar().places()->favoritesMoveRequested({ 0 }, 3);
    settle();
    EXPECT_EQ(rowTexts(sidebar().section(QStringLiteral("Favorites"))),
        (QStringList { "Psalms 1", "Psalms 23", "Psalms 91" }));
}

TEST_F(Sidebar, RenamingToTheEmptyLabelShowsTheChapterAlone)
{
    addFavorites("PSA", { 23 });
    Favorite favorite = repo().favorites()->first();
    sidebar().beginRename(favorite);
    // The favorite has no label yet, so the text to edit starts empty and does not offer the
    // chapter's name.
    EXPECT_EQ(sidebar().newLabel(), QString());
    ASSERT_TRUE(sidebar().renameAlert());
    EXPECT_TRUE(sidebar().renameAlert()->isVisible());
    sidebar().setNewLabel(QStringLiteral("Shepherd"));
    sidebar().saveRename();
    settle();
    EXPECT_FALSE(sidebar().renaming());
    EXPECT_EQ(rowTexts(sidebar().section(QStringLiteral("Favorites"))), QStringList { "Shepherd (Psalms 23)" });

    // Read again from the store, since the copy taken before the save still has no label and the
    // edit should start from "Shepherd".
    favorite = repo().favorites()->first();
    sidebar().beginRename(favorite);
    EXPECT_EQ(sidebar().newLabel(), QStringLiteral("Shepherd"));
    sidebar().setNewLabel(QString());
    sidebar().saveRename();
    settle();
    EXPECT_EQ(rowTexts(sidebar().section(QStringLiteral("Favorites"))), QStringList { "Psalms 23" });
    // An empty text removes the label, so the optional has no value. Two blanks, saved at the end
    // of this test, count as a label and are stored.
    EXPECT_FALSE(repo().favorites()->first().label);

    // Cancel writes nothing; blanks are kept as typed.
    sidebar().beginRename(repo().favorites()->first());
    sidebar().setNewLabel(QStringLiteral("ignored"));
    sidebar().cancelRename();
    settle();
    EXPECT_FALSE(repo().favorites()->first().label);
    sidebar().beginRename(repo().favorites()->first());
    sidebar().setNewLabel(QStringLiteral("  "));
    sidebar().saveRename();
    settle();
    EXPECT_EQ(repo().favorites()->first().label, QStringLiteral("  "));
}

TEST_F(Sidebar, FavoriteAndRecentRowsOpenTheirPlaces)
{
    // Favorites are stored with canonical chapter numbers, so an edition with its own psalm
    // numbering shows whether the number is converted on opening.
    reader().open(vulgate("GEN", 1));
    addFavorites("PSA", { 23 });
    QTreeWidgetItem* favorite = sidebar().section(QStringLiteral("Favorites"))->child(0);
    sidebar().activate(favorite);
    // The canon's Psalm 23 is the Vulgate's 22, opened without a verse.
    EXPECT_EQ(*reader().position(), vulgate("PSA", 22));
    settle();
    // A recent place opens in the version being read.
    reader().open(kjv("ROM", 5));
    reader().open(vulgate("GEN", 2));
    settle();
    // The newest place is first: row 0 is Genesis 2 and row 1 is Romans 5. Romans was read in the
    // KJV, but must open in the version now open.
    QTreeWidgetItem* recent = sidebar().section(QStringLiteral("Recent"))->child(1);
    ASSERT_EQ(recent->text(0), QStringLiteral("Romans 5"));
    sidebar().activate(recent);
    EXPECT_EQ(*reader().position(), vulgate("ROM", 5));
}

TEST_F(Sidebar, ContextMenusRemoveAndRename)
{
    addFavorites("PSA", { 23 });
    QTreeWidgetItem* row = sidebar().section(QStringLiteral("Favorites"))->child(0);
    // The menu is made without a parent, so the test has to own it.
    std::unique_ptr<QMenu> menu(sidebar().contextMenu(row, nullptr));
    ASSERT_TRUE(menu);
    QStringList titles;
    for (QAction* action : menu->actions())
        titles.append(action->text());
    EXPECT_EQ(titles, (QStringList { QStringLiteral("Rename\u2026"), QStringLiteral("Remove from Favorites") }));
    // Index 1 is the remove action, as the titles just compared show. With its last favorite gone,
    // the whole section disappears, and the row pointer must not be used after that.
    menu->actions().at(1)->trigger();
    settle();
    EXPECT_FALSE(sidebar().section(QStringLiteral("Favorites")));
}

TEST_F(Sidebar, AddToFavoritesIsIdempotentAndCanonical)
{
    reader().open(vulgate("PSA", 22));
    // A first favorite from another book, so that last() below is the one added through the grid.
    addFavorites("GEN", { 1 });
    ASSERT_TRUE(grid(QStringLiteral("PSA")));
    // The grid takes the chapter number of the open version, here 22, and stores the canonical
    // one, 23.
    grid(QStringLiteral("PSA"))->addToFavorites(22);
    settle();
    ASSERT_EQ(repo().favorites()->size(), 2);
    EXPECT_EQ(repo().favorites()->last().bookId, QStringLiteral("PSA"));
    EXPECT_EQ(repo().favorites()->last().chapter, 23) << "the canonical chapter of the Vulgate's Psalm 22";
    grid(QStringLiteral("PSA"))->addToFavorites(22);
    settle();
    EXPECT_EQ(repo().favorites()->size(), 2) << "a chapter already a favorite stays one";
    // Giving the favorite a label shows that a repeated add keeps the stored entry; removing it
    // and adding it again would lose the label.
    ASSERT_TRUE(repo().renameFavorite(repo().favorites()->last().id, QStringLiteral("Shepherd")).ok());
    settle();
    grid(QStringLiteral("PSA"))->addToFavorites(22);
    settle();
    EXPECT_EQ(repo().favorites()->last().label, QStringLiteral("Shepherd"));
    EXPECT_EQ(rowTexts(sidebar().section(QStringLiteral("Favorites"))),
        (QStringList { "Genesis 1", "Shepherd (Psalms 23)" }));
}

TEST(ChapterGridFavorites, AFailedLookUpChangesNothing)
{
    // The look-up and the toggle are passed in as functions, so each outcome can be staged without
    // a database. The result is true only in the last case, where the look-up succeeds and finds
    // nothing; a failure and an existing favorite both leave the toggle uncalled.
    int toggles = 0;
    const auto toggle = [&] { ++toggles; };
    EXPECT_FALSE(ChapterGrid::addFavoriteIfAbsent(
        [] { return Result<std::optional<Favorite>>(fail(QStringLiteral("database is locked"))); }, toggle));
    EXPECT_EQ(toggles, 0) << "a toggle after a failed look-up could remove the favorite";
    Favorite existing;
    existing.id = QStringLiteral("f");
    EXPECT_FALSE(ChapterGrid::addFavoriteIfAbsent(
        [&] { return Result<std::optional<Favorite>>(std::optional<Favorite>(existing)); }, toggle));
    EXPECT_EQ(toggles, 0);
    EXPECT_TRUE(ChapterGrid::addFavoriteIfAbsent(
        [] { return Result<std::optional<Favorite>>(std::optional<Favorite>()); }, toggle));
    EXPECT_EQ(toggles, 1);
}

TEST_F(Sidebar, AGridCellOpensItsChapter)
{
    reader().open(kjv("PSA", 1));
    settle();
    ChapterGrid* psalms = grid(QStringLiteral("PSA"));
    ASSERT_TRUE(psalms);
    // The height follows from the width, because the width decides how many cells fit on a line.
    // Setting both fixes the layout before cell positions are asked for.
    psalms->resize(220, psalms->heightForWidth(220));
    // Cells are addressed by chapter number, starting at 1, and not by index.
    const QRect cell = psalms->cellRect(23);
    ASSERT_FALSE(cell.isEmpty());
    EXPECT_EQ(psalms->chapterAt(cell.center()), 23);
    EXPECT_EQ(psalms->cellAccessibleName(23), QStringLiteral("Psalms chapter 23"));
    QTest::mouseClick(psalms, Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(*reader().position(), kjv("PSA", 23));
}

TEST_F(Sidebar, GridCellsAreButtonsForAssistiveTechnology)
{
    reader().open(kjv("PSA", 1));
    settle();
    ChapterGrid* psalms = grid(QStringLiteral("PSA"));
    ASSERT_TRUE(psalms);
    psalms->resize(220, psalms->heightForWidth(220));
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(psalms);
    ASSERT_NE(element, nullptr);
    ASSERT_EQ(element->childCount(), 150);
    // Accessible children are counted from 0, so child 22 is chapter 23.
    QAccessibleInterface* cell = element->child(22);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell, element->child(22)) << "one element per cell";
    EXPECT_EQ(cell->text(QAccessible::Name), QStringLiteral("Psalms chapter 23"));
    EXPECT_EQ(cell->role(), QAccessible::Button);
    EXPECT_EQ(cell->parent(), element);
    EXPECT_EQ(element->indexOfChild(cell), 22);
    // The accessible rectangle is in screen coordinates and cellRect() is in the grid's own, so
    // only the sizes can be compared directly.
    const QRect onScreen = cell->rect();
    EXPECT_EQ(onScreen.size(), psalms->cellRect(23).size());
    EXPECT_EQ(element->childAt(onScreen.center().x(), onScreen.center().y()), cell);
    ASSERT_NE(cell->actionInterface(), nullptr);
    EXPECT_TRUE(cell->actionInterface()->actionNames().contains(QAccessibleActionInterface::showMenuAction()));
    // The press action must do what a click does and open the chapter.
    cell->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(*reader().position(), kjv("PSA", 23));
}

TEST_F(Sidebar, TheGridTakesTheKeyboardAndTellsWhichCellHasFocus)
{
    reader().open(kjv("PSA", 2));
    settle();
    ChapterGrid* psalms = grid(QStringLiteral("PSA"));
    ASSERT_TRUE(psalms);
    // Reached as a user reaches it: a click on a row of the list, then Tab.
    focusTheList();
    // The key goes to whichever widget has the focus, so the move into the grid depends on the
    // real tab order.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), psalms) << "Tab goes from the list into the open book's grid";
    EXPECT_EQ(psalms->focusedChapter(), 2) << "the keyboard starts on the chapter being read";
    QTest::keyClick(psalms, Qt::Key_Right);
    EXPECT_EQ(psalms->focusedChapter(), 3);
    QTest::keyClick(psalms, Qt::Key_End);
    EXPECT_EQ(psalms->focusedChapter(), 150);
    // Right on the last cell stays there; it does not wrap to chapter 1.
    QTest::keyClick(psalms, Qt::Key_Right);
    EXPECT_EQ(psalms->focusedChapter(), 150);
    // How many cells fit on a line depends on the grid's width, so the chapter below chapter 1 is
    // not known beforehand. The test reads it back, checks that its column is the same, and uses
    // it from there on.
    QTest::keyClick(psalms, Qt::Key_Home);
    QTest::keyClick(psalms, Qt::Key_Down);
    const auto down = psalms->focusedChapter();
    ASSERT_TRUE(down);
    EXPECT_EQ(psalms->cellRect(*down).x(), psalms->cellRect(1).x()) << "a row down, same column";
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(psalms);
    ASSERT_NE(element->focusChild(), nullptr);
    EXPECT_EQ(element->focusChild()->text(QAccessible::Name), psalms->cellAccessibleName(*down));
    EXPECT_TRUE(element->focusChild()->state().focused);
    // Return opens the cell that has the focus, so the reader ends up at the chapter the arrow
    // keys reached.
    QTest::keyClick(psalms, Qt::Key_Return);
    EXPECT_EQ(*reader().position(), kjv("PSA", *down));
}

// The list's own element lists its rows' texts and never the widgets in them: the grid and its cells are reached
// through the sidebar, by walking its children and by a hit test as a screen reader makes it.
TEST_F(Sidebar, TheGridsCellsAreInTheAccessibleTreeAndHitTestsFindThem)
{
    reader().open(kjv("PSA", 1));
    settle();
    ChapterGrid* psalms = grid(QStringLiteral("PSA"));
    ASSERT_TRUE(psalms);
    // With the book's row at the top of the list, the grid below it is in view and chapter 23 can
    // be hit.
    sidebar().places()->scrollToItem(sidebar().bookItem(QStringLiteral("PSA")), QAbstractItemView::PositionAtTop);
    QApplication::processEvents();

    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(&sidebar());
    QAccessibleInterface* gridElement = QAccessible::queryAccessibleInterface(psalms);
    ASSERT_NE(root, nullptr);
    const int at = root->indexOfChild(gridElement);
    ASSERT_GE(at, 0) << "the grid is one of the sidebar's elements";
    // Parent and child have to agree in both directions, or a screen reader walking up from the
    // grid would arrive somewhere else than it came from.
    EXPECT_EQ(root->child(at), gridElement);
    EXPECT_EQ(gridElement->parent(), root);

    const QPoint cell = psalms->mapToGlobal(psalms->cellRect(23).center());
    // Makes sure the point really lies in the visible part of the list; a cell scrolled out of
    // view could not be hit.
    ASSERT_TRUE(QRect(sidebar().places()->viewport()->mapToGlobal(QPoint(0, 0)), sidebar().places()->viewport()->size())
                    .contains(cell));
    QAccessibleInterface* hit = nullptr;
    // childAt() goes down one level at a time, so the loop asks each hit in turn until there is
    // nothing deeper. The last one found must be the cell itself, not the grid or the sidebar.
    for (QAccessibleInterface* next = root->childAt(cell.x(), cell.y()); next; next = next->childAt(cell.x(), cell.y()))
        hit = next;
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->text(QAccessible::Name), QStringLiteral("Psalms chapter 23"));
    EXPECT_EQ(hit, gridElement->child(22));
}

// A click on a cell puts the keyboard there, so the arrow keys go on from it.
TEST_F(Sidebar, AClickOnACellFocusesTheGridAtThatCell)
{
    reader().open(kjv("PSA", 1));
    settle();
    ChapterGrid* psalms = grid(QStringLiteral("PSA"));
    ASSERT_TRUE(psalms);
    // Puts the focus in the list first, so that finding it in the grid afterwards is the work of
    // the click.
    focusTheList();
    QTest::mouseClick(psalms, Qt::LeftButton, {}, psalms->cellRect(5).center());
    EXPECT_EQ(*reader().position(), kjv("PSA", 5));
    ASSERT_EQ(QApplication::focusWidget(), psalms);
    EXPECT_EQ(psalms->focusedChapter(), 5);
    QTest::keyClick(psalms, Qt::Key_Right);
    EXPECT_EQ(psalms->focusedChapter(), 6);
}

TEST_F(Sidebar, ATopVerseReportWithinTheChapterRebuildsNothing)
{
    // A QPointer becomes null when its object is destroyed, so it tells whether a rebuild threw
    // the grid away.
    const QPointer<ChapterGrid> before = grid(QStringLiteral("GEN"));
    ASSERT_TRUE(before);
    PaintCounter paints(before);
    // These are the messages the page sends as the reader scrolls; all three verses lie in the
    // chapter already open.
    for (const char* ref : { "GEN.1.5", "GEN.1.20", "GEN.1.31" }) {
        page().post(QJsonObject {
            { QStringLiteral("type"), QStringLiteral("topVerse") }, { QStringLiteral("ref"), QLatin1String(ref) } });
        settle();
    }
    // Shows that the messages were handled; without this, the two checks below would also pass if
    // nothing had arrived.
    ASSERT_EQ(reader().position()->verse, 31);
    EXPECT_TRUE(before) << "the sections were built again for a new top verse";
    EXPECT_EQ(paints.count, 0) << "the chapter grid was drawn again for a new top verse";

    // A new chapter, and a new set of favorites, do rebuild.
    reader().open(kjv("GEN", 2));
    settle();
    // value(0) gives an empty string when there are no rows, so a missing section fails the
    // comparison and does not crash.
    EXPECT_EQ(rowTexts(sidebar().section(QStringLiteral("Recent"))).value(0), QStringLiteral("Genesis 2"));
    addFavorites("GEN", { 2 });
    EXPECT_EQ(rowTexts(sidebar().section(QStringLiteral("Favorites"))), QStringList { QStringLiteral("Genesis 2") });
}

// A rebuild replaces the sections whose rows changed and leaves the others, the open book's grid among them, as
// they are; the replaced ones show the new state.
TEST_F(Sidebar, EachHighlightDotShowsItsHighlightsColour)
{
    // Colour i goes on the first verse of chapter i + 1. Rows are ordered by where the highlight
    // starts, so row i shows colors[i].
    const QList<HighlightColor> colors = HighlightColors::all();
    for (int i = 0; i < colors.size(); ++i)
        ASSERT_TRUE(repo().setHighlight(VerseRange { QStringLiteral("GEN"), i + 1, 1, i + 1, 1 }, colors[i]).ok());
    settle();
    QTreeWidgetItem* section = sidebar().section(QStringLiteral("Highlights in Genesis"));
    ASSERT_TRUE(section);
    ASSERT_EQ(section->childCount(), colors.size());
    for (int i = 0; i < colors.size(); ++i) {
        const QString name = HighlightColors::rawValue(colors[i]);
        // On a high-density screen the image may be larger than 16 pixels, so the centre is taken
        // from its real size. Comparing rgb() leaves transparency out.
        const QImage dot = section->child(i)->icon(0).pixmap(16, 16).toImage();
        EXPECT_EQ(dot.pixelColor(dot.width() / 2, dot.height() / 2).rgb(), SidebarModel::color(name).rgb())
            << name.toStdString();
    }
}

TEST_F(Sidebar, ARebuildReplacesOnlyTheSectionsThatChanged)
{
    addFavorites("GEN", { 2, 3 });
    ASSERT_TRUE(repo().setHighlight(VerseRange { QStringLiteral("GEN"), 1, 1, 1, 1 }, HighlightColor::green).ok());
    settle();
    // Tree items are not QObjects and cannot be watched by a QPointer. Their addresses are kept
    // and compared with what section() returns later.
    QTreeWidgetItem* favorites = sidebar().section(QStringLiteral("Favorites"));
    QTreeWidgetItem* highlights = sidebar().section(QStringLiteral("Highlights in Genesis"));
    ASSERT_TRUE(favorites && highlights);
    const QPointer<ChapterGrid> genesis = grid(QStringLiteral("GEN"));
    ASSERT_TRUE(genesis);

    // A new chapter of the same book changes the Recent rows only, so the other two sections must
    // still be the same items and the grid the same widget.
    reader().open(kjv("GEN", 2));
    settle();
    EXPECT_EQ(rowTexts(sidebar().section(QStringLiteral("Recent"))).value(0), QStringLiteral("Genesis 2"));
    EXPECT_EQ(sidebar().section(QStringLiteral("Favorites")), favorites);
    EXPECT_EQ(sidebar().section(QStringLiteral("Highlights in Genesis")), highlights);
    EXPECT_EQ(grid(QStringLiteral("GEN")), genesis.data());

    // A new highlight, a new colour and a new label come into the rows.
    const qint64 greenDot = highlights->child(0)->icon(0).cacheKey();
    ASSERT_TRUE(repo().setHighlight(VerseRange { QStringLiteral("GEN"), 3, 1, 3, 1 }, HighlightColor::pink).ok());
    // Genesis 1:1 is already green. Setting the same range again changes its colour and adds no
    // second row, so two highlights are expected.
    ASSERT_TRUE(repo().setHighlight(VerseRange { QStringLiteral("GEN"), 1, 1, 1, 1 }, HighlightColor::blue).ok());
    ASSERT_TRUE(repo().renameFavorite(favoriteIds().value(1), QStringLiteral("Cain")).ok());
    settle();
    // Looked up again, because the rebuild may have deleted the old section item.
    highlights = sidebar().section(QStringLiteral("Highlights in Genesis"));
    EXPECT_EQ(rowTexts(highlights), (QStringList { QStringLiteral("Genesis 1:1"), QStringLiteral("Genesis 3:1") }));
    // An icon's cache key goes with its contents, so a different key means the dot was made anew
    // for the new colour.
    EXPECT_NE(highlights->child(0)->icon(0).cacheKey(), greenDot);
    EXPECT_EQ(rowTexts(sidebar().section(QStringLiteral("Favorites"))),
        (QStringList { QStringLiteral("Genesis 2"), QStringLiteral("Cain (Genesis 3)") }));
    EXPECT_EQ(grid(QStringLiteral("GEN")), genesis.data());

    // Another book: its grid, and none for the book left.
    reader().open(kjv("EXO", 1));
    settle();
    // Genesis is closed when it is left, and its grid is destroyed with its row, which clears the
    // pointer.
    EXPECT_FALSE(genesis);
    EXPECT_TRUE(grid(QStringLiteral("EXO")));
    EXPECT_FALSE(sidebar().section(QStringLiteral("Highlights in Genesis")));
}

// The grid kept across chapters marks the chapter being read, and only it.
TEST_F(Sidebar, AKeptGridMarksTheNewChapter)
{
    ChapterGrid* genesis = grid(QStringLiteral("GEN"));
    ASSERT_TRUE(genesis);
    genesis->resize(220, genesis->heightForWidth(220));
    // The fill inside a cell, away from its number.
    const auto fillOf = [&](int chapter) {
        // The grabbed image is in device pixels while cellRect() is in logical ones, so the point
        // is multiplied by the pixel ratio: at a ratio of 2, logical point (3, 10) is read at (6,
        // 20).
        const QImage image = genesis->grab().toImage();
        const QRect cell = genesis->cellRect(chapter);
        return image.pixelColor(QPoint(cell.left() + 3, cell.center().y()) * image.devicePixelRatio());
    };
    const QColor regular = fillOf(2);
    const QColor marked = fillOf(1);
    // If the two fills were alike, the comparisons below would prove nothing.
    ASSERT_NE(marked, regular);

    reader().open(kjv("GEN", 2));
    settle();
    // It must still be the same grid: the mark has to move in a widget that was kept, while a
    // newly built one would show the right chapter anyway.
    ASSERT_EQ(grid(QStringLiteral("GEN")), genesis);
    EXPECT_EQ(fillOf(2), marked);
    EXPECT_EQ(fillOf(1), regular);
    EXPECT_EQ(fillOf(3), regular);
}

// Rows carry their measured size, so laying the list out measures no text; it is the size the list would
// measure itself.
TEST_F(Sidebar, RowsKeepTheHeightsTheListWouldMeasure)
{
    // A favorite and a highlight are added so that each section named below has a first row to
    // measure.
    addFavorites("GEN", { 2 });
    ASSERT_TRUE(repo().setHighlight(VerseRange { QStringLiteral("GEN"), 1, 1, 1, 1 }, HighlightColor::green).ok());
    settle();
    QTreeWidget* list = sidebar().places();
    // One row of each kind is sampled: a section title, the first row of four sections, and an
    // open book.
    QList<QTreeWidgetItem*> rows { list->topLevelItem(0) };
    for (const char* title : { "Favorites", "Recent", "Highlights in Genesis", "Old Testament" }) {
        QTreeWidgetItem* section = sidebar().section(QLatin1String(title));
        ASSERT_TRUE(section) << title;
        rows.append(section->child(0));
    }
    rows.append(sidebar().bookItem(QStringLiteral("GEN")));
    QList<int> kept;
    for (QTreeWidgetItem* row : rows) {
        ASSERT_TRUE(row->data(0, Qt::SizeHintRole).isValid());
        kept.append(list->visualItemRect(row).height());
    }
    // With the stored size removed, the list has to measure each row itself at the next layout. A
    // stored height that differed from it would leave rows clipped or spaced apart.
    for (QTreeWidgetItem* row : rows)
        row->setData(0, Qt::SizeHintRole, QVariant());
    list->doItemsLayout();
    for (qsizetype i = 0; i < rows.size(); ++i)
        EXPECT_EQ(list->visualItemRect(rows[i]).height(), kept[i]) << rows[i]->text(0).toStdString();
}

TEST_F(Sidebar, ARebuildKeepsTheScrollPositionAndEnteringABookBringsItIntoView)
{
    // Four long books are opened to make the list much taller than its view, so there is room to
    // scroll and a jump of the bar would be noticed.
    for (const char* book : { "PSA", "ISA", "JER", "EZK" })
        sidebar().toggleBook(QLatin1String(book));
    settle();
    QScrollBar* bar = sidebar().places()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 1000);
    bar->setValue(bar->maximum() / 2);
    const int scrolled = bar->value();
    ASSERT_GT(scrolled, 0);

    addFavorites("PSA", { 23 });
    // The new row shows that the rebuild has taken place, so the scroll value read next is the one
    // after it.
    ASSERT_EQ(rowTexts(sidebar().section(QStringLiteral("Favorites"))).size(), 1);
    // The favorite's section above adds rows, but the value is what the user left.
    EXPECT_EQ(bar->value(), scrolled);

    // Entering a book far below: its row is in view after the rebuild.
    reader().open(kjv("REV", 1));
    // Here the list may scroll: entering a book takes precedence over keeping the old position,
    // which matters for a row near the end of a long list.
    settle();
    QTreeWidgetItem* revelation = sidebar().bookItem(QStringLiteral("REV"));
    ASSERT_TRUE(revelation);
    const QRect row = sidebar().places()->visualItemRect(revelation);
    EXPECT_TRUE(sidebar().places()->viewport()->rect().intersects(row));
}

// A window shows its sidebar before its reader starts at the saved place: once the place comes, its book stands
// open and centred, as when the list is first shown with a position, and the first chapter waits for one rebuild.
TEST_F(Sidebar, AWindowsFirstPositionOpensAndCentresItsBook)
{
    reader().open(kjv("JER", 3));
    // Writes the place to the store at once; the second controller reads it from there when it
    // starts.
    reader().flushPendingSave();
    FakeReaderPage* otherPage = nullptr;
    std::unique_ptr<ReaderController> window = makeController(&otherPage);
    AnnotationsController annotations(window.get());
    SidebarView fresh(window.get(), &annotations);
    fresh.resize(280, 700);
    fresh.show();
    settle();
    // The sidebar is already shown and settled while the reader has no position, which is the
    // order of events this test is about.
    ASSERT_FALSE(window->position());

    QPointer<ChapterGrid> built;
    int rebuilds = 0;
    window->start();
    otherPage->ready();
    // The event loop is run one pass at a time, in place of settle(), so that a grid built in one
    // pass and replaced in a later one is counted twice.
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::processEvents();
        QTreeWidgetItem* book = fresh.bookItem(QStringLiteral("JER"));
        auto* grid = book && book->childCount() == 1
            ? qobject_cast<ChapterGrid*>(fresh.places()->itemWidget(book->child(0), 0))
            : nullptr;
        // If the grid were destroyed and a new one got the same address, the QPointer would be
        // null by then, so the new one would still be counted.
        if (grid && grid != built) {
            built = grid;
            ++rebuilds;
        }
    }
    ASSERT_TRUE(built) << "the saved place's book is not open";
    EXPECT_EQ(rebuilds, 1);

    QTreeWidget* list = fresh.places();
    const QRect row = list->visualItemRect(fresh.bookItem(QStringLiteral("JER")));
    // Centred to within one row's height: for a row 24 pixels high in a view 600 high, its middle
    // may lie between 276 and 324.
    EXPECT_LE(std::abs(row.center().y() - list->viewport()->height() / 2), row.height())
        << "the book's row stands at " << row.center().y() << " of " << list->viewport()->height();
}

// A right-click on a chapter cell of a grid that is only partly in view opens that cell's menu where it is:
// the list does not scroll the grid into view first, which would put another cell under the pointer.
TEST_F(Sidebar, RightClickOnAPartlyVisibleGridOpensThatCellsMenuWithoutScrolling)
{
    reader().open(kjv("PSA", 1));
    settle();
    QTreeWidgetItem* psalms = sidebar().bookItem(QStringLiteral("PSA"));
    ASSERT_TRUE(psalms && psalms->childCount() == 1);
    QTreeWidget* list = sidebar().places();
    QScrollBar* bar = list->verticalScrollBar();
    const QRect gridRow = list->visualItemRect(psalms->child(0));
    // The scroll below leaves the grid's top 60 pixels above the lower edge of the view. With a
    // view 600 high and the row's top at 900, the bar moves by 900 - 540 = 360 and the top lands
    // at 540.
    ASSERT_GT(gridRow.height(), 200);
    // Only the grid's first rows show at the bottom of the list.
    bar->setValue(bar->value() + gridRow.top() - (list->viewport()->height() - 60));
    ASSERT_GT(list->visualItemRect(psalms->child(0)).bottom(), list->viewport()->height());
    const int scrolled = bar->value();
    ChapterGrid* grid = qobject_cast<ChapterGrid*>(list->itemWidget(psalms->child(0), 0));
    ASSERT_TRUE(grid);
    const QPoint inGrid = grid->cellRect(3).center();
    // The cell to be clicked has to lie in the strip that is showing, or the click would not be
    // one a user could make.
    ASSERT_TRUE(list->viewport()->rect().contains(grid->mapTo(list->viewport(), inGrid)));

    QTreeWidgetItem* current = list->currentItem();
    // A simulated press brings no context menu event with it, so one is sent by hand between the
    // press and the release.
    QTest::mousePress(grid, Qt::RightButton, {}, inGrid);
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, inGrid, grid->mapToGlobal(inGrid));
    QCoreApplication::sendEvent(grid, &menuEvent);
    QTest::mouseRelease(grid, Qt::RightButton, {}, inGrid);
    // A press the list takes makes the row current and scrolls to it once the double-click time has passed.
    EXPECT_EQ(list->currentItem(), current);
    QTest::qWait(QApplication::doubleClickInterval() + 200);
    EXPECT_EQ(bar->value(), scrolled);
    // The menu is a child of the grid and is already open here, so showing it did not block until
    // it was closed.
    auto* menu = grid->findChild<QMenu*>();
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->actions().size(), 1);
    menu->actions().first()->trigger();
    menu->close();
    settle();
    ASSERT_EQ(repo().favorites()->size(), 1);
    // Triggering the menu's only action stores chapter 3, the cell that was under the pointer.
    EXPECT_EQ(repo().favorites()->first().chapter, 3);
}

TEST_F(Sidebar, SectionTitlesTakeTheColoursOfANewPalette)
{
    QTreeWidgetItem* section = sidebar().places()->topLevelItem(0);
    ASSERT_TRUE(section);
    // Lightness runs from 0 to 255. The test needs dark title text to begin with, or the change to
    // light text would show nothing.
    ASSERT_LT(section->foreground(0).color().lightness(), 128);
    QPalette dark = sidebar().palette();
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    sidebar().setPalette(dark);
    settle();
    // The item is fetched again, since applying the palette may have rebuilt the section.
    EXPECT_GT(sidebar().places()->topLevelItem(0)->foreground(0).color().lightness(), 128);
}

// Widening the sidebar fits more cells on a line of the grid, so its row shrinks with it: no gap opens below.
TEST_F(Sidebar, TheGridsRowFollowsTheGridWhenTheSidebarWidens)
{
    ChapterGrid* genesis = grid(QStringLiteral("GEN"));
    ASSERT_TRUE(genesis);
    QTreeWidgetItem* gridRow = sidebar().bookItem(QStringLiteral("GEN"))->child(0);
    // Settles before measuring, because the row takes on the grid's new height only after the
    // resize has been handled.
    const auto rowHeight = [&] {
        settle();
        return sidebar().places()->visualItemRect(gridRow).height();
    };
    const int narrow = rowHeight();
    EXPECT_EQ(narrow, genesis->height());

    sidebar().resize(520, 700);
    // More cells on a line mean fewer lines. If 6 fitted before and 12 fit now, the 50 chapters of
    // Genesis would go from 9 lines to 5, and the row has to shrink by as much as the grid.
    const int wide = rowHeight();
    EXPECT_LT(wide, narrow);
    EXPECT_EQ(wide, genesis->height());
}
