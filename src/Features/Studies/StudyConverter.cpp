/*
 * Turns an Ask conversation into a Study by sending one prompt, and later the user's answers, to
 * Claude Code or OpenRouter. Both start and answer go through run, which ends a request still
 * waiting, checks that a provider is ready and then picks the route. Each route hands its stream
 * to consume, which gathers the result text, parses it and passes the outcome to finish. A set
 * m_done marks a request as pending, so finish empties it first and a second ending has no effect.
 * Context between requests lives in m_conversionSessionId for Claude Code and in m_apiMessages for
 * OpenRouter.
 */
#include "Features/Studies/StudyConverter.h"

#include "Core/ClaudeBridge/AssistantStream.h"
#include "Core/ClaudeBridge/ClaudeCLI.h"
#include "Core/ClaudeBridge/ClaudeRunner.h"
#include "Core/Support/AppPaths.h"
#include "Features/Ask/ClaudeSettingsStore.h"

#include <QDir>

namespace {

using Part = OpenRouterClient::Message::Part;

// Wraps twice: the provider's error becomes one alternative of StudyConverterError, which then
// becomes a failed Outcome.
StudyConverter::Outcome failure(AssistantError error)
{
    return fail(StudyConverterError(std::move(error)));
}

} // namespace

QString errorDescription(const StudyConverterError& error)
{
    if (const auto* assistant = std::get_if<AssistantError>(&error))
        return errorDescription(*assistant);
    return std::get<StudyConversionError>(error).errorDescription();
}

StudyConverter::StudyConverter(ClaudeSettingsStore* claude, QObject* parent)
    : StudyConverter(claude, Options {}, parent)
{
}

StudyConverter::StudyConverter(ClaudeSettingsStore* claude, Options options, QObject* parent)
    : QObject(parent)
    , m_claude(claude)
    , m_runner(new ClaudeRunner(this))
    , m_client(options.openRouterBaseUrl.isEmpty() ? new OpenRouterClient(this)
                                                   : new OpenRouterClient(options.openRouterBaseUrl, this))
    , m_workspace(options.workspace.isEmpty() ? AppPaths::shared().claudeWorkspaceDir() : options.workspace)
{
}

StudyConverter::~StudyConverter()
{
    // A stream deleted before its end stops the work behind it.
    m_stream.reset();
}

void StudyConverter::start(
    const QList<AskExchange>& transcript, const QList<AskExchange>& selected, const QString& sessionId, Done done)
{
    // A new attempt drops the earlier history. The user prompt is not added here but in
    // runOpenRouter, once the key has been read.
    m_apiMessages = { { QStringLiteral("system"), { Part::textPart(StudyReply::systemMessage()) } } };
    // The session id "abc" gives "sessions/abc/", a relative path.
    const QString folder = QStringLiteral("sessions/") + sessionId + u'/';
    run(StudyReply::prompt(transcript, selected, folder), std::nullopt, std::move(done));
}

void StudyConverter::answer(
    const QMap<QString, QString>& answers, const QList<StudyReply::Question>& questions, Done done)
{
    // Claude Code gets its context from the resumed session id. OpenRouter ignores that id and
    // gets the whole history again: after one reply it holds system, user and assistant, and the
    // answers become the fourth message.
    run(StudyReply::answersMessage(answers, questions), m_conversionSessionId, std::move(done));
}

void StudyConverter::cancel()
{
    // Both are told to stop, since the converter does not record which provider is at work. With a
    // stream open, the request ends later through that stream's finished signal.
    m_runner->stop();
    m_client->cancel();
    // Still looking for the tool: nothing has started that could end with the cancellation.
    if (m_done && !m_stream)
        finish(failure(ClaudeError::cancelled()));
}

void StudyConverter::run(const QString& prompt, const std::optional<QString>& resume, Done done)
{
    if (m_done) {
        // One request at a time: the one before ends as stopped, so every call still ends once.
        m_stream.reset();
        m_discovery.reset();
        finish(failure(ClaudeError::cancelled()));
    }
    m_done = std::move(done);
    // Needed besides m_done: if request 1 is cancelled during its key read and request 2 starts,
    // m_done is set again, and only the number shows that the first key comes too late.
    ++m_request;
    m_resultText.clear();
    if (!m_claude) {
        finish(failure(AISetupError::notSetUp()));
        return;
    }

    // The provider is resolved again for every request.
    const AIAvailability availability = m_claude->availability();
    if (availability.kind != AIAvailability::Kind::ready) {
        finish(failure(availability.error().value_or(AISetupError::notSetUp())));
        return;
    }
    if (availability.provider == AIProvider::openRouter) {
        runOpenRouter(prompt);
        return;
    }

    const QString savedPath = m_claude->settings().cliPath;
    const ClaudeCLI::DiskLookUp onDisk = ClaudeCLI::lookOnDisk(savedPath);
    // A decided lookup without a path is a final "not found", so the shell is not asked.
    if (onDisk.decided) {
        if (!onDisk.path)
            finish(failure(ClaudeError::notFound()));
        else
            runClaude(*onDisk.path, prompt, resume);
        return;
    }
    // The login shell may take seconds: ask it off the main thread.
    m_discovery = std::make_unique<QFutureWatcher<std::optional<QString>>>();
    QFutureWatcher<std::optional<QString>>* watcher = m_discovery.get();
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, prompt, resume] {
        // Ignored when another watcher has taken the slot or no request is waiting any more.
        if (m_discovery.get() != watcher || !m_done)
            return;
        const std::optional<QString> path = watcher->result();
        // Released rather than reset, because this runs inside the watcher's own signal.
        m_discovery.release()->deleteLater();
        if (!path)
            finish(failure(ClaudeError::notFound()));
        else
            runClaude(*path, prompt, resume);
    });
    // Set after connecting, so that a lookup which ends at once still reaches the handler.
    watcher->setFuture(ClaudeCLI::discoverAsync(savedPath));
}

void StudyConverter::runClaude(const QString& executable, const QString& prompt, const std::optional<QString>& resume)
{
    ClaudeRunner::Request request;
    request.executable = executable;
    request.prompt = prompt;
    request.workingDirectory = m_workspace;
    request.resumeSessionId = resume;
    // With an empty setting the model stays unset in the request.
    if (const QString model = m_claude->settings().model; !model.isEmpty())
        request.model = model;
    request.allowedTools = QStringLiteral("Read");
    request.extraArguments = { QStringLiteral("--json-schema"), StudyReply::schema() };
    // Creates missing parent folders too, before the process is started in this one; an existing
    // folder is left as it is.
    QDir().mkpath(m_workspace);
    consume(m_runner->run(request), false);
}

void StudyConverter::runOpenRouter(const QString& prompt)
{
    // The keyring may ask to be unlocked first: the key is read without waiting on this thread.
    m_claude->readOpenRouterKey(
        [converter = QPointer<StudyConverter>(this), request = m_request, prompt](Result<QString, AssistantError> key) {
            // The callback may come after the converter is deleted, hence the QPointer, or after
            // its request has ended.
            if (!converter || converter->m_request != request || !converter->m_done)
                return;
            if (!key) {
                converter->finish(failure(key.error()));
                return;
            }
            // Added only once there is a key, so a failed key read leaves the history unchanged.
            converter->m_apiMessages.append({ QStringLiteral("user"), { Part::textPart(prompt) } });
            OpenRouterClient::Request call;
            call.apiKey = *key;
            call.model = converter->m_claude->openRouterModelForRequest();
            call.messages = converter->m_apiMessages;
            // Whatever the settings say for Ask: the conversion works from the conversation alone.
            call.webSearch = false;
            converter->consume(converter->m_client->run(call), true);
        });
}

void StudyConverter::consume(std::unique_ptr<AssistantStream> stream, bool openRouter)
{
    AssistantStream* raw = stream.get();
    m_stream = std::move(stream);
    connect(raw, &AssistantStream::eventReceived, this, [this, openRouter](const ClaudeEvent& event) {
        // A later result event replaces the text of an earlier one; only the last is parsed.
        if (event.kind == ClaudeEvent::Kind::result) {
            m_resultText = event.text;
            if (!openRouter && event.sessionId)
                m_conversionSessionId = event.sessionId;
        } else if (event.kind == ClaudeEvent::Kind::sessionStarted && !openRouter) {
            // The id is kept as soon as the session starts, and a result that carries one updates
            // it. The next answer resumes the latest.
            m_conversionSessionId = event.text;
        }
    });
    connect(raw, &AssistantStream::finished, this, [this, raw, openRouter] {
        if (m_stream.get() != raw)
            return;
        // Deleted later: this runs inside the stream's own signal.
        m_stream.release()->deleteLater();
        if (raw->error()) {
            finish(failure(*raw->error()));
            return;
        }
        // Stored before parsing, so the history also keeps a reply that turns out not to be a
        // usable Study.
        if (openRouter)
            m_apiMessages.append({ QStringLiteral("assistant"), { Part::textPart(m_resultText) } });
        auto reply = StudyReply::parse(m_resultText);
        if (reply)
            finish(std::move(reply).value());
        else
            finish(fail(StudyConverterError(reply.error())));
    });
}

void StudyConverter::finish(Outcome outcome)
{
    // Emptied before the callback is queued, so isRunning is already false when the caller hears
    // of the end and it can start another request from there.
    Done done = std::exchange(m_done, nullptr);
    if (!done)
        return;
    // Always from the event loop, so a caller never sees its callback run inside its own call.
    QMetaObject::invokeMethod(
        this, [done = std::move(done), outcome = std::move(outcome)] { done(outcome); }, Qt::QueuedConnection);
}
