/*
 * Drives the library settings pane and the catalogue browser as a user would, by clicking buttons,
 * selecting rows and sending keys, then checks the widgets, the model behind them and the import
 * center's jobs. The button bar follows the selected row, so tests select first and fetch the
 * buttons afresh before each click. Results that come through the event loop, such as closing
 * sheets, failed loads and downloads, are waited for; the others are checked at once. Tests that
 * change data use a temporary library, while those on the shared Bibles only read.
 */
#include "Features/Controls/AccessKeys.h"
#include "Features/Library/CatalogBrowserView.h"
#include "Features/Library/ImportCenter.h"
#include "Features/Library/ImportReportView.h"
#include "Features/Library/LibrarySettingsView.h"

#include "LibraryFixtures.h"
#include "Support/Eventually.h"
#include "Support/ImageDifference.h"
#include "Support/TestSupport.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Used to compare a whole bar at once, so a missing, extra or misplaced button fails the test.
QStringList texts(const QList<QAbstractButton*>& buttons)
{
    QStringList out;
    for (QAbstractButton* b : buttons)
        out << b->text();
    return out;
}

QStringList headers(const QTableView* table)
{
    QStringList out;
    for (int c = 0; c < table->model()->columnCount(); ++c)
        out << table->model()->headerData(c, Qt::Horizontal).toString();
    return out;
}

// Finds a row by the version id kept under UserRole in the first column, so tests do not depend on
// how the table is sorted. An unknown id gives -1.
int rowOf(const QTableView* table, const QString& id)
{
    for (int row = 0; row < table->model()->rowCount(); ++row) {
        if (table->model()->index(row, 0).data(Qt::UserRole).toString() == id)
            return row;
    }
    return -1;
}

// The text must match exactly, including the ellipsis character. Call it again after the selection
// changes, since the bar then offers other buttons.
QAbstractButton* button(const QList<QAbstractButton*>& buttons, const QString& text)
{
    for (QAbstractButton* b : buttons) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

struct EmptyLibrary
{
    // The order of the members matters: the folder is created before the database opens in it and
    // is deleted after the center and the database are gone.
    std::unique_ptr<QTemporaryDir> dir = TestSupport::makeTempDir();
    AppPaths paths { dir->filePath(QStringLiteral("lib")) };
    std::shared_ptr<AppDatabase> database = *AppDatabase::open(paths);
    // Imports of chosen files end in this failure, so tests can count jobs for paths that do not
    // exist.
    ImportCenter center { database, paths,
        [](const QString&, const ImportCenter::Progress&, const std::atomic_bool&) -> Result<QString> {
            return fail(QStringLiteral("not in this test"));
        } };
};

TEST(LibraryPaneView, AnEmptyLibraryShowsTheHeadersAndOnlyImport)
{
    EmptyLibrary library;
    LibrarySettingsView view(library.database, library.center, library.paths);
    view.show();
    EXPECT_EQ(headers(view.table()), (QStringList { "Version", "Source", "Books", "Verses", "Size" }));
    EXPECT_EQ(view.table()->model()->rowCount(), 0);
    // With no row selected the bar has just the import button. It stays first when a row is
    // selected, which is why another test skips it with mid(1).
    EXPECT_EQ(texts(view.barButtons()), QStringList { QStringLiteral("Import EPUB\u2026") });

    // The picker's files go to the import center, one job each; a cancelled picker starts none.
    view.setFilePicker([](QWidget*) { return QStringList(); });
    view.importEPUB();
    EXPECT_TRUE(library.center.jobs().isEmpty());
    view.setFilePicker([](QWidget*) {
        return QStringList { QStringLiteral("/x/a.epub"), QStringLiteral("/x/b.epub"), QStringLiteral("/x/c.epub") };
    });
    // The button takes the same way as importEPUB() above: it asks the picker that was set last
    // and starts the jobs before click() returns.
    view.barButtons().first()->click();
    EXPECT_EQ(library.center.jobs().size(), 3);
}

TEST(LibraryPaneView, TheBarAndTheMenuOfferTheSameActions)
{
    Bibles& bibles = Bibles::shared();
    ImportCenter center(bibles.database, bibles.paths);
    LibrarySettingsView view(bibles.database, center, bibles.paths);
    view.show();
    ASSERT_EQ(view.table()->model()->rowCount(), 2);
    const int kjvRow = rowOf(view.table(), QStringLiteral("eng-kjv"));
    // The cell holds the title along with the marker, so the test looks for the word inside the
    // text.
    EXPECT_TRUE(view.table()->model()->index(kjvRow, 0).data().toString().contains(QStringLiteral("Default")));
    EXPECT_EQ(view.table()->model()->index(kjvRow, 2).data().toString(), QStringLiteral("80"));
    EXPECT_EQ(view.table()->model()->index(rowOf(view.table(), bibles.gutenbergId), 2).data().toString(),
        QStringLiteral("66"));

    for (const QString& id : { QStringLiteral("eng-kjv"), bibles.gutenbergId }) {
        SCOPED_TRACE(id.toStdString());
        view.table()->selectRow(rowOf(view.table(), id));
        const QList<QAbstractButton*> bar = view.barButtons().mid(1);
        // The menu is built for an id and handed to the caller, so it can be examined without
        // being shown or opened at a mouse position.
        std::unique_ptr<QMenu> menu = view.contextMenu(id);
        ASSERT_EQ(menu->actions().size(), bar.size());
        // The menu's items carry access keys, one each and none shared.
        QSet<QChar> keys;
        for (int i = 0; i < bar.size(); ++i) {
            const QString text = menu->actions()[i]->text();
            // The ampersand only marks the access key: "&Remove" and "Remove" count as the same
            // text. The bar's buttons are compared as they are and carry no such mark.
            EXPECT_EQ(QString(text).remove(QLatin1Char('&')), bar[i]->text());
            EXPECT_EQ(menu->actions()[i]->isEnabled(), bar[i]->isEnabled());
            // A null key means that the item has none. Collecting the keys in a set for each menu
            // catches two items that answer to the same letter.
            const QChar key = AccessKeys::keyOf(text);
            EXPECT_FALSE(key.isNull() || keys.contains(key)) << text.toStdString();
            keys.insert(key);
        }
        EXPECT_EQ(texts(bar),
            (QStringList { QStringLiteral("Import Report\u2026"), "Set as Default", "Re-import",
                QStringLiteral("Remove\u2026") }));
        // Only the version that is already the default has this action disabled.
        EXPECT_EQ(bar[1]->isEnabled(), id != QStringLiteral("eng-kjv"));
    }
    // An id that is not in the table gives an empty menu, not a null one, so it can be used
    // without a check.
    EXPECT_TRUE(view.contextMenu(QStringLiteral("nothing"))->actions().isEmpty());
}

TEST(LibraryPaneView, TheReportSheetOpensAndDoneClosesIt)
{
    Bibles& bibles = Bibles::shared();
    ImportCenter center(bibles.database, bibles.paths);
    LibrarySettingsView view(bibles.database, center, bibles.paths);
    view.show();
    view.table()->selectRow(rowOf(view.table(), QStringLiteral("eng-kjv")));
    button(view.barButtons(), QStringLiteral("Import Report\u2026"))->click();
    ImportReportView* sheet = view.reportSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->size(), QSize(560, 560));
    EXPECT_TRUE(sheet->findChild<QLabel*>(QStringLiteral("heading"))->text().endsWith(QStringLiteral("(KJV)")));
    // The number in the object name counts from zero: summary2 is the third row of the report, the
    // verse coverage.
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("summary2"))->text(), QStringLiteral("99.1%"));
    EXPECT_EQ(sheet->findChild<QTableWidget*>(QStringLiteral("books"))->rowCount(), 80);
    QPushButton* done = sheet->findChild<QPushButton*>(QStringLiteral("done"));
    // Being the default button is what lets the Return key sent to the sheet press Done.
    EXPECT_TRUE(done->isDefault());
    QTest::keyClick(sheet, Qt::Key_Return);
    // The model drops the report at once, but the sheet itself may take a turn of the event loop
    // to go, hence the wait after it.
    EXPECT_FALSE(view.model().reportVersion());
    ASSERT_EVENTUALLY(view.reportSheet() == nullptr, 30000);
}

TEST(LibraryPaneView, CancellingTheRemovalKeepsTheVersion)
{
    EmptyLibrary library;
    // Imported before the view is created, so the view finds the version when it first reads the
    // library and needs no signal from the center.
    const EPUBImporter importer(library.database, library.paths, Canon::shared());
    auto stories = importer.importEPUB(TestSupport::fixture(QStringLiteral("companion/retold-stories.epub")), {});
    ASSERT_TRUE(stories);
    LibrarySettingsView view(library.database, library.center, library.paths);
    view.show();
    view.table()->selectRow(0);
    EXPECT_TRUE(view.table()->model()->index(0, 0).data().toString().contains(QStringLiteral("Retelling")));
    button(view.barButtons(), QStringLiteral("Remove\u2026"))->click();
    // The click has returned while the dialog is still open, so the dialog does not block and the
    // test can press its buttons.
    QMessageBox* dialog = view.removalDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->text(), QStringLiteral("Remove %1?").arg(stories->version.title));
    dialog->button(QMessageBox::Cancel)->click();
    EXPECT_FALSE(view.model().removing());
    EXPECT_EQ(view.table()->model()->rowCount(), 1);

    // Neither Return nor Escape removes anything.
    ASSERT_EVENTUALLY(view.removalDialog() == nullptr, 30000);
    // The earlier dialog must be gone before the next click, or removalDialog() could still return
    // the old one. The wait at the end of each round serves the same purpose.
    for (const Qt::Key key : { Qt::Key_Return, Qt::Key_Escape }) {
        button(view.barButtons(), QStringLiteral("Remove\u2026"))->click();
        QMessageBox* asked = view.removalDialog();
        ASSERT_NE(asked, nullptr);
        // Return presses the default button, so this must be Cancel and not Remove. Escape rejects
        // the message box through its Cancel button.
        EXPECT_EQ(asked->defaultButton(), asked->button(QMessageBox::Cancel));
        QTest::keyClick(asked, key);
        EXPECT_FALSE(view.model().removing()) << key;
        EXPECT_EQ(view.table()->model()->rowCount(), 1) << key;
        ASSERT_EVENTUALLY(view.removalDialog() == nullptr, 30000);
    }

    button(view.barButtons(), QStringLiteral("Remove\u2026"))->click();
    ASSERT_NE(view.removalDialog(), nullptr);
    // Remove is found by its text, because it is not looked up as a standard button the way Cancel
    // is.
    for (QAbstractButton* b : view.removalDialog()->buttons()) {
        if (b->text() == QStringLiteral("Remove"))
            b->click();
    }
    // The row disappears while the click is handled, and with no version left the bar falls back
    // to the import button.
    EXPECT_EQ(view.table()->model()->rowCount(), 0);
    EXPECT_EQ(texts(view.barButtons()), QStringList { QStringLiteral("Import EPUB\u2026") });
}

TEST(LibraryPaneView, TheAvailablePaneLivesOnlyWhileShown)
{
    EmptyLibrary library;
    LibrarySettingsView view(library.database, library.center, library.paths);
    view.show();
    view.findChild<QPushButton*>(QStringLiteral("available"))->click();
    ASSERT_NE(view.browser(), nullptr);
    // The number is taken from the bundled catalogue, so adding entries to it does not break the
    // test.
    EXPECT_EQ(view.browser()->table()->model()->rowCount(), Catalog::bundled().entries.size());
    view.findChild<QPushButton*>(QStringLiteral("installed"))->click();
    // The browser is gone as soon as the other pane is chosen, with no wait as for the sheets. A
    // pointer taken from browser() must not be used after this click.
    EXPECT_EQ(view.browser(), nullptr);
}

TEST(CatalogBrowserView, AFailedLoadShowsItsMessageInPlaceOfTheTable)
{
    EmptyLibrary library;
    Catalog catalog = Catalog::bundled();
    // This text names no host, so the load fails without reaching a server and the test does not
    // depend on a network.
    catalog.ebibleCatalogUrl = QStringLiteral("::");
    CatalogBrowserView view(library.center, library.database, library.paths, catalog);
    view.show();
    // The spy is connected before the click so that it cannot miss the signal. The signal also
    // comes when a load fails, and wait() needs it to arrive after the click has returned.
    QSignalSpy finished(&view.model(), &CatalogBrowserModel::loadFinished);
    view.findChild<QPushButton*>(QStringLiteral("ebible"))->click();
    ASSERT_TRUE(finished.wait(30000));
    auto* stack = view.findChild<QStackedWidget*>();
    // Page 2 of the stack holds the failure message and page 0 the table. A failure belongs to its
    // own list, so switching to the other one brings the table back.
    EXPECT_EQ(stack->currentIndex(), 2);
    EXPECT_EQ(
        view.findChild<QLabel*>(QStringLiteral("failure"))->text(), QStringLiteral("The server could not be reached."));
    // The recommended list still shows its table.
    view.findChild<QPushButton*>(QStringLiteral("featured"))->click();
    EXPECT_EQ(stack->currentIndex(), 0);
}

} // namespace

namespace {

// An English entry of the catalogue.
CatalogEntry englishEntry(const QString& id, const QString& title, const QString& source)
{
    // Fields not set here keep their defaults. The short name is just the first letter of the id
    // in upper case, so "unreachable" gives "U".
    CatalogEntry entry;
    entry.id = id;
    entry.title = title;
    entry.abbrev = id.left(1).toUpper();
    entry.language = QStringLiteral("English (eng)");
    entry.source = source;
    return entry;
}

// The bundled catalogue with the one entry instead of its own.
Catalog catalogOf(const CatalogEntry& entry)
{
    // Starts from the bundled catalogue to keep its other fields, such as the address of the
    // public list, and replaces only the entries.
    Catalog catalog = Catalog::bundled();
    catalog.entries = { entry };
    return catalog;
}

TEST(CatalogBrowserView, TitlesAndLicencesAreShownAsWritten)
{
    EmptyLibrary library;
    CatalogEntry entry
        = englishEntry(QStringLiteral("x"), QStringLiteral("<img src=x> Title & more"), QStringLiteral("somewhere"));
    entry.license = QStringLiteral("<b>CC</b> BY & SA");
    CatalogBrowserView view(library.center, library.database, library.paths, catalogOf(entry));
    const QAbstractItemModel* rows = view.table()->model();
    ASSERT_EQ(rows->rowCount(), 1);
    // The cell returns the title unchanged, with its tag and ampersand, since a table cell draws
    // plain text.
    EXPECT_EQ(rows->index(0, 0).data().toString(), entry.title);
    EXPECT_EQ(rows->index(0, 1).data().toString(), QStringLiteral("somewhere"));
    EXPECT_EQ(rows->index(0, 2).data().toString(), entry.license);
    // Tooltips differ from cells: Qt reads text that looks like markup as rich text. The licence
    // is therefore escaped and wrapped in a qt tag, so "<b>" is shown as written and does not turn
    // the text bold.
    EXPECT_EQ(rows->index(0, 2).data(Qt::ToolTipRole).toString(),
        QStringLiteral("<qt>&lt;b&gt;CC&lt;/b&gt; BY &amp; SA</qt>"));
    EXPECT_EQ(rows->index(0, 3).data().toString(), QStringLiteral("\u2014"));
}

} // namespace

TEST(CatalogBrowserView, ActionCellsAreNamedAndTakeTheKeyboard)
{
    EmptyLibrary library;
    CatalogEntry entry
        = englishEntry(QStringLiteral("unreachable"), QStringLiteral("Unreachable"), QStringLiteral("ebible"));
    entry.url = QStringLiteral("::");
    entry.versificationScheme = QStringLiteral("kjv");
    CatalogBrowserView view(library.center, library.database, library.paths, catalogOf(entry));
    view.show();
    QTableView* table = view.table();
    ASSERT_EQ(table->model()->rowCount(), 1);
    // The action sits in the last column; counting from the end keeps the test valid when columns
    // are added before it.
    const int actionColumn = table->model()->columnCount() - 1;
    // Asks the table through Qt's accessibility interface, the way a screen reader does, because
    // the text of the cell's button has to reach it there.
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(table);
    ASSERT_NE(element, nullptr);
    QAccessibleTableInterface* cells = element->tableInterface();
    ASSERT_NE(cells, nullptr);
    EXPECT_EQ(cells->cellAt(0, actionColumn)->text(QAccessible::Name), QStringLiteral("Download"));

    // Return on the cell downloads, as a click on its button does; the address fails, so the cell offers Retry
    // and tells why.
    table->setCurrentIndex(table->model()->index(0, actionColumn));
    QTest::keyClick(table, Qt::Key_Return);
    // The job is listed under the entry's id as soon as the key is handled; its failure comes
    // later, so the test runs the event loop until the state changes.
    ASSERT_TRUE(library.center.job(entry.id));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return library.center.job(entry.id)->state == ImportCenter::Job::State::Failed; }, 30000));
    // The cell is asked for again after the failure, so that its name and description belong to
    // the new state.
    QAccessibleInterface* retry = cells->cellAt(0, actionColumn);
    EXPECT_EQ(retry->text(QAccessible::Name), QStringLiteral("Retry"));
    EXPECT_EQ(retry->text(QAccessible::Description), library.center.job(entry.id)->message);
    // Needed besides the comparison above, which two empty texts would also pass.
    EXPECT_FALSE(retry->text(QAccessible::Description).isEmpty());
}

TEST(CatalogBrowserView, TheActionCellWithTheKeyboardFocusShowsIt)
{
    EmptyLibrary library;
    const CatalogEntry entry
        = englishEntry(QStringLiteral("x"), QStringLiteral("Some Bible"), QStringLiteral("ebible"));
    CatalogBrowserView view(library.center, library.database, library.paths, catalogOf(entry));
    view.resize(800, 400);
    view.show();
    view.activateWindow();
    // Keyboard focus goes to the active window only. Without this wait the Tab keys below could be
    // sent while no widget has the focus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view, 30000));
    QTableView* table = view.table();
    ASSERT_EQ(table->model()->rowCount(), 1);

    // Tab along the pane's own order to the table, then to the last column.
    QTest::mouseClick(view.findChild<QLineEdit*>(), Qt::LeftButton);
    // Ten steps are a limit, so a table that Tab cannot reach fails the next check and does not
    // loop forever.
    for (int i = 0; i < 10 && QApplication::focusWidget() != table; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), table);
    // End moves to the last column of the current row, which is the action cell.
    QTest::keyClick(table, Qt::Key_End);
    const QModelIndex action = table->model()->index(0, table->model()->columnCount() - 1);
    ASSERT_EQ(table->currentIndex(), action);
    const QRect cell = table->visualRect(action);
    // Both pictures show the same rectangle, and the current cell does not change between them.
    // What differs is therefore due to the focus alone.
    const QImage focused = table->viewport()->grab(cell).toImage();
    // Tab leaves the table: the arrows move between its cells.
    QTest::keyClick(table, Qt::Key_Tab);
    ASSERT_NE(QApplication::focusWidget(), table);
    const QImage unfocused = table->viewport()->grab(cell).toImage();
    // A frame one pixel wide around a cell covers about twice its width plus height: for 100 by 30
    // that is 256 pixels against a limit of 130. An outline passes, while a few changed pixels do
    // not.
    EXPECT_GT(TestSupport::differingPixels(focused, unfocused), cell.width() + cell.height());
}
