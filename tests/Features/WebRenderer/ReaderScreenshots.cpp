/*
 * Produces pictures of the reader page for each theme, with a few automatic checks that they were
 * grabbed, saved and not blank. One page is loaded and used for all themes: each round applies the
 * settings, renders John 3 and clicks a verse number to bring up the selection bar, then renders
 * Psalm 119 and clicks a footnote. Between a script and its picture the event loop is turned for a
 * moment, because the page paints asynchronously.
 */
#include "PageHarness.h"

#include "Core/WebRenderer/WebBridge.h"
#include "Features/Reader/ReaderWebPage.h"
#include "Features/WebRenderer/BridgedWebPage.h"

#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QWebEngineView>

#include <gtest/gtest.h>

using PageHarness::evaluate;
using PageHarness::waitFor;

// Under a real X server (xvfb-run): John 3 of the KJV with a highlight, a note and the selection bar, and a
// footnote popover open (Psalm 119: this KJV has no footnotes in John), in each of the six themes. The
// pictures are written under the build tree for a person to look at.
TEST(ReaderScreenshots, EachThemeShowsTheChapterWithItsMarks)
{
    // Tells the off-screen platform from a real display: without the variable the test is skipped
    // and not failed.
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "needs an X server";
    const QString out = QStringLiteral(VERDANTH_SCREENSHOT_DIR);
    QDir().mkpath(out);

    ReaderWebPage page;
    bool ready = false;
    // Stays true once set, whatever messages follow. It is connected before the event loop turns
    // again, so the page's first message cannot slip past.
    QObject::connect(&page, &ReaderPage::messageReceived,
        [&](const QJsonObject& m) { ready = ready || m.value(QLatin1String("type")) == QLatin1String("ready"); });
    page.view()->resize(900, 700);
    page.view()->show();
    ASSERT_TRUE(waitFor([&] { return ready; }));

    // One set serves both chapters: h1 and the note lie in John 3, h2 lies in Psalm 119, and a
    // range outside the chapter on show has no verses there to mark.
    const QJsonObject annotations { { QStringLiteral("highlights"),
                                        QJsonArray { QJsonObject { { QStringLiteral("id"), QStringLiteral("h1") },
                                                         { QStringLiteral("start"), QStringLiteral("JHN.3.3") },
                                                         { QStringLiteral("end"), QStringLiteral("JHN.3.3") },
                                                         { QStringLiteral("color"), QStringLiteral("yellow") },
                                                         { QStringLiteral("label"), QStringLiteral("John 3:3") } },
                                            QJsonObject { { QStringLiteral("id"), QStringLiteral("h2") },
                                                { QStringLiteral("start"), QStringLiteral("PSA.119.1") },
                                                { QStringLiteral("end"), QStringLiteral("PSA.119.2") },
                                                { QStringLiteral("color"), QStringLiteral("green") },
                                                { QStringLiteral("label"), QStringLiteral("Psalm 119:1-2") } } } },
        { QStringLiteral("notes"),
            QJsonArray { QJsonObject { { QStringLiteral("id"), QStringLiteral("n1") },
                { QStringLiteral("start"), QStringLiteral("JHN.3.5") },
                { QStringLiteral("end"), QStringLiteral("JHN.3.5") },
                { QStringLiteral("label"), QStringLiteral("John 3:5") } } } } };
    const QJsonObject studies { { QStringLiteral("studies"),
        QJsonArray { QJsonObject { { QStringLiteral("id"), QStringLiteral("s1") },
            { QStringLiteral("title"), QStringLiteral("Born of water and the Spirit") } } } } };

    const char* themes[] = { "light", "sepia", "paper", "dark", "midnight", "contrast" };
    for (const char* theme : themes) {
        // Only the theme changes from round to round. The other settings are repeated so that each
        // picture has the same type size, width and marks.
        evaluate(page.page(),
            QStringLiteral("window.reader.applySettings({theme:'%1',font:'Georgia, serif',size:18,line:1.6,para:0.6,"
                           "width:38,margin:32,justify:false,verseNumbers:true,headings:true,footnotes:true,"
                           "redLetters:true,noteMarkers:true})")
                .arg(QLatin1String(theme)));
        QJsonObject payload = PageHarness::chapterPayload(QStringLiteral("JHN"), 3,
            { { QStringLiteral("annotations"), annotations }, { QStringLiteral("title"), QStringLiteral("John 3") } });
        // The object above is just a wrapper with one key; the page expects the bare array under
        // "studies".
        payload.insert(QStringLiteral("studies"), studies.value(QLatin1String("studies")));
        evaluate(page.page(),
            QStringLiteral("window.reader.renderChapter(") + WebBridge::literal(QJsonValue(payload)) + ')');
        evaluate(page.page(), QStringLiteral("document.querySelector('sup.vn[data-ref=\"JHN.3.10\"]').click()"));
        // The bar appears some time after the click, so the picture has to wait for it.
        waitFor([&] {
            return evaluate(page.page(), QStringLiteral("!document.getElementById('actions').hidden")).toBool();
        });
        // The condition never holds, so this is a plain pause of 400 ms with the event loop
        // running, in which the page can paint.
        waitFor([] { return false; }, 400);
        const QImage john = page.view()->grab().toImage();
        ASSERT_FALSE(john.isNull());
        EXPECT_TRUE(john.save(out + QStringLiteral("/john3-%1.png").arg(QLatin1String(theme))));

        // Rendering replaces John 3, and with it the selection whose bar was in the first picture.
        QJsonObject psalm = PageHarness::chapterPayload(QStringLiteral("PSA"), 119,
            { { QStringLiteral("annotations"), annotations },
                { QStringLiteral("title"), QStringLiteral("Psalm 119") } });
        evaluate(
            page.page(), QStringLiteral("window.reader.renderChapter(") + WebBridge::literal(QJsonValue(psalm)) + ')');
        evaluate(page.page(), QStringLiteral("document.querySelector('span.fn').click()"));
        waitFor([] { return false; }, 400);
        const QImage note = page.view()->grab().toImage();
        EXPECT_TRUE(note.save(out + QStringLiteral("/psalm119-footnote-%1.png").arg(QLatin1String(theme))));

        // Not blank: the text and the theme's page colour both show.
        const QColor corner = john.pixelColor(5, john.height() - 5);
        // Every seventh pixel is compared in both directions. At 900 by 700 pixels that is 129 by
        // 100, or 12,900 samples, so more than 500 differing ones means that roughly four in a
        // hundred are not the colour found near the bottom left corner.
        int differing = 0;
        for (int y = 0; y < john.height(); y += 7)
            for (int x = 0; x < john.width(); x += 7)
                differing += john.pixelColor(x, y) != corner;
        EXPECT_GT(differing, 500) << theme;
    }
}
