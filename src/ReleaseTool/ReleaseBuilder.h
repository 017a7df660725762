#pragma once

#include "Core/Support/Result.h"
#include "Core/Update/ReleaseInfo.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <atomic>

// Makes a release of a build: its `cmake --install` tree with verdanth-release.json at the top, zipped as one
// folder, signed with the release key's secret half, and the feed's "linux" entry that announces it.
namespace ReleaseBuilder {

struct Options
{
    QString buildDir; // the CMake build folder to install from
    QString outputDir; // receives <name>/ (the tree) and <name>.zip; relative to the working folder
    QString version; // empty: this program's own version
    QString build; // the build number, decimal
    QString secretKeyFile; // Base64 of the 64-byte Ed25519 secret key, kept outside the repository
    QString url; // where the archive will be served; empty: the archive's name (beside the feed)
    QString notes; // Markdown release notes
    QString minimumOS; // empty: the glibc this tool runs on
    QString feedFile; // empty: none; else the feed is also written (replaced) there
    bool allowOtherKey = false; // sign although the build was configured with another public key
    // Set (by a signal) to stop: the run ends at its next step, the work folder removed. None: never.
    const std::atomic_bool* interrupted = nullptr;
};

struct Release
{
    QString tree;
    QString archive;
    QJsonObject entry; // the feed's "linux" object
};

// Ed25519 signature of the file's bytes.
Result<QByteArray> signFile(const QString& path, const QByteArray& secretKey);
// The tree and archive are made in a hidden folder beside their places and renamed there only once everything,
// the feed file included, is written: a failed run leaves nothing behind and the same command can run again.
Result<Release> make(const Options& options);
// The whole feed document with the entry as its "linux" release.
QByteArray feed(const QJsonObject& entry);

} // namespace ReleaseBuilder
