#pragma once

#include "Core/Support/AppPaths.h"
#include "Core/Support/Result.h"
#include "Core/Update/UpdateLocation.h"
#include "Core/Update/UpdateManifest.h"
#include "Core/Update/UpdateScript.h"
#include "Core/Update/UpdateStager.h"
#include "Features/Updates/UpdateSettings.h"

#include <QDateTime>
#include <QObject>
#include <QProcessEnvironment>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class AppDatabase;
class ImportCenter;
class QTimer;

// Where software updating stands: checking the feed, downloading and staging a release, installing it on restart or
// at quit. Main thread only; the network and file work runs on worker threads that touch none of its fields.
class UpdateController : public QObject
{
    Q_OBJECT
public:
    struct Phase
    {
        enum class Kind { idle, checking, available, downloading, ready, installing };
        Kind kind = Kind::idle;
        LinuxRelease release; // available, downloading
        StagedUpdate staged; // ready

        static Phase idle() { return {}; }
        static Phase of(Kind kind) { return { kind, {}, {} }; }
        static Phase available(const LinuxRelease& r) { return { Kind::available, r, {} }; }
        static Phase downloading(const LinuxRelease& r) { return { Kind::downloading, r, {} }; }
        static Phase ready(const StagedUpdate& s) { return { Kind::ready, {}, s }; }
        bool isBusy() const { return kind == Kind::checking || kind == Kind::downloading || kind == Kind::installing; }
        // The release of available or ready; nothing otherwise.
        std::optional<LinuxRelease> currentRelease() const;
        bool operator==(const Phase&) const = default;
    };

    // Starts the install script; the core's UpdateInstaller::launchHelper unless a test records the call.
    using Launcher = std::function<Result<qint64>(const UpdateInstaller::ScriptArguments&, const QString& updatesDir)>;

    struct Config
    {
        AppPaths paths;
        std::shared_ptr<AppDatabase> database; // none: the settings live in memory for the run
        ImportCenter* importCenter = nullptr;
        QString bundleId;
        QString currentVersion;
        QString currentBuild;
        QString installFolder; // the tree above the running bin
        UpdateInstaller::Location location = UpdateInstaller::Location::writable;
        QString builtInFeed;
        QProcessEnvironment environment;
        QStringList arguments;
        QByteArray publicKey;
        std::optional<QString> libcVersion; // the running C library's, unless a test gives another
        std::function<QDateTime()> clock;
        int firstCheckDelayMs = 15 * 1000;
        int checkIntervalMs = 24 * 60 * 60 * 1000;
        Launcher launcher;
        qint64 pid = 0;
    };

    // Built on first use from this install and AppEnvironment::shared().
    static UpdateController& shared();
    explicit UpdateController(Config config, QObject* parent = nullptr);
    ~UpdateController() override;

    // Once per process, after the first window; does nothing under a unit-test host.
    void start();
    bool isStarted() const { return m_started; }
    void loadSettingsIfNeeded();
    // Whether timers may check on their own in this process.
    static bool automaticChecksAllowed(const QProcessEnvironment& environment, const QStringList& arguments);

    // One check of the feed; returns at once, the outcome lands in the fields.
    void check(bool manual);
    // True when the install script started: the caller quits.
    bool install(bool relaunch);
    // At quit: installs a postponed update without relaunch; the outcome is logged, never shown.
    void installOnQuitIfNeeded();
    // At quit, while the application's event loops still run: ends every request under way, starts nothing more
    // and waits for the update's workers to end.
    void stopForQuit();
    void skipThisVersion();
    void later();
    void downloadAvailable();
    void revealDownload();
    void showUpdateLog();
    // Asks the application to quit without asking again, after a restart's install started.
    void requestTerminate() { Q_EMIT terminateRequested(); }
    // What a restart would interrupt, in the user's words.
    std::optional<QString> busyReason() const;

    const Phase& phase() const { return m_phase; }
    const UpdateSettings& settings() const { return m_settings; }
    // Assigns and stores the row; an equal value changes nothing.
    void setSettings(const UpdateSettings& settings);
    const std::optional<QString>& manualReport() const { return m_manualReport; }
    void setManualReport(const std::optional<QString>& report);
    const std::optional<QString>& installFailure() const { return m_installFailure; }
    void setInstallFailure(const std::optional<QString>& failure);
    bool installOnQuit() const { return m_installOnQuit; }
    bool bannerDismissed() const { return m_bannerDismissed; }
    void setBannerDismissed(bool dismissed);
    const QString& currentVersion() const { return m_config.currentVersion; }
    const QString& currentBuild() const { return m_config.currentBuild; }
    UpdateInstaller::Location location() const { return m_config.location; }
    QString runningKey() const { return m_config.currentVersion + QLatin1Char('-') + m_config.currentBuild; }
    // The pending check timer's interval, when one is armed.
    std::optional<int> timerInterval() const;

    // Shows each report; a QMessageBox on the active main window unless a test records the texts instead.
    using ReportPresenter = std::function<void(const QString& text)>;
    static void setReportPresenterForTesting(ReportPresenter presenter);
    // Opens a file with its default application (the update log), for tests.
    static void setOpenFileHandlerForTesting(std::function<void(const QString&)> handler);

Q_SIGNALS:
    void phaseChanged();
    void settingsChanged();
    void manualReportChanged();
    void installFailureChanged();
    void installOnQuitChanged();
    void bannerDismissedChanged();
    void terminateRequested();

private:
    UpdateSettings readStoredSettings() const;
    void storeSettings(const std::function<void(UpdateSettings&)>& change);
    void setPhase(const Phase& phase);
    void setInstallOnQuit(bool value);
    void armTimer(int intervalMs);
    void scheduledCheck();
    void finishCheck(const QString& text, bool manual);
    void checkFeedArrived(const Result<QByteArray>& bytes, const QUrl& feedUrl, const Phase& previous, bool manual);
    void checkFailed(const QString& error, bool manual);
    void decideDownload(const LinuxRelease& release, bool manual);
    void download(const LinuxRelease& release, bool manual);
    bool doInstall(bool relaunch, bool atQuit);
    void presentReport(const QString& text);
    bool isNewer(const LinuxRelease& release) const;
    QString userAgent() const;
    // Runs `work` on a worker and `then` with its result on this thread, unless this controller is gone by then.
    template <typename T> void runOnWorker(std::function<T()> work, std::function<void(T)> then);

    Config m_config;
    Phase m_phase;
    UpdateSettings m_settings;
    std::optional<QString> m_manualReport;
    std::optional<QString> m_installFailure;
    bool m_installOnQuit = false;
    bool m_bannerDismissed = false;
    bool m_started = false;
    bool m_stopped = false; // the application quits: no new work
    QTimer* m_timer = nullptr;
};
