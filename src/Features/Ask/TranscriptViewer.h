#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class ViewerController;

// The page an Ask transcript is shown in. The application's is the Markdown viewer (WebTranscriptViewer); tests
// record the calls instead. Main thread only.
class TranscriptViewer
{
public:
    struct Handlers
    {
        std::function<void(const QString& reference)> onNavigate;
        std::function<void(const QString& action, const QString& exchangeId)> onExchangeAction;
        std::function<void()> onReady;
    };

    virtual ~TranscriptViewer() = default;

    virtual void setHandlers(Handlers handlers) = 0;
    virtual void renderTranscript(const QJsonArray& exchanges, const std::optional<QUrl>& baseUrl, bool scrollToEnd,
        const std::optional<QString>& placeholder)
        = 0;
    // The exchange's "answer" holds its answer from the character answerFrom on (0: the whole answer), so a
    // streamed answer costs its new text, not its length.
    virtual void updateExchange(const QJsonObject& exchange, bool scrollToEnd, qsizetype answerFrom) = 0;
    // The page's HTML of the Markdown; nothing when the page is not ready or the conversion fails.
    virtual void html(const QString& markdown, std::function<void(std::optional<QString>)> done) = 0;
    // The web page behind it, for the panel that shows it; none for a stand-in.
    virtual ViewerController* controller() { return nullptr; }
};
