#include "Core/Support/LaunchTrace.h"

#include "Core/Support/AppLog.h"

#include <atomic>
#include <time.h>

namespace {

double uptimeSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

std::atomic<double> g_launchUptime { 0.0 };

} // namespace

void Main::recordLaunch()
{
    g_launchUptime = uptimeSeconds();
}

double Main::launchUptime()
{
    return g_launchUptime;
}

double Main::elapsedSinceLaunchMs()
{
    return (uptimeSeconds() - launchUptime()) * 1000.0;
}

bool Main::traceLaunch()
{
    static const bool on = qEnvironmentVariable("VERDANTH_TRACE_LAUNCH") == QLatin1String("1");
    return on;
}

QString Main::traceLine(double elapsedMs, const QString& label)
{
    return QStringLiteral("launch +%1 ms: %2").arg(QString::number(elapsedMs, 'f', 0), label);
}

void Main::mark(const QString& label)
{
    if (!traceLaunch())
        return;
    AppLog::info(traceLine((uptimeSeconds() - launchUptime()) * 1000.0, label));
}
