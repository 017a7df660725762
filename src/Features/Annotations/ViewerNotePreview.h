#pragma once

#include "Features/Annotations/NotePreview.h"

#include <QPointer>

#include <memory>

class MarkdownViewerView;
class ViewerController;

// The note editor's preview on a Markdown viewer page: one viewer, made with the editor and kept for its life;
// its widget is built on first use and belongs to whatever widget tree it is put in.
class ViewerNotePreview : public NotePreview
{
public:
    ViewerNotePreview();
    ~ViewerNotePreview() override;

    QWidget* widget() override;
    void setup(ReaderTheme theme, bool transparent) override;
    void renderMarkdown(const QString& markdown, const QString& placeholder) override;
    void setOnNavigate(std::function<void(const QString& reference)> handler) override;

    ViewerController* viewer() const { return m_viewer.get(); }

private:
    std::unique_ptr<ViewerController> m_viewer;
    QPointer<MarkdownViewerView> m_view;
};
