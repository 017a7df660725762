#include "Features/Annotations/ViewerNotePreview.h"

#include "Features/WebRenderer/MarkdownViewerView.h"
#include "Features/WebRenderer/ViewerController.h"

#include <optional>

ViewerNotePreview::ViewerNotePreview()
    : m_viewer(std::make_unique<ViewerController>())
{
}

// The viewer deletes its web view, which may sit in the editor's widget tree; the empty holder stays there.
ViewerNotePreview::~ViewerNotePreview() = default;

QWidget* ViewerNotePreview::widget()
{
    if (!m_view)
        m_view = new MarkdownViewerView(m_viewer.get());
    return m_view;
}

void ViewerNotePreview::setup(ReaderTheme theme, bool transparent)
{
    m_viewer->setup(ReaderAppearance::rawValue(theme), transparent);
}

void ViewerNotePreview::renderMarkdown(const QString& markdown, const QString& placeholder)
{
    m_viewer->renderMarkdown(markdown, std::nullopt, placeholder);
}

void ViewerNotePreview::setOnNavigate(std::function<void(const QString& reference)> handler)
{
    m_viewer->onNavigate = std::move(handler);
}
