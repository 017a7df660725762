#pragma once

#include "Features/Reader/ReaderSettings.h"

#include <QObject>

#include <memory>

class AppDatabase;

// The application's one holder of the reader settings, saved to the setting row "reader.settings".
class ReaderSettingsStore : public QObject
{
    Q_OBJECT
public:
    static constexpr const char* kSettingKey = "reader.settings";

    // Loads the row; the defaults when there is no database, no row or a row that does not decode.
    explicit ReaderSettingsStore(std::shared_ptr<AppDatabase> database, QObject* parent = nullptr);

    const ReaderSettings& settings() const { return m_settings; }
    // A different value is announced, kept and, with a database, written at once; an equal one changes nothing.
    void setSettings(const ReaderSettings& settings);
    const std::shared_ptr<AppDatabase>& database() const { return m_database; }

Q_SIGNALS:
    void settingsChanged();

private:
    std::shared_ptr<AppDatabase> m_database;
    ReaderSettings m_settings;
};
