/*
 * Holds the controller's web view in a layout without margins; the constructor's call of webView()
 * builds the view and starts loading if there is none yet.
 */
#include "Features/WebRenderer/MarkdownViewerView.h"

#include "Features/WebRenderer/ViewerController.h"

#include <QVBoxLayout>
#include <QWebEngineView>

MarkdownViewerView::MarkdownViewerView(ViewerController* controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (controller)
        layout->addWidget(controller->webView());
}
