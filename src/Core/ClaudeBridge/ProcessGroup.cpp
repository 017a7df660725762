/*
 * Stops a child process together with what it started, by two routes: a signal to its process
 * group, and a scan of /proc for processes whose environment carries the run's mark. reap hands a
 * running process to a Reaper, which sends SIGTERM at once and SIGKILL after the grace time, when
 * the leader finishes, or on destruction. makeLeader has to come before the start, and the mark
 * has to be in the child's starting environment.
 */
#include "Core/ClaudeBridge/ProcessGroup.h"

#include "Core/Support/ChildProcess.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QTimer>
#include <QUuid>

#include <atomic>
#include <sys/stat.h>

#include <signal.h>
#include <unistd.h>

namespace {

// Owns a process that is being stopped; lives as a child of the application object so it cannot outlive it.
class Reaper : public QObject
{
public:
    Reaper(QProcess* process, qint64 pid, int graceMs, const QString& mark)
        : QObject(QCoreApplication::instance())
        , m_pid(pid)
        , m_mark(mark)
    {
        // Cuts the former owner's connections. It has to precede the connect below, which it would
        // cut as well.
        process->disconnect();
        // Nobody reads what it still writes: it is dropped instead of piling up until the process ends.
        process->closeReadChannel(QProcess::StandardOutput);
        process->closeReadChannel(QProcess::StandardError);
        process->setParent(this);
        connect(process, &QProcess::finished, this, [this] {
            kill(SIGKILL); // what the leader left behind
            // The destructor signals once more; with pid 0 and an empty mark that does nothing, so
            // a pid reused in the meantime is not hit.
            m_pid = 0;
            m_mark.clear();
            deleteLater();
        });
        QTimer::singleShot(graceMs, this, [this] { kill(SIGKILL); });
        kill(SIGTERM);
    }

    // Runs before QObject's destructor deletes the child QProcess, so the group is signalled while
    // m_pid still names it.
    ~Reaper() override { kill(SIGKILL); }

private:
    void kill(int signalNumber)
    {
        ProcessGroup::signal(m_pid, signalNumber);
        ProcessGroup::signalMarked(m_mark, signalNumber);
    }

    qint64 m_pid;
    QString m_mark;
};

} // namespace

namespace ProcessGroup {

void makeLeader(QProcess& process)
{
    ChildProcess::setUp(process, true);
}

void signal(qint64 pid, int signalNumber)
{
    // A negative argument addresses the group. Without the guard, pid 0 would signal this
    // process's own group.
    if (pid > 0)
        ::kill(-static_cast<pid_t>(pid), signalNumber);
}

void reap(QProcess* process, qint64 pid, int graceMs, const QString& mark)
{
    // The process has ended and its pid may already be reused, so only marked processes are
    // signalled.
    if (process->state() == QProcess::NotRunning) {
        signalMarked(mark, SIGKILL);
        delete process;
        return;
    }
    new Reaper(process, pid, graceMs, mark);
}

QString newMark()
{
    static std::atomic<quint64> counter { 0 };
    return QString::number(::getpid()) + QLatin1Char('-') + QString::number(++counter) + QLatin1Char('-')
        + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

void signalMarked(const QString& mark, int signalNumber)
{
    if (mark.isEmpty())
        return;
    // The closing NUL makes the whole value count: a mark ending in 1 does not match one that goes
    // on with 12.
    const QByteArray needle = QByteArray(kMarkVariable) + '=' + mark.toLatin1() + '\0';
    const pid_t self = ::getpid();
    const uid_t user = ::getuid();
    QDirIterator processes(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (processes.hasNext()) {
        processes.next();
        bool isNumber = false;
        const pid_t pid = processes.fileName().toInt(&isNumber);
        if (!isNumber || pid == self)
            continue;
        struct stat info;
        if (::stat(QFile::encodeName(processes.filePath()).constData(), &info) != 0 || info.st_uid != user)
            continue;
        QFile environ(processes.filePath() + QStringLiteral("/environ"));
        if (!environ.open(QIODevice::ReadOnly))
            continue;
        // A starting environment is small; a bound keeps a strange one from costing much.
        QByteArray bytes = environ.read(1024 * 1024);
        if (!bytes.endsWith('\0'))
            bytes += '\0';
        // The entry must open the block or follow a NUL; otherwise a longer variable name with the
        // same ending would match.
        if (bytes.startsWith(needle) || bytes.contains(QByteArray(QByteArray(1, '\0') + needle)))
            ::kill(pid, signalNumber);
    }
}

} // namespace ProcessGroup
