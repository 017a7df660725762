#include "AnnotationsFixture.h"
#include "RecordingNotePreview.h"

#include "Features/Annotations/InspectorView.h"
#include "Features/Annotations/NoteEditorView.h"
#include "Support/Eventually.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QThread>

#include <functional>

namespace {

class NoteEditorViewTest : public AnnotationsFixture
{
public:
    // The reader of another main window over the same library.
    std::unique_ptr<ReaderController> makeOtherReader() const
    {
        FakeReaderPage* page = nullptr;
        return makeController(&page);
    }

protected:
    void SetUp() override
    {
        AnnotationsFixture::SetUp();
        reader().start();
        reader().open(kjv("JHN", 3));
        log = std::make_shared<RecordingNotePreview::Log>();
        editor = std::make_unique<NoteEditorView>(
            &annotations(), m_settings.get(), std::make_unique<RecordingNotePreview>(log));
        editor->setSaveDelay(60);
        editor->resize(360, 480);
        editor->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(editor.get(), 30000));
    }
    void TearDown() override
    {
        editor.reset();
        AnnotationsFixture::TearDown();
    }

    void type(const QString& text)
    {
        editor->textEdit()->setFocus();
        QTest::keyClicks(editor->textEdit(), text);
    }

    std::shared_ptr<RecordingNotePreview::Log> log;
    std::unique_ptr<NoteEditorView> editor;
    NotificationCounter saves;
};

} // namespace

TEST_F(NoteEditorViewTest, SteadyTypingSavesOnceWhenItPauses)
{
    EXPECT_TRUE(editor->showsEmptyState());
    editor->setSaveDelay(NoteEditorView::kSaveDelayMs);
    const QTimer& timer = editor->autosaveTimer();
    EXPECT_TRUE(timer.isSingleShot());
    annotations().startNote(range("JHN", 3, 16, 3, 16));
    EXPECT_FALSE(editor->showsEmptyState());
    EXPECT_FALSE(editor->deleteButton()->isEnabled()) << "a note never stored cannot be deleted";
    // Posts left over from setting up are not saves.
    const int before = saves.settled();

    // No event loop runs while typing, so the timer cannot fire however slow the machine is. Each word waits
    // until most of the delay is spent; the next keystroke must start the delay afresh.
    const int half = NoteEditorView::kSaveDelayMs / 2;
    bool first = true;
    for (const char* word : { "For ", "God ", "so ", "loved ", "the ", "world" }) {
        if (!first) {
            while (timer.remainingTime() > half)
                QThread::msleep(5);
        }
        type(QLatin1String(word));
        ASSERT_TRUE(timer.isActive());
        EXPECT_GT(timer.remainingTime(), half) << "restarted by \"" << word << '"';
        first = false;
    }
    QElapsedTimer sinceLastKey;
    sinceLastKey.start();
    EXPECT_EQ(saves.count(), before) << "no save while typing goes on";
    EXPECT_TRUE(repo().allNotes()->isEmpty());
    EXPECT_EQ(annotations().noteDraft()->markdown, QStringLiteral("For God so loved the world"));

    // The pause: one save, not before the delay (a coarse timer may fire up to 5 % early).
    ASSERT_EQ_EVENTUALLY(saves.settled(), before + 1, 30000);
    EXPECT_GE(sinceLastKey.elapsed(), NoteEditorView::kSaveDelayMs * 95 / 100 - 1);
    EXPECT_FALSE(timer.isActive());
    QTest::qWait(100);
    EXPECT_EQ(saves.settled(), before + 1);
    ASSERT_EQ(repo().allNotes()->size(), 1);
    EXPECT_EQ(repo().allNotes()->at(0).markdown, QStringLiteral("For God so loved the world"));
    EXPECT_TRUE(editor->deleteButton()->isEnabled());
}

TEST_F(NoteEditorViewTest, PreviewSavesAtOnceAndRendersWithTheTheme)
{
    annotations().startNote(range("JHN", 3, 16, 3, 18));
    editor->setPreview(true);
    EXPECT_EQ(log->calls, (QStringList { "setup light 0", "render  | Empty note" }));
    EXPECT_EQ(saves.settled(), 0) << "a blank new note is not stored";
    editor->setPreview(false);

    type(QStringLiteral("See [the next](JHN.3.17)"));
    editor->setPreview(true);
    EXPECT_EQ(saves.count(), 0) << "not inside the switch";
    EXPECT_EQ(saves.settled(), 1) << "saved at once, before the delay";
    QTest::qWait(4 * 60);
    EXPECT_EQ(saves.settled(), 1) << "the autosave that was waiting does not store it again";
    EXPECT_EQ(log->calls.last(), QStringLiteral("render See [the next](JHN.3.17) | Empty note"));
    editor->setPreview(false);
    EXPECT_EQ(saves.settled(), 1) << "back to Edit saves nothing";

    // Links in the preview open their passage: a verse flashes, a chapter opens at its top.
    ASSERT_TRUE(log->onNavigate);
    log->onNavigate(QStringLiteral("ROM.8.28"));
    EXPECT_EQ(*reader().position(), kjv("ROM", 8, 28));
    log->onNavigate(QStringLiteral("PSA.23"));
    EXPECT_EQ(*reader().position(), kjv("PSA", 23));
    log->onNavigate(QStringLiteral("nowhere"));
    EXPECT_EQ(*reader().position(), kjv("PSA", 23));
    QTest::qWait(150);
}

TEST_F(NoteEditorViewTest, DoneAndCtrlReturnSaveAndClear)
{
    annotations().startNote(range("JHN", 3, 16, 3, 16));
    type(QStringLiteral("done by button"));
    editor->doneButton()->click();
    EXPECT_FALSE(annotations().noteDraft());
    EXPECT_TRUE(editor->showsEmptyState());
    EXPECT_EQ(repo().allNotes()->at(0).markdown, QStringLiteral("done by button"));
    const int posted = saves.settled();
    QTest::qWait(150);
    EXPECT_EQ(saves.settled(), posted) << "the pending autosave finds no draft";

    annotations().startNote(range("JHN", 3, 17, 3, 17));
    type(QStringLiteral("done by keys"));
    QApplication::setActiveWindow(editor.get());
    QTest::keyClick(editor->textEdit(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_FALSE(annotations().noteDraft());
    EXPECT_TRUE(repo().note(range("JHN", 3, 17, 3, 17))->has_value());
}

// "Done" used to clear the draft even when the save failed, losing the text without a word.
TEST_F(NoteEditorViewTest, DoneKeepsTheTextWhenTheSaveFails)
{
    annotations().startNote(range("JHN", 3, 16, 3, 16));
    type(QStringLiteral("precious words"));
    ASSERT_TRUE(exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON verse_note BEGIN "
                                    "SELECT RAISE(ABORT, 'the disk is full'); END;"))
                    .ok());
    editor->doneButton()->click();
    ASSERT_TRUE(annotations().noteDraft());
    EXPECT_EQ(editor->textEdit()->toPlainText(), QStringLiteral("precious words"));
    EXPECT_FALSE(editor->errorLabel()->isHidden());
    EXPECT_EQ(editor->errorLabel()->text(), QStringLiteral("Couldn't save the note: the disk is full"));

    ASSERT_TRUE(exec(QStringLiteral("DROP TRIGGER refuse;")).ok());
    editor->doneButton()->click();
    EXPECT_FALSE(annotations().noteDraft());
    EXPECT_EQ(repo().allNotes()->at(0).markdown, QStringLiteral("precious words"));
}

TEST_F(NoteEditorViewTest, DeleteAsksFirst)
{
    auto stored = repo().saveNote(std::nullopt, range("JHN", 3, 16, 3, 16), QStringLiteral("to go"));
    ASSERT_TRUE(stored.ok());
    annotations().openNote(stored->id);
    ASSERT_TRUE(editor->deleteButton()->isEnabled());

    NoteEditorView::setNextDeleteAnswer(false);
    editor->deleteButton()->click();
    EXPECT_TRUE(annotations().noteDraft());
    EXPECT_TRUE(repo().note(stored->id)->has_value());

    NoteEditorView::setNextDeleteAnswer(true);
    editor->deleteButton()->click();
    EXPECT_FALSE(annotations().noteDraft());
    EXPECT_FALSE(repo().note(stored->id)->has_value());
    EXPECT_TRUE(editor->showsEmptyState());
}

// With nothing typed here since it was opened or saved, a note deleted elsewhere leaves this editor as well.
TEST_F(NoteEditorViewTest, ANoteDeletedElsewhereWithoutTypingEmptiesTheEditor)
{
    auto stored = repo().saveNote(std::nullopt, range("JHN", 3, 16, 3, 16), QStringLiteral("shared"));
    annotations().openNote(stored->id);
    editor->textEdit()->moveCursor(QTextCursor::End);
    type(QStringLiteral(" edit"));
    ASSERT_EQ_EVENTUALLY((*repo().note(stored->id))->markdown, QStringLiteral("shared edit"), 30000);
    saves.settled();
    AnnotationRepository(m_library->database(), Canon::shared()).deleteNote(stored->id).ok();
    QCoreApplication::processEvents();
    EXPECT_TRUE(editor->showsEmptyState());
    QTest::qWait(150);
    EXPECT_TRUE(repo().allNotes()->isEmpty()) << "the autosave did not bring it back";
}

TEST_F(NoteEditorViewTest, TheInspectorSavesWhenLeavingNoteModeAndStartsAfresh)
{
    InspectorView inspector(
        &annotations(), nullptr, m_settings.get(), [this] { return std::make_unique<RecordingNotePreview>(log); });
    inspector.resize(360, 600);
    inspector.show();
    inspector.setMode(InspectorMode::note);
    ASSERT_TRUE(inspector.noteEditor());
    annotations().startNote(range("JHN", 3, 1, 3, 2));
    inspector.noteEditor()->setSaveDelay(10000);
    inspector.noteEditor()->setPreview(true);
    inspector.noteEditor()->textEdit()->setPlainText(QStringLiteral("unsaved"));
    EXPECT_TRUE(repo().allNotes()->isEmpty());

    inspector.segmentButton(InspectorMode::ask)->click();
    EXPECT_EQ(inspector.mode(), InspectorMode::ask);
    EXPECT_EQ(repo().allNotes()->size(), 1) << "leaving the screen saved the draft";
    inspector.setMode(InspectorMode::note);
    EXPECT_FALSE(inspector.noteEditor()->isPreview()) << "a fresh editor starts in Edit";
}

TEST_F(NoteEditorViewTest, StartingANoteMovesTheKeyboardFromThePageToTheText)
{
    // The page stands in for the reader, which holds the keyboard while verses are selected.
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* page = new QLineEdit(&window);
    layout->addWidget(page);
    layout->addWidget(editor.get());
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 30000));
    const auto keyboardAtPage = [&] {
        page->setFocus();
        ASSERT_EVENTUALLY(page->hasFocus(), 30000);
    };

    // A new note in Preview goes back to Edit: there is nothing to preview yet.
    editor->setPreview(true);
    keyboardAtPage();
    annotations().startNote(range("JHN", 3, 16, 3, 16));
    EXPECT_FALSE(editor->isPreview());
    EXPECT_EVENTUALLY(editor->textEdit()->hasFocus(), 30000);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("typed at once"));
    EXPECT_EQ(annotations().noteDraft()->markdown, QStringLiteral("typed at once"));
    ASSERT_TRUE(annotations().saveDraft());

    // A stored note keeps the mode the reader chose; in Edit its text takes the keyboard.
    keyboardAtPage();
    annotations().startNote(range("JHN", 3, 16, 3, 16));
    EXPECT_EVENTUALLY(editor->textEdit()->hasFocus(), 30000);
    EXPECT_EQ(editor->textEdit()->textCursor().position(), QStringLiteral("typed at once").size())
        << "typing goes on at the end";
    editor->setPreview(true);
    keyboardAtPage();
    annotations().startNote(range("JHN", 3, 16, 3, 16));
    EXPECT_TRUE(editor->isPreview());

    layout->removeWidget(editor.get());
    editor->setParent(nullptr);
}

namespace {

// A second main window on the same library: its own reader, annotations controller and note editor.
struct OtherWindow
{
    explicit OtherWindow(NoteEditorViewTest& test, ReaderSettingsStore* settings)
    {
        reader = test.makeOtherReader();
        reader->start();
        annotations = std::make_unique<AnnotationsController>(reader.get());
        editor = std::make_unique<NoteEditorView>(annotations.get(), settings,
            std::make_unique<RecordingNotePreview>(std::make_shared<RecordingNotePreview::Log>()));
        editor->setSaveDelay(60000);
        editor->resize(360, 480);
        editor->show();
    }
    ~OtherWindow()
    {
        editor.reset();
        annotations.reset();
        reader.reset();
    }

    std::unique_ptr<ReaderController> reader;
    std::unique_ptr<AnnotationsController> annotations;
    std::unique_ptr<NoteEditorView> editor;
};

void typeInto(NoteEditorView& editor, const QString& text)
{
    editor.textEdit()->moveCursor(QTextCursor::End);
    QTest::keyClicks(editor.textEdit(), text);
}

} // namespace

// Typing in one window, then in another, then "Done" in the first used to store the first window's text and drop
// the second's, while the second still showed its own. Now the second window keeps its typing, is told, and its
// save keeps both texts; "Done" there stays open on the joined text until it is pressed again.
TEST_F(NoteEditorViewTest, TwoWindowsTypingInOneNoteKeepBothTexts)
{
    auto stored = repo().saveNote(std::nullopt, range("JHN", 3, 16, 3, 16), QStringLiteral("shared"));
    ASSERT_TRUE(stored.ok());
    OtherWindow b(*this, m_settings.get());
    editor->setSaveDelay(60000);
    annotations().openNote(stored->id);
    b.annotations->openNote(stored->id);
    saves.settled();

    typeInto(*editor, QStringLiteral(" from A"));
    typeInto(*b.editor, QStringLiteral(" from B"));
    editor->doneButton()->click();
    EXPECT_TRUE(editor->showsEmptyState());
    EXPECT_EQ((*repo().note(stored->id))->markdown, QStringLiteral("shared from A"));
    EXPECT_TRUE(b.editor->conflictLabel()->isHidden());

    saves.settled();
    EXPECT_EQ(b.editor->textEdit()->toPlainText(), QStringLiteral("shared from B")) << "the typing stays";
    EXPECT_FALSE(b.editor->conflictLabel()->isHidden()) << "and the window says why";
    EXPECT_TRUE(
        b.editor->conflictLabel()->text().startsWith(QStringLiteral("This note was changed in another window.")));

    // The joined text arrives under the reader's caret, which stays at the end of their own typing.
    QApplication::setActiveWindow(b.editor.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(b.editor.get(), 30000));
    b.editor->textEdit()->setFocus();
    ASSERT_EVENTUALLY(b.editor->textEdit()->hasFocus(), 30000);
    const QString both = QStringLiteral("shared from B\n\n---\n\nshared from A");
    b.editor->doneButton()->click();
    EXPECT_EQ(b.editor->textEdit()->textCursor().position(), QStringLiteral("shared from B").size());
    EXPECT_EQ((*repo().note(stored->id))->markdown, both);
    EXPECT_FALSE(b.editor->showsEmptyState()) << "the joined text is shown before the editor closes";
    EXPECT_EQ(b.editor->textEdit()->toPlainText(), both);
    EXPECT_TRUE(b.editor->conflictLabel()->text().startsWith(QStringLiteral("This note was also changed")));
    b.editor->doneButton()->click();
    EXPECT_TRUE(b.editor->showsEmptyState());
    EXPECT_TRUE(b.editor->conflictLabel()->isHidden());
    EXPECT_EQ((*repo().note(stored->id))->markdown, both);
    EXPECT_EQ(repo().allNotes()->size(), 1);
}

// With nothing typed since it was opened, an editor shows what another window stored, and its own later saves
// (the autosave, Preview, leaving the screen, "Done") do not put the old text back.
TEST_F(NoteEditorViewTest, AnEditorWithoutTypingShowsTheTextStoredElsewhere)
{
    auto stored = repo().saveNote(std::nullopt, range("JHN", 3, 16, 3, 16), QStringLiteral("first"));
    ASSERT_TRUE(stored.ok());
    OtherWindow b(*this, m_settings.get());
    annotations().openNote(stored->id);
    b.annotations->openNote(stored->id);
    b.editor->textEdit()->setFocus();
    b.editor->textEdit()->moveCursor(QTextCursor::End);

    typeInto(*editor, QStringLiteral(" and second"));
    ASSERT_EQ_EVENTUALLY((*repo().note(stored->id))->markdown, QStringLiteral("first and second"), 30000);
    saves.settled();
    EXPECT_EQ(b.editor->textEdit()->toPlainText(), QStringLiteral("first and second"));
    EXPECT_TRUE(b.editor->conflictLabel()->isHidden());

    b.editor->setPreview(true);
    b.editor->setPreview(false);
    b.editor->hide();
    b.editor->show();
    b.editor->doneButton()->click();
    EXPECT_EQ((*repo().note(stored->id))->markdown, QStringLiteral("first and second"));
}

// Reading a note used to store it again on every Preview, on leaving the screen and on "Done", so "Newest first"
// listed notes that were only read. Only changed text is written.
TEST_F(NoteEditorViewTest, ViewingANoteLeavesItsDateAlone)
{
    auto stored = repo().saveNote(std::nullopt, range("JHN", 3, 16, 3, 16), QStringLiteral("only read"));
    ASSERT_TRUE(stored.ok());
    const int before = saves.settled();
    QTest::qWait(20); // a write would now store a later time

    annotations().openNote(stored->id);
    editor->setPreview(true);
    editor->setPreview(false);
    editor->hide(); // the inspector turns to Ask AI, or the window closes on quitting
    editor->show();
    QTest::qWait(150); // an autosave would have fired
    editor->doneButton()->click();
    EXPECT_EQ(saves.settled(), before) << "nothing was written";
    EXPECT_EQ((*repo().note(stored->id))->updatedAt, stored->updatedAt);

    // A change is still written, and so is the text changed back afterwards.
    annotations().openNote(stored->id);
    typeInto(*editor, QStringLiteral("!"));
    editor->setPreview(true);
    EXPECT_EQ((*repo().note(stored->id))->markdown, QStringLiteral("only read!"));
    EXPECT_GT((*repo().note(stored->id))->updatedAt, stored->updatedAt);
    editor->setPreview(false);
    editor->textEdit()->setPlainText(QStringLiteral("only read"));
    editor->doneButton()->click();
    EXPECT_EQ((*repo().note(stored->id))->markdown, QStringLiteral("only read"));
}

// A note deleted in another window while this one had unsaved typing used to empty this editor and drop the
// typing. The typing stays with a notice, and whichever save comes next stores it as a new note of the passage.
TEST_F(NoteEditorViewTest, TypingInANoteDeletedElsewhereIsSavedAsANewNote)
{
    const VerseRange passage = range("JHN", 3, 16, 3, 16);
    OtherWindow b(*this, m_settings.get());
    editor->setSaveDelay(60000);
    const struct
    {
        const char* save;
        std::function<void()> run;
    } saveRoutes[] = {
        { "autosave", [&] { editor->setSaveDelay(60); } },
        { "Done", [&] { editor->doneButton()->click(); } },
        { "Preview", [&] { editor->setPreview(true); } },
        { "leaving", [&] { editor->hide(); } },
    };
    for (const auto& route : saveRoutes) {
        SCOPED_TRACE(route.save);
        auto stored = repo().saveNote(std::nullopt, passage, QStringLiteral("shared"));
        ASSERT_TRUE(stored.ok());
        saves.settled();
        annotations().openNote(stored->id);
        b.annotations->openNote(stored->id);
        typeInto(*editor, QStringLiteral(" typed in A"));

        NoteEditorView::setNextDeleteAnswer(true);
        b.editor->deleteButton()->click();
        saves.settled();
        EXPECT_TRUE(b.editor->showsEmptyState());
        ASSERT_FALSE(editor->showsEmptyState()) << "the typing was dropped";
        EXPECT_EQ(editor->textEdit()->toPlainText(), QStringLiteral("shared typed in A"));
        EXPECT_FALSE(editor->conflictLabel()->isHidden());
        EXPECT_TRUE(editor->conflictLabel()->text().startsWith(
            QStringLiteral("This note was deleted in another window. Your text stays here")));
        EXPECT_FALSE(editor->deleteButton()->isEnabled()) << "nothing stored is left to delete";

        route.run();
        ASSERT_EQ_EVENTUALLY(repo().allNotes()->size(), 1, 30000);
        const VerseNote kept = repo().allNotes()->first();
        EXPECT_NE(kept.id, stored->id) << "the deleted note must stay deleted";
        EXPECT_EQ(kept.range(), passage);
        EXPECT_EQ(kept.markdown, QStringLiteral("shared typed in A"));
        saves.settled();

        // Reset for the next route: the editor shown, in Edit, with no draft and no note.
        editor->show();
        editor->setPreview(false);
        editor->setSaveDelay(60000);
        if (annotations().noteDraft()) {
            EXPECT_EQ(annotations().noteDraft()->id, kept.id);
            EXPECT_TRUE(editor->conflictLabel()->text().endsWith(QStringLiteral("saved as a new note.")));
            EXPECT_TRUE(editor->deleteButton()->isEnabled());
        }
        annotations().setNoteDraft(std::nullopt);
        ASSERT_TRUE(repo().deleteNote(kept.id).ok());
        saves.settled();
    }
}
