#include "Features/SelfTest/SelfTestTurn.h"

#include "Core/Support/AppLog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QThread>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

// A waiting run sleeps until the lock file is closed somewhere (a turn ends by closing it, also when its holder is
// killed), and looks again at least this often in case a notice is missed.
constexpr int kLookAgainMs = 1000;
// Without notices, how often a waiting run looks.
constexpr int kPollMs = 50;

// Sleeps until the watched file is closed or the time is up.
void sleepUntilClosed(int watch, qint64 leftMs)
{
    const int ms = int(std::clamp<qint64>(leftMs, 1, kLookAgainMs));
    if (watch < 0) {
        QThread::msleep(std::min(ms, kPollMs));
        return;
    }
    pollfd descriptor { watch, POLLIN, 0 };
    if (::poll(&descriptor, 1, ms) > 0) {
        char events[4096];
        while (::read(watch, events, sizeof events) > 0) { }
    }
}

QString seconds(qint64 ms)
{
    return QString::number(double(ms) / 1000.0, 'f', ms < 10000 ? 1 : 0) + QStringLiteral(" s");
}

QString now()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

QString process()
{
    return QStringLiteral("Self-test (process ") + QString::number(QCoreApplication::applicationPid()) + u')';
}

} // namespace

SelfTestTurn::SelfTestTurn(QString folder, int waitLimitMs)
    : m_folder(std::move(folder))
    , m_waitLimitMs(waitLimitMs)
{
}

SelfTestTurn::~SelfTestTurn()
{
    end();
}

Result<void, SelfTestError> SelfTestTurn::take()
{
    end();
    m_waitedMs = 0;
    // No folder: no lock in the current one.
    if (m_folder.isEmpty()) {
        AppLog::error(process() + QStringLiteral(" runs without taking turns with other self-tests: no data folder"));
        return {};
    }
    const QString path = QDir(m_folder).filePath(QLatin1String(kFileName));
    // Close-on-exec: a web engine's helper processes must not inherit the lock and keep it past this run.
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd < 0) {
        AppLog::error(process() + QStringLiteral(" runs without taking turns with other self-tests: ") + path
            + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno)));
        return {};
    }
    // Watched before the first try, so a turn that ends between the try and the sleep still wakes it.
    int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch >= 0 && ::inotify_add_watch(watch, QFile::encodeName(path).constData(), IN_CLOSE) < 0) {
        ::close(watch);
        watch = -1;
    }
    const auto closeWatch = qScopeGuard([watch] {
        if (watch >= 0)
            ::close(watch);
    });
    QElapsedTimer waiting;
    waiting.start();
    bool said = false;
    while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        if (code == EINTR)
            continue;
        if (code != EWOULDBLOCK) {
            AppLog::error(process() + QStringLiteral(" runs without taking turns with other self-tests: ") + path
                + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(code)));
            ::close(m_fd);
            m_fd = -1;
            return {};
        }
        if (waiting.elapsed() >= m_waitLimitMs) {
            ::close(m_fd);
            m_fd = -1;
            m_waitedMs = waiting.elapsed();
            AppLog::info(process() + QStringLiteral(" gave up waiting for its turn after ") + seconds(m_waitedMs));
            return fail(SelfTestSkip { QStringLiteral("not run: other self-tests of this library kept their turn for ")
                + seconds(m_waitedMs) });
        }
        if (!said) {
            said = true;
            AppLog::info(
                process() + QStringLiteral(" waits for its turn: another self-test of this library is running"));
        }
        sleepUntilClosed(watch, m_waitLimitMs - waiting.elapsed());
    }
    m_waitedMs = said ? waiting.elapsed() : 0;
    AppLog::info(process() + QStringLiteral(" took its turn at ") + now()
        + (said ? QStringLiteral(" after waiting ") + seconds(m_waitedMs) : QString()));
    return {};
}

void SelfTestTurn::end()
{
    if (m_fd < 0)
        return;
    // Said before the lock goes, so the log never shows two turns overlapping that did not.
    AppLog::info(process() + QStringLiteral(" ended its turn at ") + now());
    ::close(m_fd);
    m_fd = -1;
}

QString SelfTestTurn::waitNote() const
{
    if (m_waitedMs == 0)
        return {};
    return QStringLiteral("waited ") + seconds(m_waitedMs) + QStringLiteral(" for another self-test of this library");
}
