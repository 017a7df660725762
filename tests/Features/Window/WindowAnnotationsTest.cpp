/*
 * Drives highlights, notes, favorites and copying through a whole main window, from the menu
 * commands to what the reader page receives. A recording page stands in for the web engine: tests
 * post the messages a real page would send, such as a selection, then trigger a command and read
 * the annotations last sent to the page. Stored changes may reach the page later, so those checks
 * wait, while menu, inspector and sheet states are checked at once. Toolbar buttons and page
 * messages are expected to end in the same state as the menu commands.
 */
#include "WindowFixture.h"

#include "Features/Annotations/AnnotationsController.h"
#include "Features/Annotations/AnnotationsIndexView.h"
#include "Features/Annotations/CopyRangeSheet.h"
#include "Features/Annotations/InspectorView.h"
#include "Features/Annotations/NoteEditorView.h"
#include "Features/Window/AppCommands.h"
#include "Features/Window/MainWindowToolbar.h"
#include "Support/Eventually.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QJsonArray>
#include <QJsonObject>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// One main window with the menu commands acting on it, as when it has the focus.
struct AnnotatedWindow
{
    // The window is opened before the menus are added, so the focus source already has a state to
    // return. It captures this object's address and reads the member on each call.
    AnnotatedWindow()
    {
        view = fixture.openWindow();
        state = view->windowState();
        commands.setFocusSource([this] { return state; });
        commands.addMenus(&bar);
    }

    // Looks the action up by object name, through submenus too. A misspelt id gives null, which
    // the callers dereference without a check.
    QAction* action(const char* id) { return bar.findChild<QAction*>(QLatin1String(id)); }
    FakeReaderPage& page() { return *fixture.pages.back(); }

    // The page reports a selection of verses of Genesis 1, as it does when the user drags over them.
    void select(const QStringList& refs, const QString& text)
    {
        // An empty list of references reports that the selection was cleared.
        QJsonArray list;
        for (const QString& ref : refs)
            list.append(ref);
        page().post(QJsonObject { { QStringLiteral("type"), QStringLiteral("selection") },
            { QStringLiteral("refs"), list }, { QStringLiteral("text"), text } });
    }

    // The highlights or notes of the last annotations the page was given.
    QJsonArray applied(const char* kind) const
    {
        // Reads the newest payload only. Nothing under the given key yields an empty array, so a
        // check for emptiness does not prove that a payload was sent.
        return fixture.pages.back()
            ->lastArgument(QStringLiteral("applyAnnotations"))
            .toObject()
            .value(QLatin1String(kind))
            .toArray();
    }

    // Declared first and so destroyed last: the menu bar and the commands, which point into the
    // window's state, go before the window does.
    WindowFixture fixture;
    MainWindowView* view = nullptr;
    WindowState* state = nullptr;
    AppCommands commands;
    QMenuBar bar;
};

const QStringList kFirstThree { QStringLiteral("GEN.1.1"), QStringLiteral("GEN.1.2"), QStringLiteral("GEN.1.3") };

} // namespace

TEST(WindowAnnotations, SelectionCommandsNeedASelection)
{
    AnnotatedWindow w;
    ASSERT_TRUE(w.state->hasAnnotations());
    ASSERT_NE(w.state->annotations(), nullptr);
    EXPECT_EQ(w.state->annotations()->reader(), w.state->reader());
    // These four act on selected verses, so they stay disabled until the page reports some.
    for (const char* id : { "copyWithReference", "addNote", "highlight", "removeHighlight" })
        EXPECT_FALSE(w.action(id)->isEnabled()) << id;
    // These work on the open chapter or on the window and need no selection.
    for (const char* id : { "copyChapter", "copyVerseRange", "favorite", "showAnnotations" })
        EXPECT_TRUE(w.action(id)->isEnabled()) << id;

    w.select(kFirstThree, QStringLiteral("In the beginning"));
    for (const char* id : { "copyWithReference", "addNote", "highlight", "removeHighlight" })
        EXPECT_TRUE(w.action(id)->isEnabled()) << id;
    w.select({}, QString());
    EXPECT_FALSE(w.action("highlight")->isEnabled());
}

TEST(WindowAnnotations, HighlightCommandsChangeThePagePayload)
{
    AnnotatedWindow w;
    EXPECT_TRUE(w.applied("highlights").isEmpty());
    w.select(kFirstThree, QStringLiteral("In the beginning"));

    // Counted beforehand because a payload was possibly sent when the window opened; only a larger
    // count shows that the highlight caused a new one.
    const qsizetype before = w.page().scripts(QStringLiteral("applyAnnotations")).size();
    w.action("highlight.green")->trigger();
    ASSERT_EVENTUALLY(w.page().scripts(QStringLiteral("applyAnnotations")).size() > before, 30000);
    const QJsonArray highlights = w.applied("highlights");
    // The three selected verses become one highlight with a start and an end, not three.
    ASSERT_EQ(highlights.size(), 1);
    EXPECT_EQ(highlights[0][QLatin1String("color")].toString(), QStringLiteral("green"));
    EXPECT_EQ(highlights[0][QLatin1String("start")].toString(), QStringLiteral("GEN.1.1"));
    EXPECT_EQ(highlights[0][QLatin1String("end")].toString(), QStringLiteral("GEN.1.3"));

    // The page's own selection action goes the same way.
    w.page().post(QJsonObject { { QStringLiteral("type"), QStringLiteral("selectionAction") },
        { QStringLiteral("action"), QStringLiteral("highlight") }, { QStringLiteral("color"), QStringLiteral("pink") },
        { QStringLiteral("refs"), QJsonArray { QStringLiteral("GEN.1.5") } }, { QStringLiteral("text"), QString() } });
    // The message carries its own reference, verse 5, which lies outside the first highlight and
    // so adds a second one.
    ASSERT_EQ_EVENTUALLY(w.applied("highlights").size(), 2, 30000);

    // Removal goes by the selection, still verses 1 to 3, and not by the verse in the last
    // message. The green highlight goes and the pink one on verse 5 stays.
    w.action("removeHighlight")->trigger();
    ASSERT_EQ_EVENTUALLY(w.applied("highlights").size(), 1, 30000);
    EXPECT_EQ(w.applied("highlights")[0][QLatin1String("color")].toString(), QStringLiteral("pink"));
}

TEST(WindowAnnotations, NoteCommandShowsTheNoteEditorAndSavesToThePage)
{
    AnnotatedWindow w;
    InspectorView* inspector = w.view->inspector();
    // The inspector starts hidden, so its appearance below is the command's doing.
    EXPECT_FALSE(inspector->isVisible());
    w.select(kFirstThree, QStringLiteral("In the beginning"));
    w.action("addNote")->trigger();
    EXPECT_TRUE(w.state->inspectorPresented());
    EXPECT_EQ(w.state->inspectorMode(), InspectorMode::note);
    EXPECT_TRUE(inspector->isVisible());
    EXPECT_EQ(inspector->mode(), InspectorMode::note);
    NoteEditorView* editor = inspector->noteEditor();
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(w.state->annotations()->noteDraft());
    // The draft takes its range from the selection, whose last verse is 3.
    EXPECT_EQ(w.state->annotations()->noteDraft()->range.verseEnd, 3);

    QTest::keyClicks(editor->textEdit(), QStringLiteral("Light before the sun."));
    // Finishing the editor stores the note, which then comes back to the page as part of its
    // annotations.
    editor->done();
    ASSERT_EQ_EVENTUALLY(w.applied("notes").size(), 1, 30000);
    EXPECT_EQ(w.applied("notes")[0][QLatin1String("start")].toString(), QStringLiteral("GEN.1.1"));
    // The page knows a note by this id and sends it back when its marker is clicked.
    const QString id = w.applied("notes")[0][QLatin1String("id")].toString();

    // Ask AI turns the shown note editor into the Ask panel; the page's note marker opens the note again.
    w.view->toolbar()->findChild<QToolButton*>(QStringLiteral("askAI"))->click();
    EXPECT_EQ(inspector->mode(), InspectorMode::ask);
    // The editor exists only while the note mode is shown, so the earlier pointer must not be used
    // from here on; the test asks the inspector for it again below.
    EXPECT_EQ(inspector->noteEditor(), nullptr);
    w.page().post(QJsonObject { { QStringLiteral("type"), QStringLiteral("openNote") }, { QStringLiteral("id"), id } });
    EXPECT_EQ(w.state->inspectorMode(), InspectorMode::note);
    ASSERT_NE(inspector->noteEditor(), nullptr);
    EXPECT_EQ(inspector->noteEditor()->textEdit()->toPlainText(), QStringLiteral("Light before the sun."));

    // Choosing a segment in the inspector writes the mode back to the window.
    inspector->segmentButton(InspectorMode::ask)->click();
    // The first checks went from state to inspector; this one proves the opposite direction.
    EXPECT_EQ(w.state->inspectorMode(), InspectorMode::ask);
}

TEST(WindowAnnotations, FavoriteSheetsAndCopyCommands)
{
    AnnotatedWindow w;
    // The button's state is read from its accessible name, which has to change together with the
    // menu text.
    auto* star = w.view->toolbar()->findChild<QToolButton*>(QStringLiteral("favorite"));
    ASSERT_TRUE(star->isEnabled());
    EXPECT_EQ(star->accessibleName(), QStringLiteral("Add Favorite"));
    w.action("favorite")->trigger();
    EXPECT_TRUE(w.state->annotations()->isFavorite());
    // The ampersand marks the menu's keyboard mnemonic and is part of the text being compared.
    EXPECT_EQ(w.action("favorite")->text(), QStringLiteral("Remove from &Favorites"));
    EXPECT_EQ(star->accessibleName(), QStringLiteral("Remove Favorite"));
    // The button undoes what the menu did, so both work on one favorite state.
    star->click();
    EXPECT_FALSE(w.state->annotations()->isFavorite());
    EXPECT_EQ(w.action("favorite")->text(), QStringLiteral("Add to &Favorites"));

    w.action("showAnnotations")->trigger();
    EXPECT_NE(qobject_cast<AnnotationsIndexView*>(w.view->openSheet(QStringLiteral("annotations"))), nullptr);
    // Dismissing the sheet must also clear the window's flag, or the state would still claim that
    // the sheet is open. The copy range sheet below keeps the same rule.
    w.view->openSheet(QStringLiteral("annotations"))->reject();
    EXPECT_FALSE(w.state->showAnnotations());
    w.action("copyVerseRange")->trigger();
    EXPECT_NE(qobject_cast<CopyRangeSheet*>(w.view->openSheet(QStringLiteral("copyRange"))), nullptr);
    w.view->openSheet(QStringLiteral("copyRange"))->reject();
    EXPECT_FALSE(w.state->showCopyRange());

    // No verses are selected here, so the text has to come from the open chapter itself.
    w.action("copyChapter")->trigger();
    EXPECT_TRUE(QGuiApplication::clipboard()->text().contains(QStringLiteral("In the beginning God created")));
    // The same words would also be in the copied chapter; the reference checked below is what this
    // command adds.
    w.select({ QStringLiteral("GEN.1.1") }, QStringLiteral("In the beginning God created the heaven and the earth."));
    w.action("copyWithReference")->trigger();
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(copied.contains(QStringLiteral("In the beginning God created the heaven and the earth.")))
        << copied.toStdString();
    EXPECT_TRUE(copied.contains(QStringLiteral("1:1"))) << copied.toStdString();
}
