/*
 * Runs an UpdateController through checks, downloads, installs, restarts and quits, and compares
 * what it leaves behind: its phase, its settings, the reports it raises and the script launches it
 * asks for. A test builds a harness, seeds the "updates.settings" row, the update folders or the
 * served feed, and only then makes the controller, since a changed config has to be passed to
 * h.make(). check() works in the background, so settle() has to return before the end phase is
 * read. A second controller made from the same harness stands for the next run of the application:
 * it finds the same database row and folders.
 */
#include "UpdateControllerHarness.h"

#include "Core/Support/AppActivity.h"
#include "Core/Support/AppLog.h"
#include "Core/Support/JsonText.h"
#include "Core/Update/UpdateBackup.h"
#include "Features/ShellTestEnvironment.h"
#include "Support/Eventually.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

using Kind = UpdateController::Phase::Kind;
constexpr int kWait = 30000;

using TestSupport::writeFile;

// Waits until a check or download has ended.
void settle(UpdateController& controller)
{
    // Callers read the final phase straight after this, so the phase has to stay busy across the
    // handover from a check to the download it leads to. A fatal assertion in a helper ends only
    // the helper: after a timeout the calling test goes on and compares a phase that is still
    // busy.
    ASSERT_EVENTUALLY(!controller.phase().isBusy(), kWait);
}

// Covers the rules for the stored settings: a missing or null key takes its default, an unknown
// key is ignored, and one known key of the wrong type refuses the whole document instead of
// falling back for that key alone.
TEST(UpdateSettings, ReadsMissingKeysAsDefaultsAndRefusesWrongTypes)
{
    struct Case
    {
        const char* json;
        bool readable;
        bool autoCheck;
        qint64 failedCount;
    };
    // The second row mixes the tolerant cases: null leaves autoCheck at true, the number 3 is
    // taken over and "unknown" does no harm. The later rows each hold one value of the wrong type,
    // the last one being an array where an object belongs.
    const Case cases[] = {
        { R"({"autoCheck": false})", true, false, 0 },
        { R"({"autoCheck": null, "failedCount": 3, "unknown": [1]})", true, true, 3 },
        { R"({"failedCount": "2"})", false, true, 0 },
        { R"({"skipped": 5})", false, true, 0 },
        { R"({"lastCheck": "yesterday"})", false, true, 0 },
        { R"([1, 2])", false, true, 0 },
    };
    for (const Case& c : cases) {
        // The array needs its own branch. object() on a document that holds an array returns an
        // empty object, which would read as all defaults and hide the refusal this row expects.
        const auto settings = UpdateSettings::fromJson(QJsonDocument::fromJson(c.json).isArray()
                ? QJsonValue(QJsonDocument::fromJson(c.json).array())
                : QJsonValue(QJsonDocument::fromJson(c.json).object()));
        ASSERT_EQ(settings.ok(), c.readable) << c.json;
        // Refused settings have no value to dereference, so the autoCheck and failedCount columns
        // of such rows are not compared.
        if (!settings)
            continue;
        EXPECT_EQ(settings->autoCheck, c.autoCheck) << c.json;
        // No row mentions autoDownload, so its default of true has to show through in each
        // readable one.
        EXPECT_TRUE(settings->autoDownload) << c.json;
        EXPECT_EQ(settings->failedCount, c.failedCount) << c.json;
        EXPECT_FALSE(settings->skipped || settings->lastCheck || settings->lastResult || settings->failedKey
            || settings->lastRunVersion)
            << c.json;
    }

    // Optional fields without a value are left out of the JSON rather than written as null, so
    // default settings store three keys. QJsonObject returns its keys sorted, which fixes the
    // order of this list.
    EXPECT_EQ(UpdateSettings().toJson().keys(),
        (QStringList { QStringLiteral("autoCheck"), QStringLiteral("autoDownload"), QStringLiteral("failedCount") }));
    UpdateSettings full;
    full.autoDownload = false;
    full.skipped = QStringLiteral("1.5-30");
    // The quarter second shows that fractions survive. 0.25 is exact in a double and is a whole
    // 250 ms, so the exact comparison below holds after the trip through a date with millisecond
    // precision.
    full.lastCheck = JsonText::dateFromReferenceSeconds(800000000.25);
    full.lastResult = QStringLiteral("r");
    full.failedKey = QStringLiteral("1.5-30");
    full.failedCount = 2;
    full.lastRunVersion = QStringLiteral("1.4-27");
    EXPECT_EQ(full.toJson().value(QStringLiteral("lastCheck")).toDouble(), 800000000.25);
    // The fields set above differ from their defaults, so one that toJson() or fromJson() dropped
    // would come back as the default and break the equality.
    EXPECT_EQ(*UpdateSettings::fromJson(full.toJson()), full);
}

TEST(UpdateController, UnreadableRowGivesDefaultsAndIsReplacedWhenStored)
{
    UpdateControllerHarness h;
    // failedCount is text here, which makes the whole row unreadable. The valid autoCheck false
    // beside it is lost too, so the controller below shows the default, true.
    ASSERT_TRUE(h.database->setSetting(QStringLiteral("updates.settings"),
        QJsonValue(QJsonObject { { QStringLiteral("autoCheck"), false }, { QStringLiteral("failedCount"), "2" } })));
    auto controller = h.make();
    controller->start();
    EXPECT_TRUE(controller->settings().autoCheck);
    // start() stores the running build, and that write replaces the bad row with a complete one
    // that can be read again.
    const auto row = h.database->setting<UpdateSettings>(QStringLiteral("updates.settings"));
    ASSERT_TRUE(row && row->has_value());
    EXPECT_EQ((*row)->lastRunVersion, QStringLiteral("1.4-27"));
}

// Two controllers on one harness play two launches. The seeded row holds no lastRunVersion, so the
// first has nothing to compare with and only writes 1.4-27. The second runs as 1.5-30, sees the
// difference and cleans the updates folder.
TEST(UpdateController, StartRecordsTheRunningBuildAndCleansUpOnceAfterAnUpdate)
{
    UpdateControllerHarness h;
    const QString updates = h.paths.updatesDir();
    // Staging folders carry the release key, version and build joined by a hyphen, the same form
    // as in lastRunVersion, skipped and failedKey.
    writeFile(updates + QStringLiteral("/1.4-27/app/x"), "x");
    writeFile(updates + QStringLiteral("/backups/pre-1.3-20.sqlite"), "db");
    writeFile(updates + QStringLiteral("/install.sh"), "#!/bin/sh");
    UpdateSettings staged;
    staged.lastCheck = JsonText::dateFromReferenceSeconds(800000000);
    staged.lastResult = QStringLiteral("Verdanth 1.5 is ready to install.");
    ASSERT_TRUE(h.database->setSetting(QStringLiteral("updates.settings"), staged));

    auto first = h.make();
    first->start();
    EXPECT_EQ(first->settings().lastRunVersion, QStringLiteral("1.4-27"));
    EXPECT_EQ(first->settings().lastResult, staged.lastResult);
    EXPECT_TRUE(QFileInfo::exists(updates + QStringLiteral("/1.4-27"))) << "the first launch only records";
    EXPECT_FALSE(first->installFailure());

    // The script failed to swap the release in: its marker holds white space only.
    writeFile(UpdateInstaller::failureMarker(updates), " \n\t");
    // The next launch, with the new build running on the same database and folders.
    auto config = h.config();
    config.currentVersion = QStringLiteral("1.5");
    config.currentBuild = QStringLiteral("30");
    auto second = h.make(config);
    second->start();
    // A marker without text still counts as a failure: the optional is set and holds the trimmed,
    // empty text. With std::nullopt this comparison would fail, so "failed without a reason" and
    // "did not fail" stay distinct.
    EXPECT_EQ(second->installFailure(), QString());
    EXPECT_FALSE(QFileInfo::exists(UpdateInstaller::failureMarker(updates)));
    // Hidden entries are listed as well, so a leftover dot file would fail this too. The backups
    // folder is what the cleanup has to spare, because it holds the copies of the user's database.
    EXPECT_EQ(QDir(updates).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList { QStringLiteral("backups") });
    EXPECT_TRUE(QFileInfo::exists(updates + QStringLiteral("/backups/pre-1.3-20.sqlite")));
    EXPECT_EQ(second->settings().lastRunVersion, QStringLiteral("1.5-30"));
    // What the last check found was about the build that has just been replaced.
    EXPECT_EQ(second->settings().lastResult, std::nullopt);
    // The time of the last check stays valid across the update; only its text spoke of the old
    // build.
    EXPECT_EQ(second->settings().lastCheck, staged.lastCheck);
    EXPECT_TRUE(ShellTestEnvironment::logText().contains(QStringLiteral("Update: now running 1.5-30 (was 1.4-27)")));
}

// The first blocks look at which conditions arm the timer at start(). The last part lets a fast
// timer run and shows that the autoCheck setting is consulted at each firing, not when the timer
// is armed.
TEST(UpdateController, TimersCheckAfterTheFirstDelayThenDailyAndKeepReArmingWhileOff)
{
    UpdateControllerHarness h;
    {
        auto controller = h.make();
        controller->start();
        EXPECT_EQ(controller->timerInterval(), 15000);
    }
    for (const char* off : { "1" }) {
        auto config = h.config();
        config.environment.insert(QStringLiteral("VERDANTH_NO_UPDATE_CHECK"), QString::fromLatin1(off));
        auto controller = h.make(config);
        controller->start();
        // The environment variable stops only the timer. start() still does its other work, such
        // as recording the running build.
        EXPECT_FALSE(controller->timerInterval());
        EXPECT_EQ(controller->settings().lastRunVersion, QStringLiteral("1.4-27"));
    }
    {
        auto config = h.config();
        // The --self-test argument keeps the timer off in the same way.
        config.arguments = QStringList { QStringLiteral("verdanth"), QStringLiteral("--self-test") };
        auto controller = h.make(config);
        controller->start();
        EXPECT_FALSE(controller->timerInterval());
    }
    for (const auto location : { UpdateInstaller::Location::translocatedOrReadOnly,
             UpdateInstaller::Location::notWritable }) {
        // A copy that can't replace itself checks as every other: it offers what it finds as a download.
        auto config = h.config();
        config.location = location;
        auto controller = h.make(config);
        controller->start();
        EXPECT_EQ(controller->timerInterval(), std::optional<int>(config.firstCheckDelayMs));
    }
    // Merely setting the variable is not enough: with "0" or "true" automatic checks stay allowed,
    // while "1" above turns them off.
    for (const char* value : { "0", "true" }) {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("VERDANTH_NO_UPDATE_CHECK"), QString::fromLatin1(value));
        EXPECT_TRUE(UpdateController::automaticChecksAllowed(environment, {})) << value;
    }

    h.serveFeed(UpdateControllerHarness::feedJson(std::nullopt));
    auto config = h.config();
    // The two delays differ so that the reported interval tells which stage the timer is in: 1 ms
    // before the first firing, 150 ms after it.
    config.firstCheckDelayMs = 1;
    config.checkIntervalMs = 150;
    auto controller = h.make(config);
    UpdateSettings off;
    off.autoCheck = false;
    // Stores the row before start() runs, so the first firing, 1 ms later, already finds automatic
    // checks off.
    controller->setSettings(off);
    controller->start(); // settings come from the row, which holds autoCheck false now
    ASSERT_FALSE(controller->settings().autoCheck);
    // Seeing 150 proves that the first firing has happened and armed the timer again although it
    // was not allowed to check.
    ASSERT_EQ_EVENTUALLY(controller->timerInterval(), std::optional<int>(150), kWait);
    // Two more firings pass without a request while automatic checks are off.
    QElapsedTimer elapsed;
    elapsed.start();
    // Firings 150 ms apart need 300 ms for two, so 400 ms leave 100 ms to spare.
    ASSERT_EVENTUALLY(elapsed.elapsed() > 400, kWait);
    EXPECT_TRUE(h.server.requests().isEmpty());
    EXPECT_EQ(controller->timerInterval(), 150);

    UpdateSettings on = controller->settings();
    on.autoCheck = true;
    // No further start() or check() follows: turning the setting on is enough for a request to go
    // out. That works only because the timer did not stop while checks were off.
    controller->setSettings(on);
    ASSERT_EVENTUALLY(!h.server.requests().isEmpty(), kWait);
    // A request reaches the server before its answer has been handled, so the result needs a wait
    // of its own.
    ASSERT_EQ_EVENTUALLY(controller->settings().lastResult, QStringLiteral("You're up to date (1.4)."), kWait);
    EXPECT_TRUE(h.reports.isEmpty()) << "automatic checks report nothing";
}

// Under a test host start() leaves the controller unstarted and without a timer, and reports are
// kept but not shown. Reading the settings row still works, because loadSettingsIfNeeded() does
// not depend on start().
TEST(UpdateController, UnderATestHostStartDoesNothingButSettingsStillLoad)
{
    UpdateControllerHarness h;
    UpdateSettings stored;
    stored.autoDownload = false;
    ASSERT_TRUE(h.database->setSetting(QStringLiteral("updates.settings"), stored));
    auto controller = h.make();
    {
        // The variable lasts until the end of this block, so the reports set after it are shown as
        // usual.
        ScopedEnv host("XCTestConfigurationFilePath", "");
        controller->start();
        EXPECT_FALSE(controller->isStarted());
        EXPECT_FALSE(controller->timerInterval());
        controller->loadSettingsIfNeeded();
        // The default is true, so false shows that the stored row was read.
        EXPECT_FALSE(controller->settings().autoDownload);
        controller->setManualReport(QStringLiteral("text"));
        EXPECT_TRUE(h.reports.isEmpty());
        EXPECT_EQ(controller->manualReport(), QStringLiteral("text"));
    }
    // A report is shown once per distinct text.
    controller->setManualReport(QStringLiteral("other"));
    // Trace of the calls: the first "other" is shown, this repeat of the standing text is not,
    // std::nullopt clears it, and the next "other" counts as new. Three calls with the same text
    // therefore give two entries.
    controller->setManualReport(QStringLiteral("other"));
    controller->setManualReport(std::nullopt);
    controller->setManualReport(QStringLiteral("other"));
    EXPECT_EQ(h.reports, (QStringList { QStringLiteral("other"), QStringLiteral("other") }));
}

// A table of single checks, each with a harness and controller of its own so that no row sees
// another's settings or requests. The rows differ in feed, config and stored settings, and in
// whether the user asked. A manual check reports its outcome and overrides a skip or repeated
// failures; an automatic one stays silent.
TEST(UpdateController, CheckOutcomes)
{
    struct Case
    {
        const char* name;
        // Runs before the controller is made, as it may change the config and the stored row as
        // well as the feed.
        std::function<void(UpdateControllerHarness&, UpdateController::Config&)> setUp;
        bool manual;
        Kind phase;
        // Left empty where the exact wording is not fixed; the loop then asks only for the "Check
        // failed: " prefix.
        QString lastResult;
        // std::nullopt means that no report at all may appear.
        std::optional<QString> report;
    };
    const auto offer = [](const char* version, qint64 build) {
        // Captures by copy because the returned function runs long after offer() has returned. The
        // version pointer stays valid, as the rows pass string literals.
        return [=](UpdateControllerHarness& h, UpdateController::Config&) {
            h.offer(QString::fromLatin1(version), build);
        };
    };
    const auto settings = [](std::function<void(UpdateSettings&)> change) {
        return [=](UpdateControllerHarness& h, UpdateController::Config&) {
            // Starts from the defaults, so a row names only the setting it is about. The release
            // offered is the same for these rows, 1.5 (30), and its key is 1.5-30.
            UpdateSettings s;
            change(s);
            ASSERT_TRUE(h.database->setSetting(QStringLiteral("updates.settings"), s));
            h.offer(QStringLiteral("1.5"), 30);
        };
    };
    const QString upToDate = QStringLiteral("You're up to date (1.4).");
    const QString available = QStringLiteral("Verdanth 1.5 is available.");
    const QString ready = QStringLiteral("Verdanth 1.5 is ready to install.");
    // The harness runs as 1.4 (27). The version decides first and the build only breaks a tie:
    // 1.3.9 (99) is older in spite of its high build, 1.4 (28) is newer by its build, and 1.4.1
    // (1) is newer in spite of its low one.
    const Case cases[] = {
        { "no release",
            [](UpdateControllerHarness& h, UpdateController::Config&) {
                h.serveFeed(UpdateControllerHarness::feedJson(std::nullopt));
            },
            true, Kind::idle, upToDate, upToDate },
        { "same build", offer("1.4", 27), true, Kind::idle, upToDate, upToDate },
        { "older version, higher build", offer("1.3.9", 99), false, Kind::idle, upToDate, std::nullopt },
        { "higher build", offer("1.4", 28), false, Kind::ready, QStringLiteral("Verdanth 1.4 is ready to install."),
            std::nullopt },
        { "higher patch", offer("1.4.1", 1), true, Kind::ready, QStringLiteral("Verdanth 1.4.1 is ready to install."),
            QStringLiteral("Verdanth 1.4.1 is ready to install.") },
        { "build text 27b, release build 0",
            [](UpdateControllerHarness& h, UpdateController::Config& c) {
                // A build that isn't a plain number counts as 0, not as its leading digits.
                // Release build 0 is then no newer and build 1 in the next row is; read as 27,
                // both would be older.
                c.currentBuild = QStringLiteral("27b");
                h.offer(QStringLiteral("1.4"), 0);
            },
            false, Kind::idle, upToDate, std::nullopt },
        { "build text 27b, release build 1",
            [](UpdateControllerHarness& h, UpdateController::Config& c) {
                c.currentBuild = QStringLiteral("27b");
                h.offer(QStringLiteral("1.4"), 1);
            },
            false, Kind::ready, QStringLiteral("Verdanth 1.4 is ready to install."), std::nullopt },
        { "running version unreadable",
            [](UpdateControllerHarness& h, UpdateController::Config& c) {
                // A running version that can't be read is never taken as older, so even release 99
                // is not offered.
                c.currentVersion = QStringLiteral("dev");
                h.offer(QStringLiteral("99"), 1);
            },
            true, Kind::idle, QStringLiteral("You're up to date (dev)."), QStringLiteral("You're up to date (dev).") },
        { "C library too old",
            [](UpdateControllerHarness& h, UpdateController::Config&) {
                // The last argument is the C library the release needs. A release this system
                // can't run is not offered; the result names the requirement instead, and the
                // phase goes back to idle.
                h.offer(QStringLiteral("1.5"), 30, UpdateControllerHarness::kBundleId, {}, QStringLiteral("2.40"));
            },
            true, Kind::idle, QStringLiteral("Verdanth 1.5 needs glibc 2.40 or later."),
            QStringLiteral("Verdanth 1.5 needs glibc 2.40 or later.") },
        { "skipped, automatic", settings([](UpdateSettings& s) { s.skipped = QStringLiteral("1.5-30"); }), false,
            Kind::idle, QStringLiteral("Verdanth 1.5 is available (skipped)."), std::nullopt },
        { "skipped, manual", settings([](UpdateSettings& s) { s.skipped = QStringLiteral("1.5-30"); }), true,
            Kind::ready, ready, ready },
        { "failed once, automatic", settings([](UpdateSettings& s) {
             // The key matches the offered release, but a single failure does not yet stop the
             // automatic download.
             s.failedKey = QStringLiteral("1.5-30");
             s.failedCount = 1;
         }),
            false, Kind::ready, ready, std::nullopt },
        { "failed twice, automatic", settings([](UpdateSettings& s) {
             s.failedKey = QStringLiteral("1.5-30");
             // From the second failure on, an automatic check stops at available, so a release
             // that keeps failing isn't fetched again each day. The next row shows that a manual
             // check still downloads it.
             s.failedCount = 2;
         }),
            false, Kind::available, available, std::nullopt },
        { "failed twice, manual", settings([](UpdateSettings& s) {
             s.failedKey = QStringLiteral("1.5-30");
             s.failedCount = 2;
         }),
            true, Kind::ready, ready, ready },
        { "no automatic download", settings([](UpdateSettings& s) { s.autoDownload = false; }), false, Kind::available,
            available, std::nullopt },
        { "no automatic download, manual", settings([](UpdateSettings& s) { s.autoDownload = false; }), true,
            Kind::ready, ready, ready },
        { "read-only install",
            [](UpdateControllerHarness& h, UpdateController::Config& c) {
                // Even a manual check stops at available here. The copy can't swap itself, so the
                // download waits until the user asks for it, and the report says where to find it.
                c.location = UpdateInstaller::Location::translocatedOrReadOnly;
                h.offer(QStringLiteral("1.5"), 30);
            },
            true, Kind::available, available,
            QStringLiteral("Verdanth 1.5 is available. This copy of Verdanth can't replace itself: \u201cDownload\u201d "
                           "in the update bar fetches the verified release, to install by hand or through the "
                           "system's package manager.") },
        { "read-only install, automatic",
            [](UpdateControllerHarness& h, UpdateController::Config& c) {
                c.location = UpdateInstaller::Location::translocatedOrReadOnly;
                h.offer(QStringLiteral("1.5"), 30);
            },
            false, Kind::available, available, std::nullopt },
        { "install on a mount point, automatic",
            [](UpdateControllerHarness& h, UpdateController::Config& c) {
                c.location = UpdateInstaller::Location::notWritable;
                h.offer(QStringLiteral("1.5"), 30);
            },
            false, Kind::available, available, std::nullopt },
        { "feed answers 404", [](UpdateControllerHarness& h, UpdateController::Config&) { h.serveFeed("nope", 404); },
            true, Kind::idle, QStringLiteral("Check failed: HTTP 404"),
            QStringLiteral("Couldn't check for updates. HTTP 404") },
        { "hostile feed",
            [](UpdateControllerHarness& h, UpdateController::Config&) {
                // The text breaks off inside an object and can't be parsed as JSON. The check has
                // to end as an ordinary failure, without an offer and, being automatic, without a
                // report.
                h.serveFeed(R"({"schema": 1, "linux": {"version": "1.5", "build": 30, "file": {"url": "../../x",)");
            },
            false, Kind::idle, QString(), std::nullopt },
        { "no feed configured", [](UpdateControllerHarness&, UpdateController::Config& c) { c.builtInFeed.clear(); },
            true, Kind::idle, QStringLiteral("Check failed: No update feed is configured."),
            QStringLiteral("Couldn't check for updates. No update feed is configured.") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateControllerHarness h;
        auto config = h.config();
        c.setUp(h, config);
        auto controller = h.make(config);
        controller->loadSettingsIfNeeded();
        // Dismissed beforehand, so that a banner showing again below can only come from the check.
        controller->setBannerDismissed(true);
        controller->check(c.manual);
        // With a feed, the request is under way when check() returns. Without one there is nothing
        // to wait for, so that row may already have ended.
        if (!config.builtInFeed.isEmpty()) {
            EXPECT_EQ(controller->phase().kind, Kind::checking);
        }
        settle(*controller);
        EXPECT_EQ(controller->phase().kind, c.phase);
        if (c.lastResult.isEmpty())
            EXPECT_TRUE(controller->settings().lastResult->startsWith(QStringLiteral("Check failed: ")));
        else
            EXPECT_EQ(controller->settings().lastResult, c.lastResult);
        // A failed check counts as a check too: its time is stored as well, taken from the harness
        // clock.
        EXPECT_EQ(controller->settings().lastCheck, h.now);
        // Comparing the whole list also catches a second, unexpected report.
        EXPECT_EQ(h.reports, c.report ? QStringList { *c.report } : QStringList());
        // Offering a release shows the banner again, wherever the copy lies.
        const bool offered = c.phase == Kind::ready || c.phase == Kind::available;
        EXPECT_EQ(controller->bannerDismissed(), !offered);
        // Only a copy that can replace itself downloads before the user asks.
        if (config.location != UpdateInstaller::Location::writable) {
            EXPECT_EQ(h.archiveRequests(), 0);
        }
        // Asking by hand for a skipped release takes the skip back, so later automatic checks
        // offer it again.
        if (std::string(c.name) == "skipped, manual") {
            EXPECT_FALSE(controller->settings().skipped);
        }
        const auto row = h.database->setting<UpdateSettings>(QStringLiteral("updates.settings"));
        ASSERT_TRUE(row && row->has_value());
        EXPECT_EQ(**row, controller->settings()) << "every change is stored";
    }
}

// A feed of a newer schema is no ordinary failure. The phase from before the check returns, and
// neither lastCheck nor lastResult is touched, so a release found earlier stays on offer.
TEST(UpdateController, NewerFeedFormatRestoresThePhaseAndKeepsTheSettings)
{
    UpdateControllerHarness h;
    UpdateSettings stored;
    // Without automatic download the first check rests at available, which gives the second one a
    // phase other than idle to restore.
    stored.autoDownload = false;
    ASSERT_TRUE(h.database->setSetting(QStringLiteral("updates.settings"), stored));
    auto controller = h.make();
    controller->loadSettingsIfNeeded();
    const LinuxRelease release = h.offer(QStringLiteral("1.5"), 30);
    controller->check(false);
    settle(*controller);
    ASSERT_EQ(controller->phase(), UpdateController::Phase::available(release));
    const UpdateSettings before = controller->settings();
    // Moves the clock so that a lastCheck written by the next check would differ from the copy in
    // before.
    h.now = h.now.addDays(1);
    h.serveFeed(R"({"schema": 2, "linux": {}})");
    controller->check(true);
    settle(*controller);
    EXPECT_EQ(controller->phase(), UpdateController::Phase::available(release));
    EXPECT_EQ(controller->settings(), before);
    EXPECT_EQ(h.reports,
        QStringList { QStringLiteral(
            "This version can't read the update feed. Download the latest Verdanth from the website.") });
    EXPECT_TRUE(ShellTestEnvironment::logText().contains(
        QStringLiteral("Update: the feed uses schema 2; this version reads 1")));
}

// While a check or download runs, another check() does nothing. Once a release is ready, a manual
// check only repeats the report and brings the banner back, and an automatic one changes nothing;
// neither asks the server.
TEST(UpdateController, BusyAndReadyChecksChangeNoPhase)
{
    UpdateControllerHarness h;
    auto controller = h.make();
    h.offer(QStringLiteral("1.5"), 30);
    controller->check(true);
    EXPECT_EQ(controller->phase().kind, Kind::checking);
    controller->check(true); // busy: nothing
    ASSERT_EQ_EVENTUALLY(controller->phase().kind, Kind::ready, kWait);
    EXPECT_EQ(h.reports, QStringList { QStringLiteral("Verdanth 1.5 is ready to install.") });
    // The number of requests up to here; it must be the same at the end.
    const int requests = h.server.requests().size();
    h.reports.clear();
    controller->setManualReport(std::nullopt); // the alert was closed
    // Dismisses the banner, so the two checks below can be told apart: the automatic one leaves it
    // hidden, the manual one shows it.
    controller->later();
    h.now = h.now.addDays(1);
    controller->check(false);
    EXPECT_TRUE(h.reports.isEmpty());
    EXPECT_TRUE(controller->bannerDismissed());
    controller->check(true);
    EXPECT_EQ(h.reports, QStringList { QStringLiteral("Verdanth 1.5 is ready to install.") });
    EXPECT_FALSE(controller->bannerDismissed());
    // The clock is a day ahead of the stored time, so a check that had recorded itself would make
    // the two equal.
    EXPECT_NE(controller->settings().lastCheck, h.now);
    EXPECT_EQ(h.server.requests().size(), requests);
}

TEST(UpdateController, DownloadFailuresCountPerReleaseAndASuccessResetsThem)
{
    UpdateControllerHarness h;
    UpdateSettings stored;
    // Five failures of another release. They must not hold back 1.5-30, and its first failure has
    // to start from 1, not go on to 6.
    stored.failedKey = QStringLiteral("1.4-27");
    stored.failedCount = 5;
    ASSERT_TRUE(h.database->setSetting(QStringLiteral("updates.settings"), stored));
    auto controller = h.make();
    controller->loadSettingsIfNeeded();

    // An archive of another application: staging refuses it and removes its folder.
    h.offer(QStringLiteral("1.5"), 30, QStringLiteral("org.example.Other"));
    // A file from an earlier attempt in the same folder. A failed staging removes the whole
    // folder, this file included.
    writeFile(h.stagingFolder(QStringLiteral("1.5-30")) + QStringLiteral("/leftover"), "old");
    controller->check(false);
    settle(*controller);
    EXPECT_EQ(controller->phase().kind, Kind::idle);
    EXPECT_EQ(controller->settings().failedKey, QStringLiteral("1.5-30"));
    EXPECT_EQ(controller->settings().failedCount, 1);
    ASSERT_TRUE(controller->settings().lastResult);
    EXPECT_TRUE(controller->settings().lastResult->startsWith(QStringLiteral("Download of 1.5 failed: ")));
    EXPECT_FALSE(QFileInfo::exists(h.stagingFolder(QStringLiteral("1.5-30"))));
    EXPECT_TRUE(h.reports.isEmpty()) << "an automatic download reports nothing";
    EXPECT_TRUE(ShellTestEnvironment::logText().contains(QStringLiteral("Update download 1.5-30: ")));

    // The same release fails again, so the count goes from 1 to 2. This time the user asked, so
    // the failure is reported.
    controller->check(true);
    settle(*controller);
    EXPECT_EQ(controller->settings().failedCount, 2);
    ASSERT_EQ(h.reports.size(), 1);
    // The report and lastResult give the same reason behind different openings, so the reason is
    // cut from one to build the other.
    EXPECT_EQ(h.reports[0],
        QStringLiteral("Verdanth 1.5 couldn't be downloaded. ")
            + controller->settings().lastResult->mid(QStringLiteral("Download of 1.5 failed: ").size()));

    controller->setBannerDismissed(true);
    // The same version and build, now with the right application in the archive. The check has to
    // be manual: after two failures an automatic one would stop at available.
    const LinuxRelease good = h.offer(QStringLiteral("1.5"), 30);
    controller->check(true);
    settle(*controller);
    ASSERT_EQ(controller->phase().kind, Kind::ready);
    EXPECT_EQ(controller->phase().staged.release, good);
    // Success clears the key together with the count, so a later failure of this release starts
    // from 1 again.
    EXPECT_FALSE(controller->settings().failedKey);
    EXPECT_EQ(controller->settings().failedCount, 0);
    EXPECT_EQ(controller->settings().lastResult, QStringLiteral("Verdanth 1.5 is ready to install."));
    EXPECT_FALSE(controller->bannerDismissed());
    EXPECT_TRUE(QFileInfo::exists(controller->phase().staged.zip));
    EXPECT_TRUE(
        ShellTestEnvironment::logText().contains(QStringLiteral("Update: 1.5-30 downloaded, verified and staged")));
}

TEST(UpdateController, AnEarlierStagingIsReusedOnlyWhileItVerifies)
{
    UpdateControllerHarness h;
    auto controller = h.make();
    h.makeReady(*controller);
    ASSERT_EQ(h.archiveRequests(), 1);
    // A copy, because skipping leaves the ready phase, while the archive's path is still needed
    // further down.
    const StagedUpdate staged = controller->phase().staged;

    // Skip it, then check by hand: ready again from the staging folder, without a second download.
    controller->skipThisVersion();
    EXPECT_EQ(controller->phase().kind, Kind::idle);
    EXPECT_EQ(controller->settings().skipped, QStringLiteral("1.5-30"));
    controller->check(true);
    settle(*controller);
    EXPECT_EQ(controller->phase().kind, Kind::ready);
    EXPECT_EQ(h.archiveRequests(), 1);
    EXPECT_FALSE(controller->settings().skipped);

    // A new run whose archive was cut short downloads again.
    auto next = h.make();
    // Ten bytes remain, so the file exists but can't pass verification. Reuse therefore has to
    // rest on the content, not on the file being there.
    QFile::resize(staged.zip, 10);
    // An automatic check gets as far as downloading only because the manual check above cleared
    // the skip in the stored row.
    next->check(false);
    settle(*next);
    EXPECT_EQ(next->phase().kind, Kind::ready);
    EXPECT_EQ(h.archiveRequests(), 2);
}

// install() copies the database first and starts the script afterwards, so the old data can be
// recovered if the new release changes it. The script gets the paths it needs as arguments, and
// the phase stays at installing.
TEST(UpdateController, InstallBacksUpThenStartsTheScript)
{
    UpdateControllerHarness h;
    auto controller = h.make();
    EXPECT_FALSE(controller->install(true)) << "nothing staged";
    controller->revealDownload(); // nothing: not ready
    h.makeReady(*controller);
    // Arms the install at quit. Installing now has to disarm it, or the quit that makes way for
    // the script would start a second one.
    controller->later();
    ASSERT_TRUE(controller->installOnQuit());

    EXPECT_TRUE(controller->install(true));
    EXPECT_EQ(controller->phase().kind, Kind::installing);
    EXPECT_FALSE(controller->installOnQuit());
    ASSERT_EQ(h.launches.size(), 1);
    const UpdateInstaller::ScriptArguments& a = h.launches[0];
    EXPECT_EQ(a.pid, 4242);
    EXPECT_EQ(a.current, h.dir->filePath(QStringLiteral("install")));
    // The staged folder handed over lies below app/ in the release's staging folder, not next to
    // the downloaded archive.
    EXPECT_TRUE(a.staged.startsWith(h.stagingFolder(QStringLiteral("1.5-30")) + QStringLiteral("/app/")));
    EXPECT_EQ(a.log, h.paths.logsDir() + QStringLiteral("/update.log"));
    EXPECT_EQ(a.marker, UpdateInstaller::failureMarker(h.paths.updatesDir()));
    EXPECT_EQ(a.journal, UpdateInstaller::journalFile(h.paths.updatesDir()));
    EXPECT_TRUE(a.relaunch);
    // The backup is named after the build being left, 1.4-27, not after the one coming in.
    EXPECT_TRUE(
        QFileInfo::exists(UpdateInstaller::backupFolder(h.paths.updatesDir()) + QStringLiteral("/pre-1.4-27.sqlite")));
    EXPECT_TRUE(
        ShellTestEnvironment::logText().contains(QStringLiteral("Update: database backed up to pre-1.4-27.sqlite")));
    controller->check(true);
    EXPECT_EQ(controller->phase().kind, Kind::installing) << "no check while installing";
    EXPECT_TRUE(h.reports.isEmpty());
}

// Three separate cases: a location that can't be replaced, a backup that fails, and no database at
// all. The first two must not launch anything; the third has nothing to back up and goes ahead.
TEST(UpdateController, InstallRefusesWhatItCannotReplaceAndAFailedBackupStartsNothing)
{
    {
        UpdateControllerHarness h;
        auto config = h.config();
        // The release can still be downloaded and verified here, so the phase reaches ready; only
        // install() refuses, without a report.
        config.location = UpdateInstaller::Location::notWritable;
        auto controller = h.make(config);
        h.makeReady(*controller);
        EXPECT_FALSE(controller->install(true));
        EXPECT_EQ(controller->phase().kind, Kind::ready);
        EXPECT_TRUE(h.reports.isEmpty());
        // Check Now speaks of what the bar offers: the download, not an install (the download's own report closed).
        controller->setManualReport(std::nullopt);
        controller->check(true);
        EXPECT_EQ(h.reports,
            QStringList { QStringLiteral(
                "Verdanth 1.5 is downloaded and verified; \u201cDownload 1.5\u201d in the update bar shows it.") });
        h.reports.clear();
        QString revealed;
        // Catches the path to be revealed in the variable for as long as the scope lives, instead
        // of opening a file manager.
        FileManagerRevealScope scope(revealed);
        controller->revealDownload();
        EXPECT_EQ(revealed, controller->phase().staged.zip);
    }
    {
        UpdateControllerHarness h;
        auto controller = h.make();
        h.makeReady(*controller);
        controller->later();
        // The backups folder can't be made: a file stands in its place.
        writeFile(UpdateInstaller::backupFolder(h.paths.updatesDir()), "in the way");
        EXPECT_FALSE(controller->install(true));
        // A failed backup returns to ready and keeps the request to install at quit, so the user
        // can try again without a new download.
        EXPECT_EQ(controller->phase().kind, Kind::ready);
        EXPECT_TRUE(controller->installOnQuit());
        EXPECT_TRUE(h.launches.isEmpty());
        ASSERT_EQ(h.reports.size(), 1);
        EXPECT_TRUE(h.reports[0].startsWith(QStringLiteral("The update couldn't be installed. ")))
            << h.reports[0].toStdString();
        EXPECT_GT(h.reports[0].size(), QStringLiteral("The update couldn't be installed. ").size());
    }
    {
        // The library did not open: no backup, and the script still starts.
        UpdateControllerHarness h;
        auto config = h.config();
        // Has to happen before h.make(), which receives this config.
        config.database.reset();
        auto controller = h.make(config);
        h.makeReady(*controller);
        EXPECT_TRUE(controller->install(true));
        EXPECT_EQ(h.launches.size(), 1);
        EXPECT_FALSE(QFileInfo::exists(UpdateInstaller::backupFolder(h.paths.updatesDir())));
    }
}

TEST(UpdateController, QuitInstallsOnlyAfterLaterAndNotAfterSkip)
{
    {
        UpdateControllerHarness h;
        auto controller = h.make();
        h.makeReady(*controller);
        controller->installOnQuitIfNeeded();
        EXPECT_TRUE(h.launches.isEmpty()) << "no Later: nothing at quit";
        controller->later();
        controller->installOnQuitIfNeeded();
        ASSERT_EQ(h.launches.size(), 1);
        // At quit the user wants the application gone, so the script must not start it again. The
        // argument list ends with that flag as text, "0" for false.
        EXPECT_FALSE(h.launches[0].relaunch);
        EXPECT_EQ(h.launches[0].list().last(), QStringLiteral("0"));
    }
    {
        UpdateControllerHarness h;
        auto controller = h.make();
        h.makeReady(*controller);
        controller->later();
        // Skipping after Later withdraws the install at quit. The staged files remain, so a manual
        // check can make the release ready again without a download.
        controller->skipThisVersion();
        EXPECT_FALSE(controller->installOnQuit());
        controller->installOnQuitIfNeeded();
        EXPECT_TRUE(h.launches.isEmpty());
        EXPECT_TRUE(QFileInfo::exists(h.stagingFolder(QStringLiteral("1.5-30")))) << "a skipped staging stays";
    }
}

// At quit there is no one left to read an alert. The reason has to outlast the process in the
// failure marker, which the next start() reads into installFailure() and then removes.
TEST(UpdateController, AnInstallThatFailsAtQuitReachesTheNextStartsBanner)
{
    UpdateControllerHarness h;
    auto controller = h.make();
    h.makeReady(*controller);
    controller->later();
    // Makes the harness refuse the launch with this reason.
    h.launchFailure = QStringLiteral("The install script couldn't be started.");
    controller->installOnQuitIfNeeded();
    EXPECT_TRUE(h.reports.isEmpty()) << "the process ends at once: no alert";
    EXPECT_EQ(controller->phase().kind, Kind::ready);
    EXPECT_TRUE(ShellTestEnvironment::logText().contains(
        QStringLiteral("Update install: The install script couldn't be started.")));

    auto next = h.make();
    next->start();
    EXPECT_EQ(next->installFailure(), QStringLiteral("The install script couldn't be started."));
    EXPECT_FALSE(QFileInfo::exists(UpdateInstaller::failureMarker(h.paths.updatesDir())));
}

// A start after an install that a kill cut short clears what was left beside the install folder and says so when
// the old release is still in place; with the new one in place it only logs.
TEST(UpdateController, AStartAfterAnInterruptedInstallSaysWhichReleaseIsInPlace)
{
    UpdateControllerHarness h;
    const QString install = h.dir->filePath(QStringLiteral("install"));
    const QString journal = UpdateInstaller::journalFile(h.paths.updatesDir());
    const QString sibling = UpdateInstaller::swapFolder(install);
    const ReleaseInfo incoming { UpdateControllerHarness::kBundleId, QStringLiteral("1.5"), QStringLiteral("30") };
    // Lays out what a killed install leaves: a release file telling what is in the install folder,
    // a journal telling what was coming in, and a half-filled swap folder beside it. It is called
    // anew for each case, because start() removes the journal and the swap folder.
    const auto cutShort = [&](const ReleaseInfo& inPlace) {
        writeFile(install + QLatin1Char('/') + QLatin1String(ReleaseInfo::kFileName), inPlace.toJson());
        writeFile(journal, incoming.toJson());
        writeFile(sibling + QStringLiteral("/bin/verdanth"), "partial");
    };

    // The release in place, 1.4 (27), differs from the 1.5 (30) in the journal, so the swap did
    // not happen and the user is told.
    cutShort(ReleaseInfo { UpdateControllerHarness::kBundleId, QStringLiteral("1.4"), QStringLiteral("27") });
    auto controller = h.make();
    controller->start();
    EXPECT_EQ(controller->installFailure(),
        QStringLiteral("The install was interrupted before the new version was in place; this is still Verdanth 1.4."));
    EXPECT_FALSE(QFileInfo::exists(sibling));
    EXPECT_FALSE(QFileInfo::exists(journal));

    // Two releases of one version differ in their build, which the text then names.
    cutShort(ReleaseInfo { UpdateControllerHarness::kBundleId, QStringLiteral("1.5"), QStringLiteral("29") });
    // The config still says 1.4 (27), so the 1.5 (build 29) in the text comes from the release
    // file in the install folder, not from the running build.
    auto sameVersion = h.make();
    sameVersion->start();
    EXPECT_EQ(sameVersion->installFailure(),
        QStringLiteral(
            "The install was interrupted before the new version was in place; this is still Verdanth 1.5 (build 29)."));

    // What is in place now equals what the journal announced: the swap was done before the cut, so
    // only the cleanup is left and no failure is shown.
    cutShort(incoming);
    auto next = h.make();
    next->start();
    EXPECT_FALSE(next->installFailure());
    EXPECT_FALSE(QFileInfo::exists(sibling));
    EXPECT_FALSE(QFileInfo::exists(journal));
    EXPECT_TRUE(ShellTestEnvironment::logText().contains(
        QStringLiteral("Update: an install of 1.5 (30) was cut short; it was finished, 1.5 (30) is installed")));
}

TEST(UpdateController, BusyReasonNamesAnAnswerBeforeAnImport)
{
    UpdateControllerHarness h;
    auto controller = h.make();
    EXPECT_FALSE(controller->busyReason());
    // The count belongs to the process, not to the harness, so it has to be taken back below or
    // later tests would find the controller busy.
    AppActivity::addAskAnswerRunning(1);
    EXPECT_EQ(controller->busyReason(), QStringLiteral("An Ask AI answer is still coming in."));
    AppActivity::addAskAnswerRunning(-1);
}

// The log file is opened once it exists; until then the logs folder is revealed in its place, so
// the command has an effect even before the first install.
TEST(UpdateController, ShowLogOpensTheLogOrRevealsItsFolder)
{
    UpdateControllerHarness h;
    auto controller = h.make();
    QString opened;
    // The handler is static and holds a reference to a local variable, so it has to be cleared
    // before this test returns.
    UpdateController::setOpenFileHandlerForTesting([&](const QString& path) { opened = path; });
    QString revealed;
    FileManagerRevealScope scope(revealed);
    controller->showUpdateLog();
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(revealed, h.paths.logsDir());
    writeFile(UpdateInstaller::logFile(h.paths.logsDir()), "log");
    controller->showUpdateLog();
    EXPECT_EQ(opened, UpdateInstaller::logFile(h.paths.logsDir()));
    UpdateController::setOpenFileHandlerForTesting({});
}

} // namespace
