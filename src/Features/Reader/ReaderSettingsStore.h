#pragma once

#include "Features/Reader/ReaderSettings.h"

#include <QObject>

#include <functional>
#include <memory>

class AppDatabase;

// The application's one holder of the reader settings, saved to the setting row "reader.settings" at every
// change. Main thread only.
class ReaderSettingsStore : public QObject
{
    Q_OBJECT
public:
    static constexpr const char* kSettingKey = "reader.settings";

    // Loads the row field by field: readable fields are kept, the others take their defaults and are logged.
    // The defaults when there is no database or no row; the row itself is only rewritten at the next change.
    explicit ReaderSettingsStore(std::shared_ptr<AppDatabase> database, QObject* parent = nullptr);

    const ReaderSettings& settings() const { return m_settings; }
    // A different value is announced, kept and, with a database, written at once; an equal one changes nothing.
    // Slider numbers are rounded to their step's decimals first.
    void setSettings(const ReaderSettings& settings);
    // Changes a copy of the settings and assigns it, so one field can be written alone.
    void update(const std::function<void(ReaderSettings&)>& change);
    const std::shared_ptr<AppDatabase>& database() const { return m_database; }

Q_SIGNALS:
    void settingsChanged();

private:
    std::shared_ptr<AppDatabase> m_database;
    ReaderSettings m_settings;
};
