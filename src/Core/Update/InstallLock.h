#pragma once

#include <QString>

#include <chrono>

// UpdateInstaller, the start's side of the install lock: the install script holds `updates/install.lock` (flock)
// from its start to its end, and the tree it swaps in replaces the one a start runs from. A start looks once, and
// cheaply (the file usually does not exist), before it loads anything from its tree.
namespace UpdateInstaller {

// Whether an install holds the data root's lock, or (when given) the install folder's, now. Never blocks and creates
// nothing: a missing file, or anything in its place that is not a plain file, is no install.
bool installUnderWay(const QString& updatesFolder, const QString& installFolder = {});

// Waits until no install holds either lock, at most `limit`. True when they were let go (or never held).
bool waitForInstall(
    const QString& updatesFolder, std::chrono::milliseconds limit, const QString& installFolder = {});

// The install folder a tree belongs to: the folder itself, or the install folder whose hidden sibling it is (the
// name a running tree has once the exchange swapped it out).
QString installFolderOf(const QString& folder);

} // namespace UpdateInstaller
