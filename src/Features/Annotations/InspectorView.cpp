/*
 * Puts a segmented mode control over a stack of pages and keeps the two in step. Segment clicks
 * and the owner's setMode and setFocusAnswers calls lead to showContent, which derives the checked
 * segment and the visible page from m_mode and m_focusAnswers. The Ask panel and the focus notice
 * stay in the stack, while the note editor is built on entering Note mode and dropped on leaving
 * it.
 */
#include "Features/Annotations/InspectorView.h"

#include "Features/Annotations/AnnotationsController.h"
#include "Features/Annotations/EmptyStateView.h"
#include "Features/Annotations/NoteEditorView.h"
#include "Features/Annotations/NotePreview.h"
#include "Features/Controls/SegmentedControl.h"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

InspectorView::InspectorView(AnnotationsController* annotations, QWidget* askPanel, ReaderSettingsStore* settings,
    PreviewFactory previewFactory, QWidget* parent)
    : QWidget(parent)
    , m_annotations(annotations)
    , m_settings(settings)
    , m_previewFactory(std::move(previewFactory))
{
    setMinimumWidth(280);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* control = new QWidget(this);
    control->setAccessibleName(QStringLiteral("Inspector"));
    auto* row = new QHBoxLayout(control);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(0);
    auto* group = new SegmentedControl(this);
    // showContent needs both button pointers, so this loop has to meet both modes before the
    // constructor calls it; a mode other than ask lands in m_noteButton.
    for (InspectorMode mode : InspectorModes::all()) {
        auto* button = new QToolButton(control);
        button->setText(InspectorModes::rawValue(mode));
        button->setCheckable(true);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        group->addButton(button);
        row->addWidget(button);
        (mode == InspectorMode::ask ? m_askButton : m_noteButton) = button;
        connect(button, &QToolButton::clicked, this, [this, mode] {
            // The mode changes before the signal, so listeners read the new mode(), and an owner
            // that answers with setMode(mode) hits its early return. Clicking the segment already
            // chosen emits modeChosen too.
            setMode(mode);
            Q_EMIT modeChosen(mode);
        });
    }
    column->addWidget(control);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);

    m_content = new QStackedWidget(this);
    // Without a panel (views shown on their own) the mode keeps an empty place.
    m_askPanel = askPanel ? askPanel : new QWidget(m_content);
    m_focusNotice = new EmptyStateView(
        QStringLiteral("Answers are shown in the main area"), QStringLiteral("sparkles"), QString(), m_content);
    m_content->addWidget(m_askPanel);
    m_content->addWidget(m_focusNotice);
    column->addWidget(m_content, 1);
    showContent();
}

QAbstractButton* InspectorView::segmentButton(InspectorMode mode) const
{
    return mode == InspectorMode::ask ? m_askButton : m_noteButton;
}

void InspectorView::setMode(InspectorMode mode)
{
    if (mode == m_mode)
        return;
    m_mode = mode;
    showContent();
}

void InspectorView::setFocusAnswers(bool focus)
{
    if (focus == m_focusAnswers)
        return;
    // In Note mode the new flag changes nothing on screen; it picks the page once Ask mode
    // returns.
    m_focusAnswers = focus;
    showContent();
}

void InspectorView::showContent()
{
    m_askButton->setChecked(m_mode == InspectorMode::ask);
    m_noteButton->setChecked(m_mode == InspectorMode::note);
    if (m_mode == InspectorMode::note) {
        if (!m_editor && m_annotations) {
            m_editor = new NoteEditorView(m_annotations, m_settings, m_previewFactory(), m_content);
            connect(m_editor, &NoteEditorView::keyboardReleased, this, &InspectorView::noteKeyboardReleased);
            m_content->addWidget(m_editor);
        }
        m_content->setCurrentWidget(m_editor);
        return;
    }
    m_content->setCurrentWidget(m_focusAnswers ? m_focusNotice : m_askPanel);
    // The editor leaves the screen: hiding it saves the draft; the next Note mode starts a fresh one in Edit.
    if (m_editor) {
        // hide() sends no hide event to a widget that is already invisible, so the editor's
        // hideEvent cannot save then; the direct saveDraft covers that case.
        const bool shown = m_editor->isVisible();
        m_editor->hide();
        if (!shown && m_annotations && m_annotations->noteDraft())
            (void)m_annotations->saveDraft();
        m_content->removeWidget(m_editor);
        // Deletion waits for the event loop, so code of the editor still on the call stack can
        // finish. The pointer is cleared at once, since the QPointer would only reset when the
        // object is gone.
        m_editor->deleteLater();
        m_editor = nullptr;
    }
}
