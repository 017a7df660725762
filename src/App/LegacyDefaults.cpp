#include "App/LegacyDefaults.h"

#include "Core/Support/AppLog.h"

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>

void LegacyDefaults::migrateIfNeeded(QSettings& store, QSettings& legacy, const QString& ownIdentifier)
{
    if (ownIdentifier == QLatin1String(kLegacyIdentifier))
        return;
    if (store.value(QLatin1String(kFlagKey)).toBool())
        return;
    store.setValue(QLatin1String(kFlagKey), true);
    store.sync();
    const QStringList keys = legacy.allKeys();
    if (keys.isEmpty())
        return;
    for (const QString& key : keys) {
        if (!store.contains(key))
            store.setValue(key, legacy.value(key));
    }
    store.sync();
}

std::optional<QString> LegacyDefaults::preferencesFolder()
{
    const QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (QDir::isAbsolutePath(configHome))
        return QDir::cleanPath(configHome);
    const QString home = qEnvironmentVariable("HOME");
    if (QDir::isAbsolutePath(home))
        return QDir(home).filePath(QStringLiteral(".config"));
    return std::nullopt;
}

void LegacyDefaults::migrateIfNeeded(const QString& folder)
{
    // Qt would take a relative XDG_CONFIG_HOME as it is; every later QSettings of the process uses this folder.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder);
    QSettings store(QStringLiteral("Verdanth"), QStringLiteral("Verdanth"));
    QSettings legacy(QStringLiteral("Verdanth"), QStringLiteral("Verdanth-legacy"));
    migrateIfNeeded(store, legacy, QString::fromLatin1(AppLog::kBundleIdentifier));
}

bool LegacyDefaults::keepPreferencesForThisRunOnly()
{
    // A relative TMPDIR would lead below the current folder just the same.
    const QString temporary = QDir::isAbsolutePath(QDir::tempPath()) ? QDir::tempPath() : QStringLiteral("/tmp");
    static QTemporaryDir folder(temporary + QStringLiteral("/verdanth-preferences-XXXXXX"));
    // Without it the paths still must not stay Qt's: a folder that cannot exist keeps every write failing.
    const QString path = folder.isValid() ? folder.path() : QStringLiteral("/proc/self/verdanth-no-preferences");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, path);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, path);
    return folder.isValid();
}
