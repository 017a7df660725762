#pragma once

#include "Core/Update/ReleaseInfo.h"

#include <QString>

// UpdateInstaller, part one: where the running install lies, and whether it may replace itself there. The install
// folder is the tree above the running `bin`.
namespace UpdateInstaller {

enum class Location {
    writable, // the folder and its parent are writable: updates install in place
    translocatedOrReadOnly, // not ours to replace (no release file of ours, a system folder, a read-only disk)
    notWritable, // ours, but this user may not replace it: updates are offered as a download
};

// The folder above the executable's folder (`bin`).
QString installFolder(const QString& executableFolder);
// The release the folder holds (its release file), else this program's built-in one with build "0".
ReleaseInfo currentRelease(const QString& installFolder);
// First match wins: no release file with `bundleId`, the folder "/", "/usr" or below it, the home folder or a
// folder above it, a folder holding the data root, or a read-only filesystem: translocatedOrReadOnly; folder and
// parent writable by this user, the folder not a mount point of its own, on a filesystem that exchanges names in
// one step: writable; else notWritable.
Location location(const QString& installFolder, const QString& dataRoot, const QString& bundleId);
QString name(Location location);

} // namespace UpdateInstaller
