/*
 * Supplies the Markdown viewer behind StudyViewer: make uses the caller's factory when there is
 * one, otherwise the web version, which passes set-up, rendering and link handling on to the
 * ViewerController it owns.
 */
#include "Features/Studies/StudyViewer.h"

#include "Features/WebRenderer/MarkdownViewerView.h"
#include "Features/WebRenderer/ViewerController.h"

std::unique_ptr<StudyViewer> StudyViewer::make(const Factory& factory)
{
    if (factory)
        return factory();
    return std::make_unique<WebStudyViewer>();
}

WebStudyViewer::WebStudyViewer()
    : m_viewer(std::make_unique<ViewerController>())
{
}

// The viewer deletes its web view, which may sit in a widget tree; the empty holder stays there.
WebStudyViewer::~WebStudyViewer() = default;

QWidget* WebStudyViewer::widget()
{
    // Built on the first call and returned again after that. It gets no parent here, so the caller
    // has to place it.
    if (!m_view)
        m_view = new MarkdownViewerView(m_viewer.get());
    return m_view;
}

void WebStudyViewer::setup(ReaderTheme theme, bool transparent)
{
    m_viewer->setup(ReaderAppearance::rawValue(theme), transparent);
}

void WebStudyViewer::renderMarkdown(
    const QString& markdown, const std::optional<QUrl>& baseUrl, const QString& placeholder)
{
    m_viewer->renderMarkdown(markdown, baseUrl, placeholder);
}

void WebStudyViewer::setOnNavigate(std::function<void(const QString& reference)> handler)
{
    m_viewer->onNavigate = std::move(handler);
}
