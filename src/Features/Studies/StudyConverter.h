#pragma once

#include "Core/ClaudeBridge/AssistantError.h"
#include "Core/ClaudeBridge/OpenRouterClient.h"
#include "Core/Studies/StudyReply.h"
#include "Core/Support/Result.h"

#include <QFutureWatcher>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

class AssistantStream;
class ClaudeRunner;
class ClaudeSettingsStore;

// How a conversion fails: the provider's error unchanged, or a reply that is not a usable Study.
using StudyConverterError = std::variant<AssistantError, StudyConversionError>;
QString errorDescription(const StudyConverterError& error);

// Carries one Save as Study attempt with the assistant: sends the conversion prompt, then the user's answers to
// any questions, to whichever provider the settings make ready at that moment, keeping that provider's context
// between the two (the Claude Code conversation id, or the OpenRouter message history).
//
// Main thread only. Each start() or answer() ends exactly once with a reply or an error, delivered from the event
// loop on the main thread (never inside the call); one request at a time. cancel() stops the pending request,
// which then ends with the provider's cancellation error. Deleting the converter drops a pending request silently.
class StudyConverter : public QObject
{
    Q_OBJECT
public:
    using Outcome = Result<StudyReply, StudyConverterError>;
    using Done = std::function<void(const Outcome&)>;

    struct Options
    {
        QString workspace; // the assistant's working folder; the data root's claude-workspace when empty
        QUrl openRouterBaseUrl; // the service's own address when empty
    };

    explicit StudyConverter(ClaudeSettingsStore* claude, QObject* parent = nullptr);
    StudyConverter(ClaudeSettingsStore* claude, Options options, QObject* parent = nullptr);
    ~StudyConverter() override;

    // transcript: the whole Ask conversation in order; selected: the exchanges the user chose.
    void start(
        const QList<AskExchange>& transcript, const QList<AskExchange>& selected, const QString& sessionId, Done done);
    // The user's answers, by question id, to the questions of the last reply.
    void answer(const QMap<QString, QString>& answers, const QList<StudyReply::Question>& questions, Done done);
    void cancel();

    bool isRunning() const { return static_cast<bool>(m_done); }
    const std::optional<QString>& conversionSessionId() const { return m_conversionSessionId; }
    const QList<OpenRouterClient::Message>& apiMessages() const { return m_apiMessages; }

private:
    void run(const QString& prompt, const std::optional<QString>& resume, Done done);
    void runClaude(const QString& executable, const QString& prompt, const std::optional<QString>& resume);
    void runOpenRouter(const QString& prompt);
    void consume(std::unique_ptr<AssistantStream> stream, bool openRouter);
    void finish(Outcome outcome);

    QPointer<ClaudeSettingsStore> m_claude;
    ClaudeRunner* m_runner;
    OpenRouterClient* m_client;
    QString m_workspace;
    std::optional<QString> m_conversionSessionId;
    QList<OpenRouterClient::Message> m_apiMessages;

    // The request in progress.
    Done m_done;
    // Counts requests, so a key read for one that has since ended or been replaced is dropped.
    quint64 m_request = 0;
    std::unique_ptr<AssistantStream> m_stream;
    std::unique_ptr<QFutureWatcher<std::optional<QString>>> m_discovery;
    QString m_resultText;
};
