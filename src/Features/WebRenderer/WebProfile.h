#pragma once

#include <QString>

class QObject;
class QWebEngineProfile;

// The one engine profile every page of the application shares: nothing kept on disk, and the asset scheme
// served from the data root's assets folder.
namespace WebProfile {

// Made on first use, owned by the application object; main thread only.
QWebEngineProfile* shared();

// A profile like the shared one whose asset scheme serves the given folder (tests, self-test).
QWebEngineProfile* create(const QString& assetsDirectory, QObject* parent);

// Everything that must happen before the application object exists: registers the asset scheme and chooses how
// pages draw (GraphicsSetup).
void prepareBeforeApplication();

} // namespace WebProfile
