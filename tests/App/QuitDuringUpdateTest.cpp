#include "GuiProcess.h"
#include "Support/Eventually.h"
#include "Support/LoopbackHttpServer.h"
#include "Support/TestSupport.h"
#include "XvfbServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>

#include <gtest/gtest.h>

namespace {

// The program installed as a user has it: a release of its own in a folder this user owns, so it may update itself.
QString installedProgram()
{
    static std::unique_ptr<QTemporaryDir> dir;
    if (!dir) {
        dir = TestSupport::makeTempDir();
        const QString prefix = dir->filePath(QStringLiteral("verdanth"));
        QProcess install;
        install.start(QStringLiteral(VERDANTH_CMAKE_COMMAND),
            { QStringLiteral("--install"), QFileInfo(QStringLiteral(VERDANTH_TEST_BINARY)).absolutePath(),
                QStringLiteral("--prefix"), prefix });
        if (!install.waitForFinished(300000) || install.exitCode() != 0) {
            ADD_FAILURE() << install.readAllStandardError().constData();
            return {};
        }
        QFile release(prefix + QStringLiteral("/verdanth-release.json"));
        if (!release.open(QIODevice::WriteOnly)
            || release.write(R"({"id":"org.verdanth.Verdanth","version":"0.1.0","build":"1"})") < 0)
            ADD_FAILURE() << "no release file";
    }
    return dir->filePath(QStringLiteral("verdanth/bin/verdanth"));
}

// A feed offering a newer release, whose archive is at `archive`.
QByteArray feedFor(const QUrl& archive)
{
    const QJsonObject file { { QStringLiteral("url"), archive.toString() }, { QStringLiteral("size"), 11000000 },
        { QStringLiteral("sha256"), QString(64, QLatin1Char('0')) },
        { QStringLiteral("signature"), QString::fromLatin1(QByteArray(64, '\0').toBase64()) } };
    const QJsonObject linux { { QStringLiteral("version"), QStringLiteral("9.0") }, { QStringLiteral("build"), 9 },
        { QStringLiteral("file"), file } };
    return QJsonDocument(QJsonObject { { QStringLiteral("schema"), 1 }, { QStringLiteral("linux"), linux } })
        .toJson(QJsonDocument::Compact);
}

void start(QProcess& process, const QString& program, const QStringList& environment)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& entry : environment)
        env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    process.setProcessEnvironment(env);
    process.start(program, QStringList());
}

struct Case
{
    const char* name;
    bool stallDownload; // else the feed never answers
    bool bySignal; // else Ctrl+Q
};

} // namespace

// The automatic check meets a server that stops answering, in the feed or in the archive, and the user quits (Ctrl+Q,
// or a logout's SIGTERM): the quit ends every request, the process is gone within seconds instead of waiting for
// ever, and the next start opens its window.
TEST(QuitDuringUpdate, QuitEndsTheProcessWhileARequestStalls)
{
    const QString program = installedProgram();
    ASSERT_FALSE(program.isEmpty());
    for (const Case& c : { Case { "stalled download, Ctrl+Q", true, false }, Case { "silent feed, SIGTERM", false, true },
             Case { "stalled download, SIGTERM", true, true }, Case { "silent feed, Ctrl+Q", false, false } }) {
        SCOPED_TRACE(c.name);
        XvfbServer x;
        ASSERT_TRUE(x.isRunning());
        // A feed that never answers: the connection is taken and nothing is ever read or written.
        QTcpServer silent;
        ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
        // An archive whose first bytes come and then nothing more.
        LoopbackHttpServer server;
        LoopbackHttpServer::Response stalled;
        stalled.chunks = { QByteArray(64 * 1024, 'x') };
        stalled.declaredLength = 11000000;
        stalled.stall = true;
        server.route("/Verdanth-9.0-9.zip", stalled);
        server.route("/feed.json", LoopbackHttpServer::Response::json(200, feedFor(server.url("/Verdanth-9.0-9.zip"))));
        const QString feed = c.stallDownload ? server.url(QStringLiteral("/feed.json")).toString()
                                             : QStringLiteral("http://127.0.0.1:%1/feed.json").arg(silent.serverPort());

        auto dir = TestSupport::makeTempDir();
        const QString root = dir->filePath(QStringLiteral("data"));
        GuiProcess app(root,
            x.environment()
                + QStringList { QStringLiteral("VERDANTH_TRACE_LAUNCH=1"), QStringLiteral("VERDANTH_NO_ONBOARDING=1"),
                    QStringLiteral("VERDANTH_UPDATE_FEED=") + feed });
        const auto windowsShown = [&] { return app.log().count(QStringLiteral("window appeared")); };
        QProcess first;
        start(first, program, app.environment());
        ASSERT_EQ_EVENTUALLY(windowsShown(), 1, 60000) << app.log().toStdString();

        // The automatic check starts a while after launch.
        if (c.stallDownload) {
            ASSERT_EVENTUALLY(std::any_of(server.requests().begin(), server.requests().end(),
                                  [](const auto& request) { return request.path.endsWith(".zip"); }),
                120000);
        } else {
            ASSERT_EVENTUALLY(silent.hasPendingConnections(), 120000);
        }

        if (c.bySignal) {
            first.terminate();
        } else {
            const QString window = x.waitForWindow(QStringLiteral("Verdanth$"));
            ASSERT_FALSE(window.isEmpty());
            x.xdotool({ QStringLiteral("windowfocus"), window });
            ASSERT_TRUE(x.waitForFocus(window));
            x.xdotool({ QStringLiteral("key"), QStringLiteral("ctrl+q") });
        }
        // Generous for a loaded machine; before, the process never ended at all.
        const bool ended = first.waitForFinished(45000);
        if (!ended) {
            first.kill();
            first.waitForFinished();
        }
        ASSERT_TRUE(ended) << "still running after the quit";
        EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(first.exitCode(), 0);

        QProcess next;
        start(next, program, app.environment());
        EXPECT_EQ_EVENTUALLY(windowsShown(), 2, 60000) << app.log().toStdString();
        next.terminate();
        EXPECT_TRUE(next.waitForFinished(60000));
    }
}
