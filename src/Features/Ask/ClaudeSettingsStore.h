#pragma once

#include "Core/ClaudeBridge/AIProvider.h"
#include "Core/ClaudeBridge/AssistantError.h"
#include "Core/ClaudeBridge/ClaudeSettings.h"
#include "Core/ClaudeBridge/OpenRouterModel.h"
#include "Core/Support/Result.h"

#include <QDateTime>
#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class AppDatabase;

// The application's one holder of the assistant settings and of what is known about the two providers: where
// the Claude Code tool is, whether an OpenRouter key is stored, the fetched OpenRouter models and the last tests.
// Main thread only; one change signal per property. Every change of the settings is written to the setting row
// "claude.settings" at once; a failed write is logged and the value stays in memory.
//
// Background work (the login-shell look-up of the tool, its version, the model list, the OpenRouter test)
// reports back on the main thread; the asynchronous operations call their `done` there when finished.
class ClaudeSettingsStore : public QObject
{
    Q_OBJECT
public:
    static constexpr const char* kSettingKey = "claude.settings";
    // A decision this old or older is made again.
    static constexpr qint64 kAutoModelLifetimeSeconds = 86'400;
    static constexpr int kTestReplyCharacters = 60;

    struct Options
    {
        QUrl openRouterBaseUrl; // the service's own address when empty
        std::function<QDateTime()> clock; // the current time when empty
        // The application's store: the login shell is asked only once the launch has settled (Main::afterLaunch).
        bool waitForLaunch = false;
        // How long it waits for the settling at most (none: the launch's usual fallback).
        std::optional<int> launchFallbackMs;
    };

    // Loads the row (the defaults without a database, a row or a readable row), then tries the tool's usual
    // places at once and, when none holds it, asks the login shell in the background. Never fails.
    explicit ClaudeSettingsStore(std::shared_ptr<AppDatabase> database, QObject* parent = nullptr);
    ClaudeSettingsStore(std::shared_ptr<AppDatabase> database, Options options, QObject* parent = nullptr);
    ~ClaudeSettingsStore() override;

    const ClaudeSettings& settings() const { return m_settings; }
    // A different value is kept, announced and saved; a changed cliPath looks for the tool again.
    void setSettings(const ClaudeSettings& settings);
    // Changes the settings in place: always announced, saved when the value changed.
    void updateSettings(const std::function<void(ClaudeSettings&)>& change);
    // Saves the tool's path as the user typed it: empty (look in the usual places) or absolute, a leading "~"
    // included. A relative path is refused with a sentence to show, and nothing changes: it would be looked up
    // from whatever folder Verdanth was started in.
    Status saveCliPath(const QString& path);
    // Picks a provider; choosing OpenRouter while the tool is found also answers the switch note.
    void setProvider(AIProvider provider);

    const std::optional<QString>& cliPath() const { return m_cliPath; }
    const std::optional<QString>& cliVersion() const { return m_cliVersion; }
    const std::optional<QString>& cliError() const { return m_cliError; }
    bool hasOpenRouterKey() const { return m_hasOpenRouterKey; }
    // The settings pane sets it after saving or removing a key.
    void setHasOpenRouterKey(bool hasKey);
    const QList<OpenRouterModel>& openRouterModels() const { return m_openRouterModels; }
    const std::optional<QString>& openRouterModelsError() const { return m_openRouterModelsError; }
    bool loadingModels() const { return m_loadingModels; }
    bool checkingCLI() const { return m_checkingCLI; }
    bool focusOpenRouterKeyRequest() const { return m_focusOpenRouterKeyRequest; }
    // The last read of the key found it stored but the keyring locked (the unlock was refused).
    bool keyringLocked() const { return m_keyringLocked; }
    // Reads the key for a request that needs it now, without waiting on this thread (the keyring may ask to be
    // unlocked meanwhile): the key, or missingKey, or keyringLocked. `done` runs on this thread.
    void readOpenRouterKey(std::function<void(Result<QString, AssistantError>)> done);
    void setFocusOpenRouterKeyRequest(bool request);

    AIAvailability availability() const;
    bool showClaudeSwitchNote() const;
    void answerClaudeSwitchNote(bool switchToClaude);
    // "Ask AI: Claude Code ✓", "Ask AI: OpenRouter (Auto · GPT-5 Mini) ✓", "Ask AI: not set up", …
    QString statusLine() const;
    QString providerLabel() const;
    QString autoModelDetail() const;
    QString modelName(const QString& modelId) const;

    // Looks for the tool again off the main thread, asks again whether a key is stored (and, when the keyring was
    // found locked, asks to unlock it) and logs one "Ask AI check" line.
    void checkAgain(std::function<void()> done = {});
    // Looks for the tool and asks its version; the outcome lands in cliPath, cliVersion and cliError.
    void test(std::function<void()> done = {});

    // The model id an OpenRouter request sends. With the automatic model it schedules a refresh and gives the
    // decision's model, or the fallback (logged once per run).
    QString openRouterModelForRequest();
    // Makes a new automatic decision when none is stored or the stored one is a day old (or dated ahead).
    void refreshAutoModelIfNeeded(const QDateTime& now, std::function<void()> done = {});
    // Fetches the model list unless one is loaded (or `force`); a fetch already running makes this return at once.
    void loadOpenRouterModels(bool force, std::function<void()> done = {});
    void applyAutoDecision(const QList<OpenRouterModel>& models, const QDateTime& now);
    // Asks the chosen model "Reply with OK": "Replied: …" with the cost, or the error.
    void testOpenRouter(std::function<void(Result<QString, AssistantError>)> done);

    // "free", "< $0.0001", "$0.0123", "$1.50": the cost of a candidate in log lines, whatever the locale.
    static QString costText(double cost);

Q_SIGNALS:
    void settingsChanged();
    void cliPathChanged();
    void cliVersionChanged();
    void cliErrorChanged();
    void hasOpenRouterKeyChanged();
    void openRouterModelsChanged();
    void openRouterModelsErrorChanged();
    void loadingModelsChanged();
    void checkingCLIChanged();
    void focusOpenRouterKeyRequestChanged();
    void keyringLockedChanged();
    // After the provider choice, the tool's path or the saved key changed what asking can do.
    void availabilityChanged();

private:
    void store(const ClaudeSettings& old);
    void noteAvailability();
    void discoverAtOnce();
    void afterLaunchIfWaiting(std::function<void()> work);
    void setCliPath(const std::optional<QString>& path);
    void setCliVersion(const std::optional<QString>& version);
    void setCliError(const std::optional<QString>& error);
    void setLoadingModels(bool loading);
    void setCheckingCLI(bool checking);
    void setKeyringLocked(bool locked);
    void runOpenRouterTest(const QString& apiKey, std::function<void(Result<QString, AssistantError>)> done);
    QString currentModelName() const;
    QDateTime now() const;

    std::shared_ptr<AppDatabase> m_database;
    QUrl m_openRouterBaseUrl;
    std::function<QDateTime()> m_clock;
    bool m_waitForLaunch = false;
    std::optional<int> m_launchFallbackMs;
    ClaudeSettings m_settings;
    std::optional<QString> m_cliPath;
    std::optional<QString> m_cliVersion;
    std::optional<QString> m_cliError;
    bool m_hasOpenRouterKey = false;
    QList<OpenRouterModel> m_openRouterModels;
    std::optional<QString> m_openRouterModelsError;
    bool m_loadingModels = false;
    bool m_checkingCLI = false;
    bool m_focusOpenRouterKeyRequest = false;
    bool m_keyringLocked = false;
    AIAvailability m_lastAvailability;
    bool m_refreshingAuto = false;
    bool m_loggedFallback = false;
    // Moves on with every look-up started at creation or after a path change, so a late login-shell answer for
    // an older path is dropped.
    quint64 m_discoveryGeneration = 0;
};
