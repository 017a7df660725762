#include "Core/ClaudeBridge/ProcessGroup.h"

#include <QCoreApplication>
#include <QTimer>

#include <signal.h>
#include <unistd.h>

namespace {

// Owns a process that is being stopped; lives as a child of the application object so it cannot outlive it.
class Reaper : public QObject
{
public:
    Reaper(QProcess* process, qint64 pid, int graceMs)
        : QObject(QCoreApplication::instance())
        , m_pid(pid)
    {
        process->disconnect();
        process->setParent(this);
        connect(process, &QProcess::finished, this, [this] {
            ProcessGroup::signal(m_pid, SIGKILL); // what the leader left behind
            m_pid = 0;
            deleteLater();
        });
        QTimer::singleShot(graceMs, this, [this] { ProcessGroup::signal(m_pid, SIGKILL); });
        ProcessGroup::signal(m_pid, SIGTERM);
    }

    ~Reaper() override { ProcessGroup::signal(m_pid, SIGKILL); }

private:
    qint64 m_pid;
};

} // namespace

namespace ProcessGroup {

void makeLeader(QProcess& process)
{
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
}

void signal(qint64 pid, int signalNumber)
{
    if (pid > 0)
        ::kill(-static_cast<pid_t>(pid), signalNumber);
}

void reap(QProcess* process, qint64 pid, int graceMs)
{
    if (process->state() == QProcess::NotRunning) {
        delete process;
        return;
    }
    new Reaper(process, pid, graceMs);
}

} // namespace ProcessGroup
