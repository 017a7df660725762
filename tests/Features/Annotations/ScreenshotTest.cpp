#include "AnnotationsFixture.h"
#include "RecordingNotePreview.h"
#include "Support/Screenshots.h"

#include "Features/Annotations/AnnotationsIndexView.h"
#include "Features/Annotations/CopyRangeSheet.h"
#include "Features/Annotations/InspectorView.h"
#include "Features/Annotations/NoteEditorView.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

// Under a real X server (their own ctest entry runs them with xvfb-run): walks the annotation views as a new user
// would and keeps a screenshot of the screen after each step.
using AnnotationScreens = AnnotationsFixture;

namespace {

void shoot(const QString& name)
{
    Screenshots::save(QStringLiteral("annotations-") + name);
}

} // namespace

TEST_F(AnnotationScreens, WalkThrough)
{
    if (!Screenshots::onRealDisplay())
        GTEST_SKIP() << "needs an X server";
    reader().start();
    reader().open(kjv("JHN", 3));
    annotations().handle(QStringLiteral("highlight"), QStringLiteral("yellow"),
        { ref("JHN", 3, 16), ref("JHN", 3, 17), ref("JHN", 3, 18) }, QString());
    annotations().handle(QStringLiteral("highlight"), QStringLiteral("yellow"), { ref("JHN", 3, 19) }, QString());
    QCoreApplication::processEvents();
    ASSERT_EQ(repo().allHighlights()->size(), 1);

    auto log = std::make_shared<RecordingNotePreview::Log>();
    InspectorView inspector(
        &annotations(), nullptr, m_settings.get(), [log] { return std::make_unique<RecordingNotePreview>(log); });
    inspector.setWindowTitle(QStringLiteral("Inspector"));
    inspector.resize(360, 560);
    inspector.move(20, 20);
    inspector.show();
    inspector.setMode(InspectorMode::note);
    annotations().handle(QStringLiteral("note"), std::nullopt, { ref("JHN", 3, 16) }, QString());
    inspector.noteEditor()->textEdit()->setFocus();
    QTest::keyClicks(inspector.noteEditor()->textEdit(), QStringLiteral("God's love, shown: see [Romans 5:8](ROM.5.8)."));
    QTest::keyClick(inspector.noteEditor()->textEdit(), Qt::Key_Return);
    QTest::keyClick(inspector.noteEditor()->textEdit(), Qt::Key_Return);
    QTest::keyClicks(inspector.noteEditor()->textEdit(), QStringLiteral("**Whosoever** believeth."));
    shoot(QStringLiteral("1-note-editor"));
    inspector.noteEditor()->setPreview(true);
    shoot(QStringLiteral("2-note-preview"));

    AnnotationsIndexView index(&annotations());
    index.move(400, 20);
    index.show();
    shoot(QStringLiteral("3-annotations-index"));
    index.close();

    CopyRangeSheet sheet(&annotations());
    sheet.move(400, 60);
    sheet.show();
    sheet.toBox()->setValue(5);
    shoot(QStringLiteral("4-copy-range"));
    sheet.copy();
    std::printf("clipboard:\n%s\n", clipboardText().toUtf8().constData());
}

// Two windows on one note: the second deletes it while the first still has unsaved typing.
TEST_F(AnnotationScreens, NoteDeletedInAnotherWindow)
{
    if (!Screenshots::onRealDisplay())
        GTEST_SKIP() << "needs an X server";
    reader().start();
    reader().open(kjv("JHN", 3));
    auto stored = repo().saveNote(std::nullopt, range("JHN", 3, 16, 3, 16), QStringLiteral("For God so loved"));
    ASSERT_TRUE(stored.ok());
    FakeReaderPage* otherPage = nullptr;
    auto otherReader = makeController(&otherPage);
    otherReader->start();
    AnnotationsController other(otherReader.get());
    auto log = std::make_shared<RecordingNotePreview::Log>();
    const auto preview = [log] { return std::make_unique<RecordingNotePreview>(log); };
    InspectorView a(&annotations(), nullptr, m_settings.get(), preview);
    InspectorView b(&other, nullptr, m_settings.get(), preview);
    a.setWindowTitle(QStringLiteral("Window A"));
    b.setWindowTitle(QStringLiteral("Window B"));
    for (auto [view, x] : { std::pair { &a, 20 }, std::pair { &b, 420 } }) {
        view->resize(360, 560);
        view->move(x, 20);
        view->show();
        view->setMode(InspectorMode::note);
    }
    annotations().openNote(stored->id);
    other.openNote(stored->id);
    a.noteEditor()->setSaveDelay(60000);
    a.noteEditor()->textEdit()->setFocus();
    a.noteEditor()->textEdit()->moveCursor(QTextCursor::End);
    QTest::keyClicks(a.noteEditor()->textEdit(), QStringLiteral(" the world, typed in A"));
    shoot(QStringLiteral("1-both-open"));
    NoteEditorView::setNextDeleteAnswer(true);
    b.noteEditor()->deleteButton()->click();
    shoot(QStringLiteral("2-deleted-in-b"));
    a.noteEditor()->setPreview(true);
    a.noteEditor()->setPreview(false);
    shoot(QStringLiteral("3-saved-as-new-in-a"));
    std::printf("notes: %lld\n", static_cast<long long>(repo().allNotes()->size()));
}
