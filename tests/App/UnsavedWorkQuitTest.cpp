#include "App/MainWindow.h"
#include "App/QuitConfirmation.h"
#include "App/RootView.h"
#include "App/VerdanthApp.h"
#include "Core/Store/AppDatabase.h"
#include "Core/Store/DatabaseWriter.h"
#include "Core/Store/SqliteConnection.h"
#include "Core/Studies/Study.h"
#include "Features/Annotations/AnnotationsController.h"
#include "Features/Annotations/NoteEditorView.h"
#include "Features/Environment/AppEnvironment.h"
#include "Features/Reader/ReaderController.h"
#include "Features/Reader/ReaderPage.h"
#include "Features/Studies/SaveStudyFlow.h"
#include "Features/Studies/StudiesController.h"
#include "Features/Window/MainWindowView.h"
#include "Features/Window/WindowState.h"
#include "Support/Eventually.h"
#include "Support/TestSupport.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The reader's page without a web engine: these tests are about the note editor, the sheets and the quit.
class PlainPage : public ReaderPage
{
public:
    void evaluate(const QString&, Callback) override { }
};

// One window over a fresh library, as the user has it after the first start.
struct OpenWindow
{
    OpenWindow()
    {
        app.setQuitHandler([this] { ++quits; });
        window = app.openMainWindow();
        view = window->rootView()->mainWindowView();
    }
    ~OpenWindow() { QuitConfirmation::setNextAnswer(std::nullopt); }

    WindowState* state() const { return view->windowState(); }
    DatabaseWriter& writer() const { return view->reader()->database()->writer(); }

    // The library's file may grow no more, and what room is left inside it is taken, as on a full disk: the
    // writer's connection refuses every page beyond the file's size.
    void fillTheDisk()
    {
        ASSERT_TRUE(writer()
                        .writeWithoutTransaction([](SqliteConnection& db) -> Status {
                            if (Status s = db.exec(QStringLiteral("CREATE TABLE filler(b BLOB)")); !s)
                                return s;
                            if (Status s = db.exec(QStringLiteral("PRAGMA max_page_count = 1")); !s)
                                return s;
                            for (int size : { 4000, 1000, 200, 40, 8 }) {
                                while (db.exec(QStringLiteral("INSERT INTO filler VALUES (zeroblob(%1))").arg(size)))
                                    ;
                            }
                            return {};
                        })
                        .ok());
    }
    void freeTheDisk()
    {
        ASSERT_TRUE(writer()
                        .writeWithoutTransaction([](SqliteConnection& db) {
                            return db.exec(QStringLiteral("PRAGMA max_page_count = 1073741823"));
                        })
                        .ok());
    }

    NoteEditorView* visibleEditor() const
    {
        for (NoteEditorView* editor : view->findChildren<NoteEditorView*>()) {
            if (editor->isVisible())
                return editor;
        }
        return nullptr;
    }

    void pressQuit(QWidget* target)
    {
        QApplication::setActiveWindow(target->window());
        QTest::keyClick(target, Qt::Key_Q, Qt::ControlModifier);
    }

    std::unique_ptr<QTemporaryDir> dir = TestSupport::makeTempDir();
    AppEnvironment environment { AppPaths(dir->filePath(QStringLiteral("lib"))) };
    bool plainPages = [this] {
        environment.setReaderPageFactory([] { return std::make_unique<PlainPage>(); });
        return true;
    }();
    VerdanthApp app { environment };
    int quits = 0;
    MainWindow* window = nullptr;
    MainWindowView* view = nullptr;
};

QString storedNote(const AnnotationsController& annotations)
{
    auto notes = annotations.repo().allNotes();
    return notes && !notes->isEmpty() ? notes->constFirst().markdown : QString();
}

} // namespace

// A note typed on a full disk: the autosave's failure shows under the text at once, Ctrl+Q asks before it quits and
// drops the text, and once there is room again the same text is stored and the quit asks nothing.
TEST(UnsavedWorkQuit, NoteTypedOnAFullDiskIsShownAsUnsavedAndKeptFromTheQuit)
{
    OpenWindow w;
    ASSERT_NE(w.view, nullptr);
    AnnotationsController* annotations = w.state()->annotations();
    annotations->startNote(VerseRange { QStringLiteral("JHN"), 3, 16, 3, 16 });
    NoteEditorView* editor = nullptr;
    ASSERT_EVENTUALLY((editor = w.visibleEditor()) != nullptr, 30000);
    editor->setSaveDelay(10);
    w.fillTheDisk();

    // More than a page holds: the note needs pages the full disk cannot give.
    const QString typed = QStringLiteral("words typed on a full disk ").repeated(170);
    QApplication::setActiveWindow(w.window);
    QTest::keyClicks(editor->textEdit(), typed);
    ASSERT_EVENTUALLY(editor->errorLabel()->isVisible(), 30000);
    EXPECT_TRUE(editor->errorLabel()->text().startsWith(QStringLiteral("Couldn't save the note: ")))
        << editor->errorLabel()->text().toStdString();
    EXPECT_TRUE(editor->errorLabel()->text().contains(QStringLiteral("full")))
        << editor->errorLabel()->text().toStdString();

    QuitConfirmation::setNextAnswer(false);
    w.pressQuit(editor->textEdit());
    EXPECT_FALSE(QuitConfirmation::hasNextAnswer()) << "the quit did not ask about the unsaved note";
    EXPECT_EQ(w.quits, 0);
    EXPECT_EQ(editor->textEdit()->toPlainText(), typed);

    // Opening another note would replace the draft: it stays instead, with its failure.
    annotations->startNote(VerseRange { QStringLiteral("JHN"), 3, 17, 3, 17 });
    ASSERT_TRUE(annotations->noteDraft());
    EXPECT_EQ(annotations->noteDraft()->markdown, typed);

    w.freeTheDisk();
    QuitConfirmation::setNextAnswer(false);
    w.pressQuit(editor->textEdit());
    EXPECT_TRUE(QuitConfirmation::hasNextAnswer()) << "asked although the quit could save the note";
    EXPECT_EQ(w.quits, 1);
    EXPECT_EQ(storedNote(*annotations), typed);
    EXPECT_FALSE(editor->errorLabel()->isVisible());
}

// A highlight the store refuses tells the user so instead of silently not appearing. A highlight's row fits in
// the room any full library still has in its pages, so the refusal stands in for the full disk here.
TEST(UnsavedWorkQuit, RefusedHighlightSaysSo)
{
    OpenWindow w;
    ASSERT_NE(w.view, nullptr);
    ASSERT_TRUE(w.writer()
                    .writeWithoutTransaction([](SqliteConnection& db) {
                        return db.exec(QStringLiteral("CREATE TRIGGER full BEFORE INSERT ON highlight BEGIN "
                                                      "SELECT RAISE(ABORT, 'database or disk is full'); END"));
                    })
                    .ok());
    const QList<VerseRef> refs { VerseRef { QStringLiteral("JHN"), 3, 16 } };
    w.state()->annotations()->handle(QStringLiteral("highlight"), QStringLiteral("green"), refs, QStringLiteral("For"));
    QMessageBox* notice = nullptr;
    ASSERT_EVENTUALLY((notice = w.view->findChild<QMessageBox*>(QStringLiteral("annotationFailure"))) != nullptr
            && notice->isVisible(),
        30000);
    EXPECT_TRUE(notice->text().startsWith(QStringLiteral("Couldn't save the highlight: ")))
        << notice->text().toStdString();
    EXPECT_TRUE(w.state()->annotations()->repo().highlightsOfBook(QStringLiteral("JHN"))->isEmpty());
}

// Ctrl+Q over an open Edit Study sheet: nothing changed quits at once, a changed field asks first.
TEST(UnsavedWorkQuit, EditStudySheetWithChangesAsksBeforeQuitting)
{
    for (const bool changed : { false, true }) {
        SCOPED_TRACE(changed ? "changed" : "unchanged");
        OpenWindow w;
        ASSERT_NE(w.view, nullptr);
        StudiesController* studies = w.state()->studies();
        ASSERT_NE(studies, nullptr);
        Study study;
        study.id = QStringLiteral("8A3F52C4-1111-4222-8333-944455556666");
        study.title = QStringLiteral("Grace");
        study.question = QStringLiteral("What is grace?");
        study.answerMarkdown = QStringLiteral("A gift.");
        study.createdAt = study.updatedAt = QDateTime::currentDateTimeUtc();
        studies->setFlow(new SaveStudyFlow(study, {}, studies));
        QDialog* sheet = nullptr;
        ASSERT_EVENTUALLY((sheet = w.view->openSheet(QStringLiteral("saveStudy"))) != nullptr && sheet->isVisible(),
            30000);
        auto* title = sheet->findChild<QLineEdit*>(QStringLiteral("studyTitle"));
        ASSERT_NE(title, nullptr);
        if (changed) {
            QApplication::setActiveWindow(sheet);
            QTest::keyClicks(title, QStringLiteral(" and truth"));
            ASSERT_EQ(studies->flow()->title(), QStringLiteral("Grace and truth"));
        }

        QuitConfirmation::setNextAnswer(false);
        w.pressQuit(title);
        EXPECT_EQ(QuitConfirmation::hasNextAnswer(), !changed);
        EXPECT_EQ(w.quits, changed ? 0 : 1);
    }
}
