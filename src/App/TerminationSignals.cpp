/*
 * Carries a signal from its handler through a non-blocking pipe to a socket notifier, whose
 * event-loop callback emits received(). Handler and object share the pipe's ends through globals,
 * so construction fills them before installing handlers, and destruction restores the default
 * actions before closing them.
 */
#include "App/TerminationSignals.h"

#include "Core/Support/AppLog.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kSignals[] = { SIGTERM, SIGINT };
// The handler can reach nothing but plain globals; -1 while no object listens.
volatile sig_atomic_t g_writeEnd = -1;
int g_readEnd = -1;

void onSignal(int signalNumber)
{
    // write() may change errno, which the interrupted code may be about to read.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    if (g_writeEnd >= 0)
        (void)::write(g_writeEnd, &byte, 1);
    errno = savedErrno;
}

void restoreDefaults()
{
    for (int number : kSignals)
        std::signal(number, SIG_DFL);
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent)
    : QObject(parent)
{
    int ends[2];
    // A set g_readEnd means another object owns the pipe. This one then keeps a null notifier, so
    // its destructor leaves that pipe and the handlers alone.
    if (g_readEnd >= 0 || ::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        AppLog::error(QStringLiteral("Termination signals: no pipe for the handler"));
        return;
    }
    g_readEnd = ends[0];
    g_writeEnd = ends[1];
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Other threads' system calls go on after the handler instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (int number : kSignals) {
        if (::sigaction(number, &action, nullptr) != 0) {
            // When SIGINT fails, SIGTERM already has the handler from the pass before, so both are
            // reset before the pipe closes.
            restoreDefaults();
            g_writeEnd = -1;
            ::close(ends[1]);
            ::close(ends[0]);
            g_readEnd = -1;
            AppLog::error(QStringLiteral("Termination signals: no handler for %1").arg(name(number)));
            return;
        }
    }
    m_notifier = new QSocketNotifier(g_readEnd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readPipe);
}

TerminationSignals::~TerminationSignals()
{
    if (!m_notifier)
        return;
    restoreDefaults();
    // The notifier goes first, so it never watches a closed descriptor.
    delete m_notifier;
    const int writeEnd = g_writeEnd;
    g_writeEnd = -1;
    ::close(writeEnd);
    ::close(g_readEnd);
    g_readEnd = -1;
}

QString TerminationSignals::name(int signalNumber)
{
    switch (signalNumber) {
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGINT:
        return QStringLiteral("SIGINT");
    default:
        return QString::number(signalNumber);
    }
}

void TerminationSignals::readPipe()
{
    unsigned char bytes[16];
    // Takes up to 16 queued signals at once; only the first is reported.
    const ssize_t count = ::read(g_readEnd, bytes, sizeof bytes);
    if (count <= 0)
        return;
    // The quit is under way; one more signal may end it at once.
    restoreDefaults();
    Q_EMIT received(bytes[0]);
}
