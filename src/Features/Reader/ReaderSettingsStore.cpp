#include "Features/Reader/ReaderSettingsStore.h"

#include "Core/Store/AppDatabase.h"
#include "Core/Support/AppLog.h"

ReaderSettingsStore::ReaderSettingsStore(std::shared_ptr<AppDatabase> database, QObject* parent)
    : QObject(parent)
    , m_database(std::move(database))
{
    if (!m_database)
        return;
    // A failed read or an unreadable row leaves the defaults and the row untouched, silently.
    auto stored = m_database->setting<ReaderSettings>(QLatin1String(kSettingKey));
    if (stored && stored->has_value())
        m_settings = **stored;
}

void ReaderSettingsStore::setSettings(const ReaderSettings& settings)
{
    if (settings == m_settings)
        return;
    m_settings = settings;
    Q_EMIT settingsChanged();
    if (!m_database)
        return;
    if (auto saved = m_database->setSetting(QLatin1String(kSettingKey), m_settings); !saved)
        AppLog::error(QStringLiteral("Saving reader settings: ") + saved.error().message);
}
