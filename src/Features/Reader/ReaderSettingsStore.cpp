/*
 * Loads the settings once at construction, after which each change takes one path: setSettings()
 * rounds, compares, assigns, announces and then writes, while update() feeds it an edited copy.
 * The value in memory is the one in force, so a failed write is logged and does not undo the
 * change.
 */
#include "Features/Reader/ReaderSettingsStore.h"

#include "Core/Store/AppDatabase.h"
#include "Core/Support/AppLog.h"

ReaderSettingsStore::ReaderSettingsStore(std::shared_ptr<AppDatabase> database, QObject* parent)
    : QObject(parent)
    , m_database(std::move(database))
{
    if (!m_database)
        return;
    auto stored = m_database->settingJson(QLatin1String(kSettingKey));
    // A failed read and an absent row both end here, leaving the member defaults.
    if (!stored || !stored->has_value())
        return;
    // One bad key must not cost the user the rest, above all their own presets.
    QStringList problems;
    m_settings = ReaderSettings::decode(**stored, &problems);
    if (!problems.isEmpty())
        AppLog::error(QStringLiteral("Reading reader settings: unreadable ") + problems.join(QStringLiteral(", ")));
}

void ReaderSettingsStore::setSettings(const ReaderSettings& settings)
{
    ReaderSettings next = settings;
    // A slider stepping by 0.05 yields 1.4500000000000002, which no preset number equals.
    next.layout = next.layout.rounded();
    for (ReaderPreset& preset : next.customPresets)
        preset.layout = preset.layout.rounded();
    if (next == m_settings)
        return;
    // Assigned before the signal, so slots that read settings() see the new value.
    m_settings = std::move(next);
    Q_EMIT settingsChanged();
    if (!m_database)
        return;
    // Writes m_settings as it stands after the slots ran, so a change made by a slot is not
    // overwritten with the older value.
    if (auto saved = m_database->setSetting(QLatin1String(kSettingKey), m_settings); !saved)
        AppLog::error(QStringLiteral("Saving reader settings: ") + saved.error().message);
}

void ReaderSettingsStore::update(const std::function<void(ReaderSettings&)>& change)
{
    ReaderSettings next = m_settings;
    change(next);
    setSettings(next);
}
