#pragma once

#include "Features/Annotations/InspectorValues.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class AnnotationsController;
class NoteEditorView;
class NotePreview;
class QAbstractButton;
class QStackedWidget;
class ReaderSettingsStore;

// The whole content of a window's inspector: the "Ask AI" / "Note" mode control over the Ask panel or the
// note editor. The window state owns the mode and the focus flag and binds them to setMode and setFocusAnswers;
// choosing a segment emits modeChosen. A note editor is made afresh each time Note mode is shown.
class InspectorView : public QWidget
{
    Q_OBJECT
public:
    using PreviewFactory = std::function<std::unique_ptr<NotePreview>()>;

    // askPanel: the window's Ask panel, shown in Ask AI mode; the inspector takes it over.
    InspectorView(AnnotationsController* annotations, QWidget* askPanel, ReaderSettingsStore* settings,
        PreviewFactory previewFactory, QWidget* parent = nullptr);

    InspectorMode mode() const { return m_mode; }
    void setMode(InspectorMode mode);
    bool focusAnswers() const { return m_focusAnswers; }
    void setFocusAnswers(bool focus);

    // The editor while Note mode is shown; null otherwise.
    NoteEditorView* noteEditor() const { return m_editor; }
    QAbstractButton* segmentButton(InspectorMode mode) const;

Q_SIGNALS:
    void modeChosen(InspectorMode mode);
    // The note the keyboard was in closed.
    void noteKeyboardReleased();

private:
    void showContent();

    QPointer<AnnotationsController> m_annotations;
    ReaderSettingsStore* m_settings;
    PreviewFactory m_previewFactory;
    InspectorMode m_mode = InspectorMode::ask;
    bool m_focusAnswers = false;
    QAbstractButton* m_askButton = nullptr;
    QAbstractButton* m_noteButton = nullptr;
    QStackedWidget* m_content = nullptr;
    QWidget* m_askPanel = nullptr;
    QWidget* m_focusNotice = nullptr;
    QPointer<NoteEditorView> m_editor;
};
