/*
 * Runs the self-test's updater and network checks one at a time against local files and loopback
 * servers, and compares the status and detail text of each with what is expected. Every check goes
 * through outcome(), which runs it on a worker thread while the test's thread turns an event loop,
 * so that servers living on that thread can answer. The updater tests build a setting, hand it to
 * updaterChecks() and pick from the list by position: 0 is the feed's address, 1 the version
 * vectors, 2 the install location and 3 the fetch. Reordering that list therefore breaks these
 * tests even if each check still works.
 */
#include "Core/Support/AppLog.h"
#include "Core/Update/ReleaseInfo.h"
#include "Core/Update/UpdateVersion.h"
#include "Features/SelfTest/SelfTestRunner.h"
#include "Support/LoopbackHttpServer.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <gtest/gtest.h>

namespace {

using Verdict = SelfTestResult::Status;

// Runs one check on a worker thread while this thread serves the loopback server.
std::pair<Verdict, QString> outcome(const SelfTestCheck& check)
{
    // The worker writes this report and the test's thread reads it only after wait(), so it needs
    // no lock.
    SelfTestReport report;
    QEventLoop loop;
    // Capturing by reference is sound because the function does not return before the worker has
    // ended.
    QThread* worker = QThread::create([&] { report = SelfTestRunner::run({ check }); });
    // The signal comes from the worker while the loop belongs to this thread, so quit() is queued.
    // A check that ends before exec() starts still stops the loop, where a direct call would be
    // lost and leave it turning forever.
    QObject::connect(worker, &QThread::finished, &loop, &QEventLoop::quit);
    worker->start();
    loop.exec();
    // finished() is emitted while the thread is still winding down, and deleting a QThread that
    // still runs aborts the program, so wait() comes before delete.
    worker->wait();
    delete worker;
    // One check went in, so its result is read at index 0.
    return { report.results.at(0).status, report.results.at(0).detail };
}

// Builds the input for updaterChecks(). An empty feed leaves the variable unset, which stands for
// a copy without a feed; the comparison and the time limit keep their defaults unless a test
// overwrites them.
SelfTestRunner::UpdaterSetting setting(const QString& feed, const QString& installFolder = QStringLiteral("/usr"))
{
    // Starts out empty rather than as a copy of the process's variables, so a feed set on the
    // developer's machine does not get in.
    QProcessEnvironment environment;
    if (!feed.isEmpty())
        environment.insert(QStringLiteral("VERDANTH_UPDATE_FEED"), feed);
    return { QString(), environment, installFolder, QStringLiteral("/nonexistent-data-root") };
}

// Writes to the same latest.json on each call, so a new feed replaces the last one in that folder
// and an earlier returned path then leads to the new content.
QString writeFeed(const QTemporaryDir& dir, const QByteArray& json)
{
    const QString path = dir.filePath(QStringLiteral("latest.json"));
    // The file is flushed and closed when it goes out of scope on return, before a check reads the
    // path.
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(json);
    return path;
}

// "ab" repeated 32 times gives 64 hex digits, the length of a SHA-256 digest, and the signature is
// 64 equal bytes in Base64. Version 1.5, build 30 and size 1000 come back in the detail as "Linux
// 1.5 (30), 1000 bytes".
const QByteArray kRelease
    = QStringLiteral(
        R"({"schema": 1, "linux": {"version": "1.5", "build": 30, "file": {"url": "Verdanth-1.5.zip", "size": 1000, )"
        R"("sha256": "%1", "signature": "%2"}}})")
          .arg(QStringLiteral("ab").repeated(32), QString::fromLatin1(QByteArray(64, '\x07').toBase64()))
          .toUtf8();

} // namespace

TEST(SelfTestUpdater, FeedFromFilesAndSettings)
{
    auto dir = TestSupport::makeTempDir();
    // One feed setting with the results expected from two checks: address from check 0 and fetched
    // from check 3.
    struct Case
    {
        const char* what;
        QString feed;
        std::pair<Verdict, QString> address;
        std::pair<Verdict, QString> fetched;
    };
    // The cases must run before the documents further down, which overwrite this same file.
    const QString released = writeFeed(*dir, kRelease);
    const QString missing = dir->filePath(QStringLiteral("gone.json"));
    // The missing file passes the address check and fails only the fetch: the first judges the
    // form of the address, the second whether anything can be read there. A feed refused for its
    // address gives the same failure in both.
    const QList<Case> cases = {
        // A copy with no feed is updated by the system's packages: nothing to check, nothing wrong.
        { "no feed", QString(),
            { Verdict::skip, "no update feed configured; updates come from the system's package manager" },
            { Verdict::skip, "no update feed configured; updates come from the system's package manager" } },
        { "an insecure feed", QStringLiteral("http://example.org/latest.json"),
            { Verdict::fail, "The update feed must use https (http://example.org/latest.json)." },
            { Verdict::fail, "The update feed must use https (http://example.org/latest.json)." } },
        { "a release", released, { Verdict::pass, QUrl::fromLocalFile(released).toString() },
            { Verdict::pass, "Linux 1.5 (30), 1000 bytes" } },
        { "a missing file", missing, { Verdict::pass, QUrl::fromLocalFile(missing).toString() },
            { Verdict::fail, missing + QStringLiteral(": No such file or directory") } },
    };
    for (const Case& c : cases) {
        const auto checks = SelfTestRunner::updaterChecks(setting(c.feed));
        EXPECT_EQ(outcome(checks[0]), c.address) << c.what;
        EXPECT_EQ(outcome(checks[3]), c.fetched) << c.what;
    }

    // An empty text in fetched means that the wording is left open and the detail only has to say
    // something.
    struct Document
    {
        QByteArray json;
        std::pair<Verdict, QString> fetched;
    };
    // A known schema without a Linux section is a valid feed with nothing published, so it passes.
    // An unknown schema and a body that is not JSON both fail.
    const QList<Document> documents = {
        { R"({"schema": 1})", { Verdict::pass, "schema 1, no Linux build published" } },
        { R"({"schema": 2})", { Verdict::fail, "" } },
        { "<html>not json</html>", { Verdict::fail, "" } },
    };
    // Each document is written and checked within one pass, since the next pass replaces the file.
    for (const Document& d : documents) {
        const auto [status, detail] = outcome(SelfTestRunner::updaterChecks(setting(writeFeed(*dir, d.json)))[3]);
        EXPECT_EQ(status, d.fetched.first) << d.json.constData();
        if (!d.fetched.second.isEmpty())
            EXPECT_EQ(detail, d.fetched.second);
        else
            EXPECT_FALSE(detail.isEmpty());
    }
}

TEST(SelfTestUpdater, FeedServerAnswersAndOffline)
{
    // Plain http gets through to the fetch for a loopback host, though the same scheme is refused
    // for example.org in the test above.
    LoopbackHttpServer server;
    server.route("/latest.json", LoopbackHttpServer::Response::json(200, kRelease));
    EXPECT_EQ(outcome(SelfTestRunner::updaterChecks(setting(server.url("/latest.json").toString()))[3]),
        std::make_pair(Verdict::pass, QStringLiteral("Linux 1.5 (30), 1000 bytes")));
    // The last request is the one the fetch above just made, so this has to be read before the
    // next fetch adds its own.
    EXPECT_TRUE(server.requests().constLast().headers.value("user-agent").startsWith("Verdanth/"));
    // The server has no route for this path and answers 404, which the check takes as a feed not
    // yet published and skips instead of failing.
    EXPECT_EQ(outcome(SelfTestRunner::updaterChecks(setting(server.url("/unpublished.json").toString()))[3]),
        std::make_pair(Verdict::skip, QStringLiteral("feed not published yet (HTTP 404)")));

    // A loopback port that nothing listens on any more refuses the connection.
    QTcpServer closed;
    // No port is given, so the system picks a free one.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    // serverPort() returns 0 once the server is closed, so the port is read first.
    const quint16 port = closed.serverPort();
    closed.close();
    EXPECT_EQ(
        outcome(SelfTestRunner::updaterChecks(setting(QStringLiteral("http://127.0.0.1:%1/latest.json").arg(port)))[3]),
        std::make_pair(Verdict::skip, QStringLiteral("offline (connection refused)")));
}

// A feed server that sends a byte now and then never lets the idle time run out; the whole fetch still ends.
TEST(SelfTestUpdater, TricklingFeedEndsWithinTheLimit)
{
    // The server sends its chunks from this thread, which works because outcome() keeps the event
    // loop turning during the fetch.
    LoopbackHttpServer server;
    LoopbackHttpServer::Response trickle = LoopbackHttpServer::Response::json(200, {});
    // 1000 chunks at 500 ms apart would take about 500 s, a hundred times the limit of 5000 ms set
    // below, so only a limit on the whole request can end it in time.
    trickle.chunks = QList<QByteArray>(1000, QByteArray(" "));
    trickle.chunkDelayMs = 500;
    server.route("/latest.json", trickle);
    SelfTestRunner::UpdaterSetting trickled = setting(server.url("/latest.json").toString());
    // The limit shows up in the message in seconds: 5000 ms reads as 5 s.
    trickled.feedTimeoutMs = 5000;
    EXPECT_EQ(outcome(SelfTestRunner::updaterChecks(trickled)[3]),
        std::make_pair(Verdict::fail, QStringLiteral("The request did not finish within 5 s.")));
}

// The check runs whatever comparison it is given, so a fault in the update check's own shows in its vectors.
TEST(SelfTestUpdater, VersionVectorsCatchAFaultyComparison)
{
    using Order = SelfTestRunner::ReleaseOrder;
    // An empty isNewer means that the setting's own comparison stays in place. The expected detail
    // is a count when all vectors hold, or else the list of those that went wrong.
    struct Case
    {
        const char* what;
        Order isNewer;
        std::pair<Verdict, QString> expected;
    };
    const QList<Case> cases = {
        // Left as it is: the update check's own.
        { "the default", Order(), { Verdict::pass, "9 vectors" } },
        { "builds ignored",
            [](const QString& version, qint64, const QString& than, qint64) {
                // For 1.2.0(14) against 1.2.0(13) the versions compare as 0, and 0 > 0 is false
                // although the higher build is newer. A pair that cannot be compared also becomes
                // 0 and so counts as not newer, which is right.
                return UpdateVersion::compare(version, than).value_or(0) > 0;
            },
            { Verdict::fail, "1.2.0(14) vs 1.2.0(13)" } },
        { "versions compared as text",
            [](const QString& version, qint64 build, const QString& than, qint64 thanBuild) {
                // As text "1.10" sorts before "1.9" because '1' comes before '9', so a newer
                // version is missed. The other three go wrong the opposite way: "1.2.0" sorts
                // after its own prefix "1.2", and "1.x" after "1.0".
                return version == than ? build > thanBuild : version > than;
            },
            { Verdict::fail, "1.10(0) vs 1.9(0); 1.2.0(0) vs 1.2(0); 1.x(0) vs 1.0(0); 1.2.0-beta(0) vs 1.0(0)" } },
        { "equal taken as newer",
            [](const QString& version, qint64 build, const QString& than, qint64 thanBuild) {
                // Holds no value when the two versions cannot be compared; the result is then
                // false.
                const std::optional<int> order = UpdateVersion::compare(version, than);
                // 1.2 and 1.2.0 compare as equal, and with builds 0 and 0 the test 0 >= 0 calls
                // each newer than the other, so the pair fails in both directions.
                return order && (*order != 0 ? *order > 0 : build >= thanBuild);
            },
            { Verdict::fail, "1.2(0) vs 1.2.0(0); 1.2.0(0) vs 1.2(0)" } },
    };
    for (const Case& c : cases) {
        // The vectors need no feed, so it is left unset.
        SelfTestRunner::UpdaterSetting faulty = setting(QString());
        // Assigning the empty function of the first case would wipe out the default that this case
        // is meant to try.
        if (c.isNewer)
            faulty.isNewer = c.isNewer;
        const auto [status, detail] = outcome(SelfTestRunner::updaterChecks(faulty)[1]);
        EXPECT_EQ(status, c.expected.first) << c.what;
        // Compared as std::string so that a mismatch prints as readable text.
        EXPECT_EQ(detail.toStdString(), c.expected.second.toStdString()) << c.what;
    }
    // Keeps the "9 vectors" expected above in step with the list itself; adding a vector means
    // changing both.
    EXPECT_EQ(SelfTestRunner::versionVectors().size(), 9);
}

TEST(SelfTestUpdater, InstallLocation)
{
    auto dir = TestSupport::makeTempDir();
    // Two levels deep, because the detail expected below is the parent of the install folder: opt
    // for opt/verdanth.
    const QString install = dir->filePath(QStringLiteral("opt/verdanth"));
    ASSERT_TRUE(QDir().mkpath(install));
    ReleaseInfo info = ReleaseInfo::builtIn();
    // The folder passes for an installed copy because it holds a release file under the expected
    // name that carries the application's own identifier.
    info.id = QString::fromLatin1(AppLog::kBundleIdentifier);
    QFile release(install + QLatin1Char('/') + QLatin1String(ReleaseInfo::kFileName));
    ASSERT_TRUE(release.open(QIODevice::WriteOnly));
    release.write(info.toJson());
    // Closing writes the buffered JSON to disk before the check looks for it.
    release.close();

    EXPECT_EQ(outcome(SelfTestRunner::updaterChecks(setting(QString(), install))[2]),
        std::make_pair(Verdict::pass, dir->filePath(QStringLiteral("opt"))));
    // A location that cannot be updated in place still passes; only the text carries the warning.
    EXPECT_EQ(outcome(SelfTestRunner::updaterChecks(setting(QString(), QStringLiteral("/usr")))[2]),
        std::make_pair(Verdict::pass,
            QStringLiteral("warning: running from a read-only or package-managed location; updates will be offered as "
                           "a download")));
}

TEST(SelfTestNetwork, ReachabilityOnLoopbackTargets)
{
    LoopbackHttpServer server;
    server.route("/ok", LoopbackHttpServer::Response::bytes(200, {}));
    server.route("/cached", LoopbackHttpServer::Response::bytes(304, {}));
    // Takes connections and never answers.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    // Taken while the server still listens, since the port is gone after close().
    const QString refused = QStringLiteral("http://127.0.0.1:%1/").arg(closed.serverPort());
    closed.close();

    // The order matters: results are matched to the expected list below by index.
    const QList<SelfTestRunner::NetworkTarget> targets = {
        { "Answering", server.url("/ok").toString() },
        { "Not modified", server.url("/cached").toString() },
        { "Missing", server.url("/missing").toString() },
        { "Garbled", "http://exa mple.org/%zz" },
        { "Silent", QStringLiteral("http://127.0.0.1:%1/").arg(silent.serverPort()) },
    };
    // The short limit of 500 is there for the silent target, which would otherwise hold up the
    // test until the default limit ran out.
    const auto checks = SelfTestRunner::networkChecks(targets, 500);
    ASSERT_EQ(checks.size(), 5);
    EXPECT_EQ(checks[0].group, QStringLiteral("Network"));
    EXPECT_EQ(checks[0].name, QStringLiteral("Answering reachable"));
    // 304 counts as reachable just as 200 does. An error answer or an unusable address is a
    // failure, while silence until the limit counts as being offline and is skipped.
    const QList<std::pair<Verdict, QString>> expected = {
        { Verdict::pass, "HTTP 200" },
        { Verdict::pass, "HTTP 304" },
        { Verdict::fail, "HTTP 404" },
        { Verdict::fail, "bad URL" },
        { Verdict::skip, "offline (timed out)" },
    };
    for (qsizetype i = 0; i < checks.size(); ++i)
        EXPECT_EQ(outcome(checks[i]), expected[i]) << checks[i].name.toStdString();
    // The checks ran in list order, so the first request is the one for /ok. It asks with HEAD,
    // which brings back no body.
    EXPECT_EQ(server.requests().constFirst().method, QByteArray("HEAD"));
    EXPECT_EQ(server.requests().constFirst().headers.value("user-agent"), QByteArray("Verdanth/0.1 (Linux)"));

    // A refused connection fails here, whereas the updater's fetch skips it as offline. The
    // wording is left open.
    const auto [status, detail] = outcome(SelfTestRunner::networkChecks({ { "Refusing", refused } }).at(0));
    EXPECT_EQ(status, Verdict::fail);
    EXPECT_FALSE(detail.isEmpty());
}

// Why a target could not be reached reads in words, not in another platform's error numbers.
TEST(SelfTestNetwork, OfflineReasonsInWords)
{
    // Takes each connection and closes it before answering.
    QTcpServer hangingUp;
    ASSERT_TRUE(hangingUp.listen(QHostAddress::LocalHost));
    // The slot runs on this thread while outcome() turns the event loop for the check.
    QObject::connect(&hangingUp, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* socket = hangingUp.nextPendingConnection()) {
            // Waits up to 2 s for the request, so that the connection is closed after the client
            // has asked and not while it is still sending.
            socket->waitForReadyRead(2000);
            socket->close();
            // The socket belongs to the server and would otherwise stay until the server is
            // destroyed.
            socket->deleteLater();
        }
    });
    const QList<SelfTestRunner::NetworkTarget> targets = {
        { "Hanging up", QStringLiteral("http://127.0.0.1:%1/").arg(hangingUp.serverPort()) },
        // The .invalid domain never resolves.
        { "Unknown host", "http://verdanth-self-test.invalid/" },
    };
    // The long limit keeps a slow machine from reporting a timeout in place of the reasons
    // expected here.
    const auto checks = SelfTestRunner::networkChecks(targets, 30000);
    EXPECT_EQ(outcome(checks[0]), std::make_pair(Verdict::skip, QStringLiteral("offline (connection closed)")));
    EXPECT_EQ(outcome(checks[1]), std::make_pair(Verdict::skip, QStringLiteral("offline (host not found)")));
}

// The variable replaces the addresses only, in order; the names stay those of the services.
TEST(SelfTestNetwork, TargetsFromTheEnvironment)
{
    struct Case
    {
        const char* value; // nullptr: not set
        QStringList addresses;
    };
    // Read from the program's own list, so a changed address does not have to be repeated here.
    QStringList builtIn;
    for (const auto& target : SelfTestRunner::networkTargets())
        builtIn << target.address;
    // A blank value counts as not set. Spaces and tabs at the ends or doubled between addresses
    // yield no empty entries. With one address for three targets, the other two become empty
    // instead of falling back to the built-in ones.
    for (const Case& c : { Case { nullptr, builtIn }, Case { "  ", builtIn },
             Case { " http://127.0.0.1:1/a\thttp://127.0.0.1:2/b  http://127.0.0.1:3/c ",
                 { "http://127.0.0.1:1/a", "http://127.0.0.1:2/b", "http://127.0.0.1:3/c" } },
             Case { "http://127.0.0.1:1/a", { "http://127.0.0.1:1/a", "", "" } } }) {
        QProcessEnvironment environment;
        if (c.value)
            environment.insert(QStringLiteral("VERDANTH_SELFTEST_NETWORK_TARGETS"), QString::fromLatin1(c.value));
        const auto targets = SelfTestRunner::configuredNetworkTargets(environment);
        QStringList names;
        QStringList addresses;
        for (const auto& target : targets) {
            names << target.name;
            addresses << target.address;
        }
        EXPECT_EQ(names, QStringList({ "eBible.org", "Project Gutenberg", "OpenStreetMap tiles" })) << c.value;
        EXPECT_EQ(addresses, c.addresses) << (c.value ? c.value : "unset");
    }
    // A missing address fails its check rather than reaching the real service.
    const auto checks = SelfTestRunner::networkChecks(SelfTestRunner::configuredNetworkTargets([] {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("VERDANTH_SELFTEST_NETWORK_TARGETS"), QStringLiteral("http://127.0.0.1:1/"));
        return environment;
    }()),
        500);
    EXPECT_EQ(outcome(checks[1]), std::make_pair(Verdict::fail, QStringLiteral("bad URL")));
}
