#pragma once

#include <QObject>

// The process's one update controller. Checking for, downloading and installing updates are not built yet:
// starting it only records that it started, and nothing is ever staged for install on quit.
class UpdateController : public QObject
{
    Q_OBJECT
public:
    // Built on first use, on the main thread.
    static UpdateController& shared();

    // Once per process; does nothing under a unit-test host.
    void start();
    bool isStarted() const { return m_started; }
    // Installs an update the user postponed, when one is staged; returns at once.
    void installOnQuitIfNeeded();

private:
    UpdateController() = default;
    bool m_started = false;
};
