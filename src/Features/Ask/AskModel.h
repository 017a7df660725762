#pragma once

#include "Core/ClaudeBridge/AskContextItem.h"
#include "Core/ClaudeBridge/AssistantError.h"
#include "Core/ClaudeBridge/ClaudeEvent.h"
#include "Core/ClaudeBridge/ClaudeWorkspace.h"
#include "Core/Store/AskExchange.h"
#include "Core/Store/AskRepository.h"
#include "Core/Store/AskSession.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class AnnotationsController;
class AssistantStream;
class ClaudeRunner;
class ClaudeSettingsStore;
class OpenRouterClient;
class ReaderController;
class TranscriptViewer;
class QThreadPool;
struct AskSeed;

// The Ask AI model of one main window: the open conversation and its exchanges, the composer's question and
// context items, and the one answer that may be running. It stores each question, writes its context into the
// assistant's working folder, starts Claude Code or OpenRouter, streams the answer into the transcript viewer
// and stores how the answer ended. Main thread only; one change signal per observed property.
//
// Rows of the store may come from a restored backup, so nothing read from them reaches a path or the tool's
// command line unchecked: session ids must name one folder, stored file items are copied only from our own
// temporary folder, and a Claude session id that reads as an option is not passed on.
class AskModel : public QObject
{
    Q_OBJECT
public:
    // Hooks for tests; the application leaves them empty.
    struct Options
    {
        std::unique_ptr<TranscriptViewer> viewer; // the Markdown viewer page when empty
        QString workspaceRoot; // the data root's claude-workspace folder when empty
        QString resourcesDir; // the installed resources when empty
        QString temporaryBase; // the system's temporary folder when empty
        QUrl openRouterBaseUrl; // the service's own address when empty
        std::function<qint64()> clockMs; // a monotonic clock in milliseconds; the process's when empty
        int stopGraceMs = 0; // the runner's own grace period when 0
    };

    static constexpr int kSessionListLimit = 50;
    static constexpr int kTitleCharacters = 80;
    static constexpr qint64 kPushIntervalMs = 80;
    // How much of an answer goes to the page: it shows the first 2,000,000 characters and reads up to three of
    // its longest lines (160,000 characters) beyond them to cut where a stored answer is cut. The rest is only
    // counted ("answerLength"), so a flood costs the page nothing beyond this.
    static constexpr qsizetype kPageCharacters = 3'000'000;
    static const QString kAllowedTools;
    static const QString kSaveDisabledText;
    static const QString kUnfinishedText;

    AskModel(ReaderController* reader, AnnotationsController* annotations, ClaudeSettingsStore* claude,
        QObject* parent = nullptr);
    AskModel(ReaderController* reader, AnnotationsController* annotations, ClaudeSettingsStore* claude, Options options,
        QObject* parent = nullptr);
    // An answer still running is stopped and stored cancelled with the text it had.
    ~AskModel() override;

    // Observed state.
    const std::optional<AskSession>& session() const { return m_session; }
    const QList<AskExchange>& exchanges() const { return m_exchanges; }
    const QList<AskSession>& sessions() const { return m_sessions; }
    const QString& query() const { return m_query; }
    void setQuery(const QString& query);
    bool includeReading() const { return m_includeReading; }
    void setIncludeReading(bool include);
    const QList<AskContextItem>& extraContext() const { return m_extraContext; }
    void setExtraContext(const QList<AskContextItem>& items);
    const std::optional<QString>& runningExchangeId() const { return m_runningExchangeId; }
    const QString& statusText() const { return m_statusText; }
    const std::optional<QString>& lastError() const { return m_lastError; }
    // True from Send until the answer runs or fails: the tool or the key is being looked up. Send and Retry are
    // refused meanwhile.
    bool isStarting() const { return m_starting; }
    bool isBusy() const { return m_starting || m_runningExchangeId.has_value(); }
    // True while an ended answer is still being written to the store and the transcript file.
    bool isStoring() const { return m_storing > 0; }
    // Failure text per exchange id, kept in memory only.
    const QHash<QString, QString>& errors() const { return m_errors; }

    std::function<void(const AskExchange&, const AskSession&)> onSaveStudy;

    TranscriptViewer& viewer() const { return *m_viewer; }
    ClaudeSettingsStore* claude() const;
    // The theme last sent to the transcript page by a panel of this window; none until a panel was shown.
    const std::optional<QString>& themeApplied() const { return m_themeApplied; }
    void setThemeApplied(const QString& theme) { m_themeApplied = theme; }
    const ClaudeWorkspace& workspace() const { return m_workspace; }
    const AskRepository& repo() const { return m_repo; }
    // Where attached files that are not inlined wait until asked; none until one was needed.
    const QString& temporaryFolder() const { return m_temporaryFolder; }

    // Asking.
    void send();
    void stop();
    void load(const AskSession& session);
    void deleteSession(const QString& sessionId);
    void newConversation();

    // Context items.
    std::optional<QString> readingLabel() const;
    std::optional<AskContextItem> readingContext() const;
    bool addPassage(const QString& text);
    void addChapterNotes();
    void addStudy(const QString& title, const QString& markdown);
    void takeSeed(const AskSeed& seed);
    // Adds the file as an item; false (and lastError saying why) when it could not be read or copied.
    bool addFile(const QString& path);
    static QStringList mentions(const QString& question);

    // The transcript.
    void render(bool scrollToEnd);
    void handle(const QString& action, const QString& exchangeId);
    QJsonObject exchangeDict(const AskExchange& exchange) const;
    // The same entry with a running answer given from the character streamedFrom on.
    QJsonObject exchangeDict(const AskExchange& exchange, qsizetype streamedFrom) const;
    static QString formatCost(double cost);
    static QString costLine(
        const QString& modelName, const std::optional<double>& cost, const std::optional<double>& conversationTotal);
    static QString placeholderText();
    // sessions/<id>/ under the workspace, as a folder address; none for an id that cannot name a folder.
    std::optional<QUrl> sessionFolderUrl(const QString& sessionId) const;
    QString sessionFolder(const QString& sessionId) const;

Q_SIGNALS:
    void sessionChanged();
    void exchangesChanged();
    void sessionsChanged();
    void queryChanged();
    void includeReadingChanged();
    void extraContextChanged();
    void runningExchangeIdChanged();
    void statusTextChanged();
    void lastErrorChanged();
    void startingChanged();
    // The reader moved, switched version or story: readingLabel() reads differently.
    void readingLabelChanged();

private:
    struct Running
    {
        QString exchangeId;
        QString sessionId;
        std::optional<QString> model;
        QStringList assistantMessages;
        std::optional<QString> resultText;
        std::optional<double> cost;
    };

    // Asking, in steps; a failure before the answer runs goes to failBeforeRunning.
    void start(
        const QString& question, const QList<AskContextItem>& context, const std::optional<AskExchange>& retrying);
    void startClaude(
        const AskExchange& exchange, const QString& question, const QStringList& contextPaths, const QString& tool);
    void startOpenRouter(const AskExchange& exchange, const QString& question, const QList<AskContextItem>& context,
        const QList<QUrl>& attachments, const QString& apiKey);
    void beginRunning(const AskExchange& exchange, std::unique_ptr<AssistantStream> stream,
        const std::optional<QString>& model, const QString& status);
    void failBeforeRunning(const QString& text, const std::optional<QString>& retriedId);
    // Copies the file items waiting in our temporary folder into the conversation's context/files. Gives the
    // items as Claude Code reads them; `openRouterContext` and `attachments` get what OpenRouter is sent.
    QList<AskContextItem> copyAttachments(const QString& sessionId, const QList<AskContextItem>& context,
        QList<QUrl>* attachments, QList<AskContextItem>* openRouterContext);
    void consume(const ClaudeEvent& event);
    void streamEnded();
    void pushStreaming(const QString& exchangeId, bool force);
    // Ends the running answer with what it had: shown at once, stored and written to the transcript file on the
    // store's thread. cost: absent leaves the stored cost.
    void finish(const Running& running, const QString& answer, AskExchange::Status status,
        const std::optional<std::optional<double>>& cost);
    void store(const Running& running, const QString& answer, AskExchange::Status status,
        const std::optional<std::optional<double>>& cost);
    void stored();
    // Waits for the store's thread: whatever reads or changes stored exchanges sees the ended answers.
    void settleStores();
    void removeFolderIfDeleted(const QString& sessionId);
    void abandonRunningAnswer();
    QString partialAnswer() const;

    void setSession(const std::optional<AskSession>& session);
    void setExchanges(const QList<AskExchange>& exchanges);
    void setSessions(const QList<AskSession>& sessions);
    void setRunningExchangeId(const std::optional<QString>& id);
    void setStatusText(const QString& text);
    void setLastError(const std::optional<QString>& error);
    void setStarting(bool starting);
    void reloadSessions();
    void reloadExchanges();
    void writeTranscript(const QString& sessionId) const;
    // sessions/<id>/transcript.json in folder, as stored; on any thread.
    static void writeTranscript(const AskRepository& repo, const QString& sessionId, const QString& folder);
    void copyRich(const AskExchange& exchange);
    void appendContext(const AskContextItem& item);
    void followReader();
    bool ensureTemporaryFolder();
    qint64 nowMs() const;

    ReaderController* m_reader;
    QPointer<AnnotationsController> m_annotations;
    QPointer<ClaudeSettingsStore> m_claude;
    std::unique_ptr<TranscriptViewer> m_viewer;
    AskRepository m_repo;
    ClaudeWorkspace m_workspace;
    QString m_resourcesDir;
    QString m_temporaryBase;
    QString m_temporaryFolder;
    QUrl m_openRouterBaseUrl;
    std::function<qint64()> m_clockMs;
    int m_stopGraceMs = 0;
    std::unique_ptr<QThreadPool> m_storeQueue;
    int m_storing = 0;

    std::optional<AskSession> m_session;
    QList<AskExchange> m_exchanges;
    QList<AskSession> m_sessions;
    QString m_query;
    bool m_includeReading = true;
    QList<AskContextItem> m_extraContext;
    std::optional<QString> m_runningExchangeId;
    QString m_statusText;
    std::optional<QString> m_lastError;
    bool m_starting = false;
    // The exchange stored for a start that is still looking up the tool or the key.
    std::optional<QString> m_startingExchangeId;
    QString m_startingSessionId;
    quint64 m_startGeneration = 0;

    QPointer<ClaudeRunner> m_runner;
    QPointer<OpenRouterClient> m_apiClient;
    std::unique_ptr<AssistantStream> m_stream;
    std::optional<Running> m_running;
    QString m_streamText;
    // How much of m_streamText the viewer was sent: a push sends only what came after.
    qsizetype m_streamShown = 0;
    std::optional<qint64> m_lastPush;
    QHash<QString, QString> m_errors;
    std::optional<QString> m_themeApplied;
    std::optional<QString> m_shownReadingLabel;
};
