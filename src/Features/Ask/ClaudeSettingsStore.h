#pragma once

#include "Core/ClaudeBridge/ClaudeCLI.h"
#include "Features/Ask/ClaudeSettings.h"

#include <QObject>

#include <memory>
#include <optional>

class AppDatabase;

// The application's one holder of the assistant settings, with what it found of the Claude Code tool and
// whether an OpenRouter key is stored.
class ClaudeSettingsStore : public QObject
{
    Q_OBJECT
public:
    static constexpr const char* kSettingKey = "claude.settings";
    // How long the login-shell look-up of the tool may take.
    static constexpr int kShellTimeoutMs = ClaudeCLI::kShellTimeoutMs;

    // Loads the row (the defaults without a database, row or readable row), then looks for the tool: on disk at
    // once, and when it is not there through the login shell on a worker thread (cliPathChanged tells the
    // answer). Never fails.
    explicit ClaudeSettingsStore(std::shared_ptr<AppDatabase> database, QObject* parent = nullptr);

    const ClaudeSettings& settings() const { return m_settings; }
    // A different value is kept and, with a database, written (a failure is ignored); a changed cliPath
    // looks for the tool again, the same way.
    void setSettings(const ClaudeSettings& settings);
    const std::optional<QString>& cliPath() const { return m_cliPath; }
    bool hasOpenRouterKey() const { return m_hasOpenRouterKey; }

    // ClaudeCLI::discover: VERDANTH_CLAUDE_CLI alone when set ("none" finds nothing); else the saved path and
    // the usual install places; else "command -v claude" in the user's login shell.
    static std::optional<QString> discoverCli(const QString& savedPath);
    // VERDANTH_OPENROUTER_KEY, else, when the data root is overridden or under a unit-test host, the key file.
    static bool openRouterKeyStored(const QString& keyFile);

Q_SIGNALS:
    void settingsChanged();
    void cliPathChanged();

private:
    void lookForTool();
    void setCliPath(const std::optional<QString>& path);

    std::shared_ptr<AppDatabase> m_database;
    ClaudeSettings m_settings;
    std::optional<QString> m_cliPath;
    bool m_hasOpenRouterKey = false;
};
