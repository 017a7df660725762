#include "App/SingleInstance.h"

#include "Features/ShellTestEnvironment.h"
#include "Support/Eventually.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <future>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A private runtime folder for one test.
struct RuntimeDir
{
    std::unique_ptr<QTemporaryDir> dir = TestSupport::makeTempDir();
    ScopedEnv runtime { "XDG_RUNTIME_DIR", dir->path() };
};

// Forwards from another thread, as a second launch would, while this thread's event loop serves.
SingleInstance::Outcome forwardFromAnotherThread(const QString& socket, const QStringList& paths)
{
    auto outcome = std::async(std::launch::async, [=] { return SingleInstance::forward(socket, paths, 5000); });
    while (outcome.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        QCoreApplication::processEvents();
    return outcome.get();
}

// A socket file nobody listens on, as a crashed instance leaves it.
void leaveStaleSocket(const QString& path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = QFile::encodeName(path);
    std::memcpy(address.sun_path, bytes.constData(), size_t(bytes.size()));
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    close(fd);
}

} // namespace

TEST(SingleInstance, SocketIsPrivatePerUserAndDataRoot)
{
    RuntimeDir runtime;
    const QString path = SingleInstance::socketPath(QStringLiteral("/data/one"));
    EXPECT_EQ(QFileInfo(path).absolutePath(), runtime.dir->path());
    EXPECT_TRUE(QFileInfo(path).fileName().startsWith(QStringLiteral("verdanth-%1-").arg(getuid())));
    EXPECT_NE(path, SingleInstance::socketPath(QStringLiteral("/data/two")));
    EXPECT_EQ(path, SingleInstance::socketPath(QStringLiteral("/data/one/")));

    // A runtime folder that others can enter is not used.
    ASSERT_EQ(chmod(QFile::encodeName(runtime.dir->path()).constData(), 0755), 0);
    const QString fallback = SingleInstance::socketPath(QStringLiteral("/data/one"));
    EXPECT_EQ(QFileInfo(fallback).absolutePath(),
        QDir(QDir::tempPath()).filePath(QStringLiteral("verdanth-%1").arg(getuid())));
    struct stat info
    {
    };
    ASSERT_EQ(stat(QFile::encodeName(QFileInfo(fallback).absolutePath()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(SingleInstance, LaterLaunchHandsItsFilesToTheRunningOne)
{
    RuntimeDir runtime;
    const QString socket = SingleInstance::socketPath(QStringLiteral("/data/handover"));
    SingleInstance running(socket);
    ASSERT_EQ(running.start({}), SingleInstance::Outcome::Listening);
    struct stat info
    {
    };
    ASSERT_EQ(stat(QFile::encodeName(socket).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 077, 0u) << "only the user may connect";

    QSignalSpy received(&running, &SingleInstance::filesReceived);
    const QStringList files { QStringLiteral("/books/kjv.epub"), QStringLiteral("/books/ä ö.epub") };
    EXPECT_EQ(forwardFromAnotherThread(socket, files), SingleInstance::Outcome::Forwarded);
    ASSERT_EQ_EVENTUALLY(received.count(), 1, 30000);
    EXPECT_EQ(received.at(0).at(0).toStringList(), files);

    EXPECT_EQ(forwardFromAnotherThread(socket, {}), SingleInstance::Outcome::Forwarded) << "a bare launch";
    ASSERT_EQ_EVENTUALLY(received.count(), 2, 30000);
    EXPECT_TRUE(received.at(1).at(0).toStringList().isEmpty());
}

TEST(SingleInstance, MalformedMessagesAreRefused)
{
    RuntimeDir runtime;
    const QString path = SingleInstance::socketPath(QStringLiteral("/data/malformed"));
    SingleInstance running(path);
    ASSERT_EQ(running.start({}), SingleInstance::Outcome::Listening);
    QSignalSpy received(&running, &SingleInstance::filesReceived);
    for (const QByteArray& message :
        { QByteArray("not json\n"), QByteArray("{\"files\":[1]}\n"), QByteArray("[]\n") }) {
        auto answer = std::async(std::launch::async, [&] {
            QLocalSocket client;
            client.connectToServer(path);
            if (!client.waitForConnected(30000))
                return QByteArray("no connection");
            client.write(message);
            client.waitForBytesWritten(30000);
            client.waitForReadyRead(30000);
            return client.readAll();
        });
        while (answer.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
            QCoreApplication::processEvents();
        EXPECT_EQ(answer.get(), QByteArray()) << message.constData();
    }
    QTest::qWait(20);
    EXPECT_EQ(received.count(), 0);
}

TEST(SingleInstance, StaleSocketIsReplaced)
{
    RuntimeDir runtime;
    const QString path = SingleInstance::socketPath(QStringLiteral("/data/stale"));
    leaveStaleSocket(path);
    ASSERT_TRUE(QFileInfo::exists(path));
    SingleInstance running(path);
    EXPECT_EQ(running.start({ QStringLiteral("/books/a.epub") }), SingleInstance::Outcome::Listening);
    EXPECT_TRUE(ShellTestEnvironment::logText().contains(
        QStringLiteral("[INFO] Single instance: replacing the stale socket ") + path));
    EXPECT_EQ(forwardFromAnotherThread(path, {}), SingleInstance::Outcome::Forwarded);
}

// The instance holding the lock is the running one even before it listens: a later launch waits for it and hands
// its files over instead of listening itself.
TEST(SingleInstance, LaterLaunchWaitsForTheLockHolderToListen)
{
    RuntimeDir runtime;
    const QString path = SingleInstance::socketPath(QStringLiteral("/data/early"));
    auto first = std::make_unique<SingleInstance>(path);
    ASSERT_EQ(first->start({}), SingleInstance::Outcome::Listening);
    QSignalSpy received(first.get(), &SingleInstance::filesReceived);
    // As if the running instance had not reached listen() yet: its lock is held, no socket is there.
    ASSERT_TRUE(QLocalServer::removeServer(path));
    auto later = std::async(std::launch::async, [&] {
        SingleInstance second(path);
        return second.start({ QStringLiteral("/books/late.epub") });
    });
    QTest::qWait(300);
    EXPECT_EQ(later.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "it did not wait";
    QLocalServer server;
    server.setSocketOptions(QLocalServer::UserAccessOption);
    ASSERT_TRUE(server.listen(path));
    QObject::connect(&server, &QLocalServer::newConnection, &server, [&] {
        QLocalSocket* socket = server.nextPendingConnection();
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket] {
            if (socket->canReadLine() && socket->readLine().contains("late.epub"))
                socket->write("ok\n");
        });
    });
    while (later.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        QCoreApplication::processEvents();
    EXPECT_EQ(later.get(), SingleInstance::Outcome::Forwarded);
}

// A quitting instance takes no more files and keeps its lock to the end of its process (here: of the test's): a later
// launch waits for it, and says that it is still quitting when it does not end in time, instead of handing its
// files to a process that is going away.
TEST(SingleInstance, LaterLaunchSaysAnInstanceIsStillQuitting)
{
    RuntimeDir runtime;
    const QString path = SingleInstance::socketPath(QStringLiteral("/data/quitting"));
    auto first = std::make_unique<SingleInstance>(path);
    ASSERT_EQ(first->start({}), SingleInstance::Outcome::Listening);
    first->quitting();
    auto later = std::async(std::launch::async, [&] {
        SingleInstance second(path);
        return second.start({ QStringLiteral("/books/late.epub") }, 1000);
    });
    while (later.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        QCoreApplication::processEvents();
    EXPECT_EQ(later.get(), SingleInstance::Outcome::StillQuitting);
}
