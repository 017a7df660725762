#include "Features/Annotations/NoteEditorView.h"

#include "Features/Annotations/AnnotationsController.h"
#include "Features/Annotations/EmptyStateView.h"
#include "Features/Annotations/NotePreview.h"
#include "Features/Controls/SegmentedControl.h"
#include "Features/Reader/ReaderController.h"
#include "Features/Reader/ReaderSettingsStore.h"

#include <QApplication>
#include <QButtonGroup>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

std::optional<bool>& nextDeleteAnswer()
{
    static std::optional<bool> answer;
    return answer;
}

QToolButton* segment(const QString& title, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setText(title);
    button->setCheckable(true);
    button->setAutoRaise(false);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return button;
}

// A frame with the rounded, slightly darker background that the text and the preview sit on.
QWidget* roundedFrame(QWidget* content, QWidget* parent)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("noteBodyFrame"));
    frame->setStyleSheet(QStringLiteral("#noteBodyFrame { background: palette(alternate-base); border-radius: 6px; }"));
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(content);
    return frame;
}

} // namespace

NoteEditorView::NoteEditorView(AnnotationsController* annotations, ReaderSettingsStore* settings,
    std::unique_ptr<NotePreview> preview, QWidget* parent)
    : QWidget(parent)
    , m_annotations(annotations)
    , m_settings(settings)
    , m_previewView(std::move(preview))
{
    m_saveTimer.setSingleShot(true);
    m_saveTimer.setInterval(saveDelayMs());
    connect(&m_saveTimer, &QTimer::timeout, this, [this] {
        if (m_annotations)
            (void)m_annotations->saveDraft();
    });

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_states = new QStackedWidget(this);
    outer->addWidget(m_states);
    m_states->addWidget(new EmptyStateView(QStringLiteral("No Note Selected"), QStringLiteral("note.text"),
        QStringLiteral("Select verses and choose Note, or click a \u270E marker in the text."), m_states));

    auto* filled = new QWidget(m_states);
    auto* column = new QVBoxLayout(filled);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(1);
    auto* heading = new QLabel(QStringLiteral("Note"), filled);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    titles->addWidget(heading);
    m_label = new QLabel(filled);
    QFont small = m_label->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    m_label->setFont(small);
    m_label->setForegroundRole(QPalette::PlaceholderText);
    titles->addWidget(m_label);
    header->addLayout(titles);
    header->addStretch(1);
    auto* modes = new QWidget(filled);
    // 130 wide unless the desktop's font needs more: a segment's title is never cut.
    modes->setMinimumWidth(130);
    modes->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    modes->setAccessibleName(QStringLiteral("Mode"));
    auto* modeRow = new QHBoxLayout(modes);
    modeRow->setContentsMargins(0, 0, 0, 0);
    modeRow->setSpacing(0);
    m_editMode = segment(QStringLiteral("Edit"), modes);
    m_previewMode = segment(QStringLiteral("Preview"), modes);
    modeRow->addWidget(m_editMode);
    modeRow->addWidget(m_previewMode);
    auto* group = new SegmentedControl(this);
    group->setExclusive(true);
    group->addButton(m_editMode);
    group->addButton(m_previewMode);
    m_editMode->setChecked(true);
    connect(m_editMode, &QAbstractButton::clicked, this, [this] { setPreview(false); });
    connect(m_previewMode, &QAbstractButton::clicked, this, [this] { setPreview(true); });
    header->addWidget(modes);
    column->addLayout(header);

    m_body = new QStackedWidget(filled);
    m_edit = new QPlainTextEdit(filled);
    m_edit->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_edit->setFrameShape(QFrame::NoFrame);
    m_edit->viewport()->setAutoFillBackground(false);
    m_edit->setAccessibleName(QStringLiteral("Note text (Markdown)"));
    m_edit->setObjectName(QStringLiteral("noteEditor"));
    connect(m_edit, &QPlainTextEdit::textChanged, this, &NoteEditorView::textEdited);
    m_body->addWidget(roundedFrame(m_edit, m_body));
    m_body->addWidget(roundedFrame(m_previewView->widget(), m_body));
    column->addWidget(m_body, 1);

    auto* hint = new QLabel(
        QStringLiteral("Markdown, images (![](url)), ```mermaid diagrams and links are supported."), filled);
    QFont tiny = hint->font();
    tiny.setPointSizeF(tiny.pointSizeF() * 0.8);
    hint->setFont(tiny);
    hint->setForegroundRole(QPalette::PlaceholderText);
    hint->setWordWrap(true);
    column->addWidget(hint);

    m_conflict = new QLabel(filled);
    m_conflict->setWordWrap(true);
    m_conflict->setObjectName(QStringLiteral("noteConflict"));
    m_conflict->setStyleSheet(QStringLiteral("color: #b26a00;"));
    m_conflict->hide();
    column->addWidget(m_conflict);

    m_error = new QLabel(filled);
    m_error->setObjectName(QStringLiteral("noteSaveError"));
    m_error->setWordWrap(true);
    m_error->setStyleSheet(QStringLiteral("color: #c62828;"));
    m_error->hide();
    column->addWidget(m_error);

    auto* buttons = new QHBoxLayout;
    m_delete = new QPushButton(QStringLiteral("Delete\u2026"), filled);
    // In a sheet, Return would otherwise press the first button of the dialog, and that is this one.
    m_delete->setAutoDefault(false);
    connect(m_delete, &QPushButton::clicked, this, &NoteEditorView::requestDelete);
    buttons->addWidget(m_delete);
    buttons->addStretch(1);
    m_done = new QPushButton(QStringLiteral("Done"), filled);
    m_done->setAutoDefault(false);
    m_done->setToolTip(QStringLiteral("Ctrl+Return"));
    connect(m_done, &QPushButton::clicked, this, &NoteEditorView::done);
    for (const QKeySequence& keys :
        { QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter) }) {
        auto* shortcut = new QShortcut(keys, filled);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, &NoteEditorView::done);
    }
    buttons->addWidget(m_done);
    column->addLayout(buttons);
    m_states->addWidget(filled);

    connect(annotations, &AnnotationsController::noteDraftChanged, this, &NoteEditorView::draftChanged);
    connect(annotations, &AnnotationsController::noteEditingRequested, this, &NoteEditorView::takeKeyboard);
    connect(annotations, &AnnotationsController::noteConflictChanged, this, &NoteEditorView::conflictChanged);
    connect(annotations, &AnnotationsController::noteSaveErrorChanged, this, &NoteEditorView::saveErrorChanged);
    draftChanged();
    conflictChanged();
    saveErrorChanged();
}

NoteEditorView::~NoteEditorView() = default;

int NoteEditorView::saveDelayMs()
{
    // A test in another process sets a delay the autosave cannot win, so a quit is what stores the typing.
    bool ok = false;
    const int set = qEnvironmentVariableIntValue("VERDANTH_NOTE_SAVE_DELAY_MS", &ok);
    return ok && set > 0 && set <= kMaxSaveDelayMs ? set : kSaveDelayMs;
}

void NoteEditorView::setNextDeleteAnswer(std::optional<bool> confirm)
{
    nextDeleteAnswer() = confirm;
}

bool NoteEditorView::showsEmptyState() const
{
    return m_states->currentIndex() == 0;
}

void NoteEditorView::draftChanged()
{
    const std::optional<NoteDraft> draft = m_annotations ? m_annotations->noteDraft() : std::nullopt;
    // Asked before the switch: hiding the note moves the focus on to whatever comes next.
    const bool hadKeys = !draft && m_states->currentIndex() == 1 && isAncestorOf(QApplication::focusWidget());
    m_states->setCurrentIndex(draft ? 1 : 0);
    if (!draft) {
        if (hadKeys)
            Q_EMIT keyboardReleased();
        return;
    }
    const VerseRange& r = draft->range;
    m_label->setText(m_annotations->reader()->nativeLabel(
        { VerseRef { r.bookId, r.chapter, r.verseStart }, VerseRef { r.bookId, r.chapterEnd, r.verseEnd } }));
    if (m_edit->toPlainText() != draft->markdown) {
        // Text from another window may arrive while the reader types here: the caret stays where it was.
        const int caret = m_edit->textCursor().position();
        const QSignalBlocker quiet(m_edit);
        m_edit->setPlainText(draft->markdown);
        if (m_edit->hasFocus()) {
            QTextCursor cursor = m_edit->textCursor();
            cursor.setPosition(std::min(caret, int(draft->markdown.size())));
            m_edit->setTextCursor(cursor);
        }
    }
    m_delete->setEnabled(draft->id.has_value());
}

void NoteEditorView::conflictChanged()
{
    switch (m_annotations ? m_annotations->noteConflict() : NoteConflict::none) {
    case NoteConflict::none:
        m_conflict->hide();
        return;
    case NoteConflict::changedElsewhere:
        m_conflict->setText(QStringLiteral("This note was changed in another window. Your text stays here; when it "
                                           "is saved, the other window's text is kept below it."));
        break;
    case NoteConflict::keptBoth:
        m_conflict->setText(QStringLiteral(
            "This note was also changed in another window. Both texts are kept: the other window's text is below "
            "yours."));
        break;
    case NoteConflict::deletedElsewhere:
        m_conflict->setText(QStringLiteral(
            "This note was deleted in another window. Your text stays here; when it is saved, it becomes a new note."));
        break;
    case NoteConflict::keptAsNew:
        m_conflict->setText(
            QStringLiteral("This note was deleted in another window. Your text was saved as a new note."));
        break;
    }
    m_conflict->show();
}

void NoteEditorView::saveErrorChanged()
{
    // Every save of the draft reports here, the autosave's too: the reader learns at once that the typing is not
    // stored yet, where it is typed.
    const std::optional<QString> error = m_annotations ? m_annotations->noteSaveError() : std::nullopt;
    m_error->setText(error ? QStringLiteral("Couldn't save the note: %1").arg(*error) : QString());
    m_error->setVisible(error.has_value());
}

void NoteEditorView::takeKeyboard()
{
    // The request comes from the page or a menu while the reader holds the keyboard; typing goes here next.
    const std::optional<NoteDraft> draft = m_annotations ? m_annotations->noteDraft() : std::nullopt;
    if (draft && draft->markdown.isEmpty())
        setPreview(false);
    if (m_preview)
        return;
    m_edit->moveCursor(QTextCursor::End);
    m_edit->setFocus(Qt::OtherFocusReason);
}

void NoteEditorView::textEdited()
{
    if (m_annotations)
        m_annotations->setDraftMarkdown(m_edit->toPlainText());
    scheduleSave();
}

Status NoteEditorView::saveNow()
{
    // This save takes the typing the waiting autosave would have stored; it would only store it again.
    m_saveTimer.stop();
    return m_annotations ? m_annotations->saveDraft() : Status {};
}

void NoteEditorView::scheduleSave()
{
    // A restart: steady typing saves only once it pauses.
    m_saveTimer.start();
}

void NoteEditorView::setPreview(bool preview)
{
    m_editMode->setChecked(!preview);
    m_previewMode->setChecked(preview);
    if (preview == m_preview)
        return;
    m_preview = preview;
    // A failed save is logged and shown under the text, and the draft keeps the typing; the preview shows it anyway.
    if (preview && m_annotations)
        (void)saveNow();
    m_body->setCurrentIndex(preview ? 1 : 0);
    if (preview)
        renderPreview();
}

void NoteEditorView::renderPreview()
{
    QPointer<AnnotationsController> annotations = m_annotations;
    m_previewView->setOnNavigate([annotations](const QString& reference) {
        const auto parsed = AnnotationsController::parseRef(reference);
        if (annotations && parsed)
            annotations->navigate(parsed->start, parsed->hasVerse, !parsed->hasVerse);
    });
    ReaderTheme theme = ReaderTheme::light;
    if (m_settings) {
        const ReaderSettings& s = m_settings->settings();
        const bool dark = s.appearance == AppearanceMode::dark
            || (s.appearance == AppearanceMode::system && m_annotations
                && m_annotations->reader()->colorScheme() == ColorScheme::dark);
        theme = dark ? s.darkTheme : s.lightTheme;
    }
    m_previewView->setup(theme, false);
    const std::optional<NoteDraft> draft = m_annotations ? m_annotations->noteDraft() : std::nullopt;
    m_previewView->renderMarkdown(draft ? draft->markdown : QString(), QStringLiteral("Empty note"));
}

void NoteEditorView::done()
{
    if (!m_annotations || !m_annotations->noteDraft())
        return;
    const QString typed = m_annotations->noteDraft()->markdown;
    // On a failure the text stays in the editor with the reason under it; clearing the draft would lose it.
    if (!saveNow())
        return;
    // This save joined the other window's text to the typing: closing now would hide that from the reader.
    if (m_annotations->noteConflict() == NoteConflict::keptBoth && m_annotations->noteDraft()
        && m_annotations->noteDraft()->markdown != typed)
        return;
    m_annotations->setNoteDraft(std::nullopt);
}

void NoteEditorView::requestDelete()
{
    if (!m_annotations || !m_annotations->noteDraft() || !m_annotations->noteDraft()->id)
        return;
    bool confirmed = false;
    if (std::optional<bool> answer = std::exchange(nextDeleteAnswer(), std::nullopt)) {
        confirmed = *answer;
    } else {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Delete this note?"), QStringLiteral("Delete this note?"),
            QMessageBox::NoButton, window());
        box.setInformativeText(QStringLiteral("This cannot be undone."));
        box.setWindowModality(Qt::WindowModal);
        QPushButton* remove = box.addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
        box.addButton(QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::Cancel);
        box.exec();
        confirmed = box.clickedButton() == remove;
    }
    if (confirmed && m_annotations)
        m_annotations->deleteDraftNote();
}

void NoteEditorView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A window opened around the note (the narrow window's sheet) has nothing focused yet: the keyboard goes to
    // the text, as it does when a note is opened beside the reader.
    if (!window()->focusWidget() && !m_preview && m_annotations && m_annotations->noteDraft())
        m_edit->setFocus(Qt::OtherFocusReason);
}

void NoteEditorView::hideEvent(QHideEvent* event)
{
    // A failed save is logged and its reason kept for the editor to show; the draft keeps the typing.
    if (m_annotations && m_annotations->noteDraft())
        (void)saveNow();
    QWidget::hideEvent(event);
}
