/*
 * Passes each call of the transcript interface on to the one ViewerController it owns and keeps no
 * transcript state of its own.
 */
#include "Features/Ask/WebTranscriptViewer.h"

#include "Features/WebRenderer/ViewerController.h"

// A null controller, which is also the default argument, is replaced by a new one, because the
// other methods use m_controller without checking it.
WebTranscriptViewer::WebTranscriptViewer(std::unique_ptr<ViewerController> controller)
    : m_controller(controller ? std::move(controller) : std::make_unique<ViewerController>())
{
}

WebTranscriptViewer::~WebTranscriptViewer() = default;

// All three callbacks are assigned together, so one left empty in handlers overwrites the one set
// before.
void WebTranscriptViewer::setHandlers(Handlers handlers)
{
    m_controller->onNavigate = std::move(handlers.onNavigate);
    m_controller->onExchangeAction = std::move(handlers.onExchangeAction);
    m_controller->onReady = std::move(handlers.onReady);
}

void WebTranscriptViewer::renderTranscript(const QJsonArray& exchanges, const std::optional<QUrl>& baseUrl,
    bool scrollToEnd, const std::optional<QString>& placeholder)
{
    m_controller->renderTranscript(exchanges, baseUrl, scrollToEnd, placeholder);
}

void WebTranscriptViewer::updateExchange(const QJsonObject& exchange, bool scrollToEnd, qsizetype answerFrom)
{
    m_controller->updateExchange(exchange, scrollToEnd, answerFrom);
}

void WebTranscriptViewer::html(const QString& markdown, std::function<void(std::optional<QString>)> done)
{
    m_controller->html(markdown, std::move(done));
}
