/*
 * Downloads from a scripted loopback server and compares the returned status, the bytes at the
 * destination and the progress reports. A test first sets up its routes, each with its own
 * framing, length or delay, and then calls fetch, which returns only when the transfer has ended.
 * The first test covers kinds of answer; the following ones cover report rate, idle time-out and
 * cancelling through an atomic flag. The last covers addresses that are refused before any
 * transfer and a connection that fails.
 */
#include "Features/Library/Downloader.h"

#include "Support/LoopbackHttpServer.h"
#include "Support/TestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTimer>

#include <gtest/gtest.h>

#include <vector>

namespace {

using Response = LoopbackHttpServer::Response;

// The bytes depend on their position, so lost, repeated or swapped pieces show up in a comparison.
// Index 1 gives 131 and index 2 gives 262 & 255 = 6. The i / 977 term shifts the sequence by one
// every 977 bytes, so it does not simply repeat every 256.
QByteArray pattern(qsizetype size)
{
    // Leaving the memory unset is fine only because the loop writes every byte.
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + i / 977) & 0xff);
    return bytes;
}

// A file that cannot be opened gives "<missing>" and not an empty array, so the empty-body case
// cannot pass without a file.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

using TestSupport::writeFile;

struct Outcome
{
    Status status;
    std::vector<double> reports;
};

// By default nothing can cancel the download and the usual idle time applies; the timing tests
// pass their own values.
Outcome fetch(const QUrl& url, const QString& destination, const std::atomic_bool* cancelled = nullptr,
    int idleTimeoutMs = Downloader::kIdleTimeoutMs)
{
    std::vector<double> reports;
    // The callback appends to the local vector while this call runs, so the reports are moved out
    // only after it has returned.
    Status status = Downloader::download(
        url, destination, [&](double f) { reports.push_back(f); }, cancelled, idleTimeoutMs);
    return { std::move(status), std::move(reports) };
}

} // namespace

// Every scripted answer: what the destination holds afterwards and what the call says.
TEST(Downloader, SuccessfulAnswersFillTheDestinationAndFailuresLeaveItAlone)
{
    LoopbackHttpServer server;
    const QByteArray small = pattern(1000);
    // 204817 bytes, not a multiple of 1024, so the last piece of a transfer is an uneven one.
    const QByteArray large = pattern(200 * 1024 + 17);
    auto withStatus = [](int status, const QByteArray& body) {
        Response r = Response::bytes(status, body);
        return r;
    };
    Response unsized = Response::bytes(200, large);
    // No length is announced; the end of the body is the server closing the connection.
    unsized.framing = Response::Framing::closeDelimited;
    Response chunked = Response::bytes(200, large);
    // Pieces of 70000 and 134817 bytes, which must be joined in order.
    chunked.chunks = { large.left(70000), large.mid(70000) };
    chunked.framing = Response::Framing::chunked;
    Response cut = Response::bytes(200, large.left(100000));
    // Announces 204817 bytes but sends 100000.
    cut.declaredLength = large.size();
    server.route("/small", Response::bytes(200, small));
    server.route("/empty", Response::bytes(200, {}));
    server.route("/unsized", unsized);
    server.route("/chunked", chunked);
    server.route("/created", withStatus(201, small));
    server.route("/partial", withStatus(206, small));
    server.route("/moved", Response::redirect(server.url("/small").toEncoded()));
    // Points from the loopback server to a plain http address on another host. The expected
    // message is the one that refused addresses get.
    server.route("/away", Response::redirect("http://example.invalid/file.epub"));
    server.route("/not-modified", withStatus(304, {}));
    server.route("/missing", withStatus(404, "gone"));
    server.route("/broken", withStatus(500, "oops"));
    server.route("/cut", cut);

    struct Case
    {
        const char* path;
        std::optional<QByteArray> body; // absent: fails and leaves the old file
        // The code is the HTTP status for an answer that is an error, and 0 for the refused
        // redirect.
        QString error = {};
        int code = 0;
    };
    // For /empty the body is present but has no bytes: the download succeeds and must replace the
    // old file with an empty one. nullopt means failure instead.
    const std::vector<Case> cases = {
        { "/small", small },
        { "/empty", QByteArray() },
        { "/unsized", large },
        { "/chunked", large },
        { "/created", small },
        { "/partial", small },
        { "/moved", small },
        { "/away", std::nullopt, "The server could not be reached.", 0 },
        { "/not-modified", std::nullopt, "Download failed (HTTP 304).", 304 },
        { "/missing", std::nullopt, "Download failed (HTTP 404).", 404 },
        { "/broken", std::nullopt, "Download failed (HTTP 500).", 500 },
    };
    auto dir = TestSupport::makeTempDir();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const QString destination = dir->filePath("out.epub");
        // Written anew for each case, so the result of one case cannot pass for that of the next,
        // and a failed download has something to preserve.
        writeFile(destination, "previous contents");
        const Outcome outcome = fetch(server.url(c.path), destination);
        if (c.body) {
            ASSERT_TRUE(outcome.status.ok()) << outcome.status.error().message.toStdString();
            EXPECT_EQ(fileBytes(destination), *c.body);
            ASSERT_FALSE(outcome.reports.empty());
            // Holds for the empty body too: success ends with a report of 1.
            EXPECT_EQ(outcome.reports.back(), 1.0);
        } else {
            ASSERT_FALSE(outcome.status.ok());
            EXPECT_EQ(outcome.status.error().message, c.error);
            EXPECT_EQ(outcome.status.error().code, c.code);
            EXPECT_EQ(fileBytes(destination), "previous contents");
            // The body of an error answer, such as "gone", does not count as progress.
            EXPECT_TRUE(outcome.reports.empty());
        }
    }
    for (const QByteArray& agent : server.userAgents())
        EXPECT_EQ(agent, "Verdanth/0.1 (Linux)");
    // A lower bound, because /moved is followed by a second request to /small; the total can
    // exceed the 11 cases.
    EXPECT_GE(server.userAgents().size(), int(cases.size()));

    // A body cut short never passes as complete.
    for (const char* path : { "/cut" }) {
        SCOPED_TRACE(path);
        const Outcome outcome = fetch(server.url(path), dir->filePath("cut.epub"));
        ASSERT_FALSE(outcome.status.ok());
        // The early end may be noticed by the network layer or by comparing lengths, so either
        // code is accepted.
        EXPECT_TRUE(outcome.status.error().code == DownloadError::kIncomplete
            || outcome.status.error().code == DownloadError::kTransport)
            << outcome.status.error().message.toStdString();
    }
}

TEST(Downloader, ReportsAtMostEveryTenthOfASecondAndOnceAtTheEnd)
{
    LoopbackHttpServer server;
    const QByteArray small = pattern(65535);
    const QByteArray big = pattern(4 * 1024 * 1024);
    server.route("/small", Response::bytes(200, small));
    server.route("/big", Response::bytes(200, big));
    Response unsized = Response::bytes(200, big);
    unsized.framing = Response::Framing::closeDelimited;
    server.route("/unsized", unsized);
    auto dir = TestSupport::makeTempDir();

    // Under 64 KiB: one report, of 1.
    EXPECT_EQ(fetch(server.url("/small"), dir->filePath("a")).reports, std::vector<double> { 1.0 });

    QElapsedTimer clock;
    clock.start();
    const Outcome fast = fetch(server.url("/big"), dir->filePath("b"));
    ASSERT_TRUE(fast.status.ok());
    // One report per 100 ms plus one at each end: a run of 250 ms allows 4. The clock is read
    // after the transfer, so the limit cannot come out too low.
    EXPECT_LE(fast.reports.size(), size_t(clock.elapsed() / 100 + 2));
    EXPECT_TRUE(std::is_sorted(fast.reports.begin(), fast.reports.end()));
    EXPECT_EQ(fast.reports.back(), 1.0);
    EXPECT_EQ(fileBytes(dir->filePath("b")), big);

    // Without a length, the first report already says 1.
    const Outcome noLength = fetch(server.url("/unsized"), dir->filePath("c"));
    ASSERT_TRUE(noLength.status.ok());
    for (double report : noLength.reports)
        EXPECT_EQ(report, 1.0);
}

TEST(Downloader, AStalledServerTimesOutAndThatIsNotACancel)
{
    LoopbackHttpServer server;
    Response stall = Response::bytes(200, pattern(1000));
    // 1000 of 5000 bytes arrive and then the connection stays open, so only the idle time can end
    // the call.
    stall.declaredLength = 5000;
    stall.stall = true;
    server.route("/stall", stall);
    auto dir = TestSupport::makeTempDir();
    QElapsedTimer clock;
    clock.start();
    const Outcome outcome = fetch(server.url("/stall"), dir->filePath("s"), nullptr, 300);
    ASSERT_FALSE(outcome.status.ok());
    EXPECT_EQ(outcome.status.error().code, DownloadError::kTimedOut);
    EXPECT_NE(outcome.status.error().message, "The download was cancelled.");
    // Below the 300 ms asked for, which leaves room for a timer that fires slightly early.
    EXPECT_GE(clock.elapsed(), 250);
    EXPECT_LT(clock.elapsed(), Downloader::kIdleTimeoutMs) << "the given idle time, not the usual one";
}

// A slow drip stays alive past the idle time as long as bytes keep coming, and a cancel stops it mid-way.
TEST(Downloader, ASlowDripKeepsGoingAndACancelStopsIt)
{
    LoopbackHttpServer server;
    // 1.4 s in all, never more than 0.2 s without data: a late piece on a busy machine still comes well inside
    // the idle time.
    Response drip;
    for (int i = 0; i < 8; ++i)
        drip.chunks.append(pattern(40 * 1024));
    drip.chunkDelayMs = 200;
    server.route("/drip", drip);
    // Half the body, then nothing: only the cancel can end it.
    Response endless = drip;
    endless.chunks = drip.chunks.mid(0, 4);
    endless.declaredLength = 8 * 40 * 1024;
    endless.stall = true;
    server.route("/endless", endless);
    auto dir = TestSupport::makeTempDir();

    // The idle time of 1 s is shorter than the 1.4 s transfer, so this succeeds only if arriving
    // data restarts the idle clock.
    const Outcome whole = fetch(server.url("/drip"), dir->filePath("whole"), nullptr, 1000);
    ASSERT_TRUE(whole.status.ok()) << whole.status.error().message.toStdString();
    EXPECT_EQ(QFileInfo(dir->filePath("whole")).size(), 8 * 40 * 1024);

    std::atomic_bool cancelled = false;
    // Fires on this thread while fetch is still running, so download has to keep the thread's
    // events going. Otherwise the flag would stay false and the call would wait for the idle time
    // of an hour.
    QTimer::singleShot(150, [&] { cancelled = true; });
    const Outcome stopped = fetch(server.url("/endless"), dir->filePath("stopped"), &cancelled, 3600 * 1000);
    ASSERT_FALSE(stopped.status.ok());
    EXPECT_EQ(stopped.status.error().code, DownloadError::kCancelled);
    EXPECT_EQ(stopped.status.error().message, "The download was cancelled.");
    // QFileInfo gives size 0 for a file that does not exist, so this allows for no file as well as
    // a partial one.
    EXPECT_LT(QFileInfo(dir->filePath("stopped")).size(), 8 * 40 * 1024);

    // Cancelled before it starts: no request at all.
    const int before = server.requests().size();
    // The flag is still true from the cancel above.
    const Outcome early = fetch(server.url("/drip"), dir->filePath("early"), &cancelled);
    EXPECT_EQ(early.status.error().code, DownloadError::kCancelled);
    EXPECT_EQ(server.requests().size(), before);
}

TEST(Downloader, RefusesPlainAddressesAwayFromThisMachineAndReportsTransportErrors)
{
    auto dir = TestSupport::makeTempDir();
    // Plain http to another host, a foreign scheme even on loopback, a local file, text without a
    // scheme, and https without a host. Each gives the same message and creates no file.
    for (const char* address : { "http://example.invalid/a.epub", "ftp://127.0.0.1/a.epub", "file:///etc/passwd",
             "not a url", "https:///nohost" }) {
        SCOPED_TRACE(address);
        const Outcome outcome = fetch(QUrl(QString::fromLatin1(address)), dir->filePath("x"));
        ASSERT_FALSE(outcome.status.ok());
        EXPECT_EQ(outcome.status.error().message, "The server could not be reached.");
        EXPECT_FALSE(QFile::exists(dir->filePath("x")));
    }
    // https is allowed to other hosts, plain http to the loopback addresses of IPv4 and IPv6.
    EXPECT_TRUE(Downloader::isAllowedAddress(QUrl("https://ebible.org/epub/x.epub")));
    EXPECT_TRUE(Downloader::isAllowedAddress(QUrl("http://127.0.0.1:9/x")));
    EXPECT_TRUE(Downloader::isAllowedAddress(QUrl("http://[::1]:9/x")));

    // A port nobody listens on.
    QTcpServer probe;
    // Port 0 lets the system choose a free port; closing the probe then leaves that number with no
    // listener.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    const Outcome refused = fetch(QUrl(QStringLiteral("http://127.0.0.1:%1/a.epub").arg(port)), dir->filePath("x"));
    ASSERT_FALSE(refused.status.ok());
    // The address itself is allowed, so this failure comes from connecting and carries the
    // transport code.
    EXPECT_EQ(refused.status.error().code, DownloadError::kTransport);
    EXPECT_FALSE(refused.status.error().message.isEmpty());
}
