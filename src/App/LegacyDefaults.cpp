#include "App/LegacyDefaults.h"

#include "Core/Support/AppLog.h"

#include <QSettings>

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

void LegacyDefaults::migrateIfNeeded()
{
    QSettings store(QStringLiteral("Verdanth"), QStringLiteral("Verdanth"));
    QSettings legacy(QStringLiteral("Verdanth"), QStringLiteral("Verdanth-legacy"));
    migrateIfNeeded(store, legacy, QString::fromLatin1(AppLog::kBundleIdentifier));
}
