/*
 * Passes the application's start, file-open and quit events on to the update controller and the
 * import center.
 */
#include "App/AppDelegate.h"

#include "Features/Environment/AppEnvironment.h"
#include "Features/Library/ImportCenter.h"
#include "Features/Updates/UpdateController.h"

AppDelegate::AppDelegate(AppEnvironment& environment, QObject* parent)
    : QObject(parent)
    , m_environment(environment)
{
}

void AppDelegate::applicationDidFinishLaunching()
{
    UpdateController::shared().start();
}

void AppDelegate::openFiles(const QStringList& paths)
{
    // Without an import center the paths are dropped, not kept for later.
    if (ImportCenter* center = m_environment.importCenter())
        center->importFiles(paths);
}

bool AppDelegate::applicationShouldTerminate()
{
    UpdateController::shared().installOnQuitIfNeeded();
    UpdateController::shared().stopForQuit();
    return true;
}

bool AppDelegate::applicationShouldTerminateAfterLastWindowClosed()
{
#ifdef Q_OS_MACOS
    // Mac applications commonly stay running without a window.
    return false;
#else
    return true;
#endif
}
