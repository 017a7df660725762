#pragma once

#include <QString>

// Where the read-only resources (canon, catalog, claude, web) live: <prefix>/share/verdanth next to an
// installed binary, else the source tree's resources folder. Code that reads resources also takes a
// folder argument, so tests can point it elsewhere.
namespace BundleResources {
QString directory();
QString path(const QString& relative);
} // namespace BundleResources
