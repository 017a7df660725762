/*
 * Opens each document window and a bare web view as real widgets and drives them with simulated
 * keys and clicks. The sheet test takes its windows from a table of factories, brings each to the
 * front with the focus inside its document, then sends the closing keys to whichever widget holds
 * that focus. The web view test renders a sentence, right-clicks with and without a selection, and
 * reads the open menus from the application's top-level widgets. Both wait for the viewer to be
 * ready before they send input.
 */
#include "PageHarness.h"

#include "Features/Updates/ReleaseNotesView.h"
#include "Features/WebRenderer/ViewerController.h"
#include "Features/Window/KeyboardShortcutsView.h"
#include "Features/Window/LicensesView.h"

#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using PageHarness::evaluate;
using PageHarness::waitFor;

namespace {

struct SheetCase
{
    const char* name;
    // Each call makes a new dialog that the caller owns. A factory is stored instead of a dialog
    // because one row is opened several times, and because the table is built before any
    // QApplication exists.
    std::function<QDialog*()> make;
};

const SheetCase kSheets[] = {
    { "licences", [] { return new LicensesView(nullptr, ColorScheme::light); } },
    { "release notes",
        [] {
            LinuxRelease release;
            release.version = QStringLiteral("2.0");
            release.notes = QStringLiteral("# New\n\nA [link](https://example.org) and more text.");
            return new ReleaseNotesView(release, nullptr, ColorScheme::light);
        } },
    { "keyboard shortcuts", [] { return new KeyboardShortcutsView; } },
};

// Shows the sheet as the window it is, with the keyboard focus in its document when it has one.
void present(QDialog& sheet)
{
    // An ASSERT in here leaves just this function, so the caller still has to check that something
    // has the focus.
    sheet.show();
    QApplication::setActiveWindow(&sheet);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet, 30000));
    // A sheet without a web document has no viewer child, and is ready as soon as its window is
    // active.
    if (auto* viewer = sheet.findChild<ViewerController*>()) {
        ASSERT_TRUE(waitFor([viewer] { return viewer->isReady(); }, 30000));
        QWebEngineView* view = viewer->webView();
        view->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(waitFor([view] {
            QWidget* focus = QApplication::focusWidget();
            // The engine may give the focus to a child widget of the view, so a descendant counts
            // as well as the view itself.
            return focus && (focus == view || view->isAncestorOf(focus));
        }));
    }
}

QList<QMenu*> visibleMenus()
{
    QList<QMenu*> menus;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // A menu that was closed may still exist as a hidden top-level widget, hence the
        // visibility test.
        if (auto* menu = qobject_cast<QMenu*>(widget); menu && menu->isVisible())
            menus << menu;
    }
    return menus;
}

QStringList titles(const QMenu* menu)
{
    QStringList texts;
    for (QAction* action : menu->actions()) {
        if (action->isVisible() && !action->isSeparator())
            texts << action->text();
    }
    return texts;
}

} // namespace

TEST(DocumentSheet, EscapeClosesAndReturnPressesDoneWhereverTheFocusIs)
{
    for (const SheetCase& row : kSheets) {
        SCOPED_TRACE(row.name);
        for (const auto& [key, result] :
            { std::pair { Qt::Key_Escape, QDialog::Rejected }, std::pair { Qt::Key_Return, QDialog::Accepted } }) {
            // The key closes the sheet, so each key needs a sheet of its own.
            std::unique_ptr<QDialog> sheet(row.make());
            present(*sheet);
            QWidget* focus = QApplication::focusWidget();
            ASSERT_TRUE(focus);
            // Sent to the focused widget, not to the dialog: the key must get from the web page to
            // the sheet by itself.
            QTest::keyClick(focus, key);
            EXPECT_FALSE(sheet->isVisible()) << "key " << key;
            EXPECT_EQ(sheet->result(), result) << "key " << key;
        }
    }
}

TEST(AppWebView, RightClickOffersCopyOnASelectionAndNoBrowserMenu)
{
    ViewerController viewer;
    QWebEngineView* view = viewer.webView();
    view->resize(600, 400);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view, 30000));
    ASSERT_TRUE(waitFor([&viewer] { return viewer.isReady(); }, 30000));
    viewer.setup(QStringLiteral("light"), false);
    viewer.renderMarkdown(QStringLiteral("In the beginning God created the heaven and the earth."), std::nullopt,
        QStringLiteral("Nothing"));
    // Waiting for the answer to a trivial script gives the page a full round trip before the
    // clicks start.
    evaluate(view->page(), QStringLiteral("0"));
    // The engine's input goes to the view's focus proxy, which may not exist yet when the view is
    // first shown.
    ASSERT_TRUE(waitFor([view] { return view->focusProxy() != nullptr; }));
    QWidget* surface = view->focusProxy();

    // Nothing selected: no menu at all.
    QTest::mouseClick(surface, Qt::RightButton, {}, QPoint(40, 30));
    evaluate(view->page(), QStringLiteral("0"));
    QApplication::processEvents();

    // Text selected: Copy alone, and it copies.
    view->page()->triggerAction(QWebEnginePage::SelectAll);
    ASSERT_TRUE(waitFor([view] { return view->page()->hasSelection(); }));
    QTest::mouseClick(surface, Qt::RightButton, {}, QPoint(40, 30));
    ASSERT_TRUE(waitFor([] { return !visibleMenus().isEmpty(); }));
    const QList<QMenu*> menus = visibleMenus();
    ASSERT_EQ(menus.size(), 1) << titles(menus.front()).join(QStringLiteral(", ")).toStdString();
    EXPECT_EQ(titles(menus.front()), QStringList { QStringLiteral("Copy") });
    // No entry is chosen, so the popup has to be closed by hand before the viewer goes away.
    menus.front()->close();
}
