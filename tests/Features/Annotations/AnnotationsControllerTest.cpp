/*
 * Drives AnnotationsController with a reader on a fake page and checks what ends up in the
 * database, on the clipboard, in the draft and in the scripts sent to the page. Tests that depend
 * on the current place open a chapter first, because the controller takes it from the reader. A
 * write reaches the page and the cached lists only once events are processed, so processEvents()
 * or settled() stands between a write and its effects. Where it is left out, the state before the
 * news arrives is the point. A second repository or controller on the same database plays another
 * window.
 */
#include "AnnotationsFixture.h"

#include "Features/ShellTestEnvironment.h"

#include <QTest>

using AnnotationsControllerTest = AnnotationsFixture;

namespace {

// Turns each highlight into its label and colour, such as "John 3:16–17 yellow", and sorts the
// lines so that comparisons do not depend on the order of the rows.
QStringList describe(const QList<Highlight>& rows)
{
    QStringList out;
    for (const Highlight& h : rows)
        out.append(h.range().label(Canon::shared(), {}) + QLatin1Char(' ') + h.color);
    out.sort();
    return out;
}

} // namespace

TEST_F(AnnotationsControllerTest, TheSelectionActions)
{
    reader().start();
    reader().open(kjv("JHN", 3));
    // Deliberately out of order: ranges and labels must still run from 16 to 17, while the ask
    // seed keeps the list as given.
    const QList<VerseRef> refs { ref("JHN", 3, 17), ref("JHN", 3, 16) };
    NotificationCounter notifications;

    // The steps build on each other in one database. No colour, or a name that is not an exact
    // colour name, paints yellow, so "Green" turns the green row yellow. "Highlight" and "paint"
    // are no known actions and leave that yellow in place, and clear ignores the colour passed
    // with it.
    const struct
    {
        const char* action;
        std::optional<QString> color;
        QStringList highlights; // all highlights afterwards
    } paints[] = {
        { "highlight", std::nullopt, { "John 3:16\u201317 yellow" } },
        { "highlight", QStringLiteral("green"), { "John 3:16\u201317 green" } },
        { "highlight", QStringLiteral("Green"), { "John 3:16\u201317 yellow" } },
        { "highlight", QStringLiteral("red"), { "John 3:16\u201317 yellow" } },
        { "Highlight", QStringLiteral("blue"), { "John 3:16\u201317 yellow" } },
        { "paint", QStringLiteral("blue"), { "John 3:16\u201317 yellow" } },
        { "clear", QStringLiteral("blue"), {} },
    };
    for (const auto& p : paints) {
        annotations().handle(QLatin1String(p.action), p.color, refs, QString());
        EXPECT_EQ(describe(*repo().allHighlights()), p.highlights) << p.action;
    }

    // Nothing at all without references, whatever the action.
    notifications.settled();
    // Read after the paints' own notifications have arrived, so a higher count later can only come
    // from the calls below.
    const int posted = notifications.count();
    AnnotationsController::writeClipboard(QStringLiteral("before"));
    // Includes favorite: it acts on the open chapter and not on the references, but still does
    // nothing without one.
    for (const char* action : { "highlight", "clear", "note", "copy", "copyRef", "ask", "favorite" })
        annotations().handle(QLatin1String(action), QStringLiteral("green"), {}, QStringLiteral("text"));
    EXPECT_EQ(notifications.settled(), posted);
    EXPECT_EQ(clipboardText(), QStringLiteral("before"));
    EXPECT_FALSE(annotations().noteDraft());
    EXPECT_FALSE(annotations().askSeed());
    EXPECT_TRUE(shownModes.isEmpty());

    // Copy passes the text on untouched, spaces and line break included. The reference form below
    // trims it and adds quotation marks, the passage and the version.
    annotations().handle(QStringLiteral("copy"), std::nullopt, refs, QStringLiteral("  as is \n"));
    EXPECT_EQ(clipboardText(), QStringLiteral("  as is \n"));
    annotations().handle(QStringLiteral("copyRef"), std::nullopt, refs, QStringLiteral("  trimmed \n"));
    EXPECT_EQ(clipboardText(), QStringLiteral("\u201Ctrimmed\u201D \u2014 John 3:16\u201317 (KJV)"));

    annotations().handle(QStringLiteral("ask"), std::nullopt, refs, QStringLiteral(" For God "));
    ASSERT_TRUE(annotations().askSeed());
    // The seed carries the text untrimmed and the references in the order given; only the label is
    // put in order.
    EXPECT_EQ(*annotations().askSeed(), (AskSeed { refs, QStringLiteral(" For God "), "John 3:16\u201317 (KJV)" }));
    EXPECT_EQ(shownModes, QList<InspectorMode> { InspectorMode::ask });

    annotations().handle(QStringLiteral("note"), std::nullopt, refs, QString());
    ASSERT_TRUE(annotations().noteDraft());
    // The two references become one range from the earlier to the later verse.
    EXPECT_EQ(annotations().noteDraft()->range, range("JHN", 3, 16, 3, 17));
    EXPECT_EQ(shownModes.last(), InspectorMode::note);

    // The open chapter becomes a favorite, wherever the references lie.
    annotations().handle(QStringLiteral("favorite"), std::nullopt, { ref("ROM", 8, 28) }, QString());
    EXPECT_TRUE(annotations().isFavorite());
    EXPECT_TRUE(repo().favorite(ChapterRef { QStringLiteral("JHN"), 3 })->has_value());
    EXPECT_FALSE(repo().favorite(ChapterRef { QStringLiteral("ROM"), 8 })->has_value());
}

TEST_F(AnnotationsControllerTest, AChangeRefreshesThePageAndTheListsAfterTheWrite)
{
    reader().start();
    reader().open(kjv("JHN", 3));
    page().ready();
    QSignalSpy highlightsChanged(&annotations(), &AnnotationsController::bookHighlightsChanged);
    // A baseline, since the page may have been given annotations before this point. Only scripts
    // beyond this number are counted below.
    const qsizetype applied = page().scripts(QStringLiteral("applyAnnotations")).size();
    annotations().handle(QStringLiteral("highlight"), QStringLiteral("pink"), { ref("JHN", 3, 16) }, QString());
    // This write goes straight to the repository. The controller must hear of it through the
    // notification just as it does of its own.
    ASSERT_TRUE(repo().setHighlight(range("ROM", 1, 1, 1, 1), HighlightColor::blue).ok());
    EXPECT_EQ(highlightsChanged.count(), 0) << "nothing inside the call";
    EXPECT_TRUE(annotations().bookHighlights().isEmpty());
    QCoreApplication::processEvents();
    // The two writes were pending together and still refresh the page twice, so they are not
    // merged.
    EXPECT_EQ(page().scripts(QStringLiteral("applyAnnotations")).size(), applied + 2) << "once per write";
    ASSERT_EQ(annotations().bookHighlights().size(), 1) << "only the book being read";
    EXPECT_EQ(annotations().bookHighlights()[0].color, QStringLiteral("pink"));
    const QJsonValue payload = page().lastArgument(QStringLiteral("applyAnnotations"));
    // The page shows John 3, and the first highlight it is sent is the verse painted there.
    EXPECT_EQ(payload[QStringLiteral("highlights")][0][QStringLiteral("start")].toString(), QStringLiteral("JHN.3.16"));

    // Without a place the book lists empty, the favorites stay.
    ASSERT_TRUE(repo().toggleFavorite(ChapterRef { QStringLiteral("PSA"), 23 }).ok());
    QCoreApplication::processEvents();
    auto bare = makeController(&m_page);
    // Built on a reader that has opened nothing, and after the favorite was stored. It has to load
    // the favorites by itself, as no events are processed before the checks.
    AnnotationsController other(bare.get());
    EXPECT_TRUE(other.bookHighlights().isEmpty());
    EXPECT_FALSE(other.isFavorite());
    EXPECT_EQ(other.favorites().size(), 1);
}

TEST_F(AnnotationsControllerTest, TheLifeOfANoteDraft)
{
    reader().start();
    reader().open(kjv("JHN", 3));
    NotificationCounter notifications;
    const VerseRange r = range("JHN", 3, 16, 3, 18);

    annotations().startNote(r);
    // A draft without an id is not stored yet; the first save that writes gives it one.
    EXPECT_EQ(annotations().noteDraft(), (NoteDraft { std::nullopt, r, QString() }));
    annotations().setDraftMarkdown(QStringLiteral(" \n\t "));
    // Saving a blank new draft reports success although nothing is written, so callers need not
    // treat it as an error.
    EXPECT_TRUE(annotations().saveDraft().ok());
    EXPECT_EQ(notifications.settled(), 0) << "a blank new draft is not stored";
    EXPECT_TRUE(repo().allNotes()->isEmpty());

    annotations().setDraftMarkdown(QStringLiteral("God so loved\n"));
    ASSERT_TRUE(annotations().saveDraft().ok());
    // The draft took over the id of the stored note. Without that, the second save below would
    // insert another note instead of updating this one.
    ASSERT_TRUE(annotations().noteDraft()->id);
    const QString id = *annotations().noteDraft()->id;
    annotations().setDraftMarkdown(QStringLiteral("God so loved the world\n"));
    ASSERT_TRUE(annotations().saveDraft().ok());
    EXPECT_EQ(repo().allNotes()->size(), 1);
    EXPECT_EQ((*repo().note(id))->markdown, QStringLiteral("God so loved the world\n")) << "stored untrimmed";

    // The exact range opens the note; an overlapping one starts a new draft.
    annotations().setNoteDraft(std::nullopt);
    // With no draft held, the controller looks for a stored note of exactly this range and opens
    // it.
    annotations().startNote(r);
    EXPECT_EQ(annotations().noteDraft()->id, id);
    annotations().startNote(range("JHN", 3, 16, 3, 17));
    EXPECT_EQ(annotations().noteDraft(), (NoteDraft { std::nullopt, range("JHN", 3, 16, 3, 17), QString() }));

    // A draft being replaced is saved first.
    annotations().setDraftMarkdown(QStringLiteral("typed just now"));
    // The draft for 3:16 to 3:17 was never saved by hand. Opening another note has to store it
    // first, or the typing would be lost.
    annotations().openNote(id);
    EXPECT_EQ(annotations().noteDraft()->id, id);
    ASSERT_TRUE(repo().note(range("JHN", 3, 16, 3, 17))->has_value());
    EXPECT_EQ((*repo().note(range("JHN", 3, 16, 3, 17)))->markdown, QStringLiteral("typed just now"));
    annotations().setDraftMarkdown(QStringLiteral("edited"));
    // Starting a note on another passage saves the held draft in the same way.
    annotations().startNote(range("JHN", 3, 1, 3, 1));
    EXPECT_EQ((*repo().note(id))->markdown, QStringLiteral("edited"));

    annotations().openNote(QStringLiteral("no such note"));
    EXPECT_EQ(annotations().noteDraft()->range, range("JHN", 3, 1, 3, 1)) << "an unknown id changes nothing";

    // The draft for 3:1 has no id, so there is no stored note to delete. The one opened next has
    // an id, and its row goes together with the draft.
    annotations().deleteDraftNote();
    EXPECT_FALSE(annotations().noteDraft()) << "a new draft is only cleared";
    annotations().openNote(id);
    annotations().deleteDraftNote();
    EXPECT_FALSE(annotations().noteDraft());
    EXPECT_FALSE(repo().note(id)->has_value());
}

// Deleted in the index or another window while this editor holds it, heard of through the notification or first
// found by a save: without typing here the draft goes and the note stays deleted; typing here used to be dropped
// and is now stored as a new note of the same passage.
TEST_F(AnnotationsControllerTest, ANoteDeletedElsewhereKeepsOnlyThisWindowsTyping)
{
    reader().start();
    reader().open(kjv("JHN", 3));
    const VerseRange passage = range("JHN", 3, 16, 3, 16);
    // A second repository on the same database. What it deletes is unknown to the controller until
    // the notification is delivered or a save runs into it.
    AnnotationRepository elsewhere(m_library->database(), Canon::shared());
    for (const bool typed : { false, true }) {
        for (const bool notified : { true, false }) {
            SCOPED_TRACE(testing::Message() << "typed " << typed << ", notified " << notified);
            auto stored = repo().saveNote(std::nullopt, passage, QStringLiteral("stored"));
            ASSERT_TRUE(stored.ok());
            // Lets the news of the insert pass before the note is opened, so that the only news
            // pending later is that of the delete.
            QCoreApplication::processEvents();
            annotations().openNote(stored->id);
            if (typed)
                annotations().setDraftMarkdown(QStringLiteral("stored, typed here"));

            ASSERT_TRUE(elsewhere.deleteNote(stored->id).ok());
            // When this is skipped the controller still believes the note exists, and saveDraft()
            // has to find out that the row is gone.
            if (notified)
                QCoreApplication::processEvents();
            EXPECT_TRUE(annotations().saveDraft().ok());
            QCoreApplication::processEvents();

            // Holds for typed text as well: it is stored under a new id, and the deleted one is
            // not used again.
            EXPECT_FALSE(repo().note(stored->id)->has_value()) << "the deleted note came back";
            if (!typed) {
                EXPECT_FALSE(annotations().noteDraft());
                EXPECT_TRUE(repo().allNotes()->isEmpty());
                continue;
            }
            ASSERT_EQ(repo().allNotes()->size(), 1);
            const VerseNote kept = repo().allNotes()->first();
            EXPECT_EQ(kept.range(), passage);
            EXPECT_EQ(kept.markdown, QStringLiteral("stored, typed here"));
            ASSERT_TRUE(annotations().noteDraft());
            EXPECT_EQ(annotations().noteDraft()->id, kept.id) << "later saves update the new note";
            EXPECT_EQ(annotations().noteConflict(), NoteConflict::keptAsNew);
            // The next round asserts exactly one stored note, so this one has to go. Rounds
            // without typing have left neither a note nor a draft.
            annotations().deleteDraftNote();
            QCoreApplication::processEvents();
        }
    }
}

// Two windows on one note, each saving before it heard of the other's write: the later save keeps both texts, the
// earlier one is not written over; a window that typed nothing takes the other text and writes nothing.
TEST_F(AnnotationsControllerTest, ASaveThatMeetsAChangeFromAnotherWindowKeepsBothTexts)
{
    auto stored = repo().saveNote(std::nullopt, range("JHN", 3, 16, 3, 16), QStringLiteral("base"));
    ASSERT_TRUE(stored.ok());
    // Receives the page that makeController creates for the second reader.
    FakeReaderPage* otherPage = nullptr;
    auto otherReader = makeController(&otherPage);
    AnnotationsController other(otherReader.get());
    // Shares a reader with other but holds a draft of its own, and stands for a window in which
    // nothing is typed.
    AnnotationsController idle(otherReader.get());
    // All three open the same stored text before any of them writes, so each later save starts
    // from "base".
    annotations().openNote(stored->id);
    other.openNote(stored->id);
    idle.openNote(stored->id);

    other.setDraftMarkdown(QStringLiteral("base, other"));
    ASSERT_TRUE(other.saveDraft().ok());
    // No events have been processed since the other save, so this draft still rests on "base" and
    // meets the change only while saving.
    annotations().setDraftMarkdown(QStringLiteral("base, mine"));
    ASSERT_TRUE(annotations().saveDraft().ok());
    // The text of the window that saves comes first, then a line of hyphens, then the stored text.
    // Both are kept whole, so "base" appears twice; nothing is merged word by word.
    const QString both = QStringLiteral("base, mine\n\n---\n\nbase, other");
    EXPECT_EQ((*repo().note(stored->id))->markdown, both);
    EXPECT_EQ(annotations().noteDraft()->markdown, both);
    EXPECT_EQ(annotations().noteConflict(), NoteConflict::keptBoth);

    const QDateTime written = (*repo().note(stored->id))->updatedAt;
    // Times are stored to the millisecond. Without the wait, a write made here could carry the
    // same time as the one before it and go unnoticed.
    QTest::qWait(20);
    // Nothing was typed here, so the save takes over the stored text and reports no conflict.
    ASSERT_TRUE(idle.saveDraft().ok());
    EXPECT_EQ(idle.noteDraft()->markdown, both);
    EXPECT_EQ(idle.noteConflict(), NoteConflict::none);
    EXPECT_EQ((*repo().note(stored->id))->updatedAt, written) << "nothing typed there, nothing written";

    // The notifications that follow change nothing more; the next typing is saved plainly.
    QCoreApplication::processEvents();
    EXPECT_EQ(other.noteDraft()->markdown, both) << "took the joined text: nothing typed there since its save";
    // This draft now rests on the joined text, so its save finds no foreign change and adds only
    // the exclamation mark, without a second separator.
    other.setDraftMarkdown(both + QStringLiteral("!"));
    ASSERT_TRUE(other.saveDraft().ok());
    EXPECT_EQ((*repo().note(stored->id))->markdown, both + QStringLiteral("!"));
    EXPECT_EQ(other.noteConflict(), NoteConflict::none);
}

TEST_F(AnnotationsControllerTest, FailuresAreLoggedWithTheirLines)
{
    reader().start();
    reader().open(kjv("JHN", 3));
    annotations().startNote(range("JHN", 3, 16, 3, 16));
    annotations().setDraftMarkdown(QStringLiteral("unsaved"));
    // The tables are dropped only after the chapter is open and the draft is typed, so the steps
    // before run on a whole database. Notes can still be read; only inserting one is refused.
    ASSERT_TRUE(exec(QStringLiteral("DROP TABLE highlight; DROP TABLE favorite;"
                                    "CREATE TRIGGER refuse BEFORE INSERT ON verse_note BEGIN "
                                    "SELECT RAISE(ABORT, 'disk says no'); END;"))
                    .ok());

    // This call hands back no status to check, so its failure can be seen only in the log read
    // below.
    annotations().handle(QStringLiteral("clear"), std::nullopt, { ref("JHN", 3, 16) }, QString());
    const Status saved = annotations().saveDraft();
    EXPECT_FALSE(saved.ok());
    // A failed save leaves the draft as it was, still without an id, so the text is not lost and a
    // later save would insert it.
    EXPECT_EQ(annotations().noteDraft(), (NoteDraft { std::nullopt, range("JHN", 3, 16, 3, 16), "unsaved" }));
    annotations().toggleFavorite();
    EXPECT_FALSE(annotations().isFavorite());

    const QString log = ShellTestEnvironment::logText();
    // The search starts at the closing bracket of the level, so any level passes for this line.
    // The two below must be logged as errors.
    EXPECT_TRUE(log.contains(QStringLiteral("] Annotation action clear: no such table: highlight")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("[ERROR] Saving note: disk says no")));
    EXPECT_TRUE(log.contains(QStringLiteral("[ERROR] Favorite: no such table: favorite")));
}

TEST_F(AnnotationsControllerTest, NavigateChoosesAVersionThatHasTheBook)
{
    reader().start();
    // John cannot be shown in what is opened here, so navigating there has to change to the
    // preferred Bible version.
    reader().open(story(1));
    // With the flags true and false, verse 16 becomes part of the position. With false and true,
    // as used for Romans below, the position has no verse.
    annotations().navigate(ref("JHN", 3, 16), true, false);
    const auto preferred = reader().preferredBibleVersion();
    ASSERT_TRUE(preferred);
    ASSERT_TRUE(reader().position());
    EXPECT_EQ(*reader().position(), (ReadingPosition { preferred->id, QStringLiteral("JHN"), 3, 16 }));

    annotations().navigate(ref("ROM", 8, 28), false, true);
    EXPECT_EQ(*reader().position(), (ReadingPosition { preferred->id, QStringLiteral("ROM"), 8, std::nullopt }));

    // In the Vulgate numbering the canon's Psalm 10:1 is its 9:22.
    reader().open(vulgate("PSA", 1));
    annotations().navigate(ref("PSA", 10, 1), true, false);
    // The open version has the book, so the reader stays in it and does not change to the
    // preferred one. The target is converted from the canon's numbering to that version's.
    EXPECT_EQ(*reader().position(), vulgate("PSA", 9, 22));

    // No installed Bible has the book: the reader stays.
    annotations().navigate(ref("XYZ", 1, 1), true, false);
    EXPECT_EQ(*reader().position(), vulgate("PSA", 9, 22));
}

// The text is read as pieces between dots and hyphens. Empty pieces are skipped, and what follows
// the third is ignored, so "JHN.3.16-18" gives John 3:16 and "JHN..3..16" gives the same.
TEST(AnnotationsController, ParseRef)
{
    using P = AnnotationsController::ParsedRef;
    // Builds the expected result for John; the last argument says whether the text named a
    // readable verse.
    const auto jhn = [](qint64 c, qint64 v, bool has) { return P { VerseRef { "JHN", c, v }, has }; };
    const struct
    {
        const char* text;
        // Empty when the book or chapter cannot be read; the book id must match in case as well. A
        // missing or unreadable verse is no failure: "JHN.3.x" gives verse 1 with the flag false,
        // so it can be told from a real verse 1.
        std::optional<P> parsed;
    } cases[] = {
        { "JHN.3.16-18", jhn(3, 16, true) },
        { "JHN.3", jhn(3, 1, false) },
        { "JHN", std::nullopt },
        { "John.3.16", std::nullopt },
        { "jhn.3.16", std::nullopt },
        { "JHN.x.1", std::nullopt },
        { "JHN.3.x", jhn(3, 1, false) },
        { "JHN.3.16.2", jhn(3, 16, true) },
        { "-JHN.3.16", jhn(3, 16, true) },
        { "JHN..3..16", jhn(3, 16, true) },
        { "", std::nullopt },
        { "---", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(AnnotationsController::parseRef(QLatin1String(c.text)), c.parsed) << c.text;
}
