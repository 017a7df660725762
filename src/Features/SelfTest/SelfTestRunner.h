#pragma once

#include "Core/Support/BundleResources.h"
#include "Core/Update/UpdateVersion.h"
#include "Features/SelfTest/SelfTestCheck.h"
#include "Features/SelfTest/SelfTestReport.h"
#include "Features/SelfTest/SelfTestTurn.h"

#include <QList>
#include <QProcessEnvironment>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class AppDatabase;
class Canon;

// Runs the self-test's checks and reports them.
namespace SelfTestRunner {

// Whether the live assistant checks may send a real prompt; starts as VERDANTH_SELFTEST_LIVE == "1".
bool liveClaudeRoundTrip();
void setLiveClaudeRoundTrip(bool on);

struct ProbeSetting;
// Every check, in run order. Builds the list only; no check runs. Self-tests of one library take turns for the
// checks from the database's through the search time (see inTurn).
QList<SelfTestCheck> checks(const std::shared_ptr<AppDatabase>& database);
QList<SelfTestCheck> checks(const std::shared_ptr<AppDatabase>& database, const ProbeSetting& setting);

// "Database" and "Resources": the library's health, then the resource folder and the licence document.
QList<SelfTestCheck> coreChecks(
    const std::shared_ptr<AppDatabase>& database, const QString& resourcesDirectory = BundleResources::directory());
// "Canon": the canon must outlive the checks.
QList<SelfTestCheck> canonChecks();
QList<SelfTestCheck> canonChecks(const Canon& canon, const QString& resourcesDirectory);
// "Versions": one check per installed version, read when called.
QList<SelfTestCheck> versionChecks(const std::shared_ptr<AppDatabase>& database);
QList<SelfTestCheck> versionChecks(const std::shared_ptr<AppDatabase>& database, const Canon& canon);
// "Performance": the scripture search time, which must stay below the bar ("< 200 ms").
SelfTestCheck searchCheck(const std::shared_ptr<AppDatabase>& database, double limitMs = 200.0);

// Where the page probes find the pages, how long they wait for them, and the two timed checks' bars. Tests of
// what the checks find rather than of the machine's speed raise the bars and the waits.
struct ProbeSetting
{
    // The installed web folder when absent.
    std::optional<QString> webDirectory;
    // How long a page may take to say it is ready.
    int readyTimeoutMs = 10000;
    // How long a page may take to answer one script; a page that hangs or loops fails its check then.
    int answerTimeoutMs = 10000;
    // The viewer draws its diagram and map asynchronously: the time it gets before it is queried.
    int viewerSettleMs = 900;
    // A busy machine draws them late: how long the viewer is looked at again before it fails as incomplete.
    int viewerDrawLimitMs = 10000;
    // "Chapter switch (fetch + render) < 100 ms".
    double chapterSwitchLimitMs = 100.0;
    // "Scripture search (one version) < 200 ms".
    double searchLimitMs = 200.0;
    // Where self-tests of one library take turns (the data root when absent), and how long a run waits for its turn.
    std::optional<QString> turnFolder;
    int turnWaitMs = SelfTestTurn::kWaitLimitMs;
};
// The checks, in their order, as one turn of the self-tests that share the folder's lock: the first waits for the
// turn and the last ends it. A run that waited says so after the first one's text; one whose wait reached its limit
// skips them all, saying that other self-tests held the library.
QList<SelfTestCheck> inTurn(
    const QList<SelfTestCheck>& checks, const QString& folder, int waitLimitMs = SelfTestTurn::kWaitLimitMs);

// "Reader" and "Performance": the reader page and the Markdown viewer probed off-screen, the chapter switch timed,
// then the search time. The probes move to the main thread, which must host a QApplication.
QList<SelfTestCheck> readerChecks(const std::shared_ptr<AppDatabase>& database, const ProbeSetting& setting = {});
// The page probes themselves; main thread only. Each waits while turning the event loop.
SelfTestOutcome renderProbe(const std::shared_ptr<AppDatabase>& database, const ProbeSetting& setting = {});
SelfTestOutcome viewerProbe(const ProbeSetting& setting = {});
SelfTestOutcome chapterSwitchProbe(const std::shared_ptr<AppDatabase>& database, const ProbeSetting& setting = {});

// How long a live check waits for the whole reply before it stops the request and fails.
inline constexpr int kLiveReplyTimeoutMs = 120000;
// "Claude" and "OpenRouter": reads the assistant settings, looks for the tool and reads the key now. The
// resource folder holds the worldview presets in its claude folder.
QList<SelfTestCheck> claudeChecks(const std::shared_ptr<AppDatabase>& database,
    const QString& resourcesDirectory = BundleResources::directory(), int liveTimeoutMs = kLiveReplyTimeoutMs);

// A public service the application uses, as the network checks name and reach it.
struct NetworkTarget
{
    QString name;
    QString address;
};
inline constexpr int kReachabilityTimeoutMs = 8000;
// The translation catalogue, Project Gutenberg and the map tiles.
const QList<NetworkTarget>& networkTargets();
// The targets the run probes: the built-in ones, or, where VERDANTH_SELFTEST_NETWORK_TARGETS is set and not empty,
// the same names with the addresses it lists, separated by blanks, in their order (a missing one fails as a bad
// URL). Tests point the run at loopback servers with it.
QList<NetworkTarget> configuredNetworkTargets(
    const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
// "Network": one HEAD request per target.
QList<SelfTestCheck> networkChecks(
    const QList<NetworkTarget>& targets = networkTargets(), int timeoutMs = kReachabilityTimeoutMs);

// Whether a release (version, build) is newer than another.
using ReleaseOrder = std::function<bool(const QString& version, qint64 build, const QString& than, qint64 thanBuild)>;

// What the updater checks look at: the feed setting, the install and the data root, and the version comparison.
struct UpdaterSetting
{
    QString builtInFeed;
    QProcessEnvironment environment;
    QString installFolder;
    QString dataRoot;
    // The update check's own, so that the vectors test the code that decides on updates.
    ReleaseOrder isNewer = &UpdateVersion::isNewer;
    // The feed's whole fetch ends by then, however its server trickles it.
    int feedTimeoutMs = 15000;

    // This process's own.
    static UpdaterSetting current();
};
// "Updater": the feed address, version comparison, the install location and the feed itself.
QList<SelfTestCheck> updaterChecks();
QList<SelfTestCheck> updaterChecks(const UpdaterSetting& setting);

struct VersionVector
{
    QString first;
    std::optional<qint64> firstBuild;
    QString second;
    std::optional<qint64> secondBuild;
    bool firstIsNewer = false;
};
const QList<VersionVector>& versionVectors();

// Runs the checks one at a time on the calling thread, which must not be the main thread (the page probes wait
// for it). Never fails.
SelfTestReport run(const QList<SelfTestCheck>& checks);

// Opens the library of AppPaths::shared() itself; prints the report on standard output.
// Returns 0 when no check failed, 1 when one did, 2 when the library did not open.
int32_t runHeadless();
int32_t runHeadless(const ProbeSetting& setting);

} // namespace SelfTestRunner
