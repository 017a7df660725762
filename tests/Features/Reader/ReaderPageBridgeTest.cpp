/*
 * Checks both directions of the traffic between the reader controller and the page that draws
 * chapters, with a fake page in the page's place. Calls from the controller are recorded as script
 * text in page().calls, and JSON messages go back through page().post(). The page's "ready"
 * message is the gate: calls made before it, or after a reset, wait and are sent once it arrives,
 * behind fresh settings. Tests that compare the list of calls therefore depend on when start(),
 * ready() and reset() run, and several clear the record first so that only the step under test is
 * counted.
 */
#include "ReaderFixture.h"

#include "Core/Store/AppDatabase.h"
#include "ShellTestEnvironment.h"
#include "Support/Eventually.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// Builds a page message from its fields. The type goes in last, so it replaces any "type" already
// among the fields, and it is always a string; a message with a numeric or missing type has to be
// built by hand.
QJsonObject message(const char* type, QJsonObject fields = {})
{
    fields.insert(QStringLiteral("type"), QLatin1String(type));
    return fields;
}

// Which page function each call went to, in order.
QStringList functions(const FakeReaderPage& page)
{
    // Cuts each script at its first opening parenthesis and drops the "window.reader." prefix, so
    // window.reader.setStudies([...]) becomes setStudies. Parentheses inside the argument make no
    // difference, because only the text before the first one is kept.
    QStringList out;
    for (const QString& script : page.scripts())
        out.append(script.section(QLatin1Char('('), 0, 0).remove(QStringLiteral("window.reader.")));
    return out;
}

} // namespace

using ReaderPageBridge = ReaderFixture;

// Waiting calls keep the arguments they had when they were made, while the settings sent at
// "ready" are read at that moment. The test gives the store three different light themes so that
// each applySettings call can be told apart by its theme.
TEST_F(ReaderPageBridge, CallsBeforeReadyArriveInOrderAfterTheCurrentSettings)
{
    // The versions are loaded without start(), which opens a chapter of its own and would add
    // another render to the expected list.
    reader().reloadVersions();
    reader().applySettings(ColorScheme::light);
    reader().open(kjv("GEN", 2));
    reader().open(kjv("GEN", 3));
    m_settings->update([](ReaderSettings& s) { s.lightTheme = ReaderTheme::sepia; });
    reader().applySettings(ColorScheme::light);
    EXPECT_TRUE(page().calls.empty()) << "nothing reaches a page that is not ready";

    // This change is stored but not followed by applySettings, so no waiting call carries "paper".
    // It can only show up in the first call if "ready" reads the store afresh.
    m_settings->update([](ReaderSettings& s) { s.lightTheme = ReaderTheme::paper; });
    // The spy is created after the last store update, so its count covers only what the reset and
    // the "ready" message cause.
    QSignalSpy background(&reader(), &ReaderController::pageBackgroundChanged);
    page().reset(); // a render process that ends before the first "ready" loses none of the waiting calls
    page().ready();
    ASSERT_EQ(background.count(), 1);
    EXPECT_EQ(background.first().first().value<QColor>(), ReaderAppearance::background(ReaderTheme::paper));
    EXPECT_EQ(functions(page()),
        (QStringList { QStringLiteral("applySettings"), QStringLiteral("applySettings"),
            QStringLiteral("renderChapter"), QStringLiteral("renderChapter"), QStringLiteral("applySettings") }));
    // Index 0 is the call added by "ready" with the current theme. Indexes 1 and 2 are the two
    // calls that waited, still carrying the themes of their own time: light before the first
    // update, then sepia.
    const QStringList settings = page().scripts(QStringLiteral("applySettings"));
    EXPECT_EQ(FakeReaderPage::argument(settings[0])[QLatin1String("theme")].toString(), QStringLiteral("paper"));
    EXPECT_EQ(FakeReaderPage::argument(settings[1])[QLatin1String("theme")].toString(), QStringLiteral("light"));
    EXPECT_EQ(FakeReaderPage::argument(settings[2])[QLatin1String("theme")].toString(), QStringLiteral("sepia"));
    // The default stack names Mac faces: the page draws fontconfig's serif instead.
    EXPECT_EQ(FakeReaderPage::argument(settings[2])[QLatin1String("font")].toString(), QStringLiteral("serif"));
    // Both waiting renders are sent, chapter 2 before chapter 3; a later open does not replace an
    // earlier one in the queue.
    const QStringList renders = page().scripts(QStringLiteral("renderChapter"));
    EXPECT_EQ(FakeReaderPage::argument(renders[0])[QLatin1String("chapter")].toInt(), 2);
    EXPECT_EQ(FakeReaderPage::argument(renders[1])[QLatin1String("chapter")].toInt(), 3);

    // After "ready" calls go out at once; a second "ready" only applies the settings again.
    reader().open(kjv("GEN", 4));
    EXPECT_EQ(functions(page()).last(), QStringLiteral("renderChapter"));
    // The count may grow by exactly one: a page that reports "ready" again without a reset gets
    // its settings but no second render of the open chapter.
    const size_t before = page().calls.size();
    page().ready();
    EXPECT_EQ(page().calls.size(), before + 1);
    EXPECT_EQ(functions(page()).last(), QStringLiteral("applySettings"));
}

// The payload of renderChapter joins the chapter itself with lists from three providers. Each
// provider is asked with canonical chapters, not with the chapter number of the open edition,
// which is why a Vulgate psalm is used here: one native chapter maps to two canonical ones.
TEST_F(ReaderPageBridge, ChapterPayloadCarriesTheChapterAndWhatOthersProvide)
{
    QList<QList<ChapterRef>> asked;
    // The provider keeps what it was asked so that the chapter list can be checked later. Its
    // highlight covers canonical Psalm 10:1-2, while its label gives the native 9:22–23.
    reader().setAnnotationProvider([&](const QList<ChapterRef>& chapters) {
        asked.append(chapters);
        return QJsonObject { { QStringLiteral("highlights"),
                                 QJsonArray { QJsonObject { { QStringLiteral("id"), QStringLiteral("h1") },
                                     { QStringLiteral("start"), QStringLiteral("PSA.10.1") },
                                     { QStringLiteral("end"), QStringLiteral("PSA.10.2") },
                                     { QStringLiteral("color"), QStringLiteral("green") },
                                     { QStringLiteral("label"), QStringLiteral("Psalms 9:22–23") } } } },
            { QStringLiteral("notes"), QJsonArray() } };
    });
    reader().setStudiesProvider([](const QList<ChapterRef>&) {
        return QJsonArray { QJsonObject {
            { QStringLiteral("id"), QStringLiteral("s1") }, { QStringLiteral("title"), QStringLiteral("Refuge") } } };
    });
    // The number of chapters asked for is returned as idx, so the payload itself shows what this
    // provider received: 2 for Vulgate Psalm 9.
    reader().setRetellingsProvider([](const QList<ChapterRef>& chapters) {
        return QJsonArray { QJsonObject { { QStringLiteral("versionId"), QStringLiteral("retold-stories") },
            { QStringLiteral("idx"), chapters.size() }, { QStringLiteral("title"), QStringLiteral("x") },
            { QStringLiteral("abbrev"), QStringLiteral("SR") } } };
    });
    // start() opens a chapter too, so the providers may already be asked before the psalm is
    // opened. The checks below therefore look at the last call and the last request.
    reader().start();
    page().ready();

    // The Vulgate numbering's Psalm 9 holds the canon's Psalms 9 and 10.
    reader().open(vulgate("PSA", 9));
    const QJsonValue payload = page().lastArgument(QStringLiteral("renderChapter"));
    EXPECT_TRUE(payload[QLatin1String("html")].toString().contains(QLatin1String("most High")));
    EXPECT_EQ(payload[QLatin1String("title")].toString(), QStringLiteral("Psalms 9"));
    EXPECT_EQ(payload[QLatin1String("subtitle")].toString(), QStringLiteral("The King James Version of the Bible"));
    EXPECT_EQ(payload[QLatin1String("bookId")].toString(), QStringLiteral("PSA"));
    EXPECT_EQ(payload[QLatin1String("chapter")].toInt(), 9);
    // An open without a verse sends flash as a real JSON false, whereas scrollTo is left out of
    // the object altogether.
    EXPECT_EQ(payload[QLatin1String("flash")], QJsonValue(false));
    EXPECT_FALSE(payload.toObject().contains(QLatin1String("scrollTo")));
    EXPECT_EQ(payload[QLatin1String("annotations")][QLatin1String("highlights")][0][QLatin1String("color")].toString(),
        QStringLiteral("green"));
    EXPECT_EQ(payload[QLatin1String("studies")][0][QLatin1String("title")].toString(), QStringLiteral("Refuge"));
    EXPECT_EQ(payload[QLatin1String("retellings")][0][QLatin1String("idx")].toInt(), 2);
    // Stops the test before last() is called on an empty list, which Qt does not allow.
    ASSERT_FALSE(asked.isEmpty());
    EXPECT_EQ(asked.last(), (QList<ChapterRef> { { QStringLiteral("PSA"), 9 }, { QStringLiteral("PSA"), 10 } }));

    // Verse 22 of that chapter is the canon's Psalm 10:1.
    reader().open(vulgate("PSA", 9), 22, true);
    EXPECT_EQ(page().lastArgument(QStringLiteral("renderChapter"))[QLatin1String("scrollTo")].toString(),
        QStringLiteral("PSA.10.1"));
}

// With no provider set the payload still has a complete shape. The annotations are compared as a
// whole object, so both "highlights" and "notes" must be present and nothing else may be.
TEST_F(ReaderPageBridge, WithoutProvidersThePayloadHasEmptyLists)
{
    reader().start();
    page().ready();
    const QJsonValue payload = page().lastArgument(QStringLiteral("renderChapter"));
    EXPECT_EQ(payload[QLatin1String("annotations")].toObject(),
        (QJsonObject { { QStringLiteral("highlights"), QJsonArray() }, { QStringLiteral("notes"), QJsonArray() } }));
    EXPECT_EQ(payload[QLatin1String("studies")].toArray(), QJsonArray());
    EXPECT_EQ(payload[QLatin1String("retellings")].toArray(), QJsonArray());
}

// A story is addressed as a chapter of the book "STORY" but covers a span of Bible chapters. Its
// payload lists those passages in place of retellings, it never asks for annotations, and its
// studies are looked up by the chapters it covers.
TEST_F(ReaderPageBridge, StoryPayloadAndWhatRefreshesSendForIt)
{
    QList<QList<ChapterRef>> studiesAsked;
    reader().setStudiesProvider([&](const QList<ChapterRef>& chapters) {
        studiesAsked.append(chapters);
        return QJsonArray();
    });
    reader().start();
    page().ready();
    // Set only after the first chapter has been rendered, because that ordinary chapter may ask
    // for annotations. From here on a single request fails the test.
    reader().setAnnotationProvider([](const QList<ChapterRef>&) {
        ADD_FAILURE() << "a story has no annotations";
        return QJsonObject();
    });
    reader().open(story(2)); // The Flood: Genesis 6–11
    const QJsonValue payload = page().lastArgument(QStringLiteral("renderChapter"));
    EXPECT_EQ(payload[QLatin1String("bookId")].toString(), QStringLiteral("STORY"));
    EXPECT_EQ(payload[QLatin1String("chapter")].toInt(), 2);
    EXPECT_EQ(payload[QLatin1String("flash")], QJsonValue(false));
    EXPECT_EQ(payload[QLatin1String("title")].toString(), QStringLiteral("The Flood: Noah"));
    EXPECT_EQ(payload[QLatin1String("subtitle")].toString(), QStringLiteral("Stories Retold \u00B7 Part I"));
    // A passage of several chapters is labelled with the whole range, but its ref names only the
    // first chapter, here GEN.6 for Genesis 6–11.
    EXPECT_EQ(payload[QLatin1String("passages")].toArray(),
        (QJsonArray { QJsonObject { { QStringLiteral("label"), QStringLiteral("Genesis 6\u201311") },
            { QStringLiteral("ref"), QStringLiteral("GEN.6") } } }));
    EXPECT_FALSE(payload.toObject().contains(QLatin1String("retellings")));
    EXPECT_FALSE(payload.toObject().contains(QLatin1String("scrollTo")));
    EXPECT_EQ(payload[QLatin1String("annotations")][QLatin1String("notes")].toArray(), QJsonArray());
    EXPECT_FALSE(payload[QLatin1String("html")].toString().isEmpty());

    // Refreshing annotations must send nothing at all while a story is open, not even empty lists,
    // so the number of calls has to stay the same.
    const size_t before = page().calls.size();
    reader().refreshAnnotations();
    EXPECT_EQ(page().calls.size(), before);
    // Opening the story may have asked for studies already; clearing the list leaves only the
    // request made by the refresh.
    studiesAsked.clear();
    reader().refreshStudies();
    EXPECT_EQ(functions(page()).last(), QStringLiteral("setStudies"));
    ASSERT_EQ(studiesAsked.size(), 1);
    // Genesis 6 to 11 counted with both ends is 11 - 6 + 1 = 6 chapters, and the list starts at
    // chapter 6.
    EXPECT_EQ(studiesAsked.first().size(), 6);
    EXPECT_EQ(studiesAsked.first().first(), (ChapterRef { QStringLiteral("GEN"), 6 }));

    // An edition's group title may be empty: the subtitle is then the edition's title alone.
    addCompanion(m_library->database(), QStringLiteral("gapped"), { section(0, QString(), QStringLiteral("Alone")) });
    // The edition was written straight into the database, so the reader is told about it by id
    // before a place in it is opened.
    reader().libraryChanged(QStringLiteral("gapped"));
    reader().open(place(QStringLiteral("gapped"), "STORY", 0));
    EXPECT_EQ(page().lastArgument(QStringLiteral("renderChapter"))[QLatin1String("subtitle")].toString(),
        QStringLiteral("Gapped Tales"));
}

// A refresh sends only the list that changed, through applyAnnotations or setStudies, without
// rendering the chapter again. With nothing open it does not even ask the provider.
TEST_F(ReaderPageBridge, RefreshesSendAnnotationsAndStudiesOfTheOpenChapter)
{
    int calls = 0;
    // The check inside the provider runs for the render as well as for the refresh, so both must
    // ask for John 3 and for nothing else. It relies on start() not being called, since that would
    // open another chapter.
    reader().setAnnotationProvider([&](const QList<ChapterRef>& chapters) {
        ++calls;
        EXPECT_EQ(chapters, (QList<ChapterRef> { { QStringLiteral("JHN"), 3 } }));
        return QJsonObject { { QStringLiteral("highlights"), QJsonArray() },
            { QStringLiteral("notes"), QJsonArray() } };
    });
    reader().refreshAnnotations();
    reader().refreshStudies();
    EXPECT_EQ(calls, 0) << "nothing is open";
    reader().open(kjv("JHN", 3));
    page().ready();
    // Drops the settings and the render that "ready" released, leaving only the two refresh calls
    // to compare.
    page().calls.clear();
    reader().refreshAnnotations();
    reader().refreshStudies();
    EXPECT_EQ(functions(page()), (QStringList { QStringLiteral("applyAnnotations"), QStringLiteral("setStudies") }));
    // No studies provider is set, and the page still receives an empty array, which clears
    // whatever list it was showing.
    EXPECT_EQ(page().lastArgument(QStringLiteral("setStudies")).toArray(), QJsonArray());
}

// The version and the book exist but the chapter's row does not. The reader then sends showMessage
// with a plain string instead of a renderChapter object, and stepping is off in both directions
// even though chapters 2 and 4 are still there.
TEST_F(ReaderPageBridge, MissingChapterShowsAMessageInsteadOfRendering)
{
    auto removed = m_library->database()->writer().write([](SqliteConnection& c) -> Status {
        return c.exec(
            QStringLiteral("DELETE FROM chapter WHERE versionId = 'eng-kjv' AND bookId = 'GEN' AND chapter = 3"));
    });
    // If the delete failed, the chapter would render normally and the checks below would fail for
    // a misleading reason.
    ASSERT_TRUE(removed.ok());
    reader().start();
    page().ready();
    // Removes the render of the chapter that start() opened, so that showMessage must be the only
    // call left.
    page().calls.clear();
    reader().open(kjv("GEN", 3));
    EXPECT_EQ(functions(page()), QStringList { QStringLiteral("showMessage") });
    EXPECT_EQ(page().lastArgument(QStringLiteral("showMessage")).toString(), QStringLiteral("Chapter not found."));
    EXPECT_FALSE(reader().neighbour(1)) << "a chapter the book lacks has no neighbour";
    EXPECT_FALSE(reader().neighbour(-1));
}

// The page reports the verse at its top as a canonical reference, and the reader turns it into the
// open edition's numbering before storing it. References outside the open chapter, or ones that
// cannot be read, leave both the position and the pending save alone.
TEST_F(ReaderPageBridge, TopVerseFollowsThePageWithinTheOpenChapterOnly)
{
    reader().start();
    reader().open(vulgate("PSA", 9));
    page().ready();
    // Opening the psalm may leave a save waiting. Flushing it first means that hasPendingSave()
    // below can only be answering for the scroll messages.
    reader().flushPendingSave();
    // Overwrites the stored position, so the check at the end can only pass once a new save has
    // been written.
    m_library->storeRawSetting(QStringLiteral("reader.position"), QStringLiteral("{}"));

    // A verse of the next chapter as the page scrolls past the end: nothing changes.
    page().post(message("topVerse", { { QStringLiteral("ref"), QStringLiteral("PSA.11.1") } }));
    EXPECT_EQ(reader().position(), vulgate("PSA", 9));
    EXPECT_FALSE(reader().hasPendingSave());

    // The canon's Psalm 10:3 is verse 24 of this chapter.
    page().post(message("topVerse", { { QStringLiteral("ref"), QStringLiteral("PSA.10.3") } }));
    // Canonical 10:1 is verse 22 here, so 10:3 is 22 + 2 = 24.
    EXPECT_EQ(reader().position(), vulgate("PSA", 9, 24));
    EXPECT_TRUE(reader().hasPendingSave());
    // The save lands after its delay; under load it may take longer than the delay itself.
    const auto stored = [&]() -> std::optional<ReadingPosition> {
        // A read that fails counts as no stored position, so the comparison is simply tried again
        // instead of using a missing value.
        const auto position = m_library->database()->setting<ReadingPosition>(QStringLiteral("reader.position"));
        return position ? *position : std::nullopt;
    };
    ASSERT_EQ_EVENTUALLY(stored(), std::optional<ReadingPosition>(vulgate("PSA", 9, 24)), 30000);

    // A ref that does not parse and a message with no ref at all are both ignored; the position
    // keeps the verse of the last good message.
    page().post(message("topVerse", { { QStringLiteral("ref"), QStringLiteral("not a verse") } }));
    page().post(message("topVerse"));
    EXPECT_EQ(reader().position(), vulgate("PSA", 9, 24));
}

// A selection left from the previous chapter could be highlighted or noted on verses no longer shown.
TEST_F(ReaderPageBridge, SelectionKeepsWellFormedRefsAndIsClearedWhenAChapterRenders)
{
    reader().start();
    page().ready();
    // "GEN.1" names no verse and 7 is not a string, so both are dropped and the rest of the array
    // is still used. The remaining refs keep the order in which the page sent them, verse 3 before
    // verse 1.
    page().post(message("selection",
        { { QStringLiteral("refs"),
              QJsonArray { QStringLiteral("GEN.1.3"), QStringLiteral("GEN.1"), 7, QStringLiteral("GEN.1.1") } },
            { QStringLiteral("text"), QStringLiteral("Let there be light") } }));
    EXPECT_EQ(reader().selectedRefs(),
        (QList<VerseRef> { { QStringLiteral("GEN"), 1, 3 }, { QStringLiteral("GEN"), 1, 1 } }));
    EXPECT_EQ(reader().selectedText(), QStringLiteral("Let there be light"));

    // Each selection message replaces the whole selection. This one has a string where an array is
    // expected and no text, so it also wipes the refs and text of the message before it.
    page().post(message("selection", { { QStringLiteral("refs"), QStringLiteral("GEN.1.1") } }));
    EXPECT_TRUE(reader().selectedRefs().isEmpty()) << "refs of the wrong type count as none";
    EXPECT_TRUE(reader().selectedText().isEmpty());

    // Fills the selection again so that the step to the next chapter has something to clear; the
    // assertion after it makes sure of that.
    page().post(message("selection", { { QStringLiteral("refs"), QJsonArray { QStringLiteral("GEN.1.3") } } }));
    ASSERT_FALSE(reader().selectedRefs().isEmpty());
    reader().stepChapter(1);
    EXPECT_TRUE(reader().selectedRefs().isEmpty());
    EXPECT_TRUE(reader().selectedText().isEmpty());
}

// Each hook adds one line to the same list, so the final comparison checks the values, the order
// of the calls, and that messages with missing or mistyped fields reached no hook.
TEST_F(ReaderPageBridge, LinkAndActionMessagesReachTheirHooks)
{
    QStringList seen;
    reader().setOnOpenNote([&](const QString& id) { seen << QStringLiteral("note ") + id; });
    reader().setOnOpenStudy([&](const QString& id) { seen << QStringLiteral("study ") + id; });
    reader().setOnOpenPassage([&](const QString& ref) { seen << QStringLiteral("passage ") + ref; });
    reader().setOnSelectionAction([&](const QString& action, const std::optional<QString>& color,
                                      const QList<VerseRef>& refs, const QString& text) {
        // A missing colour is written as "-" and the refs as a count, so the highlight message
        // below becomes "highlight pink 1 In the beginning".
        seen << QStringLiteral("%1 %2 %3 %4")
                    .arg(action, color.value_or(QStringLiteral("-")))
                    .arg(refs.size())
                    .arg(text);
    });
    reader().start();
    page().ready();

    page().post(message("openNote", { { QStringLiteral("id"), QStringLiteral("n1") } }));
    // The id must be a string. A number is not converted, so no "note 5" appears in the list.
    page().post(message("openNote", { { QStringLiteral("id"), 5 } }));
    page().post(message("openStudy", { { QStringLiteral("id"), QStringLiteral("s1") } }));
    // The passage text goes to its hook exactly as sent; it is not in the dotted form that verse
    // refs use.
    page().post(message("openPassage", { { QStringLiteral("ref"), QStringLiteral("Rom 5:1-11") } }));
    // The unreadable ref is left out but the action still goes through, with a count of 1 instead
    // of 2.
    page().post(message("selectionAction",
        { { QStringLiteral("action"), QStringLiteral("highlight") },
            { QStringLiteral("color"), QStringLiteral("pink") },
            { QStringLiteral("refs"), QJsonArray { QStringLiteral("GEN.1.1"), QStringLiteral("bad") } },
            { QStringLiteral("text"), QStringLiteral("In the beginning") } }));
    // Only the action is required. Without colour, refs and text the hook still runs and gives
    // "note - 0 ", where the trailing space comes before the empty text.
    page().post(message("selectionAction", { { QStringLiteral("action"), QStringLiteral("note") } }));
    // With no action there is nothing to carry out, so the hook is not called. The three messages
    // after it, with an unknown, a numeric and a missing type, reach no hook either.
    page().post(message("selectionAction", { { QStringLiteral("color"), QStringLiteral("pink") } }));
    page().post(message("Ready"));
    page().post(QJsonObject { { QStringLiteral("type"), 3 } });
    page().post(QJsonObject {});
    EXPECT_EQ(seen,
        (QStringList { QStringLiteral("note n1"), QStringLiteral("study s1"), QStringLiteral("passage Rom 5:1-11"),
            QStringLiteral("highlight pink 1 In the beginning"), QStringLiteral("note - 0 ") }));
}

// A retelling is opened only when the message has a version id and a whole-number index. The place
// that was open, Genesis 1 from start(), is then put on the back stack.
TEST_F(ReaderPageBridge, OpenRetellingNeedsBothFieldsAndRecordsHistory)
{
    reader().start();
    page().ready();
    page().post(message("openRetelling", { { QStringLiteral("versionId"), ReaderLibrary::companionId() } }));
    // JSON has a single number type, so 1.5 arrives as a number like any other and must be refused
    // for not being whole.
    page().post(message("openRetelling",
        { { QStringLiteral("versionId"), ReaderLibrary::companionId() }, { QStringLiteral("idx"), 1.5 } }));
    EXPECT_EQ(reader().position(), kjv("GEN", 1));
    page().post(message("openRetelling",
        { { QStringLiteral("versionId"), ReaderLibrary::companionId() }, { QStringLiteral("idx"), 1 } }));
    EXPECT_EQ(reader().position(), story(1));
    EXPECT_EQ(reader().backStack(), QList<ReadingPosition> { kjv("GEN", 1) });
}

// No "ready" is sent here, so script errors are logged even while the page is still waiting to
// become ready. A missing line number is written as 0, and a message without any text as "unknown
// error".
TEST_F(ReaderPageBridge, ScriptErrorsAreLogged)
{
    reader().start();
    page().post(message("jsError",
        { { QStringLiteral("message"), QStringLiteral("x is undefined") }, { QStringLiteral("line"), 42 } }));
    page().post(message("jsError", { { QStringLiteral("message"), QStringLiteral("no line here") } }));
    page().post(message("jsError"));
    const QString log = ShellTestEnvironment::logText();
    EXPECT_TRUE(log.contains(QStringLiteral("[ERROR] Reader JS error: x is undefined (line 42)")));
    EXPECT_TRUE(log.contains(QStringLiteral("[ERROR] Reader JS error: no line here (line 0)")));
    EXPECT_TRUE(log.contains(QStringLiteral("[ERROR] Reader JS error: unknown error")));
}

// The page answers each renderChapter call through a callback, with a number on success. Failed
// answers are logged as errors, and only the first good answer writes the cold launch line.
TEST_F(ReaderPageBridge, FirstRenderedChapterWritesTheColdLaunchLineOnce)
{
    reader().start();
    page().ready();
    reader().open(kjv("GEN", 2));
    // The calls are copied, so their callbacks can be run several times and remain valid even if
    // the page's own list grows in the meantime.
    std::vector<FakeReaderPage::Call> renders;
    for (FakeReaderPage::Call& call : page().calls) {
        if (call.script.startsWith(QLatin1String("window.reader.renderChapter(")))
            renders.push_back(call);
    }
    // One render comes from the chapter that start() opened and one from Genesis 2.
    ASSERT_EQ(renders.size(), 2u);
    ASSERT_TRUE(renders[0].callback);
    // Three answers that are not a render time: an empty value, an object with an error, and text
    // that is no number.
    renders[0].callback(QVariant());
    renders[0].callback(QVariantMap { { QStringLiteral("error"), QStringLiteral("TypeError: boom") } });
    renders[0].callback(QVariant(QStringLiteral("not a number")));
    QCoreApplication::processEvents();
    // The flag is static and so shared by all tests in the process. An earlier test may have set
    // it already, and the exact count of log lines is therefore only checked when it was still
    // unset here.
    const bool before = ReaderController::loggedFirstRender();
    renders[0].callback(QVariant(12.5));
    renders[1].callback(QVariant(8));
    QCoreApplication::processEvents();
    EXPECT_TRUE(ReaderController::loggedFirstRender());
    const QString log = ShellTestEnvironment::logText();
    EXPECT_TRUE(log.contains(QStringLiteral("[ERROR] renderChapter: the page returned no result")));
    EXPECT_TRUE(log.contains(QStringLiteral("[ERROR] renderChapter: TypeError: boom")));
    if (!before) {
        EXPECT_EQ(log.count(QStringLiteral("Cold launch \u2192 first chapter rendered in ")), 1);
    }
}

// After a reset the page has lost everything, so the next "ready" sends the settings, then the
// open place, then the calls that waited. The place is the one last reported by the page and not
// the one first opened: verse 31, not 28.
TEST_F(ReaderPageBridge, AResetPageGetsItsSettingsAndTheOpenPlaceAgainWhenReady)
{
    reader().start();
    reader().applySettings(ColorScheme::dark);
    page().ready();
    reader().open(kjv("ROM", 8), 28);
    page().post(message("topVerse", { { QStringLiteral("ref"), QStringLiteral("ROM.8.31") } }));
    page().calls.clear();

    page().reset();
    EXPECT_FALSE(reader().pageReady());
    // Made while the page is not ready, this call waits and must come after the render, since the
    // studies belong to the chapter that is being drawn again.
    reader().refreshStudies();
    EXPECT_TRUE(page().calls.empty());
    page().ready();
    EXPECT_EQ(functions(page()),
        (QStringList {
            QStringLiteral("applySettings"), QStringLiteral("renderChapter"), QStringLiteral("setStudies") }));
    // The dark scheme was applied before the reset and is not passed again, so the reader itself
    // has to remember it.
    EXPECT_EQ(page().lastArgument(QStringLiteral("applySettings"))[QLatin1String("theme")].toString(),
        QStringLiteral("dark"));
    const QJsonValue payload = page().lastArgument(QStringLiteral("renderChapter"));
    EXPECT_EQ(payload[QLatin1String("chapter")].toInt(), 8);
    EXPECT_EQ(payload[QLatin1String("scrollTo")].toString(), QStringLiteral("ROM.8.31"));

    // A message in place of a chapter is shown again too.
    reader().open(vulgate("1KI", 1));
    page().calls.clear();
    page().reset();
    page().ready();
    EXPECT_EQ(functions(page()), (QStringList { QStringLiteral("applySettings"), QStringLiteral("showMessage") }));
}
