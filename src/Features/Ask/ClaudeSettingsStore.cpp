/*
 * Holds the assistant settings together with what is known of both providers: the command-line
 * tool's path, the presence of an OpenRouter key, the model list and the automatic model. Settings
 * change through setSettings() or updateSettings(), which signal first and then pass to store()
 * for saving. Slow lookups answer later through callbacks, and the setters they call signal only
 * real changes. Availability is derived from the provider choice, the path and the key, and is
 * worked out again whenever one of those three signals. The automatic model is refreshed as a side
 * effect of asking for a request's model.
 */
#include "Features/Ask/ClaudeSettingsStore.h"

#include "Core/Support/LaunchTrace.h"

#include "Core/ClaudeBridge/AutoModel.h"
#include "Core/ClaudeBridge/ClaudeCLI.h"
#include "Core/ClaudeBridge/OpenRouterClient.h"
#include "Core/ClaudeBridge/OpenRouterKeyStore.h"
#include "Core/Store/AppDatabase.h"
#include "Core/Support/AppLog.h"
#include "Core/Support/LaunchTrace.h"
#include "Core/Support/NumberText.h"

#include <QFutureWatcher>
#include <QLocale>
#include <QPointer>
#include <QTimer>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace {

const QString kEmDash = QStringLiteral(" \u2014 ");
const QString kCheck = QStringLiteral(" \u2713");

// Hands the result of work running on a worker thread to `apply` on the receiver's thread.
template <typename T, typename Apply> void whenReady(QObject* receiver, QFuture<T> future, Apply apply)
{
    // The watcher is the receiver's child, so when the receiver dies first the watcher goes with
    // it and `apply` does not run.
    auto* watcher = new QFutureWatcher<T>(receiver);
    QObject::connect(watcher, &QFutureWatcher<T>::finished, receiver, [watcher, apply = std::move(apply)]() mutable {
        // Deletion waits for the event loop, so the result can still be read on the next line.
        watcher->deleteLater();
        apply(watcher->result());
    });
    // Set only after connecting, as a future that is already done could otherwise finish unheard.
    watcher->setFuture(std::move(future));
}

// The user's locale's medium date ("Dec 17, 2026", "17.12.2026"), in local time.
QString abbreviatedDate(const QDateTime& date)
{
    UErrorCode status = U_ZERO_ERROR;
    // Built from Qt's locale name, such as "de_DE", so the date follows Qt's default locale and
    // not ICU's own.
    const icu::Locale locale(QLocale().name().toLatin1().constData());
    std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, locale));
    if (!format)
        return QLocale().toString(date.toLocalTime().date(), QLocale::ShortFormat);
    icu::UnicodeString text;
    // UDate counts milliseconds since the epoch, the same unit Qt returns, so no scaling is
    // needed.
    format->format(static_cast<UDate>(date.toMSecsSinceEpoch()), text, status);
    if (U_FAILURE(status))
        return QLocale().toString(date.toLocalTime().date(), QLocale::ShortFormat);
    // Both libraries hold UTF-16, so the units are copied as they are; the length is passed
    // because ICU's buffer need not end in a null.
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

} // namespace

ClaudeSettingsStore::ClaudeSettingsStore(std::shared_ptr<AppDatabase> database, QObject* parent)
    : ClaudeSettingsStore(std::move(database), Options {}, parent)
{
}

// The order matters: the settings are loaded first because the tool lookup reads the configured
// path from them, and the availability baseline is taken before noteAvailability() is connected,
// so only later differences are announced. Without a database, or with a row that cannot be read,
// the defaults stay.
ClaudeSettingsStore::ClaudeSettingsStore(std::shared_ptr<AppDatabase> database, Options options, QObject* parent)
    : QObject(parent)
    , m_database(std::move(database))
    , m_openRouterBaseUrl(options.openRouterBaseUrl.isEmpty() ? OpenRouterClient::baseURL() : options.openRouterBaseUrl)
    , m_clock(std::move(options.clock))
    , m_waitForLaunch(options.waitForLaunch)
    , m_launchFallbackMs(options.launchFallbackMs)
{
    if (m_database) {
        auto stored = m_database->setting<ClaudeSettings>(QLatin1String(kSettingKey));
        if (stored && stored->has_value())
            m_settings = **stored;
    }
    discoverAtOnce();
    // Never the secret itself at start, and never a wait: a locked keyring would hold the first window for as long
    // as its unlock prompt stays open. Whether a key is stored is learned without unlocking.
    if (const auto known = OpenRouterKeyStore::presenceWithoutKeyring()) {
        m_hasOpenRouterKey = *known;
    } else {
        afterLaunchIfWaiting(
            [this] { OpenRouterKeyStore::findKey(this, [this](bool found) { setHasOpenRouterKey(found); }); });
    }
    m_lastAvailability = availability();
    for (auto signal : { &ClaudeSettingsStore::settingsChanged, &ClaudeSettingsStore::cliPathChanged,
             &ClaudeSettingsStore::hasOpenRouterKeyChanged })
        connect(this, signal, this, &ClaudeSettingsStore::noteAvailability);
}

ClaudeSettingsStore::~ClaudeSettingsStore() = default;

QDateTime ClaudeSettingsStore::now() const
{
    // A clock given in the options replaces the system time, which lets a caller decide when the
    // automatic model counts as old.
    return m_clock ? m_clock() : QDateTime::currentDateTimeUtc();
}

void ClaudeSettingsStore::discoverAtOnce()
{
    // Each look takes a new number, and a slow answer carrying an older one is dropped. If the
    // path setting changes while look 1 waits for the shell, look 2 starts and the answer to look
    // 1 no longer counts.
    const quint64 generation = ++m_discoveryGeneration;
    const ClaudeCLI::DiskLookUp disk = ClaudeCLI::lookOnDisk(m_settings.cliPath);
    // Applied even when undecided, so the path reflects the current setting and not the previous
    // one while the shell is asked.
    setCliPath(disk.path);
    if (disk.decided)
        return;
    // Only the login shell is left; it may take seconds, so it answers later.
    afterLaunchIfWaiting([this, generation] {
        // Checked before starting as well as on the answer, because this work may itself have
        // waited for the launch while a newer look began.
        if (generation != m_discoveryGeneration)
            return;
        whenReady(
            this, ClaudeCLI::discoverAsync(m_settings.cliPath), [this, generation](const std::optional<QString>& path) {
                if (generation == m_discoveryGeneration)
                    setCliPath(path);
            });
    });
}

// Runs `work` before returning unless the store was told to wait and the launch has not settled,
// so callers must be ready for both an immediate and a later run.
void ClaudeSettingsStore::afterLaunchIfWaiting(std::function<void()> work)
{
    if (m_waitForLaunch && !Main::launchSettled())
        Main::afterLaunch(this, std::move(work), m_launchFallbackMs.value_or(Main::kLaunchSettleFallbackMs));
    else
        work();
}

void ClaudeSettingsStore::setSettings(const ClaudeSettings& settings)
{
    if (settings == m_settings)
        return;
    // The new value is in place before the signal, so listeners that read the store see it; the
    // old one is kept for store() to compare.
    const ClaudeSettings old = std::exchange(m_settings, settings);
    Q_EMIT settingsChanged();
    store(old);
}

// Edits the settings in place, so a copy is taken first. Unlike setSettings(), it signals even if
// `change` altered nothing; store() then finds both equal and writes nothing.
void ClaudeSettingsStore::updateSettings(const std::function<void(ClaudeSettings&)>& change)
{
    const ClaudeSettings old = m_settings;
    change(m_settings);
    Q_EMIT settingsChanged();
    store(old);
}

// Saves the current member, not a value passed in. If a listener to settingsChanged sets C while A
// is being changed to B, the inner call saves C and the outer one then saves C again, so B never
// overwrites it.
void ClaudeSettingsStore::store(const ClaudeSettings& old)
{
    if (m_settings == old)
        return;
    if (m_database) {
        // A failed save is only logged: the new settings stay in effect in memory.
        const Status saved = m_database->setSetting(QLatin1String(kSettingKey), m_settings);
        if (!saved)
            AppLog::error(QStringLiteral("Saving assistant settings: ") + saved.error().message);
    }
    // Only a changed path calls for a new look; other edits leave the known tool alone.
    if (m_settings.cliPath != old.cliPath)
        discoverAtOnce();
}

// Checks just the first character: "claude" is refused and nothing is stored, while
// "/usr/bin/claude" is accepted whether or not it exists. An empty path is allowed too.
Status ClaudeSettingsStore::saveCliPath(const QString& path)
{
    if (!path.isEmpty() && !path.startsWith(QLatin1Char('/')) && !path.startsWith(QLatin1Char('~')))
        return fail(QStringLiteral("Enter the full path of the claude tool, starting with / or ~ (for example "
                                   "~/.local/bin/claude)."));
    updateSettings([&path](ClaudeSettings& settings) { settings.cliPath = path; });
    return {};
}

void ClaudeSettingsStore::setProvider(AIProvider provider)
{
    ClaudeSettings copy = m_settings;
    copy.provider = provider;
    // Picking OpenRouter while the tool is already known settles the question the switch note
    // would ask, so the note is left for readers whose tool turns up after that choice.
    if (provider == AIProvider::openRouter && m_cliPath)
        copy.claudeSwitchNoteDone = true;
    setSettings(copy);
}

void ClaudeSettingsStore::setCliPath(const std::optional<QString>& path)
{
    // The tool's PATH comes from the login shell, which may take seconds: with a tool to run, look it up now, off
    // this thread, so the first question does not wait for it.
    if (path)
        afterLaunchIfWaiting([] { ClaudeCLI::environmentPathFuture(); });
    if (path == m_cliPath)
        return;
    m_cliPath = path;
    Q_EMIT cliPathChanged();
}

void ClaudeSettingsStore::setCliVersion(const std::optional<QString>& version)
{
    if (version == m_cliVersion)
        return;
    m_cliVersion = version;
    Q_EMIT cliVersionChanged();
}

void ClaudeSettingsStore::setCliError(const std::optional<QString>& error)
{
    if (error == m_cliError)
        return;
    m_cliError = error;
    Q_EMIT cliErrorChanged();
}

void ClaudeSettingsStore::setHasOpenRouterKey(bool hasKey)
{
    if (hasKey == m_hasOpenRouterKey)
        return;
    m_hasOpenRouterKey = hasKey;
    Q_EMIT hasOpenRouterKeyChanged();
}

void ClaudeSettingsStore::setKeyringLocked(bool locked)
{
    if (locked == m_keyringLocked)
        return;
    m_keyringLocked = locked;
    Q_EMIT keyringLockedChanged();
}

// Fetches the secret itself and, on the way, updates the locked state and the key's presence, so
// those signals go out before `done` gets the key or an error.
void ClaudeSettingsStore::readOpenRouterKey(std::function<void(Result<QString, AssistantError>)> done)
{
    OpenRouterKeyStore::loadAsync(this, [this, done = std::move(done)](const OpenRouterKeyStore::KeyRead& read) {
        setKeyringLocked(read.locked);
        if (read.key) {
            // A key that was read proves one is stored, whatever the earlier look said.
            setHasOpenRouterKey(true);
            return done(*read.key);
        }
        // The two errors are kept apart because testOpenRouter() stops on a locked keyring but
        // goes on without a key.
        done(fail(read.locked ? OpenRouterError::keyringLocked() : OpenRouterError::missingKey()));
    });
}

void ClaudeSettingsStore::setFocusOpenRouterKeyRequest(bool request)
{
    if (request == m_focusOpenRouterKeyRequest)
        return;
    m_focusOpenRouterKeyRequest = request;
    Q_EMIT focusOpenRouterKeyRequestChanged();
}

void ClaudeSettingsStore::setLoadingModels(bool loading)
{
    if (loading == m_loadingModels)
        return;
    m_loadingModels = loading;
    Q_EMIT loadingModelsChanged();
}

void ClaudeSettingsStore::setCheckingCLI(bool checking)
{
    if (checking == m_checkingCLI)
        return;
    m_checkingCLI = checking;
    Q_EMIT checkingCLIChanged();
}

AIAvailability ClaudeSettingsStore::availability() const
{
    return AIAvailability::resolve(m_settings.provider, m_cliPath.has_value(), m_hasOpenRouterKey);
}

// Runs on every settings, path or key signal but passes on only a changed verdict: editing the
// user additions, for example, fires settingsChanged without availabilityChanged.
void ClaudeSettingsStore::noteAvailability()
{
    const AIAvailability now = availability();
    if (now == m_lastAvailability)
        return;
    m_lastAvailability = now;
    Q_EMIT availabilityChanged();
}

// Needs an explicit OpenRouter choice; an unset provider does not bring up the note even with the
// tool found.
bool ClaudeSettingsStore::showClaudeSwitchNote() const
{
    return m_settings.provider == AIProvider::openRouter && m_cliPath && !m_settings.claudeSwitchNoteDone;
}

// Either answer retires the note. Both fields change in one copy, so listeners get one signal and
// never see the note answered with the provider still to follow.
void ClaudeSettingsStore::answerClaudeSwitchNote(bool switchToClaude)
{
    ClaudeSettings copy = m_settings;
    copy.claudeSwitchNoteDone = true;
    if (switchToClaude)
        copy.provider = AIProvider::claudeCode;
    setSettings(copy);
}

QString ClaudeSettingsStore::currentModelName() const
{
    return modelName(m_settings.openRouterModel);
}

QString ClaudeSettingsStore::statusLine() const
{
    const AIAvailability state = availability();
    // The first two kinds return their own text, so only a ready provider reaches the lines after
    // the switch.
    switch (state.kind) {
    case AIAvailability::Kind::notSetUp:
        return QStringLiteral("Ask AI: not set up");
    case AIAvailability::Kind::unavailable:
        return state.provider == AIProvider::claudeCode
            ? QStringLiteral("Ask AI: Claude Code") + kEmDash + QStringLiteral("CLI not found")
            : QStringLiteral("Ask AI: OpenRouter") + kEmDash + QStringLiteral("no API key");
    case AIAvailability::Kind::ready:
        break;
    }
    if (state.provider == AIProvider::claudeCode)
        return QStringLiteral("Ask AI: Claude Code") + kCheck;
    return QStringLiteral("Ask AI: OpenRouter (") + currentModelName() + QLatin1Char(')') + kCheck;
}

QString ClaudeSettingsStore::providerLabel() const
{
    const AIAvailability state = availability();
    // Unlike statusLine(), a chosen provider that is missing its tool or key reads the same as
    // none at all.
    if (state.kind != AIAvailability::Kind::ready)
        return QStringLiteral("Ask AI: not set up");
    if (state.provider == AIProvider::openRouter)
        return currentModelName();
    if (m_settings.model.isEmpty())
        return QStringLiteral("Claude Code");
    return QStringLiteral("Claude Code (") + m_settings.model + QLatin1Char(')');
}

QString ClaudeSettingsStore::autoModelDetail() const
{
    if (!m_settings.autoModel)
        return QStringLiteral("built-in default until today's choice is made");
    return QStringLiteral("chosen ") + abbreviatedDate(m_settings.autoModel->decidedAt);
}

QString ClaudeSettingsStore::modelName(const QString& modelId) const
{
    if (AutoModel::isAuto(modelId)) {
        return QStringLiteral("Auto \u00b7 ")
            + (m_settings.autoModel ? m_settings.autoModel->modelName : QLatin1String(AutoModel::kFallbackModelName));
    }
    // Names are sought in the fetched list first, then among the candidates kept with the last
    // automatic decision, which can name a model before any list is loaded. Failing both, the id
    // itself is shown.
    for (const OpenRouterModel& model : m_openRouterModels) {
        if (model.id == modelId)
            return model.name;
    }
    if (m_settings.autoModel) {
        for (const auto& candidate : m_settings.autoModel->candidates) {
            if (candidate.id == modelId)
                return candidate.name;
        }
    }
    return modelId;
}

// Works in sequence: the tool, then the key, then `done`. The checking flag stays up until both
// answers are in, so the log line and `done` see the updated path and key state.
void ClaudeSettingsStore::checkAgain(std::function<void()> done)
{
    setCheckingCLI(true);
    // The user may have fixed the profile since the first look: the tool's PATH is asked for again too.
    ClaudeCLI::refreshEnvironmentPath();
    whenReady(this, ClaudeCLI::discoverAsync(m_settings.cliPath),
        [this, done = std::move(done)](const std::optional<QString>& path) {
            setCliPath(path);
            OpenRouterKeyStore::findKey(this, [this, done = std::move(done)](bool found) {
                setHasOpenRouterKey(found);
                // Locked before: checking again is the moment to ask for the unlock.
                if (found && m_keyringLocked)
                    readOpenRouterKey([](const Result<QString, AssistantError>&) {});
                AppLog::info(QStringLiteral("Ask AI check: CLI ") + m_cliPath.value_or(QStringLiteral("not found"))
                    + QStringLiteral(", OpenRouter key ")
                    + (m_hasOpenRouterKey ? QStringLiteral("saved") : QStringLiteral("none")));
                setCheckingCLI(false);
                if (done)
                    done();
            });
        });
}

// Looks for the tool afresh and then asks it for its version. Each outcome sets either the version
// or the error and clears the other, so results of an earlier test do not linger.
void ClaudeSettingsStore::test(std::function<void()> done)
{
    whenReady(this, ClaudeCLI::discoverAsync(m_settings.cliPath),
        [this, done = std::move(done)](const std::optional<QString>& path) mutable {
            setCliPath(path);
            if (!path) {
                setCliVersion(std::nullopt);
                setCliError(ClaudeError::notFound().errorDescription());
                if (done)
                    done();
                return;
            }
            // Started only once a path is known; `done` moves on into this second callback, so it
            // is called once, on whichever branch ends the test.
            whenReady(this, ClaudeCLI::version(*path),
                [this, done = std::move(done)](const Result<QString, ClaudeError>& version) {
                    if (version) {
                        setCliVersion(*version);
                        setCliError(std::nullopt);
                    } else {
                        setCliVersion(std::nullopt);
                        setCliError(version.error().errorDescription());
                    }
                    if (done)
                        done();
                });
        });
}

QString ClaudeSettingsStore::openRouterModelForRequest()
{
    if (!AutoModel::isAuto(m_settings.openRouterModel))
        return m_settings.openRouterModel;
    // Queued for the event loop, so the caller gets its model at once and a new decision serves
    // later requests, not this one.
    QTimer::singleShot(0, this, [this] { refreshAutoModelIfNeeded(now()); });
    if (!m_settings.autoModel && !m_loggedFallback) {
        // Keeps the fallback message to one log line per store, however many requests come before
        // the first decision.
        m_loggedFallback = true;
        AppLog::info(QStringLiteral("Auto model: no decision yet, using fallback ")
            + QLatin1String(AutoModel::kFallbackModelId));
    }
    return m_settings.autoModel ? m_settings.autoModel->modelId : QString::fromLatin1(AutoModel::kFallbackModelId);
}

void ClaudeSettingsStore::refreshAutoModelIfNeeded(const QDateTime& now, std::function<void()> done)
{
    // Holds `done` by reference, which works because it is called only on the early returns,
    // before `done` is moved into the load callback.
    auto finish = [&done] {
        if (done)
            done();
    };
    if (!AutoModel::isAuto(m_settings.openRouterModel))
        return finish();
    // Due without a decision, once its lifetime has passed (seconds times 1000, to match msecsTo),
    // or when the decision lies in the future. Without the last test, a clock set back would keep
    // a decision fresh until time caught up with it.
    const bool due = !m_settings.autoModel
        || m_settings.autoModel->decidedAt.msecsTo(now) >= kAutoModelLifetimeSeconds * 1000
        || now < m_settings.autoModel->decidedAt;
    if (!due || m_refreshingAuto)
        return finish();
    // Raised until the decision is applied, so requests arriving during the fetch do not start
    // another refresh.
    m_refreshingAuto = true;
    // Forced, since a list already in memory would otherwise be reused. The callback also runs
    // after a failed fetch, and the decision is then made from the list still held.
    loadOpenRouterModels(true, [this, now, done = std::move(done)] {
        applyAutoDecision(m_openRouterModels, now);
        m_refreshingAuto = false;
        if (done)
            done();
    });
}

void ClaudeSettingsStore::loadOpenRouterModels(bool force, std::function<void()> done)
{
    // An unforced call is satisfied by any list already loaded, and no second fetch starts beside
    // a running one; `done` still runs, at once.
    if ((!force && !m_openRouterModels.isEmpty()) || m_loadingModels) {
        if (done)
            done();
        return;
    }
    setLoadingModels(true);
    OpenRouterClient::models(m_openRouterBaseUrl, this,
        [this, done = std::move(done)](const Result<QList<OpenRouterModel>, OpenRouterError>& fetched) {
            if (fetched) {
                if (*fetched != m_openRouterModels) {
                    m_openRouterModels = *fetched;
                    Q_EMIT openRouterModelsChanged();
                }
                if (m_openRouterModelsError) {
                    m_openRouterModelsError.reset();
                    Q_EMIT openRouterModelsErrorChanged();
                }
            } else {
                const QString description = fetched.error().errorDescription();
                AppLog::error(QStringLiteral("OpenRouter models: ") + description);
                // An error leaves the earlier list in place, and the same description twice in a
                // row signals once.
                if (m_openRouterModelsError != description) {
                    m_openRouterModelsError = description;
                    Q_EMIT openRouterModelsErrorChanged();
                }
            }
            // Lowered before `done`, so a callback that asks for another load is not turned away.
            setLoadingModels(false);
            if (done)
                done();
        });
}

QString ClaudeSettingsStore::costText(double cost)
{
    if (cost == 0)
        return QStringLiteral("free");
    if (cost < 0.0001)
        return QStringLiteral("< $0.0001");
    if (cost < 1)
        return QStringLiteral("$") + NumberText::fixed(cost, 4);
    return QStringLiteral("$") + NumberText::fixed(cost, 2);
}

void ClaudeSettingsStore::applyAutoDecision(const QList<OpenRouterModel>& models, const QDateTime& now)
{
    const auto decision = AutoModel::decide(models, m_settings.autoModel, now);
    // Without a qualifying model the old decision stays untouched, so it remains due and the next
    // automatic request tries again.
    if (!decision) {
        AppLog::info(QStringLiteral("Auto model: no candidate qualified (") + QString::number(models.size())
            + QStringLiteral(" models); keeping ")
            + (m_settings.autoModel ? m_settings.autoModel->modelId
                                    : QString::fromLatin1(AutoModel::kFallbackModelId)));
        return;
    }
    // Must come before the update below, as it compares with the decision still stored; a refresh
    // that picks the same model is not logged.
    if (!m_settings.autoModel || m_settings.autoModel->modelId != decision->modelId) {
        QStringList candidates;
        for (const auto& candidate : decision->candidates)
            candidates << candidate.id + QLatin1Char(' ') + costText(candidate.estimatedCost);
        AppLog::info(QStringLiteral("Auto model: ") + decision->modelId + QStringLiteral(" (")
            + candidates.join(QStringLiteral(", ")) + QLatin1Char(')'));
    }
    updateSettings([&decision](ClaudeSettings& settings) { settings.autoModel = *decision; });
}

void ClaudeSettingsStore::testOpenRouter(std::function<void(Result<QString, AssistantError>)> done)
{
    readOpenRouterKey([this, done = std::move(done)](const Result<QString, AssistantError>& key) mutable {
        // Only a locked keyring ends the test here. With no key the run goes ahead, and its
        // outcome is whatever the stream reports.
        if (!key && key.error() == AssistantError(OpenRouterError::keyringLocked()))
            return done(fail(key.error()));
        runOpenRouterTest(key ? *key : QString(), std::move(done));
    });
}

void ClaudeSettingsStore::runOpenRouterTest(
    const QString& apiKey, std::function<void(Result<QString, AssistantError>)> done)
{
    OpenRouterClient::Request request;
    request.apiKey = apiKey;
    // Resolved as for a real question, so testing with "auto" tries the model in effect and may
    // also queue a refresh.
    request.model = openRouterModelForRequest();
    request.messages = { { QStringLiteral("user"),
        { OpenRouterClient::Message::Part::textPart(QStringLiteral("Reply with OK")) } } };
    request.webSearch = false;

    auto* client = new OpenRouterClient(m_openRouterBaseUrl, this);
    AssistantStream* stream = client->run(request).release();
    // release() gave up the owning pointer, so the client becomes the owner and the stream is
    // destroyed along with it.
    stream->setParent(client);
    // Shared by the two callbacks below: the result event fills it and the finish handler reads
    // it.
    auto reply = std::make_shared<QString>();
    connect(stream, &AssistantStream::eventReceived, client, [reply](const ClaudeEvent& event) {
        if (event.kind != ClaudeEvent::Kind::result)
            return;
        *reply = event.text.trimmed();
        if (event.costUSD)
            *reply += QStringLiteral(" (cost $") + NumberText::fixed(*event.costUSD, 5) + QLatin1Char(')');
    });
    connect(stream, &AssistantStream::finished, client, [client, stream, reply, done = std::move(done)] {
        // Deferred, because the client owns the stream whose signal is being handled and whose
        // error is read next.
        client->deleteLater();
        if (stream->error())
            return done(fail(*stream->error()));
        // The reply is cut to kTestReplyCharacters, so a model that ignores the short instruction
        // cannot flood the message.
        done(QString(QStringLiteral("Replied: ") + GraphemeText::leading(*reply, kTestReplyCharacters)));
    });
}
