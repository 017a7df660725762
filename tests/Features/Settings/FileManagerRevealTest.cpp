/*
 * Starts a real dbus-daemon as a private bus, puts a fake file manager on it from within the test
 * process, and checks which URIs reveal() sends. The bus address has to be in the environment and
 * the fake registered before the first reveal.
 */
#include "Features/Settings/FileManagerReveal.h"

#include "Features/ShellTestEnvironment.h"
#include "Support/Eventually.h"
#include "Support/TestSupport.h"

#include <QDBusConnection>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Stands in for the desktop's file manager on a private session bus.
class FakeFileManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;

public Q_SLOTS:
    Q_SCRIPTABLE void ShowItems(const QStringList& uris, const QString& startupId)
    {
        Q_UNUSED(startupId);
        shown << uris;
    }
};

} // namespace

// The file manager is asked over D-Bus to select the data root, or its nearest existing ancestor when the root
// cannot exist.
TEST(FileManagerReveal, AsksTheFileManagerServiceToSelectTheItem)
{
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty())
        GTEST_SKIP() << "dbus-daemon is not installed";
    QProcess bus;
    bus.start(daemon, { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1") });
    ASSERT_TRUE(bus.waitForStarted(60000));
    // The address is read from the daemon's standard output, so the test waits for output before
    // it calls readLine().
    ASSERT_TRUE(bus.waitForReadyRead(60000));
    const QString address = QString::fromUtf8(bus.readLine()).trimmed();
    ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", address);

    QDBusConnection service = QDBusConnection::connectToBus(address, QStringLiteral("fake-file-manager"));
    ASSERT_TRUE(service.isConnected());
    FakeFileManager fileManager;
    // ExportScriptableSlots exports only slots marked Q_SCRIPTABLE; without that mark ShowItems
    // could not be called over the bus.
    ASSERT_TRUE(service.registerObject(
        QStringLiteral("/org/freedesktop/FileManager1"), &fileManager, QDBusConnection::ExportScriptableSlots));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));

    auto dir = TestSupport::makeTempDir();
    QFile(dir->filePath(QStringLiteral("plain"))).open(QIODevice::WriteOnly);
    FileManagerReveal::reveal(dir->path());
    // "plain" is a regular file, so "plain/lib" can never exist beneath it and the nearest
    // existing ancestor is the file itself.
    FileManagerReveal::reveal(dir->filePath(QStringLiteral("plain/lib")));
    // The slot runs only when this thread's event loop delivers the calls, so the count is polled
    // rather than read at once.
    ASSERT_EQ_EVENTUALLY(fileManager.shown.size(), 2, 30000);
    EXPECT_EQ(fileManager.shown[0], QUrl::fromLocalFile(dir->path()).toString());
    EXPECT_EQ(fileManager.shown[1], QUrl::fromLocalFile(dir->filePath(QStringLiteral("plain"))).toString());

    QDBusConnection::disconnectFromBus(QStringLiteral("fake-file-manager"));
    bus.terminate();
    bus.waitForFinished(5000);
}

#include "FileManagerRevealTest.moc"
