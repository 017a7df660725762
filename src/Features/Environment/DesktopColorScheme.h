#pragma once

#include "Features/Reader/ReaderTheme.h"

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QVariant>

#include <optional>

// The desktop's colour-scheme preference, read from the freedesktop settings portal
// (org.freedesktop.appearance color-scheme) and followed through its change signal. Qt 6.4 has no call for it.
// Without a portal, or while it states no preference, the scheme is the palette's: a dark window colour is a
// dark scheme, and views follow QEvent::ApplicationPaletteChange as before.
class DesktopColorScheme : public QObject
{
    Q_OBJECT
public:
    // The portal's value (a uint, possibly wrapped in D-Bus variants): 1 prefers dark, 2 light, anything else
    // states no preference.
    static std::optional<ColorScheme> parse(const QVariant& value);
    // What "System" means now: the preference of the started instance, else the application palette's lightness.
    static ColorScheme current();

    explicit DesktopColorScheme(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    ~DesktopColorScheme() override;

    // Asks the portal once, without blocking, and follows its changes; this instance answers current().
    void start();
    std::optional<ColorScheme> preference() const { return m_preference; }
    // True once the portal answered or could not be asked.
    bool settled() const { return m_settled; }

Q_SIGNALS:
    // The preference changed, or the first question was answered.
    void preferenceChanged();

private Q_SLOTS:
    void settingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    QDBusConnection m_bus;
    std::optional<ColorScheme> m_preference;
    bool m_settled = false;
};
