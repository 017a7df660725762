/*
 * Answers and announces one setting over D-Bus from a single optional value, which
 * setColorScheme() changes and Read() reports.
 */
#include "Support/FakeSettingsPortal.h"

#include <QDBusMessage>

namespace {
const QString kGroup = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");
} // namespace

bool FakeSettingsPortal::publish(QDBusConnection bus)
{
    // The object goes first, so a client that sees the name appear can call it at once.
    return bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), this,
               QDBusConnection::ExportScriptableSlots | QDBusConnection::ExportScriptableSignals)
        && bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
}

void FakeSettingsPortal::setColorScheme(std::optional<uint> value)
{
    // Stored before the signal, so a Read() made in response gets the new value. Clearing it sends
    // no signal.
    m_colorScheme = value;
    if (value)
        Q_EMIT SettingChanged(kGroup, kKey, QDBusVariant(QVariant::fromValue(*value)));
}

QDBusVariant FakeSettingsPortal::Read(const QString& group, const QString& key)
{
    if (group != kGroup || key != kKey || !m_colorScheme) {
        // The error becomes the reply, and the empty value returned below is not sent.
        sendErrorReply(
            QStringLiteral("org.freedesktop.portal.Error.NotFound"), QStringLiteral("Requested setting not found"));
        return {};
    }
    return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant::fromValue(*m_colorScheme))));
}
