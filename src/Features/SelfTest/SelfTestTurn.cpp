#include "Features/SelfTest/SelfTestTurn.h"

#include "Core/Support/AppLog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// A handover costs at most this much; a waiting run wakes 20 times a second and sleeps otherwise.
constexpr int kPollMs = 50;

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
    const QString path = QDir(m_folder).filePath(QLatin1String(kFileName));
    // Close-on-exec: a web engine's helper processes must not inherit the lock and keep it past this run.
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd < 0) {
        AppLog::error(process() + QStringLiteral(" runs without taking turns with other self-tests: ") + path
            + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno)));
        return {};
    }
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
        QThread::msleep(kPollMs);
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
