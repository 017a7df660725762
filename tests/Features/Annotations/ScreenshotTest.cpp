#include "AnnotationsFixture.h"
#include "RecordingNotePreview.h"

#include "Features/Annotations/AnnotationsIndexView.h"
#include "Features/Annotations/CopyRangeSheet.h"
#include "Features/Annotations/InspectorView.h"
#include "Features/Annotations/NoteEditorView.h"
#include "Features/Ask/AskModel.h"

#include <QDir>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSpinBox>
#include <QTest>

// Run by hand under xvfb-run with QT_QPA_PLATFORM=xcb and VERDANTH_SCREENSHOT_DIR set: walks the annotation
// views as a new user would and keeps a screenshot of the screen after each step.
using AnnotationScreens = AnnotationsFixture;

namespace {

void shoot(const QString& name)
{
    const QString dir = qEnvironmentVariable("VERDANTH_SCREENSHOT_DIR");
    QTest::qWait(300);
    QProcess::execute(QStringLiteral("import"),
        { QStringLiteral("-window"), QStringLiteral("root"), QDir(dir).filePath(name + QStringLiteral(".png")) });
}

} // namespace

TEST_F(AnnotationScreens, DISABLED_WalkThrough)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("VERDANTH_SCREENSHOT_DIR"));
    reader().start();
    reader().open(kjv("JHN", 3));
    annotations().handle(QStringLiteral("highlight"), QStringLiteral("yellow"),
        { ref("JHN", 3, 16), ref("JHN", 3, 17), ref("JHN", 3, 18) }, QString());
    annotations().handle(QStringLiteral("highlight"), QStringLiteral("yellow"), { ref("JHN", 3, 19) }, QString());
    QCoreApplication::processEvents();
    ASSERT_EQ(repo().allHighlights()->size(), 1);

    AskModel ask;
    auto log = std::make_shared<RecordingNotePreview::Log>();
    InspectorView inspector(
        &annotations(), &ask, m_settings.get(), [log] { return std::make_unique<RecordingNotePreview>(log); });
    inspector.setWindowTitle(QStringLiteral("Inspector"));
    inspector.resize(360, 560);
    inspector.move(20, 20);
    inspector.show();
    inspector.setMode(InspectorMode::note);
    annotations().handle(QStringLiteral("note"), std::nullopt, { ref("JHN", 3, 16) }, QString());
    inspector.noteEditor()->textEdit()->setFocus();
    QTest::keyClicks(inspector.noteEditor()->textEdit(),
        QStringLiteral("God's love, shown: see [Romans 5:8](ROM.5.8).\n\n**Whosoever** believeth."));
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
