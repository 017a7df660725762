#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusVariant>
#include <QObject>

#include <optional>

// Stands in for the freedesktop settings portal on a session bus: answers Read for
// org.freedesktop.appearance color-scheme as the real portal does (the value wrapped in two variants), and
// announces changes with SettingChanged. With no value set it answers as a portal without that setting.
class FakeSettingsPortal : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // Takes the portal's name on `bus`; false when that fails.
    bool publish(QDBusConnection bus);
    // Sets the value (0 none, 1 dark, 2 light) and announces it.
    void setColorScheme(std::optional<uint> value);

public Q_SLOTS:
    Q_SCRIPTABLE QDBusVariant Read(const QString& group, const QString& key);

Q_SIGNALS:
    Q_SCRIPTABLE void SettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    std::optional<uint> m_colorScheme;
};
