#pragma once

#include "Core/Store/AppDatabase.h"
#include "Features/Updates/UpdateController.h"
#include "ReleaseFixture.h"
#include "Support/LoopbackHttpServer.h"

#include <QTemporaryDir>

#include <memory>

// A controller over a temporary data root with a library database, a loopback feed, releases signed with a
// throwaway key, a fixed clock, a recording launcher and recorded report alerts.
struct UpdateControllerHarness
{
    static const QString kBundleId;

    UpdateControllerHarness();
    ~UpdateControllerHarness();

    // The settings' default configuration; tests change fields before make().
    UpdateController::Config config() const;
    std::unique_ptr<UpdateController> make(const UpdateController::Config& config);
    std::unique_ptr<UpdateController> make() { return make(config()); }

    // Serves the feed with this release (none: a feed without a Linux release) and its archive.
    LinuxRelease offer(const QString& version, qint64 build, const QString& bundleId = kBundleId,
        const QString& notes = {}, const std::optional<QString>& minimumOS = std::nullopt);
    void serveFeed(const QByteArray& body, int status = 200);
    static QByteArray feedJson(const std::optional<LinuxRelease>& release, int schema = 1);
    // Requests for the archive served so far.
    int archiveRequests() const;
    // Runs a manual check of a fresh release 1.5 build 30 to the end; the controller is ready afterwards.
    void makeReady(UpdateController& controller);
    QString stagingFolder(const QString& key) const;

    std::unique_ptr<QTemporaryDir> dir;
    AppPaths paths;
    std::shared_ptr<AppDatabase> database;
    LoopbackHttpServer server;
    ReleaseFixture::KeyPair key;
    QDateTime now;
    QList<UpdateInstaller::ScriptArguments> launches;
    std::optional<QString> launchFailure;
    QStringList reports;
};

// Records what FileManagerReveal would show, for the scope's life.
struct FileManagerRevealScope
{
    explicit FileManagerRevealScope(QString& revealed);
    ~FileManagerRevealScope();
};
