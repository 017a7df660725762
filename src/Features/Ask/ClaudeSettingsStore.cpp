#include "Features/Ask/ClaudeSettingsStore.h"

#include "Core/Store/AppDatabase.h"
#include "Core/Support/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringDecoder>

#include <pwd.h>

namespace {

bool isExecutableFile(const QString& path)
{
    const QFileInfo info(path);
    return !path.isEmpty() && info.isFile() && info.isExecutable();
}

QString expandTilde(const QString& path)
{
    if (!path.startsWith(QLatin1Char('~')))
        return path;
    const qsizetype slash = path.indexOf(QLatin1Char('/'));
    const QString user = path.mid(1, slash < 0 ? -1 : slash - 1);
    QString home;
    if (user.isEmpty()) {
        home = QDir::homePath();
    } else if (const passwd* entry = getpwnam(user.toLocal8Bit().constData())) {
        home = QString::fromLocal8Bit(entry->pw_dir);
    } else {
        return path;
    }
    return slash < 0 ? home : home + path.mid(slash);
}

QStringList candidates(const QString& savedPath)
{
    const QString home = QDir::homePath();
    QStringList paths;
    if (!savedPath.isEmpty())
        paths << expandTilde(savedPath);
    paths << home + QStringLiteral("/.claude/local/claude") << QStringLiteral("/opt/homebrew/bin/claude")
          << QStringLiteral("/usr/local/bin/claude") << home + QStringLiteral("/.npm-global/bin/claude")
          << home + QStringLiteral("/.local/bin/claude");
    return paths;
}

// The login shell sets up the user's PATH first; its last output line is the answer, since a profile
// may print lines of its own.
std::optional<QString> lookUpInLoginShell()
{
    QString shell = qEnvironmentVariable("SHELL");
    if (shell.isEmpty())
        shell = QStringLiteral("/bin/sh");
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(shell, { QStringLiteral("-l"), QStringLiteral("-c"), QStringLiteral("command -v claude") });
    if (!process.waitForStarted(ClaudeSettingsStore::kShellTimeoutMs))
        return std::nullopt;
    if (!process.waitForFinished(ClaudeSettingsStore::kShellTimeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        return std::nullopt;
    }
    const QStringList lines
        = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QString found = lines.isEmpty() ? QString() : lines.last().trimmed();
    if (isExecutableFile(found))
        return found;
    return std::nullopt;
}

} // namespace

ClaudeSettingsStore::ClaudeSettingsStore(std::shared_ptr<AppDatabase> database, QObject* parent)
    : QObject(parent)
    , m_database(std::move(database))
{
    if (m_database) {
        auto stored = m_database->setting<ClaudeSettings>(QLatin1String(kSettingKey));
        if (stored && stored->has_value())
            m_settings = **stored;
    }
    m_cliPath = discoverCli(m_settings.cliPath);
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
    if (!pathChanged)
        return;
    const auto found = discoverCli(m_settings.cliPath);
    if (found == m_cliPath)
        return;
    m_cliPath = found;
    Q_EMIT cliPathChanged();
}

std::optional<QString> ClaudeSettingsStore::discoverCli(const QString& savedPath)
{
    const QString forced = qEnvironmentVariable("VERDANTH_CLAUDE_CLI");
    if (!forced.isEmpty()) {
        if (forced == QLatin1String("none") || !isExecutableFile(forced))
            return std::nullopt;
        return forced;
    }
    for (const QString& path : candidates(savedPath)) {
        if (isExecutableFile(path))
            return path;
    }
    return lookUpInLoginShell();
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
