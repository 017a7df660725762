/*
 * Tests the path from a feed address to a parsed release: choosing and checking the address,
 * ordering version numbers, reading the manifest and fetching bytes over HTTP. Manifest tests
 * build JSON from small helpers that paste raw text, so a case can put a wrong type in one field
 * and leave the others valid. Fetch tests talk to a loopback server they own, whose routes are set
 * before the request. Parse failures are matched by their full message, fetch failures by code,
 * message or both.
 */
#include "Core/Update/UpdateFeed.h"
#include "Core/Update/UpdateHttp.h"
#include "Core/Update/UpdateManifest.h"
#include "Core/Update/UpdateVersion.h"

#include "Support/LoopbackHttpServer.h"
#include "Support/TestSupport.h"

#include <QFile>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace {

const QString kDigest = QStringLiteral("ab").repeated(32);
// 64 bytes, the size of an Ed25519 signature, become 88 base64 characters; the value need not
// verify, since these tests just parse it.
const QString kSignature = QString::fromLatin1(QByteArray(64, '\x07').toBase64());
// The feed sits in a folder so that a relative archive address has something to resolve against:
// `Verdanth-1.5.zip` ends up below `/feed/`.
const QUrl kFeed(QStringLiteral("https://updates.example.org/feed/feed.json"));

QProcessEnvironment environment(const QString& feed)
{
    // Starts empty, so a variable set in the shell that runs the tests can't leak in.
    QProcessEnvironment env;
    env.insert(QStringLiteral("VERDANTH_UPDATE_FEED"), feed);
    return env;
}

TEST(UpdateFeed, ChoosesTheAddressAndRefusesInsecureOnes)
{
    // Here the variable is empty and the given address is used; below, the given address is empty
    // and the variable takes over, with a bare path turned into a file address.
    EXPECT_EQ(UpdateFeed::url(QStringLiteral("https://a.example/f.json"), environment(QString()))->toString(),
        QStringLiteral("https://a.example/f.json"));
    EXPECT_EQ(*UpdateFeed::url(QString(), environment(QStringLiteral("/srv/feed.json"))),
        QUrl::fromLocalFile(QStringLiteral("/srv/feed.json")));
    const auto missing = UpdateFeed::url(QString(), QProcessEnvironment());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), QStringLiteral("No update feed is configured."));

    struct Case
    {
        const char* text;
        bool accepted;
    };
    const Case cases[] = {
        { "HTTPS://a.example/f.json", true },
        { "FILE:///srv/feed.json", true },
        { "http://127.0.0.1:8080/feed.json", true },
        { "http://[::1]/feed.json", true },
        { "http://a.example/feed.json", false },
        { "http://10.0.0.1/feed.json", false },
        { "ftp://a.example/feed.json", false },
        { "feed.json", false },
        { "https://exa mple/f", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto url = UpdateFeed::validate(QString::fromUtf8(c.text));
        EXPECT_EQ(url.ok(), c.accepted);
        if (!url.ok()) {
            EXPECT_EQ(url.error().message(), QStringLiteral("The update feed must use https (%1).").arg(c.text));
        }
    }
}

TEST(UpdateVersion, ReadsAndOrdersDottedVersions)
{
    // Spaces and tabs around the number are trimmed, and a trailing zero part is kept: 15.0 gives
    // 15 and 0.
    EXPECT_EQ(*UpdateVersion::parts(QStringLiteral(" 15.0\t")), (QList<qint64> { 15, 0 }));
    EXPECT_EQ(*UpdateVersion::parts(QStringLiteral("007")), (QList<qint64> { 7 }));
    // A part must be digits and nothing else, so empty parts, letters and a plus sign fail. A
    // newline isn't trimmed as a tab is, and the long run of nines exceeds the largest signed
    // 64-bit value, 9223372036854775807.
    for (const char* bad : { "", ".", "1..2", "1.2.", "V1.2", "1.2b", "+1", "1.2\n", "99999999999999999999" })
        EXPECT_FALSE(UpdateVersion::parts(QString::fromUtf8(bad))) << bad;
    struct Case
    {
        const char* a;
        const char* b;
        // No value when either side can't be read, which keeps a bad version apart from an equal
        // one.
        std::optional<int> order;
    };
    const Case cases[] = {
        { "1.2", "1.2.0.0", 0 },
        { "1.10", "1.9", 1 },
        { "1.9", "1.10", -1 },
        { "2", "1.99.99", 1 },
        { "1.0.0.1", "1", 1 },
        { " 1.2 ", "1.2", 0 },
        { "1.2-beta", "1.2", std::nullopt },
        { "1", "", std::nullopt },
    };
    for (const Case& c : cases)
        EXPECT_EQ(UpdateVersion::compare(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.order) << c.a << " " << c.b;
}

TEST(UpdateVersion, MinimumGlibcIsComparedAsMajorMinorPatch)
{
    // The minimum comes first and the running version second. A missing patch counts as 0, so a
    // minimum of 2.36.1 isn't met by 2.36. A minimum that can't be read, such as 2.x, counts as
    // met.
    EXPECT_TRUE(UpdateVersion::osAtLeast(QStringLiteral("2.36"), QStringLiteral("2.36")));
    EXPECT_TRUE(UpdateVersion::osAtLeast(QStringLiteral("2.31"), QStringLiteral("2.36")));
    EXPECT_FALSE(UpdateVersion::osAtLeast(QStringLiteral("2.37"), QStringLiteral("2.36")));
    EXPECT_FALSE(UpdateVersion::osAtLeast(QStringLiteral("2.36.1"), QStringLiteral("2.36")));
    EXPECT_TRUE(UpdateVersion::osAtLeast(QStringLiteral("2.x"), QStringLiteral("2.36")));
    // The running library is asked when no version is given.
    EXPECT_TRUE(UpdateVersion::osAtLeast(UpdateVersion::libcVersion()));
    EXPECT_FALSE(UpdateVersion::osAtLeast(QStringLiteral("999")));
}

// Both arguments are pasted as raw JSON. The two-argument arg() fills both places in one pass, so
// a `%1` inside the release text would be left alone.
QByteArray feed(const QString& release, const QString& schema = QStringLiteral("1"))
{
    return QStringLiteral("{\"schema\": %1, \"linux\": %2}").arg(schema, release).toUtf8();
}

// The values are JSON text, so a string has to bring its own quotes, as the default version does,
// while the default build is a bare number. That lets a case pass a quoted build, true or 1e300.
QString release(const QString& version = QStringLiteral("\"1.5\""), const QString& build = QStringLiteral("30"),
    const QString& file = QString())
{
    // The digest is written in capitals here, and the reading test expects it back in lower case.
    const QString f = file.isEmpty()
        ? QStringLiteral("{\"url\": \"Verdanth-1.5.zip\", \"size\": 1000, \"sha256\": \"%1\", \"signature\": \"%2\"}")
              .arg(kDigest.toUpper(), kSignature)
        : file;
    return QStringLiteral("{\"version\": %1, \"build\": %2, \"minimumOS\": \"2.31\", \"notes\": \"# New\", "
                          "\"published\": \"2026-01-02T03:04:05Z\", \"file\": %3}")
        .arg(version, build, f);
}

QString file(const QString& url, const QString& size, const QString& sha, const QString& signature)
{
    return QStringLiteral("{\"url\": %1, \"size\": %2, \"sha256\": %3, \"signature\": %4}")
        .arg(url, size, sha, signature);
}

TEST(UpdateManifest, ReadsTheLinuxRelease)
{
    const auto manifest = UpdateManifest::parse(feed(release()), kFeed);
    ASSERT_TRUE(manifest) << manifest.error().message().toStdString();
    ASSERT_TRUE(manifest->release);
    const LinuxRelease& r = *manifest->release;
    EXPECT_EQ(r.version, QStringLiteral("1.5"));
    EXPECT_EQ(r.build, 30);
    EXPECT_EQ(r.key(), QStringLiteral("1.5-30"));
    EXPECT_EQ(r.minimumOS, QStringLiteral("2.31"));
    EXPECT_EQ(r.notes, QStringLiteral("# New"));
    EXPECT_EQ(r.published, QDateTime::fromString(QStringLiteral("2026-01-02T03:04:05Z"), Qt::ISODate));
    EXPECT_EQ(r.file.url, QUrl(QStringLiteral("https://updates.example.org/feed/Verdanth-1.5.zip")));
    EXPECT_EQ(r.file.size, 1000);
    EXPECT_EQ(r.file.sha256, kDigest);
    EXPECT_EQ(r.file.signature, QByteArray(64, '\x07'));
}

TEST(UpdateManifest, RefusesWhatItCannotTrustWithTheFieldsName)
{
    const QString sha = QStringLiteral("\"%1\"").arg(kDigest);
    const QString sig = QStringLiteral("\"%1\"").arg(kSignature);
    const QString url = QStringLiteral("\"a.zip\"");
    struct Case
    {
        const char* name;
        QByteArray bytes;
        QString message; // empty: accepted
        // Compared just for accepted cases; a refused one has no manifest to look into.
        bool hasRelease = true;
    };
    // The row `version wins` breaks both version and size, and expects the version to be named.
    // Odd numbers: schema 1.9 isn't taken as newer, size 1.5 and build true pass, while 1e300 is
    // refused because it doesn't fit in 64 bits. A feed whose linux value is absent, null or an
    // array is still accepted, with no release.
    const Case cases[] = {
        { "only schema", "{\"schema\": 1}", QString(), false },
        { "schema 0", "{\"schema\": 0}", QString(), false },
        { "schema -3", "{\"schema\": -3}", QString(), false },
        { "schema 1.9", "{\"schema\": 1.9}", QString(), false },
        { "schema 2", "{\"schema\": 2}",
            QStringLiteral("The update feed uses a newer format (schema 2); this version can't read it.") },
        { "schema as string", "{\"schema\": \"1\"}", QStringLiteral("The update feed is invalid: no schema.") },
        { "mac only", "{\"schema\": 1, \"mac\": {}}", QString(), false },
        { "linux null", "{\"schema\": 1, \"linux\": null}", QString(), false },
        { "linux array", "{\"schema\": 1, \"linux\": []}", QString(), false },
        { "html page", "<html>502</html>", QStringLiteral("The update feed isn't valid JSON.") },
        { "empty body", "", QStringLiteral("The update feed isn't valid JSON.") },
        { "array", "[1]", QStringLiteral("The update feed isn't valid JSON.") },
        { "version blanks", feed(release(QStringLiteral("\" 1.4 \""))), QString() },
        { "version beta", feed(release(QStringLiteral("\"1.4-beta\""))),
            QStringLiteral("The update feed is invalid: linux.version.") },
        { "build 0", feed(release(QStringLiteral("\"1.5\""), QStringLiteral("0"))), QString() },
        { "build -1", feed(release(QStringLiteral("\"1.5\""), QStringLiteral("-1"))),
            QStringLiteral("The update feed is invalid: linux.build.") },
        { "build string", feed(release(QStringLiteral("\"1.5\""), QStringLiteral("\"42\""))),
            QStringLiteral("The update feed is invalid: linux.build.") },
        { "version wins", feed(release(QStringLiteral("\"1..4\""), QStringLiteral("30"), file(url, "0", sha, sig))),
            QStringLiteral("The update feed is invalid: linux.version.") },
        { "file missing", feed(QStringLiteral("{\"version\": \"1.5\", \"build\": 1}")),
            QStringLiteral("The update feed is invalid: linux.file.") },
        { "url empty", feed(release(QStringLiteral("\"1.5\""), "1", file("\"\"", "5", sha, sig))),
            QStringLiteral("The update feed is invalid: file.url.") },
        { "url http", feed(release("\"1.5\"", "1", file("\"http://a.example/a.zip\"", "5", sha, sig))),
            QStringLiteral("The update feed is invalid: file.url http://a.example/a.zip.") },
        { "url file from https feed", feed(release("\"1.5\"", "1", file("\"file:///tmp/a.zip\"", "5", sha, sig))),
            QStringLiteral("The update feed is invalid: file.url file:///tmp/a.zip.") },
        { "size 0", feed(release("\"1.5\"", "1", file(url, "0", sha, sig))),
            QStringLiteral("The update feed is invalid: file.size.") },
        { "size 1.5", feed(release("\"1.5\"", "1", file(url, "1.5", sha, sig))), QString() },
        { "size past 64 bits", feed(release("\"1.5\"", "1", file(url, "1e300", sha, sig))),
            QStringLiteral("The update feed is invalid: file.size.") },
        { "build past 64 bits", feed(release(QStringLiteral("\"1.5\""), QStringLiteral("1e300"))),
            QStringLiteral("The update feed is invalid: linux.build.") },
        { "build true", feed(release(QStringLiteral("\"1.5\""), QStringLiteral("true"))), QString() },
        { "sha 63", feed(release("\"1.5\"", "1", file(url, "5", "\"" + kDigest.left(63) + "\"", sig))),
            QStringLiteral("The update feed is invalid: file.sha256.") },
        { "sha g", feed(release("\"1.5\"", "1", file(url, "5", "\"" + kDigest.left(63) + "g\"", sig))),
            QStringLiteral("The update feed is invalid: file.sha256.") },
        { "no signature", feed(release("\"1.5\"", "1", file(url, "5", sha, "null"))),
            QStringLiteral("The update feed is invalid: file.signature.") },
        { "short signature", feed(release("\"1.5\"", "1", file(url, "5", sha, "\"" + kSignature.left(40) + "\""))),
            QStringLiteral("The update feed is invalid: file.signature.") },
        { "signature not base64", feed(release("\"1.5\"", "1", file(url, "5", sha, "\"!!" + kSignature.mid(2) + "\""))),
            QStringLiteral("The update feed is invalid: file.signature.") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto manifest = UpdateManifest::parse(c.bytes, kFeed);
        if (c.message.isEmpty()) {
            ASSERT_TRUE(manifest) << manifest.error().message().toStdString();
            EXPECT_EQ(manifest->release.has_value(), c.hasRelease);
        } else {
            ASSERT_FALSE(manifest);
            EXPECT_EQ(manifest.error().message(), c.message);
        }
    }
    // A file address is taken only from a feed that is itself a file.
    const QUrl fileFeed = QUrl::fromLocalFile(QStringLiteral("/srv/feed.json"));
    // `a.zip` is relative here too, and resolves to a file beside the feed.
    const auto local = UpdateManifest::parse(feed(release("\"1.5\"", "1", file(url, "5", sha, sig))), fileFeed);
    ASSERT_TRUE(local);
    EXPECT_EQ(local->release->file.url, QUrl::fromLocalFile(QStringLiteral("/srv/a.zip")));
}

TEST(UpdateManifest, DatesOtherThanTheInternetFormAreIgnored)
{
    // A bad date costs just the date: the parse still succeeds and the release has no publication
    // time. Even fractional seconds count as bad.
    for (const char* date : { "2026-01-02", "2026-01-02T03:04:05.5Z", "yesterday" }) {
        QString text = release();
        text.replace(QStringLiteral("2026-01-02T03:04:05Z"), QString::fromUtf8(date));
        const auto manifest = UpdateManifest::parse(feed(text), kFeed);
        ASSERT_TRUE(manifest) << date;
        EXPECT_FALSE(manifest->release->published) << date;
    }
}

TEST(UpdateHttp, UserAgentNamesVersionKernelAndArchitecture)
{
    // The suffix after the numbers is cut, missing parts become 0, and text without a leading
    // number gives 0.0.0.
    EXPECT_EQ(UpdateHttp::kernelVersion(QStringLiteral("6.1.0-18-amd64")), QStringLiteral("6.1.0"));
    EXPECT_EQ(UpdateHttp::kernelVersion(QStringLiteral("6.5")), QStringLiteral("6.5.0"));
    EXPECT_EQ(UpdateHttp::kernelVersion(QStringLiteral("garbage")), QStringLiteral("0.0.0"));
    EXPECT_EQ(UpdateHttp::userAgent(QStringLiteral("1.4.2")),
        QStringLiteral("Verdanth/1.4.2 (Linux %1; x86_64)").arg(UpdateHttp::kernelVersion()));
    EXPECT_EQ(UpdateHttp::userAgent(QString()),
        QStringLiteral("Verdanth/0 (Linux %1; x86_64)").arg(UpdateHttp::kernelVersion()));
}

TEST(UpdateHttp, FetchSendsTheUserAgentAndTellsRefusalsFromTheBody)
{
    LoopbackHttpServer server;
    // Status 299 checks that success covers more than 200. No route is set for /404, so that case
    // relies on the server answering 404 for a path it doesn't know.
    server.route("/feed.json", LoopbackHttpServer::Response::json(200, "{\"schema\": 1}"));
    server.route("/299", LoopbackHttpServer::Response::bytes(299, "ok"));
    server.route("/304", LoopbackHttpServer::Response::bytes(304, ""));
    server.route("/500", LoopbackHttpServer::Response::text(500, "boom"));
    const QString agent = UpdateHttp::userAgent(QStringLiteral("1.4"));

    const auto body = UpdateHttp::fetch(server.url(QStringLiteral("/feed.json")), agent, UpdateManifest::kMaxBytes);
    ASSERT_TRUE(body) << body.error().message.toStdString();
    EXPECT_EQ(*body, QByteArray("{\"schema\": 1}"));
    EXPECT_EQ(server.userAgents().value(0), agent.toUtf8());
    EXPECT_TRUE(UpdateHttp::fetch(server.url(QStringLiteral("/299")), agent, 100));
    for (const char* path : { "/304", "/500", "/404" }) {
        const auto refused = UpdateHttp::fetch(server.url(QString::fromUtf8(path)), agent, 100);
        ASSERT_FALSE(refused) << path;
        EXPECT_EQ(refused.error().code, UpdateHttp::kBadServerResponse);
        // The path doubles as the expected status: dropping the slash from `/304` leaves 304.
        EXPECT_EQ(refused.error().message, QStringLiteral("HTTP %1").arg(QString::fromUtf8(path).mid(1)));
    }
}

TEST(UpdateHttp, FetchStopsAFeedPastItsCapAndAnAnswerCutShort)
{
    LoopbackHttpServer server;
    // Sent in pieces, so the cap stops the transfer part-way, not after the whole body arrived.
    LoopbackHttpServer::Response big;
    big.framing = LoopbackHttpServer::Response::Framing::chunked;
    // 40 pieces of 64 KiB are 2,621,440 bytes; the test needs this to stay above
    // UpdateManifest::kMaxBytes.
    for (int i = 0; i < 40; ++i)
        big.chunks << QByteArray(64 * 1024, ' ');
    server.route("/big", big);
    LoopbackHttpServer::Response cut = LoopbackHttpServer::Response::bytes(200, "{\"schema\"");
    // The header promises 500 bytes and 9 are sent, so the client can see the early end. With a
    // matching length the short body would look complete and the fetch would succeed.
    cut.declaredLength = 500;
    server.route("/cut", cut);

    const auto tooBig
        = UpdateHttp::fetch(server.url(QStringLiteral("/big")), QStringLiteral("t"), UpdateManifest::kMaxBytes);
    ASSERT_FALSE(tooBig);
    EXPECT_EQ(tooBig.error().code, UpdateHttp::kTooLarge);
    const auto short_
        = UpdateHttp::fetch(server.url(QStringLiteral("/cut")), QStringLiteral("t"), UpdateManifest::kMaxBytes);
    ASSERT_FALSE(short_);
    EXPECT_EQ(short_.error().code, UpdateHttp::kTransport);

    auto dir = TestSupport::makeTempDir();
    const QString path = dir->filePath(QStringLiteral("feed.json"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // One byte past the cap, the smallest size that must be refused; file addresses obey a limit
    // just as HTTP ones do.
    f.write(QByteArray(UpdateManifest::kMaxBytes + 1, ' '));
    f.close();
    EXPECT_EQ(UpdateHttp::fetch(QUrl::fromLocalFile(path), QString(), UpdateManifest::kMaxBytes).error().code,
        UpdateHttp::kTooLarge);
    EXPECT_EQ(UpdateHttp::fetch(QUrl::fromLocalFile(dir->filePath(QStringLiteral("none"))), QString(), 10).error().code,
        UpdateHttp::kFile);
    // A folder exists but can't be read as a file, so it ends in the same error as a missing path.
    EXPECT_EQ(UpdateHttp::fetch(QUrl::fromLocalFile(dir->path()), QString(), 10).error().code, UpdateHttp::kFile);
}

TEST(UpdateHttp, AServerThatStopsSendingTimesOut)
{
    LoopbackHttpServer server;
    LoopbackHttpServer::Response stalled;
    // With no declared length the body ends when the connection closes. A stalled server leaves it
    // open, so the client can't tell whether more will come and has to give up by time.
    stalled.framing = LoopbackHttpServer::Response::Framing::closeDelimited;
    stalled.chunks << QByteArray("{\"schema\"");
    stalled.stall = true;
    server.route("/feed.json", stalled);
    // The 9 bytes sent stay under the cap of 100, so the time limit, the last argument, is what
    // ends the call.
    const auto result = UpdateHttp::fetch(server.url(QStringLiteral("/feed.json")), QStringLiteral("t"), 100, 300);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, UpdateHttp::kTransport);
    EXPECT_EQ(result.error().message, QStringLiteral("The request timed out."));
}

TEST(UpdateHttp, ARedirectToAnInsecureAddressIsNotFollowed)
{
    LoopbackHttpServer server;
    // The first request goes over plain http to loopback, which is allowed; the redirect's target
    // isn't a loopback address.
    server.route("/feed.json", LoopbackHttpServer::Response::redirect("http://example.org/feed.json"));
    const auto refused = UpdateHttp::fetch(server.url(QStringLiteral("/feed.json")), QStringLiteral("t"), 100);
    ASSERT_FALSE(refused);
    // A refused redirect is reported with status 0 rather than the redirect's own code.
    EXPECT_EQ(refused.error().message, QStringLiteral("HTTP 0"));
    EXPECT_EQ(server.requests().size(), 1);
}

} // namespace
