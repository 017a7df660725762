/*
 * Runs the updater as a state machine on the main thread. A check, timed or manual, fetches the
 * feed, parses it, compares versions and looks for a copy already staged; it ends in idle,
 * available, ready or a download. Network and file work goes through runOnWorker(), whose second
 * callback carries the flow on with the result. The phase doubles as the lock that keeps a second
 * check or install out. Settings changes pass through storeSettings(), which also writes the row.
 * start() arms the timed checks and stopForQuit() shuts the workers down.
 */
#include "Features/Updates/UpdateController.h"

#include "Core/Store/AppDatabase.h"
#include "Core/Support/AppActivity.h"
#include "Core/Support/AppLog.h"
#include "Core/Update/ReleaseInfo.h"
#include "Core/Update/UpdateBackup.h"
#include "Core/Update/UpdateFeed.h"
#include "Core/Update/UpdateHttp.h"
#include "Core/Update/UpdateIntegrity.h"
#include "Core/Update/UpdateVersion.h"
#include "Features/Environment/AppEnvironment.h"
#include "Features/Library/ImportCenter.h"
#include "Features/Settings/FileManagerReveal.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include <QSaveFile>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

#include <unistd.h>

namespace {

UpdateController::ReportPresenter& reportPresenter()
{
    // A function-local static is built on first use, so setting the handler can't run ahead of its
    // construction. It is shared by the whole process, not held per controller.
    static UpdateController::ReportPresenter presenter;
    return presenter;
}

std::function<void(const QString&)>& openFileHandler()
{
    static std::function<void(const QString&)> handler;
    return handler;
}

// What a staged release offers: an install, or (where the copy can't replace itself) the verified download.
QString readyText(const LinuxRelease& release, UpdateInstaller::Location location)
{
    if (location == UpdateInstaller::Location::writable)
        return QStringLiteral("Verdanth %1 is ready to install.").arg(release.version);
    // One arg() call fills both %1 places, so version 1.4.0 appears in the sentence and again in
    // the button name it quotes.
    return QStringLiteral("Verdanth %1 is downloaded and verified; \u201cDownload %1\u201d in the update bar shows it.")
        .arg(release.version);
}

// decideDownload() puts this after "Verdanth … is available.", so it has to read as a sentence of
// its own.
const QString kCannotReplaceItself = QStringLiteral(
    "This copy of Verdanth can't replace itself: \u201cDownload\u201d in the update bar fetches the verified release, to "
    "install by hand or through the system's package manager.");

// The window a report belongs to: the active main window, else any visible one.
QWidget* reportWindow()
{
    QWidget* active = QApplication::activeWindow();
    // The active window can be a dialog, which is its own window() and no QMainWindow; the search
    // below then takes over.
    if (active && qobject_cast<QMainWindow*>(active->window()))
        return active->window();
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && qobject_cast<QMainWindow*>(widget))
            return widget;
    }
    // Without a main window presentReport() has no parent for its box and falls back to an
    // application-modal one.
    return nullptr;
}

} // namespace

// A downloading phase holds a release too but yields nothing here, so skipThisVersion() has no
// effect during a download. For ready the release comes from the staged update, because
// Phase::ready() leaves the release field empty.
std::optional<LinuxRelease> UpdateController::Phase::currentRelease() const
{
    if (kind == Kind::available)
        return release;
    if (kind == Kind::ready)
        return staged.release;
    return std::nullopt;
}

UpdateController& UpdateController::shared()
{
    // Lives for the whole run and is never destroyed, so no worker outlives it.
    static UpdateController* controller = [] {
        AppEnvironment& environment = AppEnvironment::shared();
        Config config;
        config.paths = environment.paths();
        config.database = environment.database();
        config.importCenter = environment.importCenter();
        // The folder has to be known first: both the running release and the location below are
        // worked out from it.
        config.installFolder = UpdateInstaller::installFolder(QCoreApplication::applicationDirPath());
        const ReleaseInfo release = UpdateInstaller::currentRelease(config.installFolder);
        config.bundleId = QString::fromLatin1(AppLog::kBundleIdentifier);
        config.currentVersion = release.version;
        config.currentBuild = release.build;
        config.location = UpdateInstaller::location(config.installFolder, config.paths.root(), config.bundleId);
        config.builtInFeed = UpdateFeed::builtInAddress();
        config.environment = QProcessEnvironment::systemEnvironment();
        config.arguments = QCoreApplication::arguments();
        config.publicKey = UpdateIntegrity::builtInPublicKey();
        return new UpdateController(std::move(config));
    }();
    return *controller;
}

UpdateController::UpdateController(Config config, QObject* parent)
    : QObject(parent)
    , m_config(std::move(config))
{
    // Only values the caller left unset are filled in, so a test can pass its own clock, launcher
    // or process id. A pid of 0 means unset.
    if (!m_config.clock)
        m_config.clock = [] { return QDateTime::currentDateTimeUtc(); };
    if (!m_config.launcher)
        m_config.launcher = &UpdateInstaller::launchHelper;
    if (m_config.pid == 0)
        m_config.pid = qint64(::getpid());
}

UpdateController::~UpdateController() = default;

bool UpdateController::automaticChecksAllowed(const QProcessEnvironment& environment, const QStringList& arguments)
{
    // Only the exact value "1" turns timed checks off; "true" or "0" does not. check() never asks
    // this function, so a manual check still runs.
    if (environment.value(QStringLiteral("VERDANTH_NO_UPDATE_CHECK")) == QLatin1String("1"))
        return false;
    if (arguments.contains(QStringLiteral("--self-test")))
        return false;
    return !AppPaths::isUnitTestHost();
}

// The order matters: the stored settings come first because lastRunVersion is compared further
// down, a failure marker is read after the interrupted install is settled so that its text wins,
// and the timer is armed last.
void UpdateController::start()
{
    if (m_started || AppPaths::isUnitTestHost())
        return;
    m_started = true;
    setSettings(readStoredSettings());

    const QString updatesDir = m_config.paths.updatesDir();
    // Only a copy that may replace itself can have been cut short while doing so.
    if (m_config.location == UpdateInstaller::Location::writable) {
        const auto settled = UpdateInstaller::settleInterruptedInstall(m_config.installFolder, updatesDir);
        // A marker the script left says more and replaces this below.
        if (settled && !settled->finished) {
            // When the settled record names no installed release, the message falls back to the
            // version and build of this process.
            const QString version = settled->installed ? settled->installed->version : m_config.currentVersion;
            const QString build = settled->installed ? settled->installed->build : m_config.currentBuild;
            // Two builds of one version differ only in their build number.
            const bool sameVersion = settled->target && settled->target->version == version;
            setInstallFailure(QStringLiteral("The install was interrupted before the new version was in place; this "
                                             "is still Verdanth %1.")
                                  .arg(sameVersion ? QStringLiteral("%1 (build %2)").arg(version, build) : version));
        }
    }
    // Both doInstall() at quit and the install script are given this path for their error text.
    // The marker is removed once read, so the failure is told at one start and not at the next.
    QFile marker(UpdateInstaller::failureMarker(updatesDir));
    if (marker.open(QIODevice::ReadOnly)) {
        const QString text = QString::fromUtf8(marker.readAll()).trimmed();
        marker.close();
        setInstallFailure(text);
        marker.remove();
        AppLog::info(QStringLiteral("Update: the last install failed: %1").arg(text));
    }

    const QString key = runningKey();
    // A first run has no stored key and does not count as a change. With "1.3.0-40" stored and
    // "1.4.0-41" running, the keys differ and the cleanup runs; a new build of the same version
    // counts as well.
    const bool buildChanged = m_settings.lastRunVersion && *m_settings.lastRunVersion != key;
    if (buildChanged) {
        AppLog::info(QStringLiteral("Update: now running %1 (was %2)").arg(key, *m_settings.lastRunVersion));
        UpdateInstaller::cleanUpAfterUpdate(updatesDir);
    }
    storeSettings([&](UpdateSettings& s) {
        s.lastRunVersion = key;
        // The last check's outcome spoke of the build just replaced ("… is ready to install." for the one now
        // running); the settings would show it until the next check, and for good with automatic checks off.
        if (buildChanged)
            s.lastResult.reset();
    });

    // Also a copy that can't replace itself checks: it offers what it finds as a download.
    if (automaticChecksAllowed(m_config.environment, m_config.arguments))
        armTimer(m_config.firstCheckDelayMs);
}

// Lets settings be read before start() has run. Settings equal to the defaults are taken as not
// loaded yet, so values already changed in memory are not overwritten by the row.
void UpdateController::loadSettingsIfNeeded()
{
    if (!m_started && m_settings == UpdateSettings())
        setSettings(readStoredSettings());
}

UpdateSettings UpdateController::readStoredSettings() const
{
    if (!m_config.database)
        return {};
    auto stored = m_config.database->setting<UpdateSettings>(QString::fromLatin1(UpdateSettings::kSettingKey));
    // Two layers are tested: the read itself can fail, or it can succeed without finding a value.
    // Either way the defaults apply.
    if (!stored || !stored->has_value())
        return {};
    return **stored;
}

void UpdateController::setSettings(const UpdateSettings& settings)
{
    storeSettings([&](UpdateSettings& s) { s = settings; });
}

// Applies the change to a copy and compares, so a change that alters nothing costs neither a
// signal nor a write. The field is assigned before the signal, so slots already read the new
// settings.
void UpdateController::storeSettings(const std::function<void(UpdateSettings&)>& change)
{
    UpdateSettings copy = m_settings;
    change(copy);
    if (copy == m_settings)
        return;
    m_settings = copy;
    Q_EMIT settingsChanged();
    // A failed write keeps the value for this run; the next store replaces the row.
    if (m_config.database)
        (void)m_config.database->setSetting(QString::fromLatin1(UpdateSettings::kSettingKey), copy);
}

// The new phase is in place before the signal goes out, so a slot that calls phase() sees it.
// Setting an equal phase is silent.
void UpdateController::setPhase(const Phase& phase)
{
    if (phase == m_phase)
        return;
    m_phase = phase;
    Q_EMIT phaseChanged();
}

// A report equal to the current one is not shown again; closing the message box resets it to
// nothing, which lets the same text appear after the next check. Clearing emits the signal but
// shows nothing.
void UpdateController::setManualReport(const std::optional<QString>& report)
{
    if (report == m_manualReport)
        return;
    m_manualReport = report;
    Q_EMIT manualReportChanged();
    if (report)
        presentReport(*report);
}

void UpdateController::setInstallFailure(const std::optional<QString>& failure)
{
    if (failure == m_installFailure)
        return;
    m_installFailure = failure;
    Q_EMIT installFailureChanged();
}

// Set by later() and cleared by a skip or a started install; installOnQuitIfNeeded() reads it.
void UpdateController::setInstallOnQuit(bool value)
{
    if (value == m_installOnQuit)
        return;
    m_installOnQuit = value;
    Q_EMIT installOnQuitChanged();
}

void UpdateController::setBannerDismissed(bool dismissed)
{
    if (dismissed == m_bannerDismissed)
        return;
    m_bannerDismissed = dismissed;
    Q_EMIT bannerDismissedChanged();
}

std::optional<int> UpdateController::timerInterval() const
{
    if (!m_timer || !m_timer->isActive())
        return std::nullopt;
    // This is the full interval the timer was started with, not the time left until it fires.
    return m_timer->interval();
}

// One single-shot timer serves both the first delay and the regular interval. Starting it while it
// runs restarts it, so there is at most one pending check.
void UpdateController::armTimer(int intervalMs)
{
    if (!m_timer) {
        m_timer = new QTimer(this);
        m_timer->setSingleShot(true);
        connect(m_timer, &QTimer::timeout, this, &UpdateController::scheduledCheck);
    }
    m_timer->start(intervalMs);
}

// With the default configuration the first firing comes 15 seconds after start() and the later
// ones 24 hours apart. Rearming comes before the check, so the chain doesn't depend on how the
// check ends.
void UpdateController::scheduledCheck()
{
    // The chain goes on while automatic checks are off, so switching them on takes effect at the next firing.
    armTimer(m_config.checkIntervalMs);
    if (m_settings.autoCheck)
        check(false);
}

namespace {

// The update's own workers, so a quit waits for them and nothing else; never destroyed, like the controller.
QThreadPool& updateWorkers()
{
    static QThreadPool* pool = new QThreadPool;
    return *pool;
}

} // namespace

void UpdateController::stopForQuit()
{
    // Set before the wait, because a result that was already posted may still run its callback; a
    // follow-up job it asks for is then refused by runOnWorker().
    m_stopped = true;
    if (m_timer)
        m_timer->stop();
    // Cancelling has to precede the wait: waitForDone() without an argument has no time limit, so
    // a quit would otherwise last as long as the slowest transfer.
    UpdateHttp::cancelAll();
    updateWorkers().waitForDone();
}

// The work must capture what it needs by value, since it runs on another thread and must not read
// the controller's fields. The second callback runs on the main thread and may use them.
template <typename T> void UpdateController::runOnWorker(std::function<T()> work, std::function<void(T)> then)
{
    // Once stopped, neither callback runs, so the phase stays as the caller left it.
    if (m_stopped)
        return;
    QPointer<UpdateController> guard(this);
    updateWorkers().start([guard, work = std::move(work), then = std::move(then)]() mutable {
        auto result = std::make_shared<T>(work());
        // The call is posted to qApp rather than to the controller, which may be gone by now. The
        // guard is tested inside the posted call, on the main thread, where the controller lives.
        QMetaObject::invokeMethod(
            qApp,
            [guard, then = std::move(then), result] {
                if (guard)
                    then(std::move(*result));
            },
            Qt::QueuedConnection);
    });
}

QString UpdateController::userAgent() const
{
    return UpdateHttp::userAgent(m_config.currentVersion);
}

bool UpdateController::isNewer(const LinuxRelease& release) const
{
    // A running build that does not read as a whole number counts as 0.
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
    bool ok = false;
    // Two cases end at 0: "dev" doesn't match the pattern, so ok stays false, and a number too
    // large for qint64 matches but makes toLongLong() clear ok. "41" gives 41.
    qint64 build = decimal.match(m_config.currentBuild).hasMatch() ? m_config.currentBuild.toLongLong(&ok) : qint64(0);
    if (!ok)
        build = 0;
    return UpdateVersion::isNewer(release.version, release.build, m_config.currentVersion, build);
}

void UpdateController::check(bool manual)
{
    // A request made during a check, download or install is dropped without a report, even a
    // manual one.
    if (m_phase.isBusy())
        return;
    // A staged release ends the check before any request is sent. A manual call repeats the ready
    // text and brings back a bar that later() had hidden.
    if (m_phase.kind == Phase::Kind::ready) {
        if (manual) {
            setManualReport(readyText(m_phase.staged.release, m_config.location));
            setBannerDismissed(false);
        }
        return;
    }
    // Only idle or available can reach this line. The phase is kept so that a feed with a newer
    // schema can put it back.
    const Phase previous = m_phase;
    setPhase(Phase::of(Phase::Kind::checking));

    const auto url = UpdateFeed::url(m_config.builtInFeed, m_config.environment);
    if (!url) {
        checkFailed(url.error().message(), manual);
        return;
    }
    const QUrl feedUrl = *url;
    // Built here on the main thread and captured by value, as the worker doesn't read m_config.
    const QString agent = userAgent();
    runOnWorker<Result<QByteArray>>([feedUrl, agent] { return UpdateHttp::fetch(feedUrl, agent); },
        [this, feedUrl, previous, manual](
            Result<QByteArray> bytes) { checkFeedArrived(bytes, feedUrl, previous, manual); });
}

// Ends a check in idle, so a release offered before it is no longer shown. The time is recorded
// for a failed check too.
void UpdateController::checkFailed(const QString& error, bool manual)
{
    AppLog::error(QStringLiteral("Update check: %1").arg(error));
    setPhase(Phase::idle());
    storeSettings([&](UpdateSettings& s) {
        s.lastCheck = m_config.clock();
        s.lastResult = QStringLiteral("Check failed: %1").arg(error);
    });
    if (manual)
        setManualReport(QStringLiteral("Couldn't check for updates. %1").arg(error));
}

// The ending for checks that worked but offer nothing: up to date, a C library too old, or a
// release the user skipped.
void UpdateController::finishCheck(const QString& text, bool manual)
{
    setPhase(Phase::idle());
    storeSettings([&](UpdateSettings& s) {
        s.lastCheck = m_config.clock();
        s.lastResult = text;
    });
    if (manual)
        setManualReport(text);
}

void UpdateController::checkFeedArrived(
    const Result<QByteArray>& bytes, const QUrl& feedUrl, const Phase& previous, bool manual)
{
    if (!bytes) {
        checkFailed(bytes.error().message, manual);
        return;
    }
    const auto manifest = UpdateManifest::parse(*bytes, feedUrl);
    if (!manifest) {
        const UpdateManifest::ParseError& error = manifest.error();
        if (error.kind == UpdateManifest::ParseError::Kind::futureSchema) {
            AppLog::info(QStringLiteral("Update: the feed uses schema %1; this version reads 1").arg(error.schema));
            // Goes back to the earlier phase instead of idle, so a release already on offer stays
            // there. The last check's time and result are left alone, and a timed check says this
            // only in the log.
            setPhase(previous);
            if (manual)
                setManualReport(QStringLiteral(
                    "This version can't read the update feed. Download the latest Verdanth from the website."));
            return;
        }
        checkFailed(error.message(), manual);
        return;
    }
    // A feed that lists no release for this platform is treated like one with nothing newer.
    if (!manifest->release || !isNewer(*manifest->release)) {
        finishCheck(QStringLiteral("You're up to date (%1).").arg(m_config.currentVersion), manual);
        return;
    }
    const LinuxRelease release = *manifest->release;
    // With a minimum of 2.38 and glibc 2.35 running, the check ends here. The test comes before
    // the skip handling, so a release that can't run here is not offered on a manual check either.
    if (release.minimumOS && !UpdateVersion::osAtLeast(*release.minimumOS, m_config.libcVersion)) {
        finishCheck(
            QStringLiteral("Verdanth %1 needs glibc %2 or later.").arg(release.version, *release.minimumOS), manual);
        return;
    }
    // The skip is tied to one release key, so a release with another key is offered as usual.
    // Timed checks respect it; a manual check lifts it for good and goes on.
    if (m_settings.skipped == release.key()) {
        if (!manual) {
            finishCheck(QStringLiteral("Verdanth %1 is available (skipped).").arg(release.version), manual);
            return;
        }
        storeSettings([](UpdateSettings& s) { s.skipped.reset(); });
    }
    // An interim result: if a download follows, its success or failure text replaces this one.
    storeSettings([&](UpdateSettings& s) {
        s.lastCheck = m_config.clock();
        s.lastResult = QStringLiteral("Verdanth %1 is available.").arg(release.version);
    });
    const QString updatesDir = m_config.paths.updatesDir();
    const QString bundleId = m_config.bundleId;
    const QByteArray key = m_config.publicKey;
    const QString log = UpdateInstaller::logFile(m_config.paths.logsDir());
    // The phase is lost when the application ends but a staged release may still be on disk, so
    // this looks for it before downloading again. The phase stays at checking meanwhile, which
    // keeps other checks out.
    runOnWorker<std::optional<StagedUpdate>>(
        [release, updatesDir, bundleId, key, log] {
            return UpdateStager::existingStaged(release, updatesDir, bundleId, key, log);
        },
        [this, release, manual](std::optional<StagedUpdate> staged) {
            if (staged) {
                setPhase(Phase::ready(*staged));
                setBannerDismissed(false);
                if (manual)
                    setManualReport(readyText(release, m_config.location));
                return;
            }
            decideDownload(release, manual);
        });
}

void UpdateController::decideDownload(const LinuxRelease& release, bool manual)
{
    // Where the copy can't replace itself the download is the user's choice, from the bar.
    const bool canReplaceItself = m_config.location == UpdateInstaller::Location::writable;
    // Failures count only against the same release. After the first one the next timed check tries
    // again; after the second the release is merely offered. A manual request ignores the count.
    const bool failedTooOften = m_settings.failedKey == release.key() && m_settings.failedCount >= 2;
    if (canReplaceItself && (manual || (m_settings.autoDownload && !failedTooOften))) {
        download(release, manual);
        return;
    }
    setPhase(Phase::available(release));
    setBannerDismissed(false);
    if (manual && !canReplaceItself)
        setManualReport(QStringLiteral("Verdanth %1 is available. %2").arg(release.version, kCannotReplaceItself));
}

void UpdateController::download(const LinuxRelease& release, bool manual)
{
    // From downloadAvailable() the argument refers to m_phase.release itself, which this call
    // replaces. It still reads the same because the downloading phase carries an equal release; a
    // phase without one would empty it before the captures below.
    setPhase(Phase::downloading(release));
    const QString updatesDir = m_config.paths.updatesDir();
    const QString bundleId = m_config.bundleId;
    const QByteArray key = m_config.publicKey;
    const QString agent = userAgent();
    const QString log = UpdateInstaller::logFile(m_config.paths.logsDir());
    runOnWorker<Result<StagedUpdate>>(
        [release, updatesDir, bundleId, key, agent, log] {
            return UpdateStager::stage(release, updatesDir, bundleId, agent, key, log);
        },
        [this, release, manual](Result<StagedUpdate> staged) {
            if (staged) {
                setPhase(Phase::ready(*staged));
                setBannerDismissed(false);
                // Success wipes the failure count, so earlier failures don't hold back later
                // automatic downloads.
                storeSettings([&](UpdateSettings& s) {
                    s.failedKey.reset();
                    s.failedCount = 0;
                    s.lastResult = readyText(release, m_config.location);
                });
                AppLog::info(QStringLiteral("Update: %1 downloaded, verified and staged").arg(release.key()));
                if (manual)
                    setManualReport(readyText(release, m_config.location));
                return;
            }
            const QString error = staged.error().message;
            // stage() has removed the staging folder already; this covers a failure before it was made.
            QDir(UpdateStager::stagingFolder(m_config.paths.updatesDir(), release)).removeRecursively();
            AppLog::error(QStringLiteral("Update download %1: %2").arg(release.key(), error));
            storeSettings([&](UpdateSettings& s) {
                // The count has to be worked out before failedKey is assigned, or the comparison
                // would always match. Two failures of one release give 2; a failure of a different
                // release starts again at 1.
                s.failedCount = s.failedKey == release.key() ? s.failedCount + 1 : 1;
                s.failedKey = release.key();
                s.lastResult = QStringLiteral("Download of %1 failed: %2").arg(release.version, error);
            });
            // Idle lets the next check run; it finds the release again and decides with the
            // updated count.
            setPhase(Phase::idle());
            if (manual)
                setManualReport(QStringLiteral("Verdanth %1 couldn't be downloaded. %2").arg(release.version, error));
        });
}

bool UpdateController::install(bool relaunch)
{
    return doInstall(relaunch, false);
}

void UpdateController::installOnQuitIfNeeded()
{
    // Both conditions are needed: later() sets the flag whatever the phase is, and only a ready
    // phase has something staged to install.
    if (m_installOnQuit && m_phase.kind == Phase::Kind::ready)
        doInstall(false, true);
}

// Backs up the database, then starts the install script. A failure in either step leaves the phase
// at ready, so the install can be tried again; the flag atQuit decides whether the error goes to a
// marker file or a report.
bool UpdateController::doInstall(bool relaunch, bool atQuit)
{
    if (m_phase.kind != Phase::Kind::ready || m_config.location != UpdateInstaller::Location::writable)
        return false;
    const QString updatesDir = m_config.paths.updatesDir();
    const auto failed = [&](const QString& error) {
        AppLog::error(QStringLiteral("Update install: %1").arg(error));
        if (atQuit) {
            // The process ends without waiting for an alert: the next start's banner tells of it instead.
            QDir().mkpath(updatesDir);
            // QSaveFile puts the file in place on commit, so the next start finds the whole text
            // or no new marker, not half of one.
            QSaveFile marker(UpdateInstaller::failureMarker(updatesDir));
            if (marker.open(QIODevice::WriteOnly)) {
                marker.write(error.toUtf8());
                (void)marker.commit();
            }
            // The process is about to end, so the log is written out now.
            AppLog::flush();
        } else {
            setManualReport(QStringLiteral("The update couldn't be installed. %1").arg(error));
        }
        return false;
    };
    // The backup precedes the launch, and a failed backup stops the install before anything is
    // started. Without a database there is nothing to back up.
    if (m_config.database) {
        const auto backup = UpdateInstaller::backupDatabase(
            m_config.database->writer(), updatesDir, m_config.currentVersion, m_config.currentBuild);
        if (!backup)
            return failed(backup.error().message);
        AppLog::info(QStringLiteral("Update: database backed up to %1").arg(QFileInfo(*backup).fileName()));
    }
    UpdateInstaller::ScriptArguments arguments;
    arguments.pid = m_config.pid;
    arguments.current = m_config.installFolder;
    arguments.staged = m_phase.staged.app;
    arguments.log = UpdateInstaller::logFile(m_config.paths.logsDir());
    // The same marker path that start() reads, so an error the script leaves there reaches the
    // banner at the next start.
    arguments.marker = UpdateInstaller::failureMarker(updatesDir);
    arguments.journal = UpdateInstaller::journalFile(updatesDir);
    arguments.relaunch = relaunch;
    const auto launched = m_config.launcher(arguments, updatesDir);
    if (!launched)
        return failed(launched.error().message);
    // Installing counts as busy, so checks return at once, and a second install() fails the ready
    // test above.
    setPhase(Phase::of(Phase::Kind::installing));
    setInstallOnQuit(false);
    return true;
}

void UpdateController::skipThisVersion()
{
    // A copy, not a reference into m_phase, so the key can still be read whatever happens to the
    // phase.
    const std::optional<LinuxRelease> release = m_phase.currentRelease();
    if (!release)
        return;
    // The staged files are not removed here. A manual check lifts the skip and can find them again
    // without a new download.
    storeSettings([&](UpdateSettings& s) { s.skipped = release->key(); });
    setInstallOnQuit(false);
    setPhase(Phase::idle());
}

// Hides the bar and marks the update for quit. A later manual check can bring the bar back, but
// the mark stays until a skip or a started install clears it.
void UpdateController::later()
{
    setInstallOnQuit(true);
    setBannerDismissed(true);
}

void UpdateController::downloadAvailable()
{
    // Passed as manual, so the outcome is reported to the user and the limit of two failures
    // doesn't apply.
    if (m_phase.kind == Phase::Kind::available)
        download(m_phase.release, true);
}

void UpdateController::revealDownload()
{
    if (m_phase.kind == Phase::Kind::ready)
        FileManagerReveal::reveal(m_phase.staged.zip);
}

void UpdateController::showUpdateLog()
{
    const QString log = UpdateInstaller::logFile(m_config.paths.logsDir());
    // Before anything has been logged there is no file to open, so the folder is shown instead.
    if (!QFileInfo::exists(log)) {
        FileManagerReveal::reveal(m_config.paths.logsDir());
        return;
    }
    if (openFileHandler())
        openFileHandler()(log);
    else
        QDesktopServices::openUrl(QUrl::fromLocalFile(log));
}

// Gives one reason at most, a running answer before a running import. install() doesn't consult
// it, so the caller has to ask and confirm first.
std::optional<QString> UpdateController::busyReason() const
{
    if (AppActivity::askAnswersRunning() > 0)
        return QStringLiteral("An Ask AI answer is still coming in.");
    if (m_config.importCenter && m_config.importCenter->hasRunningJobs())
        return QStringLiteral("An import is still running.");
    return std::nullopt;
}

// Passing an empty function brings the message box back.
void UpdateController::setReportPresenterForTesting(ReportPresenter presenter)
{
    reportPresenter() = std::move(presenter);
}

void UpdateController::setOpenFileHandlerForTesting(std::function<void(const QString&)> handler)
{
    openFileHandler() = std::move(handler);
}

void UpdateController::presentReport(const QString& text)
{
    // Under a unit-test host no window opens; the text can still be read through manualReport().
    if (AppPaths::isUnitTestHost())
        return;
    if (reportPresenter()) {
        reportPresenter()(text);
        return;
    }
    QWidget* window = reportWindow();
    auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Software Update"),
        QStringLiteral("Software Update"), QMessageBox::Ok, window);
    box->setInformativeText(text);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<UpdateController> guard(this);
    // Resets the report when the box closes. Without this a second "You're up to date" would equal
    // the stored one and setManualReport() would not show it.
    connect(box, &QMessageBox::finished, this, [guard] {
        if (guard)
            guard->setManualReport(std::nullopt);
    });
    if (window) {
        box->setWindowModality(Qt::WindowModal);
        // open() returns at once and blocks only the parent window.
        box->open();
    } else {
        box->setWindowModality(Qt::ApplicationModal);
        // exec() runs its own event loop until the box is closed, so the caller of
        // setManualReport() resumes only then, while timers and posted results go on being
        // handled.
        box->exec();
    }
}
