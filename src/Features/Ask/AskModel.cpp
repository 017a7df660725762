/*
 * Runs the Ask AI conversations: it stores each question, gets an answer from Claude Code or
 * OpenRouter and shows it in the transcript viewer as it arrives. A question goes from send
 * through start to startClaude or startOpenRouter, which meet again in beginRunning; from there
 * the stream's events reach consume, and its end reaches streamEnded, finish and store. m_starting
 * with m_startGeneration covers the look-up before a run, and m_running with m_stream the run
 * itself. Finished answers are written on a one-thread queue, so code that reads or deletes rows
 * or folders calls settleStores first.
 */
#include "Features/Ask/AskModel.h"

#include "Core/ClaudeBridge/ClaudeCLI.h"
#include "Core/ClaudeBridge/ClaudeRunner.h"
#include "Core/ClaudeBridge/OpenRouterClient.h"
#include "Core/ClaudeBridge/OpenRouterConversation.h"
#include "Core/Support/AppActivity.h"
#include "Core/Support/AppLog.h"
#include "Core/Support/AppPaths.h"
#include "Features/Annotations/AnnotationsController.h"
#include "Features/Ask/AskAttachments.h"
#include "Features/Ask/ClaudeSettingsStore.h"
#include "Features/Ask/WebTranscriptViewer.h"
#include "Features/Reader/ReaderController.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QThreadPool>

// startClaude passes this list on with its request; startOpenRouter makes no use of it.
const QString AskModel::kAllowedTools = QStringLiteral("WebSearch,WebFetch,Read,Write,Bash(curl:*)");

namespace {

QString storeError(const Error& error)
{
    return error.message;
}

} // namespace

AskModel::AskModel(
    ReaderController* reader, AnnotationsController* annotations, ClaudeSettingsStore* claude, QObject* parent)
    : AskModel(reader, annotations, claude, Options {}, parent)
{
}

// Options left empty fall back to the web viewer, the app's workspace folder and the system's
// temporary folder. The reader may be null; the repository is then built on a null database.
AskModel::AskModel(ReaderController* reader, AnnotationsController* annotations, ClaudeSettingsStore* claude,
    Options options, QObject* parent)
    : QObject(parent)
    , m_reader(reader)
    , m_annotations(annotations)
    , m_claude(claude)
    , m_viewer(options.viewer ? std::move(options.viewer) : std::make_unique<WebTranscriptViewer>())
    , m_repo(reader ? reader->database() : nullptr)
    , m_workspace(options.workspaceRoot.isEmpty() ? AppPaths::shared().claudeWorkspaceDir() : options.workspaceRoot,
          options.resourcesDir)
    , m_resourcesDir(options.resourcesDir)
    , m_temporaryBase(options.temporaryBase.isEmpty() ? QDir::tempPath() : options.temporaryBase)
    , m_openRouterBaseUrl(options.openRouterBaseUrl)
    , m_clockMs(std::move(options.clockMs))
    , m_stopGraceMs(options.stopGraceMs)
    , m_storeQueue(std::make_unique<QThreadPool>())
{
    // One thread: the writes of one conversation land in the order they were made.
    m_storeQueue->setMaxThreadCount(1);
    if (!m_clockMs) {
        // The default clock counts milliseconds from this moment and does not follow changes of
        // the wall clock. The lambda shares ownership of the timer, which keeps it alive as long
        // as the clock.
        auto timer = std::make_shared<QElapsedTimer>();
        timer->start();
        m_clockMs = [timer] { return timer->elapsed(); };
    }
    // The viewer's callbacks hold a guarded pointer, so one that arrives after the model is gone
    // does nothing.
    QPointer<AskModel> self(this);
    TranscriptViewer::Handlers handlers;
    handlers.onNavigate = [self](const QString& reference) {
        if (!self || !self->m_annotations)
            return;
        // Exactly one of the last two arguments is true: the first of them for a reference with a
        // verse, the second for one without. A reference that does not parse is ignored.
        if (const auto parsed = AnnotationsController::parseRef(reference))
            self->m_annotations->navigate(parsed->start, parsed->hasVerse, !parsed->hasVerse);
    };
    handlers.onExchangeAction = [self](const QString& action, const QString& id) {
        if (self)
            self->handle(action, id);
    };
    handlers.onReady = [self] {
        if (self)
            self->render(true);
    };
    m_viewer->setHandlers(std::move(handlers));
    // Quitting may not destroy the window first; the answer is stored either way.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &AskModel::abandonRunningAnswer);

    // The reading chip names where the reader is now, not where it was when the panel was built.
    if (m_reader) {
        m_shownReadingLabel = readingLabel();
        for (auto change : { &ReaderController::positionChanged, &ReaderController::versionsChanged,
                 &ReaderController::booksChanged, &ReaderController::storiesChanged })
            connect(m_reader, change, this, &AskModel::followReader);
    }

    // With conversations in the list, the first one opens at once. Otherwise m_session stays empty
    // until start creates one for the first question.
    reloadSessions();
    if (!m_sessions.isEmpty())
        load(m_sessions.first());
}

AskModel::~AskModel()
{
    // Work on the store queue uses this object and posts back to it, so the queue must be empty
    // before the members go.
    abandonRunningAnswer();
    settleStores();
}

qint64 AskModel::nowMs() const
{
    return m_clockMs();
}

// Observed properties: equal values notify nobody.

void AskModel::setQuery(const QString& query)
{
    if (query == m_query)
        return;
    m_query = query;
    Q_EMIT queryChanged();
}

void AskModel::setIncludeReading(bool include)
{
    if (include == m_includeReading)
        return;
    m_includeReading = include;
    Q_EMIT includeReadingChanged();
}

void AskModel::setExtraContext(const QList<AskContextItem>& items)
{
    if (items == m_extraContext)
        return;
    m_extraContext = items;
    Q_EMIT extraContextChanged();
}

void AskModel::setSession(const std::optional<AskSession>& session)
{
    if (session == m_session)
        return;
    m_session = session;
    Q_EMIT sessionChanged();
}

void AskModel::setExchanges(const QList<AskExchange>& exchanges)
{
    if (exchanges == m_exchanges)
        return;
    m_exchanges = exchanges;
    Q_EMIT exchangesChanged();
}

void AskModel::setSessions(const QList<AskSession>& sessions)
{
    if (sessions == m_sessions)
        return;
    m_sessions = sessions;
    Q_EMIT sessionsChanged();
}

void AskModel::setRunningExchangeId(const std::optional<QString>& id)
{
    if (id == m_runningExchangeId)
        return;
    // The app-wide count moves only when an id appears or goes: none to A adds one, A to none
    // takes it back, and A to B leaves it alone. abandonRunningAnswer resets the id without this
    // setter and lowers the count itself.
    if (!m_runningExchangeId && id)
        AppActivity::addAskAnswerRunning(1);
    else if (m_runningExchangeId && !id)
        AppActivity::addAskAnswerRunning(-1);
    m_runningExchangeId = id;
    Q_EMIT runningExchangeIdChanged();
}

void AskModel::setStatusText(const QString& text)
{
    if (text == m_statusText)
        return;
    m_statusText = text;
    Q_EMIT statusTextChanged();
}

void AskModel::setLastError(const std::optional<QString>& error)
{
    if (error == m_lastError)
        return;
    m_lastError = error;
    Q_EMIT lastErrorChanged();
}

void AskModel::setStarting(bool starting)
{
    if (starting == m_starting)
        return;
    m_starting = starting;
    Q_EMIT startingChanged();
}

void AskModel::reloadSessions()
{
    auto sessions = m_repo.sessions(kSessionListLimit);
    // A failed read shows an empty list rather than keeping the old one.
    setSessions(sessions ? *sessions : QList<AskSession>());
}

void AskModel::reloadExchanges()
{
    // What is being stored would read as it was before.
    settleStores();
    if (!m_session) {
        setExchanges({});
        return;
    }
    auto exchanges = m_repo.exchanges(m_session->id);
    setExchanges(exchanges ? *exchanges : QList<AskExchange>());
}

// Asking.

void AskModel::send()
{
    const QString question = m_query.trimmed();
    // A blank question, or one sent while busy, returns before the field is cleared, so the typed
    // text stays.
    if (question.isEmpty() || isBusy())
        return;
    // Passages named in the question join the context unless an item already carries that label,
    // compared without case: "john 3" matches "John 3". This comes before the context list is
    // built, which takes in m_extraContext.
    for (const QString& mention : mentions(question)) {
        const bool named = std::any_of(m_extraContext.begin(), m_extraContext.end(),
            [&](const AskContextItem& item) { return item.label.toLower() == mention.toLower(); });
        if (!named)
            addPassage(mention);
    }
    QList<AskContextItem> context;
    if (m_includeReading) {
        if (auto reading = readingContext())
            context << *reading;
    }
    context << m_extraContext;
    // The question and the context are already copied, so both fields can be emptied before start
    // begins.
    setQuery(QString());
    setExtraContext({});
    start(question, context, std::nullopt);
}

// Does what both providers share, in order: conversation, workspace, row, context files, provider
// check. A step that fails ends in failBeforeRunning, and retriedId lets the error appear on the
// row being retried. The provider look-up then continues asynchronously, so this returns before an
// answer is running.
void AskModel::start(
    const QString& question, const QList<AskContextItem>& context, const std::optional<AskExchange>& retrying)
{
    const std::optional<QString> retriedId = retrying ? std::optional<QString>(retrying->id) : std::nullopt;
    // A retry resets its row, and the history sent along is read from the store: both after the last answer's write.
    settleStores();
    setLastError(std::nullopt);
    if (!m_session) {
        // A new conversation is named after the beginning of its first question, cut by grapheme
        // so that no visible character is split.
        auto made = m_repo.createSession(GraphemeText::leading(question, kTitleCharacters));
        if (!made)
            return failBeforeRunning(storeError(made.error()), retriedId);
        setSession(*made);
        reloadSessions();
    }
    const AskSession session = *m_session;
    const ClaudeSettings settings = m_claude ? m_claude->settings() : ClaudeSettings();
    if (auto prepared = m_workspace.prepare(session.id, settings); !prepared)
        return failBeforeRunning(prepared.error().message, retriedId);

    AskExchange exchange;
    if (retrying) {
        if (auto reset = m_repo.updateExchange(retrying->id, QString(), AskExchange::Status::pending,
                std::optional<std::optional<QString>>(std::nullopt),
                std::optional<std::optional<double>>(std::nullopt));
            !reset)
            return failBeforeRunning(storeError(reset.error()), retriedId);
        // A retry keeps the id and idx of the old exchange, so the new answer lands in the same
        // row and the history still ends before it.
        exchange = *retrying;
        exchange.answerMarkdown.clear();
        exchange.status = AskExchange::rawValue(AskExchange::Status::pending);
        exchange.model.reset();
        exchange.costUSD.reset();
    } else {
        auto added = m_repo.addExchange(session.id, question, context);
        if (!added)
            return failBeforeRunning(storeError(added.error()), retriedId);
        exchange = *added;
    }
    // Puts the new or reset row into the shown list; pushStreaming and store look the exchange up
    // there by its id.
    reloadExchanges();
    m_errors.remove(exchange.id);

    QList<QUrl> attachments;
    QList<AskContextItem> openRouterContext = context;
    // The context goes two ways: the returned items feed the files written for Claude Code, while
    // the two output lists feed the OpenRouter request.
    const QList<AskContextItem> working = copyAttachments(session.id, context, &attachments, &openRouterContext);
    auto paths = m_workspace.writeContext(working, session.id, int(exchange.idx));
    if (!paths)
        return failBeforeRunning(paths.error().message, retriedId);

    // A missing settings store counts as not set up and fails here, which is why the OpenRouter
    // branch below can use m_claude without a check.
    const AIAvailability availability = m_claude ? m_claude->availability() : AIAvailability::notSetUp();
    if (availability.kind != AIAvailability::Kind::ready)
        return failBeforeRunning(errorDescription(availability.error().value_or(AISetupError::notSetUp())), retriedId);

    setStarting(true);
    m_startingExchangeId = exchange.id;
    m_startingSessionId = session.id;
    // Marks this start so that a late look-up can tell whether it still counts. If this start
    // takes 5 and stop raises the number to 6, the reply holding 5 is dropped, even if another
    // start has set m_starting again.
    const quint64 generation = ++m_startGeneration;
    QPointer<AskModel> self(this);
    const auto stillWanted
        = [self, generation] { return self && self->m_starting && self->m_startGeneration == generation; };
    if (availability.provider == AIProvider::claudeCode) {
        // The look-up may ask the login shell, which can take seconds: never on this thread.
        auto* watcher = new QFutureWatcher<std::optional<QString>>(this);
        // The run works from the captured copies, because the shown conversation may have changed
        // by the time the look-up ends. The watcher is released first, so an unwanted reply does
        // not leave it behind.
        connect(watcher, &QFutureWatcherBase::finished, this,
            [this, watcher, stillWanted, exchange, question, contextPaths = *paths, retriedId] {
                watcher->deleteLater();
                if (!stillWanted())
                    return;
                const std::optional<QString> tool = watcher->result();
                if (!tool)
                    return failBeforeRunning(ClaudeError::notFound().errorDescription(), retriedId);
                startClaude(exchange, question, contextPaths, *tool);
            });
        watcher->setFuture(ClaudeCLI::discoverAsync(settings.cliPath));
        return;
    }
    // No receiver object is given here, so the callback may outlive the model; stillWanted tests
    // `self` before anything is read through it.
    m_claude->readOpenRouterKey([self, stillWanted, exchange, question, openRouterContext, attachments, retriedId](
                                    const Result<QString, AssistantError>& key) {
        if (!stillWanted())
            return;
        if (!key)
            return self->failBeforeRunning(errorDescription(key.error()), retriedId);
        self->startOpenRouter(exchange, question, openRouterContext, attachments, *key);
    });
}

void AskModel::startClaude(
    const AskExchange& exchange, const QString& question, const QStringList& contextPaths, const QString& tool)
{
    const ClaudeSettings settings = m_claude ? m_claude->settings() : ClaudeSettings();
    ClaudeRunner::Request request;
    request.executable = tool;
    request.prompt = ClaudeWorkspace::prompt(question, exchange.sessionId, contextPaths);
    request.workingDirectory = m_workspace.root();
    // Another conversation may have been opened during the look-up. The Claude session to resume
    // is then read from the row of the exchange's own conversation, not from the one on show.
    if (m_session && m_session->id == exchange.sessionId)
        request.resumeSessionId = m_session->claudeSessionId;
    else if (auto stored = m_repo.session(exchange.sessionId); stored && stored->has_value())
        request.resumeSessionId = (*stored)->claudeSessionId;
    // A stored id is outside input; one that begins with "-" would be read as an option of the tool.
    if (request.resumeSessionId && (request.resumeSessionId->startsWith(QLatin1Char('-')))) {
        AppLog::error(QStringLiteral("Ask AI: the stored Claude session id of conversation ") + exchange.sessionId
            + QStringLiteral(" reads as an option; a new Claude session is started."));
        request.resumeSessionId.reset();
    }
    if (!settings.model.isEmpty())
        request.model = settings.model;
    request.allowedTools = kAllowedTools;
    auto* runner = new ClaudeRunner(this);
    if (m_stopGraceMs > 0)
        runner->setStopGraceMs(m_stopGraceMs);
    m_runner = runner;
    // No model is passed, and consume keeps a result's cost only when there is one, so a Claude
    // Code answer is stored with neither.
    beginRunning(exchange, runner->run(request), std::nullopt, QStringLiteral("Thinking…"));
}

void AskModel::startOpenRouter(const AskExchange& exchange, const QString& question,
    const QList<AskContextItem>& context, const QList<QUrl>& attachments, const QString& apiKey)
{
    const ClaudeSettings settings = m_claude->settings();
    // Chosen once, so that the request, the stored row and the status line name the same model.
    const QString model = m_claude->openRouterModelForRequest();
    QList<AskExchange> history;
    const auto stored = m_repo.exchanges(exchange.sessionId);
    for (const AskExchange& earlier : stored ? *stored : QList<AskExchange>()) {
        const auto status = earlier.statusValue();
        // Only exchanges before this one are sent, and only finished ones or those whose status
        // can't be read. Retrying idx 3 while 4 exists sends the ones below 3 and leaves out 4.
        if (earlier.idx < exchange.idx && (!status || *status == AskExchange::Status::done))
            history << earlier;
    }
    const QString system = ClaudeWorkspace::composeClaudeMD(settings, AIProvider::openRouter, m_resourcesDir);
    OpenRouterClient::Request request;
    request.apiKey = apiKey;
    request.model = model;
    request.messages = OpenRouterConversation::messages(system, history, context, question, attachments);
    request.webSearch = settings.openRouterWebSearch;
    auto* client
        = m_openRouterBaseUrl.isEmpty() ? new OpenRouterClient(this) : new OpenRouterClient(m_openRouterBaseUrl, this);
    m_apiClient = client;
    beginRunning(exchange, client->run(request), model,
        QStringLiteral("Waiting for ") + m_claude->modelName(model) + QStringLiteral("…"));
}

// Both providers arrive here with a stream. m_running keeps the exchange and conversation ids, so
// the answer reaches its own row even if another conversation is opened meanwhile.
void AskModel::beginRunning(const AskExchange& exchange, std::unique_ptr<AssistantStream> stream,
    const std::optional<QString>& model, const QString& status)
{
    m_startingExchangeId.reset();
    m_running = Running { exchange.id, exchange.sessionId, model, {}, std::nullopt, std::nullopt };
    m_stream = std::move(stream);
    connect(m_stream.get(), &AssistantStream::eventReceived, this, &AskModel::consume);
    connect(m_stream.get(), &AssistantStream::finished, this, &AskModel::streamEnded);
    m_streamText.clear();
    m_streamShown = 0;
    // The running id is set before starting ends, so observers see no moment in between that looks
    // idle.
    setRunningExchangeId(exchange.id);
    setStarting(false);
    setStatusText(status);
    render(true);
}

// The common end of a start that never got a stream. The text becomes the last error and, for a
// retry, also the error of that exchange.
void AskModel::failBeforeRunning(const QString& text, const std::optional<QString>& retriedId)
{
    m_startingExchangeId.reset();
    setStarting(false);
    setLastError(text);
    if (retriedId)
        m_errors.insert(*retriedId, text);
    setRunningExchangeId(std::nullopt);
    AppLog::error(QStringLiteral("Ask AI: ") + text);
    render(false);
}

void AskModel::consume(const ClaudeEvent& event)
{
    // Once finish has cleared m_running, a late event has no exchange to belong to.
    if (!m_running)
        return;
    switch (event.kind) {
    case ClaudeEvent::Kind::sessionStarted:
        // The session id is stored as soon as it is known, so the next question can resume the
        // session even if this answer is stopped.
        m_repo.updateSession(m_running->sessionId, event.text, std::nullopt).ok();
        if (m_session && m_session->id == m_running->sessionId) {
            // Changed in a copy and given to setSession, because a direct change to m_session
            // would notify nobody.
            AskSession session = *m_session;
            session.claudeSessionId = event.text;
            setSession(session);
        }
        break;
    case ClaudeEvent::Kind::textDelta:
        m_streamText += event.text;
        setStatusText(QString());
        pushStreaming(m_running->exchangeId, false);
        break;
    case ClaudeEvent::Kind::assistantMessage:
        // The complete message replaces the pieces streamed for it. Without clearing them,
        // partialAnswer would contain the same text twice.
        m_running->assistantMessages << event.text;
        m_streamText.clear();
        m_streamShown = 0;
        break;
    case ClaudeEvent::Kind::toolUse:
        if (!event.summary.isEmpty()) {
            setStatusText(event.summary);
            // Forced past the push interval, so the tool's summary does not wait for the next
            // piece of text.
            pushStreaming(m_running->exchangeId, true);
        }
        break;
    case ClaudeEvent::Kind::result:
        if (event.sessionId)
            m_repo.updateSession(m_running->sessionId, *event.sessionId, std::nullopt).ok();
        // Only kept here; streamEnded decides whether it becomes the answer.
        m_running->resultText = event.text;
        if (m_running->model)
            m_running->cost = event.costUSD;
        break;
    }
}

QString AskModel::partialAnswer() const
{
    if (!m_running)
        return QString();
    // The streamed text alone is shared, not copied: it may be tens of megabytes.
    if (m_running->assistantMessages.isEmpty())
        return m_streamText;
    QStringList parts;
    // Complete messages "One" and "" with "Two" still streaming give "One", a blank line and
    // "Two".
    for (const QString& message : m_running->assistantMessages) {
        if (!message.isEmpty())
            parts << message;
    }
    if (!m_streamText.isEmpty())
        parts << m_streamText;
    return parts.join(QStringLiteral("\n\n"));
}

void AskModel::streamEnded()
{
    if (!m_running || !m_stream)
        return;
    // A copy, because finish clears m_running while it still reads its argument; stop and
    // abandonRunningAnswer copy it too.
    const Running running = *m_running;
    if (const std::optional<AssistantError> error = m_stream->error()) {
        // A cancellation is marked on the exchange as stopped but is not raised as the last error.
        const bool stopped = isCancellation(*error);
        const QString text = errorDescription(*error);
        m_errors.insert(running.exchangeId, stopped ? QStringLiteral("Stopped.") : text);
        if (!stopped)
            setLastError(text);
        AppLog::error(QStringLiteral("Ask AI: ") + text);
        finish(running, partialAnswer(), stopped ? AskExchange::Status::cancelled : AskExchange::Status::error,
            std::nullopt);
    } else {
        // The result text comes first, then the last complete message, then the streamed text.
        // With messages "Let me look" and "Here it is" and no result, "Here it is" is stored.
        QString answer = m_streamText;
        if (running.resultText && !running.resultText->isEmpty())
            answer = *running.resultText;
        else if (!running.assistantMessages.isEmpty())
            answer = running.assistantMessages.last();
        // Wrapped once more so that a finished answer without a cost still writes an empty one;
        // the other endings pass std::nullopt, and store then leaves the shown cost as it is.
        finish(running, answer, AskExchange::Status::done, std::optional<std::optional<double>>(running.cost));
    }
    // The stream is the sender of the signal that got us here.
    if (m_stream)
        m_stream.release()->deleteLater();
    removeFolderIfDeleted(running.sessionId);
}

void AskModel::pushStreaming(const QString& exchangeId, bool force)
{
    const qint64 now = nowMs();
    // Pieces that come within the interval are not lost: they stay in m_streamText and go out with
    // a later push or the final render. The first push finds m_lastPush empty and passes.
    if (!force && m_lastPush && now - *m_lastPush <= kPushIntervalMs)
        return;
    const auto found = std::find_if(
        m_exchanges.begin(), m_exchanges.end(), [&](const AskExchange& e) { return e.id == exchangeId; });
    // The exchange is not in the list while another conversation is shown; its text goes on
    // collecting in m_streamText.
    if (found == m_exchanges.end())
        return;
    m_lastPush = now;
    // The streamed text only grows, except when a complete message starts it again.
    const qsizetype from = m_streamShown <= m_streamText.size() ? m_streamShown : 0;
    // Remembers how far the viewer has been served, up to the page limit. Below that limit, 1200
    // characters shown and 1500 received make this push start at 1200 and the next at 1500. Past
    // the limit, the start stays at the limit.
    m_streamShown = std::min(m_streamText.size(), kPageCharacters);
    m_viewer->updateExchange(exchangeDict(*found, from), false, from);
}

void AskModel::finish(const Running& running, const QString& answer, AskExchange::Status status,
    const std::optional<std::optional<double>>& cost)
{
    // The order matters to observers: the run is over first, then store puts the final answer in
    // the list, and only then does the running id go. The render comes last, when no streamed text
    // is left.
    m_running.reset();
    store(running, answer, status, cost);
    setRunningExchangeId(std::nullopt);
    if (m_runner)
        m_runner->deleteLater();
    if (m_apiClient)
        m_apiClient->deleteLater();
    m_runner = nullptr;
    m_apiClient = nullptr;
    setStatusText(QString());
    m_streamText.clear();
    m_streamShown = 0;
    render(true);
}

void AskModel::store(const Running& running, const QString& answer, AskExchange::Status status,
    const std::optional<std::optional<double>>& cost)
{
    // Shown as it ended at once. The row and the transcript file are written on the store's own thread: an answer
    // of tens of megabytes takes seconds to write, and the window must not wait for it.
    const auto shown = std::find_if(
        m_exchanges.begin(), m_exchanges.end(), [&](const AskExchange& e) { return e.id == running.exchangeId; });
    // If another conversation is shown, there is nothing to change on screen; the row is still
    // written below.
    if (shown != m_exchanges.end()) {
        shown->answerMarkdown = answer;
        shown->status = AskExchange::rawValue(status);
        shown->model = running.model;
        if (cost)
            shown->costUSD = *cost;
        Q_EMIT exchangesChanged();
    }
    ++m_storing;
    // The task gets its own copies of the repository, the answer and the folder path, so it does
    // not read members that this thread may be changing.
    m_storeQueue->start([this, repo = m_repo, running, answer, status, cost,
                            folder = sessionFolder(running.sessionId)] {
        repo.updateExchange(running.exchangeId, answer, status,
                std::optional<std::optional<QString>>(running.model), cost)
            .ok();
        writeTranscript(repo, running.sessionId, folder);
        // The model waits for this work before it goes, so it is still there to be told.
        QMetaObject::invokeMethod(this, [this] { stored(); }, Qt::QueuedConnection);
    });
}

void AskModel::stored()
{
    // Runs on the model's thread through the queued call, as does the increment in store, so the
    // counter needs no lock.
    --m_storing;
    reloadSessions();
}

void AskModel::settleStores()
{
    // Blocks the calling thread until the queued writes are done. The calls to stored that they
    // posted run later, so m_storing may still be above zero when this returns.
    m_storeQueue->waitForDone();
}

void AskModel::removeFolderIfDeleted(const QString& sessionId)
{
    // A conversation deleted while its tool was stopping: whatever the tool wrote since goes too.
    if (!ClaudeWorkspace::checkSessionId(sessionId))
        return;
    const auto stored = m_repo.session(sessionId);
    // The folder goes only when the read succeeded and found no row; a failed read proves nothing
    // and leaves it in place.
    if (stored && !stored->has_value())
        QDir(sessionFolder(sessionId)).removeRecursively();
}

void AskModel::stop()
{
    if (m_running && m_stream) {
        // Stopped at once with the text received: the panel does not wait for the tool to end or for the text
        // still queued behind it. The stream stays until its work has ended (the tool's group is terminated,
        // and killed after the grace period) and is read no more.
        const Running running = *m_running;
        AssistantStream* stopping = m_stream.release();
        // Released from m_stream, so that a new run can take its place, and given to the model,
        // which then destroys it if it has not finished by then.
        stopping->setParent(this);
        // Cuts consume and streamEnded off from what is still queued. It must come before the new
        // connection, which it would otherwise remove as well, and cancel comes after that
        // connection so that an immediate end is not missed.
        disconnect(stopping, nullptr, this, nullptr);
        connect(stopping, &AssistantStream::finished, this, [this, stopping, sessionId = running.sessionId] {
            stopping->deleteLater();
            removeFolderIfDeleted(sessionId);
        });
        stopping->cancel();
        m_errors.insert(running.exchangeId, QStringLiteral("Stopped."));
        AppLog::error(QStringLiteral("Ask AI: Stopped."));
        // partialAnswer is evaluated before finish runs; afterwards m_running is gone and it would
        // return an empty string.
        finish(running, partialAnswer(), AskExchange::Status::cancelled, std::nullopt);
        return;
    }
    if (m_starting && m_startingExchangeId) {
        // Stopped while the tool or the key was being looked up: the answer never starts.
        const QString id = *m_startingExchangeId;
        // Makes the pending look-up's reply stale, since it still holds the previous number.
        ++m_startGeneration;
        m_startingExchangeId.reset();
        setStarting(false);
        m_repo.updateExchange(id, QString(), AskExchange::Status::cancelled).ok();
        m_errors.insert(id, QStringLiteral("Stopped."));
        // No run existed to update the shown list, so the cancelled row is read back from the
        // store.
        reloadExchanges();
        render(false);
    }
}

// Ends a start or a run for good on quitting or destruction. It writes on the calling thread
// instead of the queue and sends no change signals. Both occasions may call it: the second time,
// the start and the run are already cleared and it does nothing more.
void AskModel::abandonRunningAnswer()
{
    settleStores();
    if (m_starting && m_startingExchangeId) {
        ++m_startGeneration;
        m_repo.updateExchange(*m_startingExchangeId, QString(), AskExchange::Status::cancelled).ok();
        m_startingExchangeId.reset();
        m_starting = false;
    }
    if (!m_running)
        return;
    const Running running = *m_running;
    m_repo
        .updateExchange(running.exchangeId, partialAnswer(), AskExchange::Status::cancelled,
            std::optional<std::optional<QString>>(running.model))
        .ok();
    // Cleared before the stream is destroyed, so an event sent during its teardown finds no run
    // and is ignored.
    m_running.reset();
    // Abandoning the stream stops the tool or the request behind it.
    m_stream.reset();
    if (m_runningExchangeId) {
        m_runningExchangeId.reset();
        AppActivity::addAskAnswerRunning(-1);
    }
    writeTranscript(running.sessionId);
}

// Opening a conversation does not stop an answer running in another one. The session is set first
// because reloadExchanges reads the rows of m_session.
void AskModel::load(const AskSession& session)
{
    setSession(session);
    reloadExchanges();
    m_errors.clear();
    render(true);
}

void AskModel::deleteSession(const QString& sessionId)
{
    // Its answer stops before its folder goes, so the tool writes nothing into a folder being removed.
    if ((m_running && m_running->sessionId == sessionId) || (m_starting && m_startingSessionId == sessionId))
        stop();
    // Its transcript file may still be being written into the folder that goes.
    settleStores();
    // The row goes before the folder. When a tool that is still stopping ends later,
    // removeFolderIfDeleted finds no row and removes what was written since.
    m_repo.deleteSession(sessionId).ok();
    if (ClaudeWorkspace::checkSessionId(sessionId))
        QDir(sessionFolder(sessionId)).removeRecursively();
    else
        AppLog::error(QStringLiteral("Ask AI: a conversation whose id can't name a folder was deleted from the "
                                     "library; no files were removed"));
    reloadSessions();
    // The panel is cleared only if it shows the deleted conversation; otherwise the list alone
    // changes.
    if (m_session && m_session->id == sessionId) {
        stop();
        setSession(std::nullopt);
        setExchanges({});
        m_errors.clear();
        setExtraContext({});
        render(false);
    }
}

ClaudeSettingsStore* AskModel::claude() const
{
    return m_claude;
}

// Stores nothing: the next question makes the conversation in start. The text in the question
// field is left as it is.
void AskModel::newConversation()
{
    stop();
    setSession(std::nullopt);
    setExchanges({});
    m_errors.clear();
    setExtraContext({});
    render(false);
}

// The id is joined in as it stands, so the callers that remove the folder or hand out its address
// check it first.
QString AskModel::sessionFolder(const QString& sessionId) const
{
    return QDir(m_workspace.root()).filePath(QStringLiteral("sessions/") + sessionId);
}

std::optional<QUrl> AskModel::sessionFolderUrl(const QString& sessionId) const
{
    if (!ClaudeWorkspace::checkSessionId(sessionId))
        return std::nullopt;
    // The final slash makes the address a folder: "a.png" then resolves inside it, where without
    // the slash it would replace the id.
    return QUrl::fromLocalFile(sessionFolder(sessionId) + QLatin1Char('/'));
}
