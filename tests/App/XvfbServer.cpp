/*
 * Starts a private Xvfb process and runs xdotool against it, so that a test can find windows and
 * follow the keyboard focus from outside the program. The constructor blocks until the server has
 * printed its display number, which xdotool() then passes on as DISPLAY. The two wait methods poll
 * xdotool() until it gives the answer they want or their time is up.
 */
#include "XvfbServer.h"

#include <QDeadlineTimer>
#include <QTest>

XvfbServer::XvfbServer()
{
    // -displayfd 1 makes the server choose a free display and write its number on standard output.
    m_server.start(QStringLiteral("Xvfb"),
        { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
            QStringLiteral("1600x1000x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp") });
    if (!m_server.waitForStarted(60000))
        return;
    // One deadline covers all the reads, so output arriving in pieces cannot extend the wait. Each
    // early return leaves m_display empty, which is what isRunning() tests.
    QDeadlineTimer deadline(60000);
    while (!m_server.canReadLine()) {
        if (deadline.hasExpired() || !m_server.waitForReadyRead(int(deadline.remainingTime())))
            return;
    }
    // The loop waited for a whole line, so the number cannot be cut short: "12\n" becomes ":12".
    m_display = QLatin1Char(':') + QString::fromLatin1(m_server.readLine().trimmed());
}

XvfbServer::~XvfbServer()
{
    m_server.terminate();
    if (!m_server.waitForFinished(5000))
        m_server.kill();
    // Reaps the process after a kill; after a normal exit it returns at once.
    m_server.waitForFinished();
}

QStringList XvfbServer::environment() const
{
    return { QStringLiteral("QT_QPA_PLATFORM=xcb"), QStringLiteral("DISPLAY=") + m_display,
        QStringLiteral("XAUTHORITY=") };
}

QString XvfbServer::xdotool(const QStringList& arguments) const
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    env.remove(QStringLiteral("XAUTHORITY"));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral("xdotool"), arguments);
    // A program that cannot be started also ends here, so callers see the same empty text as for a
    // search without a match.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

QString XvfbServer::waitForWindow(const QString& titlePattern, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        const QString ids = xdotool(
            { QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), titlePattern });
        // The search prints one id per line; the first is taken.
        if (!ids.isEmpty())
            return ids.section(QLatin1Char('\n'), 0, 0);
        QTest::qWait(50);
    }
    return {};
}

bool XvfbServer::waitForFocus(const QString& window, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        // The ids are compared as text, so the window must be written as waitForWindow() returned
        // it.
        if (xdotool({ QStringLiteral("getwindowfocus") }) == window)
            return true;
        QTest::qWait(50);
    }
    return false;
}
