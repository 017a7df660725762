#pragma once

#include <QString>

// Where the read-only resources (canon, catalog, claude, web) live: <prefix>/share/verdanth beside an installed
// binary's bin folder, or the source tree's resources folder for a binary run from this build's tree. Which one is
// decided by where the binary is, never by what exists: an installed copy with a folder missing must show that,
// not quietly read the build machine's. Code that reads resources also takes a folder argument, so tests can
// point it elsewhere.
namespace BundleResources {
QString directory();
QString path(const QString& relative);
// The resource folder for a binary in the given folder.
QString directoryFor(const QString& executableDirectory);
// Whether a binary in the given folder runs from this build's tree (and so reads the source tree's resources); a
// bin folder is an install's, wherever it is.
bool inBuildTree(const QString& executableDirectory);
} // namespace BundleResources
