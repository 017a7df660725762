/*
 * Tests the reader's HTML page in a real web engine, from the outside: chapters and commands go in
 * as scripts, and results come back as script values, as computed layout, or as messages the page
 * posts to its handler. Most tests share one loaded page and one list of received messages, which
 * is emptied before each test while the page itself keeps its state. Tests that resize the view or
 * change the theme therefore put it back. The lifecycle tests make pages of their own, because
 * they break the loading or kill the render process.
 */
#include "PageHarness.h"

#include "Core/WebRenderer/WebBridge.h"
#include "Features/Reader/ReaderWebPage.h"
#include "Features/WebRenderer/BridgedWebPage.h"
#include "Features/WebRenderer/ExternalLinks.h"
#include "Features/WebRenderer/WebProfile.h"
#include "Support/Eventually.h"

#include <QAccessible>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QTest>
#include <QUrl>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <csignal>

using PageHarness::evaluate;
using PageHarness::waitFor;

namespace {

// One reader page for the whole suite: loading a page costs more than the checks.
class ReaderWebPageTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_page = new ReaderWebPage();
        // Must exist before the event loop turns, since the handler connected next appends to it.
        s_messages = new QList<QJsonObject>();
        QObject::connect(s_page, &ReaderPage::messageReceived, [](const QJsonObject& m) { s_messages->append(m); });
        // Shown (on the off-screen platform): a hidden page gets no scroll events.
        s_page->view()->resize(900, 700);
        s_page->view()->show();
        // Any message will do here; that the first one is "ready" is checked by the test that
        // kills the render process.
        ASSERT_TRUE(waitFor([] { return !s_messages->isEmpty(); }));
    }
    static void TearDownTestSuite()
    {
        // The page goes first, because its message handler writes to the list.
        delete s_page;
        delete s_messages;
        s_page = nullptr;
    }
    void SetUp() override
    {
        // The first test to get here pays for the import of the book. An empty chapter would make
        // the checks on verses meaningless, so the test stops at once.
        ASSERT_FALSE(PageHarness::kjv().chapterHtml(QStringLiteral("JHN"), 3).isEmpty());
        // Also drops the "ready" of the suite's start. The chapter, scroll position and selection
        // of the previous test are still in the page, so a test renders what it needs.
        s_messages->clear();
    }

    static QVariant run(const QString& script) { return evaluate(s_page->page(), script); }
    // Gives back what the page function returns: a number when the chapter was rendered, or an
    // object with an "error" entry when it threw.
    static QVariant render(const QJsonObject& payload)
    {
        return run(QStringLiteral("window.reader.renderChapter(") + WebBridge::literal(QJsonValue(payload))
            + QLatin1Char(')'));
    }
    // The first message of a type that arrives within the time.
    static std::optional<QJsonObject> awaitMessage(const QString& type, int timeoutMs = 30000)
    {
        std::optional<QJsonObject> found;
        waitFor(
            [&] {
                // Searches from the oldest message, so one that arrived before the call counts as
                // well. A test that awaits the same type a second time has to clear the list in
                // between, or it gets the first one again.
                for (const QJsonObject& m : *s_messages) {
                    if (m.value(QLatin1String("type")).toString() == type) {
                        found = m;
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
        return found;
    }
    // The page lays out the rest of a long chapter after its first frame; the last verse then has a box.
    static bool wholeChapterLaidOut()
    {
        // An element that has not been laid out has no client rectangles. With no verses in the
        // page the script throws, and the invalid result reads as false.
        return run(QStringLiteral(
                       "Array.from(document.querySelectorAll('#content span.v')).pop().getClientRects().length > 0"))
            .toBool();
    }
    static QStringList classesOf(const QString& ref)
    {
        // One entry for each span of the verse, in document order. The entries are joined with a
        // bar because a class attribute may itself contain spaces. A verse that is absent gives a
        // list of one empty string, so taking the first entry is valid either way.
        return run(QStringLiteral("Array.from(document.querySelectorAll('span.v[data-ref=\"%1\"]'))"
                                  ".map(s => s.className).join('|')")
                       .arg(ref))
            .toString()
            .split(QLatin1Char('|'));
    }

    // Plain pointers, made and deleted by the suite's hooks: a web view cannot be created before
    // the QApplication or outlive it, which a static object would do.
    static ReaderWebPage* s_page;
    static QList<QJsonObject>* s_messages;
};

ReaderWebPage* ReaderWebPageTest::s_page = nullptr;
QList<QJsonObject>* ReaderWebPageTest::s_messages = nullptr;

// Builds the expected list of verses. Arrays compare by order too, so the verses must arrive in
// the order of the text.
QJsonArray strings(std::initializer_list<const char*> items)
{
    QJsonArray array;
    for (const char* item : items)
        array.append(QString::fromUtf8(item));
    return array;
}

} // namespace

TEST_F(ReaderWebPageTest, PostsReadyWithTheFivePageFunctions)
{
    // Asks for all five names in one script, so a single missing function turns the answer false.
    EXPECT_EQ(run(QStringLiteral("['renderChapter','applyAnnotations','setStudies','showMessage','applySettings']"
                                 ".every(f => typeof window.reader[f] === 'function')")),
        QVariant(true));
    // The text the page lays out once after "ready", to have its fonts loaded for the first chapter, is gone again.
    EXPECT_EQ(run(QStringLiteral("document.getElementById('content').childElementCount + "
                                 "document.querySelectorAll('[aria-hidden=\"true\"]').length")),
        QVariant(0));
    // Scripts run in the order they were sent.
    for (int i = 0; i < 5; ++i)
        s_page->evaluate(QStringLiteral("(window.order = window.order || []).push(%1)").arg(i));
    // The five pushes above are sent without waiting for a result. This script goes last and its
    // answer is waited for, so by then all five must have run, in sequence.
    EXPECT_EQ(run(QStringLiteral("window.order.join(',')")).toString(), QStringLiteral("0,1,2,3,4"));
}

// The title is given with tags in it so that the same render also shows how the page treats markup
// in a title.
TEST_F(ReaderWebPageTest, RendersARealChapterIntoVerseSpansAndReturnsItsTime)
{
    const QVariant time = render(PageHarness::chapterPayload(
        QStringLiteral("JHN"), 3, { { QStringLiteral("title"), QStringLiteral("<b>John</b> 3") } }));
    // A JavaScript number has no separate integer type, so a whole number of milliseconds may
    // arrive as an int and a fraction as a double. An error object would be neither.
    ASSERT_TRUE(time.typeId() == QMetaType::Double || time.typeId() == QMetaType::Int) << time.typeName();
    EXPECT_GE(time.toDouble(), 0.0);
    // Spans and verses are counted apart: the 36 verses of John 3 are spread over 53 spans, and
    // the spans of one verse share its data-ref, which the set below counts once.
    EXPECT_EQ(run(QStringLiteral("document.querySelectorAll('span.v').length")).toInt(), 53);
    EXPECT_EQ(
        run(QStringLiteral("new Set(Array.from(document.querySelectorAll('span.v')).map(s => s.dataset.ref)).size"))
            .toInt(),
        36);
    // A title is text, never markup.
    EXPECT_EQ(run(QStringLiteral("document.getElementById('title').textContent")).toString(),
        QStringLiteral("<b>John</b> 3"));
    // The text comparison alone shows the tags as characters; this makes sure that no element was
    // made from them as well.
    EXPECT_EQ(run(QStringLiteral("document.querySelectorAll('#title b').length")).toInt(), 0);
}

// Goes through two ways of changing the page's content: a render that scrolls to a verse and
// flashes it, then a message that takes the chapter's place.
TEST_F(ReaderWebPageTest, ScrollTargetAndMessagesReplaceTheChapter)
{
    render(PageHarness::chapterPayload(QStringLiteral("JHN"), 3,
        { { QStringLiteral("scrollTo"), QStringLiteral("JHN.3.30") }, { QStringLiteral("flash"), true } }));
    // No wait is needed: the scroll belongs to the render call, so the next script already sees
    // it.
    EXPECT_GT(run(QStringLiteral("window.scrollY")).toDouble(), 0.0);
    // A verse may have several spans, and all of them have to flash, not just the first.
    EXPECT_EQ(run(QStringLiteral("Array.from(document.querySelectorAll('span.v[data-ref=\"JHN.3.30\"]'))"
                                 ".every(s => s.classList.contains('flash'))")),
        QVariant(true));
    EXPECT_EQ(
        run(QStringLiteral("document.querySelectorAll('span.v.flash:not([data-ref=\"JHN.3.30\"])').length")).toInt(),
        0);

    run(QStringLiteral("window.reader.showMessage('Chapter not found.')"));
    EXPECT_EQ(run(QStringLiteral("document.querySelectorAll('span.v').length")).toInt(), 0);
    EXPECT_EQ(run(QStringLiteral("document.getElementById('message').textContent")).toString(),
        QStringLiteral("Chapter not found."));
}

// The argument is an object whose getter throws, which raises an error in the middle of the page
// function when it reads the highlights.
TEST_F(ReaderWebPageTest, EntryPointsReturnAnErrorValueInsteadOfThrowing)
{
    const QVariant result
        = run(QStringLiteral("window.reader.applyAnnotations({ get highlights() { throw new Error('boom'); } })"));
    // The error is reported twice over: as the value of the call, for whoever made it, and as a
    // "jsError" message, for whoever listens to the page.
    EXPECT_EQ(result.toMap().value(QStringLiteral("error")).toString(), QStringLiteral("boom"));
    const auto error = awaitMessage(QStringLiteral("jsError"));
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->value(QLatin1String("message")).toString().contains(QLatin1String("boom")));
}

TEST_F(ReaderWebPageTest, SelectionPostsItsVersesAndTheActionsCarryThem)
{
    render(PageHarness::chapterPayload(QStringLiteral("JHN"), 3));
    // Selects from the start of verse 16 to ten characters into the last span of verse 17. A
    // selection made by script causes no mouse events, so the mouseup is sent by hand. The outer
    // braces keep the constants out of the page's global scope, and the closing 0 gives the script
    // a plain result.
    run(QStringLiteral(R"JS({
        const spans = document.querySelectorAll('span.v[data-ref="JHN.3.16"], span.v[data-ref="JHN.3.17"]');
        const range = document.createRange();
        range.setStart(spans[0].firstChild, 0);
        range.setEnd(spans[spans.length - 1].firstChild, 10);
        getSelection().removeAllRanges();
        getSelection().addRange(range);
        document.dispatchEvent(new MouseEvent('mouseup'));
        } 0)JS"));
    const auto selection = awaitMessage(QStringLiteral("selection"));
    ASSERT_TRUE(selection);
    // Verse 17 is covered in part and still counts as selected.
    EXPECT_EQ(selection->value(QLatin1String("refs")).toArray(), strings({ "JHN.3.16", "JHN.3.17" }));
    const QString text = selection->value(QLatin1String("text")).toString();
    EXPECT_TRUE(text.contains(QLatin1String("For God so loved the world"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QLatin1String("17 "))) << "verse numbers stay out of the text";

    // The bar opens after the selection has been posted, so its button is clicked only once the
    // bar is visible.
    ASSERT_TRUE(waitFor([] { return run(QStringLiteral("!document.getElementById('actions').hidden")).toBool(); }));
    run(QStringLiteral("document.querySelector('#actions [data-color=\"pink\"]').click()"));
    const auto action = awaitMessage(QStringLiteral("selectionAction"));
    ASSERT_TRUE(action);
    EXPECT_EQ(action->value(QLatin1String("action")).toString(), QStringLiteral("highlight"));
    EXPECT_EQ(action->value(QLatin1String("color")).toString(), QStringLiteral("pink"));
    EXPECT_EQ(action->value(QLatin1String("refs")).toArray(), strings({ "JHN.3.16", "JHN.3.17" }));

    // The cleared selection is reported too.
    ASSERT_TRUE(waitFor([] {
        // Counts all messages since the test began: choosing a colour must have cleared the
        // selection, and the page must have said so exactly once.
        return std::count_if(s_messages->begin(), s_messages->end(), [](const QJsonObject& m) {
            return m.value(QLatin1String("type")) == QLatin1String("selection")
                && m.value(QLatin1String("refs")).toArray().isEmpty();
        }) == 1;
    }));

    // A click on a verse number selects that verse; each action names itself.
    for (const char* name : { "clear", "note", "copy", "copyRef", "ask", "favorite" }) {
        // The bar of the previous round has to be gone first. Otherwise the wait for a visible bar
        // could be met by the old one, before the click on verse 5 has taken effect.
        run(QStringLiteral("getSelection().removeAllRanges()"));
        ASSERT_TRUE(waitFor([] { return run(QStringLiteral("document.getElementById('actions').hidden")).toBool(); }));
        run(QStringLiteral("document.querySelector('sup.vn[data-ref=\"JHN.3.5\"]').click()"));
        ASSERT_TRUE(waitFor([] { return run(QStringLiteral("!document.getElementById('actions').hidden")).toBool(); }));
        // Without this, awaitMessage would find the action of the previous round.
        s_messages->clear();
        run(QStringLiteral("document.querySelector('#actions [data-action=\"%1\"]').click()").arg(QLatin1String(name)));
        const auto sent = awaitMessage(QStringLiteral("selectionAction"));
        ASSERT_TRUE(sent) << name;
        EXPECT_EQ(sent->value(QLatin1String("action")).toString(), QLatin1String(name));
        // A colour belongs to highlighting; the other actions leave the key out altogether.
        EXPECT_FALSE(sent->contains(QLatin1String("color")));
        EXPECT_EQ(sent->value(QLatin1String("refs")).toArray(), strings({ "JHN.3.5" })) << name;
    }
}

TEST_F(ReaderWebPageTest, AnnotationsMarkTheirVersesAcrossAChapterBoundary)
{
    // Both h2 and the note cross from chapter 3 into chapter 4. Of h2, chapter 3 should show
    // verses 35 and 36 and chapter 4 verses 1 and 2; of the note, just 3:36 and 4:1.
    const QJsonObject annotations { { QStringLiteral("highlights"),
                                        QJsonArray { QJsonObject { { QStringLiteral("id"), QStringLiteral("h1") },
                                                         { QStringLiteral("start"), QStringLiteral("JHN.3.16") },
                                                         { QStringLiteral("end"), QStringLiteral("JHN.3.17") },
                                                         { QStringLiteral("color"), QStringLiteral("yellow") },
                                                         { QStringLiteral("label"), QStringLiteral("John 3:16-17") } },
                                            QJsonObject { { QStringLiteral("id"), QStringLiteral("h2") },
                                                { QStringLiteral("start"), QStringLiteral("JHN.3.35") },
                                                { QStringLiteral("end"), QStringLiteral("JHN.4.2") },
                                                { QStringLiteral("color"), QStringLiteral("green") },
                                                { QStringLiteral("label"), QStringLiteral("John 3:35-4:2") } } } },
        { QStringLiteral("notes"),
            QJsonArray { QJsonObject { { QStringLiteral("id"), QStringLiteral("n1") },
                { QStringLiteral("start"), QStringLiteral("JHN.3.36") },
                { QStringLiteral("end"), QStringLiteral("JHN.4.1") },
                { QStringLiteral("label"), QStringLiteral("<i>John</i> 3:36-4:1") } } } } };

    render(PageHarness::chapterPayload(QStringLiteral("JHN"), 3, { { QStringLiteral("annotations"), annotations } }));
    for (const char* ref : { "JHN.3.16", "JHN.3.17" })
        EXPECT_TRUE(classesOf(QLatin1String(ref)).constFirst().contains(QLatin1String("hl-yellow"))) << ref;
    // The verses just outside each range: 15 and 18 around the first highlight, and 34 before the
    // second.
    for (const char* ref : { "JHN.3.15", "JHN.3.18", "JHN.3.34" })
        EXPECT_FALSE(classesOf(QLatin1String(ref)).constFirst().contains(QLatin1String("hl-"))) << ref;
    for (const char* ref : { "JHN.3.35", "JHN.3.36" })
        EXPECT_TRUE(classesOf(QLatin1String(ref)).constFirst().contains(QLatin1String("hl-green"))) << ref;
    EXPECT_TRUE(classesOf(QStringLiteral("JHN.3.36")).constFirst().contains(QLatin1String("noted")));
    EXPECT_FALSE(classesOf(QStringLiteral("JHN.3.35")).constFirst().contains(QLatin1String("noted")));
    // The note's marker stands after its last verse in this chapter, labelled as text.
    EXPECT_EQ(
        run(QStringLiteral("document.querySelector('.note-marker').previousElementSibling.dataset.ref")).toString(),
        QStringLiteral("JHN.3.36"));
    // The label contains tags, and the tooltip has to show them as they were typed.
    EXPECT_EQ(run(QStringLiteral("document.querySelector('.note-marker').title")).toString(),
        QStringLiteral("Note: <i>John</i> 3:36-4:1"));
    run(QStringLiteral("document.querySelector('.note-marker').click()"));
    const auto openNote = awaitMessage(QStringLiteral("openNote"));
    ASSERT_TRUE(openNote);
    EXPECT_EQ(openNote->value(QLatin1String("id")).toString(), QStringLiteral("n1"));

    // The same annotations with the next chapter: here the ranges have begun before the first
    // verse, and the page must mark their remainder.
    render(PageHarness::chapterPayload(QStringLiteral("JHN"), 4, { { QStringLiteral("annotations"), annotations } }));
    for (const char* ref : { "JHN.4.1", "JHN.4.2" })
        EXPECT_TRUE(classesOf(QLatin1String(ref)).constFirst().contains(QLatin1String("hl-green"))) << ref;
    EXPECT_FALSE(classesOf(QStringLiteral("JHN.4.3")).constFirst().contains(QLatin1String("hl-")));
    EXPECT_TRUE(classesOf(QStringLiteral("JHN.4.1")).constFirst().contains(QLatin1String("noted")));
    EXPECT_FALSE(classesOf(QStringLiteral("JHN.4.2")).constFirst().contains(QLatin1String("noted")));

    // New annotations replace the old marks; a colour outside the five is ignored.
    run(QStringLiteral(
        "window.reader.applyAnnotations({highlights:[{id:'x',start:'JHN.4.3',end:'JHN.4.3',color:'red'}],"
        "notes:[]})"));
    // A single count covers both halves: marks left over from the earlier set, and a mark on verse
    // 3 in the unknown colour. Either would make it more than zero.
    EXPECT_EQ(
        run(QStringLiteral("document.querySelectorAll('[class*=\"hl-\"], .noted, .note-marker').length")).toInt(), 0);
}

TEST_F(ReaderWebPageTest, LinksAboveTheTextPostTheirMessages)
{
    // Gives the chapter one study and one retelling, the two kinds of link that stand above a
    // Bible chapter.
    render(PageHarness::chapterPayload(QStringLiteral("JHN"), 3,
        { { QStringLiteral("studies"),
              QJsonArray { QJsonObject { { QStringLiteral("id"), QStringLiteral("s1") },
                  { QStringLiteral("title"), QStringLiteral("<img>New birth") } } } },
            { QStringLiteral("retellings"),
                QJsonArray { QJsonObject { { QStringLiteral("versionId"), QStringLiteral("obs") },
                    { QStringLiteral("idx"), 4 }, { QStringLiteral("title"), QStringLiteral("Nicodemus") },
                    { QStringLiteral("abbrev"), QStringLiteral("OBS") } } } } }));
    // The study's title contains an image tag, which must end up as text in the link and not as an
    // element.
    EXPECT_EQ(run(QStringLiteral("document.querySelectorAll('#links img').length")).toInt(), 0);
    // The words the companion import promises for the chapters its stories cover.
    EXPECT_EQ(run(QStringLiteral("Array.from(document.querySelectorAll('#links .label')).map(l => l.textContent)"
                                 ".join('|')"))
                  .toString(),
        QStringLiteral("Also told in|Studies"));
    // Clicks all links in one go; the messages are told apart by their type, so their order does
    // not matter.
    run(QStringLiteral("Array.from(document.querySelectorAll('#links button')).forEach(b => b.click())"));
    const auto study = awaitMessage(QStringLiteral("openStudy"));
    const auto retelling = awaitMessage(QStringLiteral("openRetelling"));
    ASSERT_TRUE(study && retelling);
    EXPECT_EQ(study->value(QLatin1String("id")).toString(), QStringLiteral("s1"));
    EXPECT_EQ(retelling->value(QLatin1String("versionId")).toString(), QStringLiteral("obs"));
    EXPECT_EQ(retelling->value(QLatin1String("idx")).toInt(), 4);

    // A story lists its passages; setStudies replaces the Study links.
    QJsonObject story { { QStringLiteral("html"), QStringLiteral("<p class=\"p\">Once upon a time.</p>") },
        { QStringLiteral("title"), QStringLiteral("The Creation") },
        { QStringLiteral("subtitle"), QStringLiteral("OBS") }, { QStringLiteral("bookId"), QStringLiteral("STORY") },
        { QStringLiteral("chapter"), 0 }, { QStringLiteral("flash"), false },
        { QStringLiteral("passages"),
            QJsonArray { QJsonObject { { QStringLiteral("label"), QStringLiteral("Genesis 1–2") },
                { QStringLiteral("ref"), QStringLiteral("GEN.1") } } } } };
    // The "openStudy" for s1 must go, or the wait for s2 further down would find it.
    s_messages->clear();
    // A rendered chapter returns a number. An error object cannot be converted to one, so this
    // also tells the two apart.
    EXPECT_TRUE(render(story).canConvert<double>());
    run(QStringLiteral("window.reader.setStudies([{id:'s2',title:'Made'}])"));
    // The story brought one passage and no studies, so two buttons are the passage and the study
    // just set.
    EXPECT_EQ(run(QStringLiteral("document.querySelectorAll('#links button').length")).toInt(), 2);
    run(QStringLiteral("Array.from(document.querySelectorAll('#links button')).forEach(b => b.click())"));
    const auto passage = awaitMessage(QStringLiteral("openPassage"));
    ASSERT_TRUE(passage);
    EXPECT_EQ(passage->value(QLatin1String("ref")).toString(), QStringLiteral("GEN.1"));
    const auto second = awaitMessage(QStringLiteral("openStudy"));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->value(QLatin1String("id")).toString(), QStringLiteral("s2"));
}

TEST_F(ReaderWebPageTest, ReportsTheTopVerseWhileScrolling)
{
    render(PageHarness::chapterPayload(QStringLiteral("PSA"), 119));
    // Verse 100 lies below the first window, laid out after the first frame.
    ASSERT_TRUE(waitFor([] { return wholeChapterLaidOut(); }));
    // The verse's top is measured from the window, so adding the scroll position gives its place
    // in the document. The two extra pixels put the top edge of the window just inside the verse,
    // so that it, and not verse 99, is the one at the top.
    run(QStringLiteral("{ const s = document.querySelector('span.v[data-ref=\"PSA.119.100\"]');"
                       "window.scrollTo(0, s.getBoundingClientRect().top + window.scrollY + 2); } 0"));
    const auto top = awaitMessage(QStringLiteral("topVerse"));
    ASSERT_TRUE(top);
    EXPECT_EQ(top->value(QLatin1String("ref")).toString(), QStringLiteral("PSA.119.100"));
}

TEST_F(ReaderWebPageTest, ALongChapterShowsItsFirstWindowAtOnceAndItsScrollbarOnlyAtFullLength)
{
    // From the top and scrolled to a verse far down: read in the same script as the call, before any frame.
    const char* const probe = R"JS((() => {
        const spans = document.querySelectorAll('#content span.v');
        const html = document.documentElement;
        return JSON.stringify({ spans: spans.length, lastLaidOut: spans[spans.length - 1].getClientRects().length > 0,
            scrolls: getComputedStyle(html).overflowY !== 'hidden', height: html.scrollHeight,
            left: document.getElementById('content').getBoundingClientRect().left,
            width: document.getElementById('content').clientWidth, scrollY: window.scrollY });
    })())JS";
    // The empty entry means no scroll target. It is left out of the payload below instead of being
    // sent as an empty reference.
    for (const char* scrollTo : { "", "PSA.119.150" }) {
        SCOPED_TRACE(scrollTo);
        QJsonObject extra;
        if (*scrollTo)
            extra.insert(QStringLiteral("scrollTo"), QString::fromUtf8(scrollTo));
        // The probe is appended to the render call and runs in the same script, so the engine has
        // no chance to draw a frame between the two. The script's value is that of its last
        // expression, the probe's JSON, which is parsed here.
        const QJsonObject first = QJsonDocument::fromJson(
            run(QStringLiteral("window.reader.renderChapter(")
                + WebBridge::literal(QJsonValue(PageHarness::chapterPayload(QStringLiteral("PSA"), 119, extra)))
                + QStringLiteral("); ") + QLatin1String(probe))
                .toString()
                .toUtf8())
                                      .object();
        ASSERT_TRUE(waitFor([] { return wholeChapterLaidOut(); }));
        // The same measurements again once the rest is laid out; the checks below compare the two
        // states.
        const QJsonObject whole = QJsonDocument::fromJson(run(QLatin1String(probe)).toString().toUtf8()).object();

        // Every verse is in the document at once; only its layout may wait.
        EXPECT_EQ(first.value(QLatin1String("spans")).toInt(), whole.value(QLatin1String("spans")).toInt());
        // Counts spans, so it is higher than the number of verses in the psalm.
        EXPECT_EQ(whole.value(QLatin1String("spans")).toInt(), 420);
        // Checked just for the render from the top. When the page has to scroll to verse 150, how
        // much is laid out at once is left open.
        if (!*scrollTo) {
            EXPECT_FALSE(first.value(QLatin1String("lastLaidOut")).toBool()) << "laid out whole before the frame";
        }
        // The scrollbar is never there at a length other than the chapter's, and the text stays where it was.
        if (first.value(QLatin1String("scrolls")).toBool()) {
            // Two first states are accepted: no scrollbar yet, or a scrollbar whose length is
            // already the final one. A bar that starts long and then shrinks is what this rules
            // out.
            EXPECT_EQ(first.value(QLatin1String("height")).toInt(), whole.value(QLatin1String("height")).toInt());
        }
        EXPECT_TRUE(whole.value(QLatin1String("scrolls")).toBool());
        // A scrollbar that appears later could take width from the text or move it sideways. Equal
        // width and left edge show that the lines do not break anew.
        EXPECT_EQ(first.value(QLatin1String("width")).toInt(), whole.value(QLatin1String("width")).toInt());
        EXPECT_EQ(first.value(QLatin1String("left")).toDouble(), whole.value(QLatin1String("left")).toDouble());
        // With verse 150 as the target, laying out the rest must not move the reader away from it.
        EXPECT_EQ(first.value(QLatin1String("scrollY")).toDouble(), whole.value(QLatin1String("scrollY")).toDouble());
    }
}

// A chapter of a few windows whose first paragraph nearly fills the window (John 3): once a chapter has shown how
// much text a window holds, the first part is sized to the window in one layout, not the whole chapter.
TEST_F(ReaderWebPageTest, AChapterOfAFewWindowsLaysOutAboutOneWindowFirst)
{
    // Lists the verses that have a box already and takes the lower edge of the last one, measured
    // from the top of the window, to compare with the window's height.
    const char* const probe = R"JS((() => {
        const spans = Array.from(document.querySelectorAll('#content span.v'));
        const laidOut = spans.filter(s => s.getClientRects().length > 0);
        return JSON.stringify({ spans: spans.length, laidOut: laidOut.length,
            bottom: laidOut.length ? laidOut[laidOut.length - 1].getBoundingClientRect().bottom : 0,
            window: window.innerHeight });
    })())JS";
    // Hides the fixture's function of the same name: this one also returns what the probe
    // measured, in the same script as the render and so before any frame.
    const auto render = [&](const char* book, int chapter) {
        return QJsonDocument::fromJson(
            run(QStringLiteral("window.reader.renderChapter(")
                + WebBridge::literal(QJsonValue(PageHarness::chapterPayload(QLatin1String(book), chapter)))
                + QStringLiteral("); ") + QLatin1String(probe))
                .toString()
                .toUtf8())
            .object();
    };
    // The long psalm comes first so that the page has seen how much text fills a window before
    // John 3 is measured.
    render("PSA", 119);
    ASSERT_TRUE(waitFor([] { return wholeChapterLaidOut(); }));
    // The first round follows Psalm 119 and the second follows John 3 itself, so the size of the
    // first part may not depend on which chapter came before.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const QJsonObject first = render("JHN", 3);
        // Together with the next check this gives both limits: fewer verses than the whole
        // chapter, but enough to reach the bottom of the window.
        EXPECT_LT(first.value(QLatin1String("laidOut")).toInt(), first.value(QLatin1String("spans")).toInt())
            << "laid out whole before the frame";
        EXPECT_GE(first.value(QLatin1String("bottom")).toDouble(), first.value(QLatin1String("window")).toDouble())
            << "the first part leaves the window short";
        ASSERT_TRUE(waitFor([] { return wholeChapterLaidOut(); }));
    }
}

TEST_F(ReaderWebPageTest, FootnoteOpensAsAPopoverWithTheNoteAsText)
{
    render(PageHarness::chapterPayload(QStringLiteral("PSA"), 119));
    // The marker carries its note in a data attribute, which serves as the expected text of the
    // popover.
    const QString note = run(QStringLiteral("document.querySelector('span.fn').dataset.note")).toString();
    ASSERT_FALSE(note.isEmpty());
    run(QStringLiteral("document.querySelector('span.fn').click()"));
    EXPECT_EQ(run(QStringLiteral("!document.getElementById('footnote').hidden")).toBool(), true);
    // Comparing the text content with the attribute shows that the note arrives whole and with
    // nothing added.
    EXPECT_EQ(run(QStringLiteral("document.getElementById('footnote').textContent")).toString(), note);
    // The key event is made by script and sent to the document, so this tests the page's own
    // handling of Escape and needs no keyboard focus.
    run(QStringLiteral("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'}))"));
    EXPECT_EQ(run(QStringLiteral("document.getElementById('footnote').hidden")).toBool(), true);
}

TEST_F(ReaderWebPageTest, HostileChapterMarkupRunsNoScriptAndReadsNoFile)
{
    QJsonObject payload = PageHarness::chapterPayload(QStringLiteral("JHN"), 3);
    // Replaces the chapter's HTML with markup that tries to run code in three ways: an image that
    // fails to load, an inline script, and a link with a script address. Each would post a message
    // of type "pwned" through the handler the page itself uses.
    payload.insert(QStringLiteral("html"),
        QStringLiteral(
            "<p class=\"p\"><span class=\"v\" data-ref=\"JHN.3.1\" data-native=\"3:1\">x</span>"
            "<img src=\"nothing.png\" onerror=\"window.webkit.messageHandlers.reader.postMessage({type:'pwned'})\">"
            "<script>window.webkit.messageHandlers.reader.postMessage({type:'pwned'})</script>"
            "<a id=\"js\" "
            "href=\"javascript:window.webkit.messageHandlers.reader.postMessage({type:'pwned'})\">j</a></p>"));
    render(payload);
    // The link does nothing until it is followed, so it is clicked here; the other two would act
    // on insertion.
    run(QStringLiteral("document.getElementById('js').click()"));
    // fetch answers later, so the outcome is kept in a window variable that starts as "pending".
    // The final 0 keeps the promise from being the script's result.
    const QString probe = QStringLiteral(R"JS(
        window.fileRead = 'pending';
        fetch('file:///etc/hostname').then(r => r.text()).then(t => { window.fileRead = 'read: ' + t; },
            () => { window.fileRead = 'blocked'; });
        0)JS");
    run(probe);
    ASSERT_TRUE(waitFor([] { return run(QStringLiteral("window.fileRead")).toString() != QLatin1String("pending"); }));
    EXPECT_EQ(run(QStringLiteral("window.fileRead")).toString(), QStringLiteral("blocked"));
    // The older way to read a file is tried too. This request is synchronous, so its outcome is
    // there as soon as the script has ended, and no wait is needed.
    run(QStringLiteral("var x = new XMLHttpRequest(); try { x.open('GET', 'file:///etc/hostname', false); x.send();"
                       " window.xhrRead = x.responseText; } catch (e) { window.xhrRead = 'blocked'; } 0"));
    EXPECT_EQ(run(QStringLiteral("window.xhrRead")).toString(), QStringLiteral("blocked"));
    // Nothing should arrive, and that can only be shown by waiting a while. The short limit keeps
    // the test from spending the default 30 seconds on it.
    EXPECT_FALSE(awaitMessage(QStringLiteral("pwned"), 500));
    // The click on the script link must not have taken the page anywhere else either.
    EXPECT_EQ(s_page->page()->url().fileName(), QStringLiteral("reader.html"));
}

TEST_F(ReaderWebPageTest, OutsideLinksOpenOutsideAndThePageStays)
{
    QList<QUrl> opened;
    // Records the addresses in place of opening them, so no browser or mail program starts during
    // the test.
    ExternalLinks::setOpenerForTesting([&](const QUrl& url) { opened << url; });
    QJsonObject payload = PageHarness::chapterPayload(QStringLiteral("JHN"), 3);
    payload.insert(QStringLiteral("html"),
        QStringLiteral(
            "<p class=\"p\"><a id=\"web\" href=\"https://example.org/a\">a</a> "
            "<a id=\"blank\" target=\"_blank\" href=\"https://example.org/b\">b</a> "
            "<a id=\"ftp\" href=\"ftp://example.org/c\">c</a> <a id=\"file\" href=\"file:///etc/hostname\">d</a> "
            "<a id=\"mail\" href=\"mailto:someone@example.org\">e</a></p>"));
    render(payload);
    // Real clicks: a new window may only be asked for by the user.
    QWebEngineView* view = s_page->view();
    for (const char* id : { "web", "blank", "ftp", "file", "mail" }) {
        // The centre of the link, as two numbers measured from the top left of the window. They
        // are used as widget coordinates below.
        const QVariantList box
            = run(QStringLiteral("(() => { const r = document.getElementById('%1').getBoundingClientRect();"
                                 "return [r.left + r.width / 2, r.top + r.height / 2]; })()")
                      .arg(QLatin1String(id)))
                  .toList();
        ASSERT_EQ(box.size(), 2) << id;
        const QPoint point(qRound(box[0].toDouble()), qRound(box[1].toDouble()));
        // The click goes to the proxy widget, which is the one that passes mouse input on to the
        // engine.
        QTest::mouseClick(view->focusProxy(), Qt::LeftButton, {}, point);
        // A pause after each click, so that one link has been dealt with before the next is
        // pressed.
        waitFor([] { return false; }, 150);
    }
    // Waits for the three expected addresses, then a little longer so that a fourth, from the ftp
    // or file link, would still be recorded.
    waitFor([&] { return opened.size() >= 3; }, 3000);
    waitFor([] { return false; }, 300);
    // The opener refers to the local list, so it is taken out before the list goes away.
    ExternalLinks::setOpenerForTesting({});
    // The order is that of the clicks. The ftp and file links are missing from it: they are
    // neither opened outside nor followed in the page.
    EXPECT_EQ(opened,
        (QList<QUrl> { QUrl(QStringLiteral("https://example.org/a")), QUrl(QStringLiteral("https://example.org/b")),
            QUrl(QStringLiteral("mailto:someone@example.org")) }));
    EXPECT_EQ(s_page->page()->url().fileName(), QStringLiteral("reader.html"));
    EXPECT_EQ(run(QStringLiteral("typeof window.reader.renderChapter")).toString(), QStringLiteral("function"));
}

TEST_F(ReaderWebPageTest, OnlyObjectsWithAStringTypeArrive)
{
    // Sends five values that are not objects with a string type, then one that is. Messages arrive
    // in order, so once "last" is there the others have been dealt with.
    run(QStringLiteral(
        "{ const h = window.webkit.messageHandlers.reader;"
        "h.postMessage('text'); h.postMessage([1]); h.postMessage({type: 3}); h.postMessage({kind: 'x'});"
        "h.postMessage(null); h.postMessage({type: 'last'}); } 0"));
    ASSERT_TRUE(awaitMessage(QStringLiteral("last")));
    EXPECT_EQ(s_messages->size(), 1);
    // A message that claims another handler is not this page's.
    s_page->page()->receive(
        QStringLiteral("viewer"), QJsonObject { { QStringLiteral("type"), QStringLiteral("ready") } });
    // The object is well formed this time and differs just in the name of the handler, so the
    // count stays as it was.
    EXPECT_EQ(s_messages->size(), 1);
}

// A fresh page: the ready handshake, and recovery when its render process is killed.
TEST(ReaderWebPageLifecycle, APageLoadedWithoutItsMessageHandlersGetsThemAgain)
{
    const QString web = WebBridge::webDirectory();
    BridgedWebPage::Options options;
    // The name must be the one the page's script posts to, or no message from the page would be
    // received.
    options.handlerName = QStringLiteral("reader");
    options.pageFile = QDir(web).filePath(QStringLiteral("reader.html"));
    options.readableFolders = { web };
    // What happens to the injected script: left in place, removed before the first load, or
    // removed again at the start of each load.
    enum class Handlers { given, lostOnce, lostEveryTime };
    struct Outcome
    {
        int loads = 0;
        int resets = 0;
        bool ready = false;
    };
    // Makes a page from nothing for each case and returns the counts, so one case cannot influence
    // the next through a page already loaded.
    const auto load = [&](Handlers handlers) {
        BridgedWebPage page(WebProfile::shared(), options);
        Outcome outcome;
        // As the engine now and then does: the page's own script without the one giving it its handlers.
        if (handlers != Handlers::given)
            page.scripts().clear();
        // Whatever the page puts back for its next try is removed again as that load begins, so no
        // attempt can succeed.
        if (handlers == Handlers::lostEveryTime)
            QObject::connect(&page, &QWebEnginePage::loadStarted, [&] { page.scripts().clear(); });
        QObject::connect(&page, &QWebEnginePage::loadFinished, [&] { ++outcome.loads; });
        QObject::connect(&page, &BridgedWebPage::pageReset, [&] { ++outcome.resets; });
        QObject::connect(&page, &BridgedWebPage::messageReceived, [&] { outcome.ready = true; });
        page.start();
        // Stops at the first message or at the third load, whichever comes first; the third case
        // gets no message at all.
        waitFor([&] { return outcome.ready || outcome.loads >= 3; }, 30000);
        // Keeps the event loop running after that, so that a load too many would still be counted.
        // The case that keeps failing gets longer, as that is where another try could follow.
        QTest::qWait(handlers == Handlers::lostEveryTime ? 1500 : 300);
        return outcome;
    };
    // Run before any render process of this suite is killed: after that the engine may drop the handlers itself.
    const Outcome whole = load(Handlers::given);
    EXPECT_TRUE(whole.ready);
    EXPECT_EQ(whole.loads, 1) << "a whole page is loaded once";
    const Outcome once = load(Handlers::lostOnce);
    EXPECT_TRUE(once.ready) << "given its handlers again and loaded again, the page says it is ready";
    // The first load ends without handlers and the second has them, which makes two loads and one
    // reset.
    EXPECT_EQ(once.loads, 2);
    EXPECT_EQ(once.resets, 1) << "the page's user is told it starts afresh";
    const Outcome never = load(Handlers::lostEveryTime);
    EXPECT_FALSE(never.ready);
    EXPECT_EQ(never.loads, 3) << "the first load and two more, then no more";
}

TEST(ReaderWebPageLifecycle, KilledRenderProcessReloadsAndShowsTheChapterAgain)
{
    ReaderWebPage page;
    QList<QJsonObject> messages;
    int resets = 0;
    // Connected before the event loop turns, so the first "ready" and any reset are recorded from
    // the start.
    QObject::connect(&page, &ReaderPage::messageReceived, [&](const QJsonObject& m) { messages << m; });
    QObject::connect(&page, &ReaderPage::pageReset, [&] { ++resets; });
    ASSERT_TRUE(waitFor([&] { return !messages.isEmpty(); }));
    EXPECT_EQ(messages.constFirst().value(QLatin1String("type")).toString(), QStringLiteral("ready"));
    // One "ready" for each load: a second would make a controller that renders on "ready" do so
    // twice.
    EXPECT_EQ(messages.size(), 1);

    const QJsonObject payload = PageHarness::chapterPayload(QStringLiteral("JHN"), 3);
    // Kept as a string because the same call is sent twice, before the kill and after the page is
    // back.
    const QString script
        = QStringLiteral("window.reader.renderChapter(") + WebBridge::literal(QJsonValue(payload)) + QLatin1Char(')');
    ASSERT_TRUE(evaluate(page.page(), script).canConvert<double>());
    const qint64 pid = page.page()->renderProcessPid();
    ASSERT_GT(pid, 0);

    // The first "ready" must be gone before the kill, or the wait below would take it for the new
    // one.
    messages.clear();
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    // The reset is waited for first: it tells that the old document is lost, and the "ready" that
    // follows tells that the new one can be used.
    ASSERT_TRUE(waitFor([&] { return resets > 0; }));
    ASSERT_TRUE(waitFor([&] { return !messages.isEmpty(); }, 15000)) << "no ready after the crash";
    EXPECT_EQ(messages.constFirst().value(QLatin1String("type")).toString(), QStringLiteral("ready"));
    EXPECT_NE(page.page()->renderProcessPid(), pid);
    // What the controller does on "ready" after a reset: the same chapter again.
    EXPECT_TRUE(evaluate(page.page(), script).canConvert<double>());
    // The full count of John 3 shows that the new process renders the chapter as the old one did.
    EXPECT_EQ(evaluate(page.page(), QStringLiteral("document.querySelectorAll('span.v').length")).toInt(), 53);
    // This is the payload's default title, made of the book's id and the chapter number.
    EXPECT_EQ(evaluate(page.page(), QStringLiteral("document.getElementById('title').textContent")).toString(),
        QStringLiteral("JHN 3"));
}

TEST_F(ReaderWebPageTest, ALiteralEvaluatesToTheSameValueInThePage)
{
    // Collects the characters that are awkward in a script: quotes, a backslash, line breaks, a
    // tab, a closing script tag and a sign outside ASCII. U+2028 and U+2029 are allowed unescaped
    // in JSON, but older JavaScript took them for line ends inside a string.
    const QString text = QStringLiteral("He said \"Verily\"\\ and\nthen\r\tleft \u2028\u2029 </script> \u00B6");
    EXPECT_EQ(run(WebBridge::literal(QJsonValue(text))).toString(), text);
    // The other form of the function, which takes a QVariant. Turning the value back into JSON in
    // the page shows that it arrived as an object with a number in it, not as a string.
    EXPECT_EQ(run(QStringLiteral("JSON.stringify(")
                  + WebBridge::literal(QVariant(QVariantMap { { QStringLiteral("n"), 3 } })) + QLatin1Char(')'))
                  .toString(),
        QStringLiteral("{\"n\":3}"));
}

// The selection bar stays over its verse when the text reflows, and hides while the verse is out of view.
TEST_F(ReaderWebPageTest, SelectionBarFollowsItsVerseAcrossReflowAndScrolling)
{
    render(PageHarness::chapterPayload(QStringLiteral("JHN"), 3));
    // Puts the verse in the middle of the window, so there is room for the bar above it.
    run(QStringLiteral("document.querySelector('sup.vn[data-ref=\"JHN.3.16\"]').scrollIntoView({ block: 'center' })"));
    run(QStringLiteral("document.querySelector('sup.vn[data-ref=\"JHN.3.16\"]').click()"));
    ASSERT_TRUE(waitFor([] { return run(QStringLiteral("!document.getElementById('actions').hidden")).toBool(); }));
    // How far the bar's bottom edge is above the selection's top edge; 10 px where it belongs.
    const QString gap = QStringLiteral("getSelection().getRangeAt(0).getBoundingClientRect().top"
                                       " - document.getElementById('actions').getBoundingClientRect().bottom");
    // Measured in the page as the selection's top minus the bar's bottom. A verse at 350 with the
    // bar ending at 340 gives the 10 expected here, with one pixel allowed for rounding.
    EXPECT_NEAR(run(gap).toDouble(), 10.0, 1.0);
    const double before = run(QStringLiteral("getSelection().getRangeAt(0).getBoundingClientRect().top")).toDouble();

    // The inspector opening narrows the page: the verse moves down, and the bar with it.
    s_page->view()->resize(480, 700);
    // The page is shared, and a failed ASSERT leaves the test at once; the guard restores the
    // width in that case too.
    const auto restoreWidth = qScopeGuard([] { s_page->view()->resize(900, 700); });
    // Waits until the text has really been laid out anew. The distance is right before the resize
    // as well, so checking it too early would prove nothing.
    ASSERT_TRUE(waitFor([&] {
        return run(QStringLiteral("getSelection().getRangeAt(0).getBoundingClientRect().top")).toDouble() > before + 20;
    }));
    // The bar may follow a moment after the text, so its place is waited for and not read once.
    ASSERT_TRUE(waitFor([&] { return std::abs(run(gap).toDouble() - 10.0) < 1.0; })) << run(gap).toDouble();

    // The end of the chapter is far enough from verse 16 to take the verse out of the window.
    run(QStringLiteral("window.scrollTo(0, document.documentElement.scrollHeight)"));
    ASSERT_TRUE(waitFor([] { return run(QStringLiteral("document.getElementById('actions').hidden")).toBool(); }));
    run(QStringLiteral("document.querySelector('span.v[data-ref=\"JHN.3.16\"]').scrollIntoView()"));
    ASSERT_TRUE(waitFor([] { return run(QStringLiteral("!document.getElementById('actions').hidden")).toBool(); }));
    // Hiding the bar is not the same as giving up the selection: the verse's words are still
    // selected when it comes back.
    EXPECT_EQ(run(QStringLiteral("getSelection().toString().includes('For God so loved')")), QVariant(true));
}

// With no caret in the page, the keyboard alone picks a verse or a range and reaches the selection bar.
TEST_F(ReaderWebPageTest, TheKeyboardSelectsVersesAndHighlightsThemFromTheBar)
{
    render(PageHarness::chapterPayload(QStringLiteral("JHN"), 3));
    QWebEngineView* view = s_page->view();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view, 30000));
    ASSERT_TRUE(waitFor([view] { return view->focusProxy() != nullptr; }));
    QWidget* surface = view->focusProxy();
    view->activateWindow();
    // Into the page as a user does: a click on its margin, then Tab.
    QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(4, 4));
    // Names the focused element by its verse or, on a swatch, by its colour. Anything else gives
    // an empty string, which matches none of the expected values.
    const QString active = QStringLiteral("(document.activeElement.getAttribute('data-ref') || "
                                          "document.activeElement.getAttribute('data-color') || '')");
    // Sends a key and waits until the focus is on the expected element, so the next key cannot
    // overtake the page. On failure it prints the element that had the focus and whether the bar
    // was hidden.
    const auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers, const char* expected) {
        QTest::keyClick(surface, key, modifiers);
        EXPECT_TRUE(waitFor([&] { return run(active).toString() == QLatin1String(expected); }))
            << expected << " "
            << run(QStringLiteral("document.activeElement.outerHTML.slice(0, 60) + ' bar hidden: ' + "
                                  "document.getElementById('actions').hidden"))
                   .toString()
                   .toStdString();
    };
    const auto selectionIs = [](QJsonArray refs) {
        return waitFor([&] {
            // Goes from the newest message back and judges by the first selection found, so an
            // older selection that happens to match does not count.
            for (auto m = s_messages->crbegin(); m != s_messages->crend(); ++m) {
                if (m->value(QLatin1String("type")).toString() == QLatin1String("selection"))
                    return m->value(QLatin1String("refs")).toArray() == refs;
            }
            return false;
        });
    };
    press(Qt::Key_Tab, {}, "JHN.3.1");
    // Having the focus is not enough: the user has to see where it is, so the outline is checked
    // as well.
    EXPECT_TRUE(run(QStringLiteral("document.activeElement.matches(':focus-visible') && "
                                   "getComputedStyle(document.activeElement).outlineStyle === 'solid'"))
                    .toBool());
    press(Qt::Key_Down, {}, "JHN.3.2");
    press(Qt::Key_Down, {}, "JHN.3.3");
    press(Qt::Key_Up, {}, "JHN.3.2");
    EXPECT_TRUE(run(QStringLiteral("getSelection().isCollapsed || getSelection().rangeCount === 0")).toBool())
        << "moving selects nothing";

    press(Qt::Key_Space, {}, "JHN.3.2");
    EXPECT_TRUE(selectionIs(strings({ "JHN.3.2" })));
    // Shift with an arrow moves the far end while verse 2 stays the anchor: down twice gives
    // verses 2 to 4.
    press(Qt::Key_Down, Qt::ShiftModifier, "JHN.3.3");
    press(Qt::Key_Down, Qt::ShiftModifier, "JHN.3.4");
    EXPECT_TRUE(selectionIs(strings({ "JHN.3.2", "JHN.3.3", "JHN.3.4" })));
    // One step back shortens the range to verses 2 and 3 and leaves the focus on 3, which is where
    // Shift+Tab and Return have to come back to.
    press(Qt::Key_Up, Qt::ShiftModifier, "JHN.3.3");
    EXPECT_TRUE(selectionIs(strings({ "JHN.3.2", "JHN.3.3" })));

    // Tab reaches the bar, whose swatches show their focus; Escape and Shift+Tab go back to the verse.
    press(Qt::Key_Tab, {}, "yellow");
    // The swatch shows its focus with a shadow, not with the outline that a verse has.
    EXPECT_NE(
        run(QStringLiteral("getComputedStyle(document.activeElement).boxShadow")).toString(), QStringLiteral("none"));
    press(Qt::Key_Tab, Qt::ShiftModifier, "JHN.3.3");
    press(Qt::Key_Tab, {}, "yellow");
    press(Qt::Key_Tab, {}, "green");
    s_messages->clear();
    // Return on the green swatch applies it, and the focus goes back to the verse it left for the
    // bar.
    press(Qt::Key_Return, {}, "JHN.3.3");
    const auto action = awaitMessage(QStringLiteral("selectionAction"));
    ASSERT_TRUE(action);
    EXPECT_EQ(action->value(QLatin1String("action")).toString(), QStringLiteral("highlight"));
    EXPECT_EQ(action->value(QLatin1String("color")).toString(), QStringLiteral("green"));
    EXPECT_EQ(action->value(QLatin1String("refs")).toArray(), strings({ "JHN.3.2", "JHN.3.3" }));

    // A chapter opened at a verse offers that verse first.
    render(PageHarness::chapterPayload(
        QStringLiteral("JHN"), 3, { { QStringLiteral("scrollTo"), QStringLiteral("JHN.3.16") } }));
    // Tab stops at elements whose tabindex is 0. Footnote markers have their own and are left out;
    // the query gives the first match in the document, so an earlier verse that could still be
    // reached would be found in place of verse 16.
    EXPECT_EQ(run(QStringLiteral("document.querySelector('#content [tabindex=\"0\"]:not(.fn)')"
                                 ".getAttribute('data-ref')"))
                  .toString(),
        QStringLiteral("JHN.3.16"));
}

// On a page narrower than the selection bar, the bar wraps within the page: nothing scrolls sideways.
TEST_F(ReaderWebPageTest, SelectionBarStaysWithinANarrowPage)
{
    // The page is narrowed before the chapter is rendered, so the bar opens at this width and is
    // not moved there afterwards.
    s_page->view()->resize(380, 700);
    const auto restoreWidth = qScopeGuard([] { s_page->view()->resize(900, 700); });
    render(PageHarness::chapterPayload(QStringLiteral("JHN"), 3));
    // The resize reaches the page with a delay, and measuring before that would use the old width
    // of 900.
    ASSERT_TRUE(waitFor([] { return run(QStringLiteral("document.documentElement.clientWidth")).toInt() <= 380; }));
    run(QStringLiteral("document.querySelector('sup.vn[data-ref=\"JHN.3.16\"]').scrollIntoView({ block: 'center' })"));
    run(QStringLiteral("document.querySelector('sup.vn[data-ref=\"JHN.3.16\"]').click()"));
    ASSERT_TRUE(waitFor([] { return run(QStringLiteral("!document.getElementById('actions').hidden")).toBool(); }));
    // This width leaves out the scrollbar, so the bar may not reach beneath it.
    const int pageWidth = run(QStringLiteral("document.documentElement.clientWidth")).toInt();
    EXPECT_LE(
        run(QStringLiteral("document.getElementById('actions').getBoundingClientRect().right")).toDouble(), pageWidth);
    // Content that sticks out makes the scroll width larger than the visible width, and the page
    // could then be moved sideways.
    EXPECT_LE(run(QStringLiteral("document.documentElement.scrollWidth")).toInt(), pageWidth);
    EXPECT_EQ(
        run(QStringLiteral("document.querySelector('#actions [data-action=\"copyRef\"]').getClientRects().length"))
            .toInt(),
        1)
        << "a label keeps to one line";
}

// A verse scrolled to (a go-to or a restored position) is at the top, and the top verse read back is the same
// verse, also when it begins on a line that another verse began above.
TEST_F(ReaderWebPageTest, AScrolledToVerseIsAtTheTopAndReadsBackAsItself)
{
    // A verse that begins on a line the verse before it began: the case where the top line holds two verses.
    render(PageHarness::chapterPayload(QStringLiteral("ROM"), 8));
    // Looks for the first verse from 2 to 25 whose top lies more than two pixels above the bottom
    // of the verse before it. If verse 1 ends at 130 and verse 2 begins at 110, they share a line
    // and verse 2 is taken. With no such verse the result is empty and the test stops.
    const QString sharing = run(QStringLiteral(R"JS((() => {
        const first = (ref) => document.querySelector(`span.v[data-ref="${ref}"]`).getBoundingClientRect();
        const last = (ref) => Array.from(document.querySelectorAll(`span.v[data-ref="${ref}"]`)).pop().getBoundingClientRect();
        for (let v = 2; v <= 25; v++)
            if (last('ROM.8.' + (v - 1)).bottom > first('ROM.8.' + v).top + 2) return 'ROM.8.' + v;
        return '';
    })())JS"))
                                .toString();
    ASSERT_FALSE(sharing.isEmpty());
    // Two fixed verses in different books and the one found above; the change of book also means
    // that no round can live on the chapter of the round before.
    for (const QString& verse : { QStringLiteral("ROM.8.9"), QStringLiteral("JHN.3.16"), sharing }) {
        SCOPED_TRACE(verse.toStdString());
        const QStringList parts = verse.split(QLatin1Char('.'));
        // Cleared before the render: the page reports a top verse once per change, so the report of the scroll
        // itself may come before the nudge's on a busy machine, and the nudge then reports nothing new.
        s_messages->clear();
        // The reference holds all that is needed: "JHN.3.16" splits into the book, chapter 3 and
        // the verse, and the whole of it is the scroll target.
        render(PageHarness::chapterPayload(parts[0], parts[1].toInt(), { { QStringLiteral("scrollTo"), verse } }));
        const double top = run(QStringLiteral("document.querySelector('span.v[data-ref=\"%1\"]')"
                                              ".getBoundingClientRect().top")
                                   .arg(verse))
                               .toDouble();
        // The verse's top is measured from the window, so zero means that it begins exactly at the
        // upper edge.
        EXPECT_NEAR(top, 0.0, 1.0);
        // Nudge the page so it reports its top verse.
        run(QStringLiteral("window.scrollBy(0, 1)"));
        // The latest report is the page's top verse now.
        const auto lastReported = [] {
            QString ref;
            // Goes through the whole list and keeps overwriting, so the last report wins; the
            // string stays empty until there is one.
            for (const QJsonObject& m : *s_messages) {
                if (m.value(QLatin1String("type")).toString() == QLatin1String("topVerse"))
                    ref = m.value(QLatin1String("ref")).toString();
            }
            return ref;
        };
        ASSERT_EQ_EVENTUALLY(lastReported(), verse, 30000);
    }
}

TEST_F(ReaderWebPageTest, FootnoteMarkersTakeClicksInASixteenPixelSquare)
{
    render(PageHarness::chapterPayload(QStringLiteral("PSA"), 119));
    // Tries the centre and four points 7.5 pixels away from it in each direction, just inside a
    // square of 16. Each must hit the marker or something within it. The marker is scrolled into
    // view first, since a point outside the window hits nothing. What missed is returned as text
    // for the failure message.
    const QVariantList misses = run(QStringLiteral(R"JS((() => {
        const fn = document.querySelector('span.fn');
        fn.scrollIntoView({ block: 'center' });
        const r = fn.getBoundingClientRect();
        const cx = r.left + r.width / 2, cy = r.top + r.height / 2;
        const out = [];
        for (const [dx, dy] of [[-7.5, -7.5], [7.5, -7.5], [-7.5, 7.5], [7.5, 7.5], [0, 0]]) {
            const hit = document.elementFromPoint(cx + dx, cy + dy);
            if (!hit || hit.closest('span.fn') !== fn) out.push(dx + ',' + dy);
        }
        if (r.width < 16 || r.height < 16) out.push('size ' + r.width + 'x' + r.height);
        return out;
    })())JS"))
                                    .toList();
    EXPECT_TRUE(misses.isEmpty()) << QVariant(misses).toStringList().join(QLatin1Char(' ')).toStdString();
}

// The go-to flash is told apart from every highlight colour in every theme.
TEST_F(ReaderWebPageTest, TheFlashHasAHueNoHighlightUses)
{
    // Computes the hue in degrees from the first three numbers of each colour: pure green gives
    // 120, and a grey, which has no hue, gives -1 and counts as a clash when it is the flash.
    // Distances go round the circle, so 350 and 10 are 20 apart, not 340, and less than 30 is too
    // close. The shared page is set back to the light theme at the end.
    const QVariantList clashes = run(QStringLiteral(R"JS((() => {
        const hue = (css) => {
            const [r, g, b] = css.match(/[\d.]+/g).slice(0, 3).map((v) => v / 255);
            const max = Math.max(r, g, b), min = Math.min(r, g, b), d = max - min;
            if (!d) return -1;
            const h = max === r ? ((g - b) / d) % 6 : max === g ? (b - r) / d + 2 : (r - g) / d + 4;
            return (h * 60 + 360) % 360;
        };
        const out = [];
        for (const theme of ['light', 'sepia', 'paper', 'dark', 'midnight', 'contrast']) {
            document.documentElement.dataset.theme = theme;
            const style = getComputedStyle(document.documentElement);
            const flash = hue(style.getPropertyValue('--flash'));
            for (const color of ['yellow', 'green', 'blue', 'pink', 'purple']) {
                const h = hue(style.getPropertyValue('--hl-' + color));
                const apart = Math.min(Math.abs(flash - h), 360 - Math.abs(flash - h));
                if (flash < 0 || apart < 30) out.push(theme + ' ' + color);
            }
        }
        document.documentElement.dataset.theme = 'light';
        return out;
    })())JS"))
                                     .toList();
    EXPECT_TRUE(clashes.isEmpty()) << QVariant(clashes).toStringList().join(QLatin1String(", ")).toStdString();
}

namespace {

// Every text that assistive technology can read below an element: names, values and text contents.
QString accessibleText(QAccessibleInterface* element, int depth = 0)
{
    // Children may be null, and the limit on depth ends the walk should the tree be extremely
    // deep.
    if (!element || depth > 64)
        return {};
    QString text = element->text(QAccessible::Name) + u' ' + element->text(QAccessible::Value);
    // Not every element has a text interface; those without one add just their name and value.
    if (QAccessibleTextInterface* content = element->textInterface())
        text += u' ' + content->text(0, content->characterCount());
    // Goes depth first, so the text comes out in the order of the tree, with a space between the
    // parts.
    for (int i = 0; i < element->childCount(); ++i)
        text += u' ' + accessibleText(element->child(i), depth + 1);
    return text;
}

} // namespace

// Last of the suite: once built, the page's accessibility tree is kept up to date at every change.
TEST_F(ReaderWebPageTest, TheChapterTextReachesAssistiveTechnology)
{
    // Makes Qt behave as if assistive technology were attached, since none is running during the
    // tests.
    QAccessible::setActive(true);
    const auto inactive = qScopeGuard([] { QAccessible::setActive(false); });
    render(PageHarness::chapterPayload(QStringLiteral("JHN"), 3));
    // The engine fills the tree some time after the chapter is rendered, so each attempt asks for
    // the interface again and walks the tree anew.
    EXPECT_TRUE(waitFor(
        [] {
            return accessibleText(QAccessible::queryAccessibleInterface(s_page->view()))
                .contains(QLatin1String("God so loved the world"));
        },
        30000))
        << accessibleText(QAccessible::queryAccessibleInterface(s_page->view())).left(400).toStdString();
}
