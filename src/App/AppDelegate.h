#pragma once

#include <QObject>
#include <QStringList>

class AppEnvironment;

// Connects launch and quit to the update controller and hands files opened from the desktop to the import
// center.
class AppDelegate : public QObject
{
    Q_OBJECT
public:
    explicit AppDelegate(AppEnvironment& environment, QObject* parent = nullptr);

    void applicationDidFinishLaunching();
    // Starts one import per EPUB file; dropped without a message when the library did not open.
    void openFiles(const QStringList& paths);
    // Installs an update the user postponed; the quit itself is never delayed or cancelled.
    bool applicationShouldTerminate();
    // Linux quits with its last main window; macOS keeps running.
    static bool applicationShouldTerminateAfterLastWindowClosed();

private:
    AppEnvironment& m_environment;
};
