#pragma once

#include "Features/Ask/TranscriptViewer.h"
#include "Features/WebRenderer/ViewerController.h"

#include <memory>

// The transcript in the application's Markdown viewer page.
class WebTranscriptViewer : public TranscriptViewer
{
public:
    // The controller's page is built when its web view is first shown.
    explicit WebTranscriptViewer(std::unique_ptr<ViewerController> controller = {});
    ~WebTranscriptViewer() override;

    void setHandlers(Handlers handlers) override;
    void renderTranscript(const QJsonArray& exchanges, const std::optional<QUrl>& baseUrl, bool scrollToEnd,
        const std::optional<QString>& placeholder) override;
    void updateExchange(const QJsonObject& exchange, bool scrollToEnd, qsizetype answerFrom) override;
    void html(const QString& markdown, std::function<void(std::optional<QString>)> done) override;
    ViewerController* controller() override { return m_controller.get(); }

private:
    std::unique_ptr<ViewerController> m_controller;
};
