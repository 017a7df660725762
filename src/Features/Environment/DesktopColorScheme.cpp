/*
 * Keeps one process-wide answer to whether the desktop wants dark or light. start() registers the
 * instance, subscribes to the portal and sends one asynchronous read; the reply and later change
 * signals both pass through parse() into m_preference. The static current() reads that field
 * through the registered instance and falls back to the palette while it is empty.
 */
#include "Features/Environment/DesktopColorScheme.h"

#include <QApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QPalette>
#include <QPointer>

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kGroup = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

// The QPointer clears itself when the instance is destroyed, so current() then goes back to the
// palette instead of following a dangling pointer.
QPointer<DesktopColorScheme>& active()
{
    static QPointer<DesktopColorScheme> instance;
    return instance;
}

} // namespace

std::optional<ColorScheme> DesktopColorScheme::parse(const QVariant& value)
{
    QVariant inner = value;
    // Read() of the first portal versions wraps the value twice; ReadOne() and the change signal once.
    for (int depth = 0; depth < 4 && inner.metaType() == QMetaType::fromType<QDBusVariant>(); ++depth)
        inner = inner.value<QDBusVariant>().variant();
    // Checked before the conversion, because toUInt() would also turn a string such as "1" into a
    // number.
    if (inner.typeId() != QMetaType::UInt && inner.typeId() != QMetaType::Int)
        return std::nullopt;
    switch (inner.toUInt()) {
    case 1:
        return ColorScheme::dark;
    case 2:
        return ColorScheme::light;
    default:
        return std::nullopt;
    }
}

ColorScheme DesktopColorScheme::current()
{
    if (const DesktopColorScheme* scheme = active(); scheme && scheme->m_preference)
        return *scheme->m_preference;
    return QApplication::palette().color(QPalette::Window).lightness() < 128 ? ColorScheme::dark : ColorScheme::light;
}

DesktopColorScheme::DesktopColorScheme(QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
}

DesktopColorScheme::~DesktopColorScheme() = default;

void DesktopColorScheme::start()
{
    active() = this;
    // Without a bus no reply can come, so the instance counts as settled at once and emits
    // nothing.
    if (!m_bus.isConnected()) {
        m_settled = true;
        return;
    }
    // Subscribed before the read is sent, so a change made between the two is not missed.
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
        SLOT(settingChanged(QString, QString, QDBusVariant)));
    QDBusMessage read = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
    read << kGroup << kKey;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(read, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusPendingReply<QVariant> reply = *call;
        m_settled = true;
        // No portal, or one without this setting: the palette decides.
        m_preference = reply.isError() ? std::nullopt : parse(reply.value());
        Q_EMIT preferenceChanged();
    });
}

void DesktopColorScheme::settingChanged(const QString& group, const QString& key, const QDBusVariant& value)
{
    // The portal sends this signal for other settings too. A matching value that states no
    // preference clears the old one, which hands the decision back to the palette.
    if (group != kGroup || key != kKey)
        return;
    const std::optional<ColorScheme> before = m_preference;
    m_preference = parse(QVariant::fromValue(value));
    if (m_preference != before)
        Q_EMIT preferenceChanged();
}
