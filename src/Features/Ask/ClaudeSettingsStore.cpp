#include "Features/Ask/ClaudeSettingsStore.h"

#include "Core/ClaudeBridge/ClaudeCLI.h"
#include "Core/Store/AppDatabase.h"
#include "Core/Support/AppPaths.h"

#include <QFile>
#include <QStringDecoder>

ClaudeSettingsStore::ClaudeSettingsStore(std::shared_ptr<AppDatabase> database, QObject* parent)
    : QObject(parent)
    , m_database(std::move(database))
{
    if (m_database) {
        auto stored = m_database->setting<ClaudeSettings>(QLatin1String(kSettingKey));
        if (stored && stored->has_value())
            m_settings = **stored;
    }
    lookForTool();
    m_hasOpenRouterKey = openRouterKeyStored(AppPaths::shared().openRouterKeyFile());
}

void ClaudeSettingsStore::setSettings(const ClaudeSettings& settings)
{
    if (settings == m_settings)
        return;
    const bool pathChanged = settings.cliPath != m_settings.cliPath;
    m_settings = settings;
    Q_EMIT settingsChanged();
    if (m_database)
        (void)m_database->setSetting(QLatin1String(kSettingKey), m_settings);
    if (pathChanged)
        lookForTool();
}

void ClaudeSettingsStore::lookForTool()
{
    const QString savedPath = m_settings.cliPath;
    const ClaudeCLI::DiskLookUp disk = ClaudeCLI::lookOnDisk(savedPath);
    setCliPath(disk.path);
    if (disk.decided)
        return;
    // The login shell may take seconds or wait for input: it never runs on this thread.
    ClaudeCLI::discoverAsync(savedPath).then(this, [this, savedPath](const std::optional<QString>& found) {
        if (m_settings.cliPath == savedPath)
            setCliPath(found);
    });
}

void ClaudeSettingsStore::setCliPath(const std::optional<QString>& path)
{
    // The tool's PATH comes from the login shell, which may take seconds: with a tool to run, look it up now, off
    // this thread, so the first question does not wait for it.
    if (path)
        ClaudeCLI::environmentPathFuture();
    if (path == m_cliPath)
        return;
    m_cliPath = path;
    Q_EMIT cliPathChanged();
}

std::optional<QString> ClaudeSettingsStore::discoverCli(const QString& savedPath)
{
    return ClaudeCLI::discover(savedPath);
}

bool ClaudeSettingsStore::openRouterKeyStored(const QString& keyFile)
{
    if (!qEnvironmentVariableIsEmpty("VERDANTH_OPENROUTER_KEY"))
        return true;
    const bool overridden = !qEnvironmentVariableIsEmpty("VERDANTH_DATA_DIR") || AppPaths::isUnitTestHost();
    if (!overridden)
        return false; // the keyring is not consulted yet
    QFile file(keyFile);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString key = decoder.decode(file.readAll());
    return !decoder.hasError() && !key.trimmed().isEmpty();
}
