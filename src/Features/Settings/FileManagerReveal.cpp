/*
 * Turns a path into something that exists, then asks the desktop's file manager over the D-Bus
 * session bus to select it. The call is asynchronous, so the caller is never told how it ended; a
 * missing service or an error reply leads to opening the containing folder instead. A handler kept
 * in a function-local static takes the place of the whole sequence while one is set.
 */
#include "Features/Settings/FileManagerReveal.h"

#include "Core/Support/AppLog.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace {

constexpr const char* kService = "org.freedesktop.FileManager1";

std::function<void(const QString&)>& testHandler()
{
    static std::function<void(const QString&)> handler;
    return handler;
}

void openFolder(const QString& folder)
{
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        AppLog::error(QStringLiteral("Showing ") + folder + QStringLiteral(": no application opens folders"));
}

bool fileManagerAvailable(const QDBusConnection& bus)
{
    if (!bus.isConnected() || !bus.interface())
        return false;
    const QString service = QLatin1String(kService);
    if (bus.interface()->isServiceRegistered(service))
        return true;
    // A service that is not running but that the bus can start also counts, since the method call
    // itself starts it.
    const QDBusReply<QStringList> activatable = bus.interface()->activatableServiceNames();
    return activatable.isValid() && activatable.value().contains(service);
}

} // namespace

FileManagerReveal::Plan FileManagerReveal::plan(const QString& path)
{
    QString item = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    // If only /home/a exists, /home/a/x/y.txt climbs two steps to item /home/a and folder /home.
    // The root test ends the climb, because the root is its own parent.
    while (!QFileInfo::exists(item) && item != QDir::rootPath())
        item = QFileInfo(item).absolutePath();
    const QString folder = item == QDir::rootPath() ? item : QFileInfo(item).absolutePath();
    return { item, folder };
}

void FileManagerReveal::reveal(const QString& path)
{
    if (testHandler()) {
        testHandler()(path);
        return;
    }
    const Plan target = plan(path);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!fileManagerAvailable(bus)) {
        openFolder(target.folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(kService),
        QStringLiteral("/org/freedesktop/FileManager1"), QLatin1String(kService), QStringLiteral("ShowItems"));
    call << QStringList { QUrl::fromLocalFile(target.item).toString() } << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    // The folder is captured by value because the reply arrives after this function has returned.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, folder = target.folder] {
        if (watcher->isError())
            openFolder(folder);
        watcher->deleteLater();
    });
}

void FileManagerReveal::setHandlerForTesting(std::function<void(const QString&)> handler)
{
    testHandler() = std::move(handler);
}
