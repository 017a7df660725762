#include "Features/Library/CatalogBrowserView.h"
#include "Features/Library/ImportCenter.h"
#include "Features/Library/ImportReportView.h"
#include "Features/Library/LibrarySettingsView.h"

#include "LibraryFixtures.h"
#include "Support/LoopbackHttpServer.h"
#include "Support/Screenshots.h"
#include "Support/TestSupport.h"

#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

// Under a real X server (its own ctest entry runs it with xvfb-run): shows the Library tab's two panes and the
// report sheet over the real Bibles and the real public list, and keeps a screenshot of each.
namespace {

void shoot(const QString& name)
{
    Screenshots::save(name);
}

TEST(LibraryScreens, WalkThrough)
{
    if (!Screenshots::onRealDisplay())
        GTEST_SKIP() << "needs an X server";
    Bibles& bibles = Bibles::shared();
    ImportCenter center(bibles.database, bibles.paths);
    // The public list comes from the loopback server, as a real download would.
    LoopbackHttpServer server;
    server.route("/translations.csv",
        LoopbackHttpServer::Response::file(TestSupport::sharedTestData(QStringLiteral("catalog/translations.csv"))));

    QWidget window;
    window.setWindowTitle(QStringLiteral("Settings"));
    window.resize(760, 560);
    window.move(20, 20);
    auto* layout = new QVBoxLayout(&window);
    auto* view = new LibrarySettingsView(bibles.database, center, bibles.paths, &window);
    layout->addWidget(view);
    window.show();
    view->table()->selectRow(1);
    shoot(QStringLiteral("library-installed"));
    std::unique_ptr<QMenu> menu = view->contextMenu(QStringLiteral("eng-kjv"));
    menu->popup(view->table()->viewport()->mapToGlobal(QPoint(120, 40)));
    shoot(QStringLiteral("library-row-menu"));
    menu->close();

    view->findChild<QPushButton*>(QStringLiteral("available"))->click();
    shoot(QStringLiteral("library-available-recommended"));
    // Swap in a browser that reads the list from the loopback server.
    CatalogBrowserView* browser = view->browser();
    ASSERT_NE(browser, nullptr);
    Catalog catalog = Catalog::bundled();
    catalog.ebibleCatalogUrl = server.url(QStringLiteral("/translations.csv")).toString();
    auto* served = new CatalogBrowserView(center, bibles.database, bibles.paths, catalog, browser->parentWidget());
    browser->parentWidget()->layout()->replaceWidget(browser, served);
    browser->hide();
    served->show();
    QSignalSpy loaded(&served->model(), &CatalogBrowserModel::loadFinished);
    served->findChild<QPushButton*>(QStringLiteral("ebible"))->click();
    ASSERT_TRUE(loaded.wait(60000));
    shoot(QStringLiteral("library-available-public"));

    view->findChild<QPushButton*>(QStringLiteral("installed"))->click();
    view->model().trigger(LibrarySettingsModel::Action::Kind::ImportReport, *view->model().version("eng-kjv"));
    shoot(QStringLiteral("library-report"));
    view->reportSheet()->close();
}

} // namespace
