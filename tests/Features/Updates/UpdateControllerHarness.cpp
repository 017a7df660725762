/*
 * Gives update tests a real UpdateController in local surroundings: a temporary data folder and
 * database, a loopback server for feed and archives, a generated signing key and a settable time.
 * A test takes a Config from config(), adjusts it if needed, hands it to make(), and publishes a
 * release through offer() or a raw body through serveFeed(). Launches and reports land in the
 * harness's lists. The clock, launcher and presenter lambdas hold this, so the harness must
 * outlive the controllers it makes.
 */
#include "UpdateControllerHarness.h"

#include "Features/Settings/FileManagerReveal.h"
#include "Support/Eventually.h"
#include "Support/TestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

const QString UpdateControllerHarness::kBundleId = QStringLiteral("org.verdanth.Verdanth");

// Members initialise in the order the struct declares them, so dir has to stay declared before
// paths, which is built from it.
UpdateControllerHarness::UpdateControllerHarness()
    : dir(TestSupport::makeTempDir())
    , paths(dir->filePath(QStringLiteral("data")))
    , key(ReleaseFixture::KeyPair::generate())
    , now(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC))
{
    // A failed open is recorded as a test failure, but construction goes on, as ASSERT macros
    // can't return from a constructor. database then stays null, and config() passes that null on.
    auto opened = AppDatabase::open(paths);
    EXPECT_TRUE(opened) << (opened ? QString() : opened.error().message).toStdString();
    if (opened)
        database = *opened;
    // The presenter is one static hook. With two harnesses alive, the later one gets the reports,
    // and the first destructor to run clears the hook for both.
    UpdateController::setReportPresenterForTesting([this](const QString& text) { reports << text; });
}

UpdateControllerHarness::~UpdateControllerHarness()
{
    UpdateController::setReportPresenterForTesting({});
}

UpdateController::Config UpdateControllerHarness::config() const
{
    UpdateController::Config config;
    config.paths = paths;
    config.database = database;
    config.bundleId = kBundleId;
    config.currentVersion = QStringLiteral("1.4");
    config.currentBuild = QStringLiteral("27");
    config.installFolder = dir->filePath(QStringLiteral("install"));
    config.location = UpdateInstaller::Location::writable;
    config.builtInFeed = server.url(QStringLiteral("/feed.json")).toString();
    config.environment = QProcessEnvironment();
    config.publicKey = key.publicKey;
    config.libcVersion = QStringLiteral("2.36");
    // Reads now at the moment of the call, so a test can move the time after the controller
    // exists.
    config.clock = [this] { return now; };
    config.pid = 4242;
    return config;
}

std::unique_ptr<UpdateController> UpdateControllerHarness::make(const UpdateController::Config& config)
{
    UpdateController::Config c = config;
    // A launcher set by the test wins. launchFailure is read at each launch, so it can be set
    // after make(); a failed launch leaves launches unchanged.
    if (!c.launcher) {
        c.launcher = [this](const UpdateInstaller::ScriptArguments& arguments, const QString&) -> Result<qint64> {
            if (launchFailure)
                return fail(*launchFailure);
            launches << arguments;
            return qint64(99);
        };
    }
    return std::make_unique<UpdateController>(std::move(c));
}

QByteArray UpdateControllerHarness::feedJson(const std::optional<LinuxRelease>& release, int schema)
{
    QJsonObject feed { { QStringLiteral("schema"), schema } };
    if (release) {
        // build and size become doubles, which hold whole numbers exactly up to 2^53. The
        // signature is raw bytes, so it travels as Base64 text.
        QJsonObject linux { { QStringLiteral("version"), release->version },
            { QStringLiteral("build"), double(release->build) }, { QStringLiteral("notes"), release->notes },
            { QStringLiteral("file"),
                QJsonObject { { QStringLiteral("url"), release->file.url.toString() },
                    { QStringLiteral("size"), double(release->file.size) },
                    { QStringLiteral("sha256"), release->file.sha256 },
                    { QStringLiteral("signature"), QString::fromLatin1(release->file.signature.toBase64()) } } } };
        // Without a value the key is left out, not written as null.
        if (release->minimumOS)
            linux.insert(QStringLiteral("minimumOS"), *release->minimumOS);
        feed.insert(QStringLiteral("linux"), linux);
    }
    return QJsonDocument(feed).toJson(QJsonDocument::Compact);
}

LinuxRelease UpdateControllerHarness::offer(const QString& version, qint64 build, const QString& bundleId,
    const QString& notes, const std::optional<QString>& minimumOS)
{
    // For 1.5 and 30 the tree is verdanth-1.5 and the path /Verdanth-1.5-30.zip. The archive gets
    // its route before the feed that names it, and notes and minimumOS are set after signing, so
    // the signature doesn't depend on them.
    const QByteArray archive = ReleaseFixture::treeArchive(
        QStringLiteral("verdanth-%1").arg(version), ReleaseInfo { bundleId, version, QString::number(build) });
    const QString name = QStringLiteral("/Verdanth-%1-%2.zip").arg(version).arg(build);
    server.route(name.toUtf8(), LoopbackHttpServer::Response::bytes(200, archive));
    LinuxRelease release = ReleaseFixture::release(archive, server.url(name), version, build, key.secretKey);
    release.notes = notes;
    release.minimumOS = minimumOS;
    serveFeed(feedJson(release));
    return release;
}

void UpdateControllerHarness::serveFeed(const QByteArray& body, int status)
{
    server.route("/feed.json", LoopbackHttpServer::Response::json(status, body));
}

int UpdateControllerHarness::archiveRequests() const
{
    int count = 0;
    for (const auto& request : server.requests())
        count += request.path.endsWith(".zip") ? 1 : 0;
    return count;
}

void UpdateControllerHarness::makeReady(UpdateController& controller)
{
    // A failed ASSERT below leaves only this function; the calling test goes on unless it checks
    // for the failure.
    offer(QStringLiteral("1.5"), 30, kBundleId, QStringLiteral("# New\n\n- faster"));
    controller.check(true);
    // A copy that can't replace itself offers the release and downloads it when asked.
    if (controller.location() != UpdateInstaller::Location::writable) {
        ASSERT_EQ_EVENTUALLY(controller.phase().kind, UpdateController::Phase::Kind::available, 30000);
        controller.downloadAvailable();
    }
    ASSERT_EQ_EVENTUALLY(controller.phase().kind, UpdateController::Phase::Kind::ready, 30000);
    // Drops what the check reported, so a test sees only reports from its own steps.
    reports.clear();
}

QString UpdateControllerHarness::stagingFolder(const QString& key) const
{
    // The parameter hides the member key, the signing pair.
    return paths.updatesDir() + QLatin1Char('/') + key;
}

FileManagerRevealScope::FileManagerRevealScope(QString& revealed)
{
    // Writes into the caller's string, which must outlive the scope; a second reveal overwrites
    // the first.
    FileManagerReveal::setHandlerForTesting([&revealed](const QString& path) { revealed = path; });
}

FileManagerRevealScope::~FileManagerRevealScope()
{
    FileManagerReveal::setHandlerForTesting({});
}
