#include "PageHarness.h"

#include "Features/Annotations/ViewerNotePreview.h"
#include "Features/WebRenderer/BridgedWebPage.h"
#include "Features/WebRenderer/MarkdownViewerView.h"
#include "Features/WebRenderer/ViewerController.h"

#include <QVBoxLayout>
#include <QWebEngineView>

#include <gtest/gtest.h>

using PageHarness::evaluate;
using PageHarness::waitFor;

// The note editor's real preview: one viewer page, set up with the reader's theme, rendering the draft.
TEST(ViewerNotePreview, RendersTheNoteInTheThemeAndOpensPassageLinks)
{
    auto host = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(host.get());
    auto preview = std::make_unique<ViewerNotePreview>();
    QWidget* widget = preview->widget();
    EXPECT_EQ(preview->widget(), widget) << "one widget for the editor's life";
    auto* holder = qobject_cast<MarkdownViewerView*>(widget);
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->controller(), preview->viewer());
    layout->addWidget(widget);
    host->resize(400, 300);
    host->show();

    // Calls made before the page is ready are kept and shown once it is.
    preview->setup(ReaderTheme::sepia, false);
    preview->renderMarkdown(QString(), QStringLiteral("Empty note"));
    // A fresh page loads its libraries first; under a loaded machine that takes seconds.
    ASSERT_TRUE(waitFor([&] { return preview->viewer()->isReady(); }, 30000));
    auto run = [&](const QString& script) { return evaluate(preview->viewer()->page(), script); };
    run(QStringLiteral("0"));
    EXPECT_EQ(run(QStringLiteral("document.documentElement.dataset.theme")).toString(), QStringLiteral("sepia"));
    EXPECT_EQ(run(QStringLiteral("document.querySelector('#doc .placeholder').textContent")).toString(),
        QStringLiteral("Empty note"));

    preview->setup(ReaderTheme::midnight, false);
    preview->renderMarkdown(QStringLiteral("**Born again**, see [[ref:JHN.3.16]]."), QStringLiteral("Empty note"));
    run(QStringLiteral("0"));
    EXPECT_EQ(run(QStringLiteral("document.documentElement.dataset.theme")).toString(), QStringLiteral("midnight"));
    EXPECT_EQ(run(QStringLiteral("document.querySelector('#doc strong').textContent")).toString(),
        QStringLiteral("Born again"));
    EXPECT_EQ(run(QStringLiteral("document.querySelector('#doc .placeholder') === null")).toBool(), true);

    // The handler is replaced, not added to: only the newest one hears the click.
    QStringList first;
    QStringList second;
    preview->setOnNavigate([&](const QString& ref) { first << ref; });
    preview->setOnNavigate([&](const QString& ref) { second << ref; });
    run(QStringLiteral("document.querySelector('a.ref').click()"));
    ASSERT_TRUE(waitFor([&] { return !second.isEmpty(); }));
    EXPECT_EQ(second, QStringList { QStringLiteral("JHN.3.16") });
    EXPECT_TRUE(first.isEmpty());

    // The editor goes first: its viewer takes the web view out of the tree the widget still sits in.
    QPointer<QWebEngineView> web = preview->viewer()->webView();
    preview.reset();
    EXPECT_TRUE(web.isNull());
    EXPECT_EQ(holder->parentWidget(), host.get());
    host.reset();
}
