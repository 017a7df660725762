/*
 * Measures time since launch and holds work back until the launch has settled. A record call
 * stores the start time and clears g_settled; settleLaunch sets it and emits LaunchGate::settled,
 * which runs the work that afterLaunch connected. While unsettled, afterLaunch also starts a
 * fallback timer that settles the launch itself. The trace functions use only the start time.
 */
#include "Core/Support/LaunchTrace.h"

#include "Core/Support/AppLog.h"
#include "Core/Support/ProcessStart.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <time.h>
#include <utility>

namespace {

// This clock also counts time spent suspended and has the same zero as ProcessStart's value, so
// the two can be compared.
double uptimeSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Atomic because mark() may read it on any thread; g_settled is for the main thread only.
std::atomic<double> g_launchUptime { 0.0 };
bool g_settled = false;

// Emits settled() once; lives as long as the application object.
class LaunchGate : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
Q_SIGNALS:
    void settled();
};

LaunchGate* gate()
{
    // The gate is a child of the application object; QPointer turns null when that is destroyed,
    // so the next call makes a new one.
    static QPointer<LaunchGate> instance;
    if (!instance)
        instance = new LaunchGate(QCoreApplication::instance());
    return instance;
}

} // namespace

void Main::recordLaunch()
{
    g_launchUptime = uptimeSeconds();
    g_settled = false;
}

void Main::recordProcessLaunch()
{
    const double now = uptimeSeconds();
    const std::optional<double> started = ProcessStart::uptimeSeconds();
    // A start later than now would make elapsed times negative, so now is used instead.
    g_launchUptime = started && *started <= now ? *started : now;
    g_settled = false;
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

void Main::settleLaunch()
{
    if (g_settled)
        return;
    // Set before emitting, so work that calls back into settleLaunch or afterLaunch already sees a
    // settled launch.
    g_settled = true;
    Q_EMIT gate()->settled();
}

bool Main::launchSettled()
{
    return g_settled;
}

void Main::afterLaunch(QObject* context, std::function<void()> work, int fallbackMs)
{
    if (!context || !work)
        return;
    if (g_settled) {
        QTimer::singleShot(0, context, std::move(work));
        return;
    }
    // Whichever comes first, the launch settling or the fallback, runs the work; the other finds it gone.
    auto shared = std::make_shared<std::function<void()>>(std::move(work));
    const auto runOnce = [shared] {
        if (auto run = std::exchange(*shared, nullptr))
            run();
    };
    QObject::connect(gate(), &LaunchGate::settled, context, runOnce, Qt::SingleShotConnection);
    // The fallback counts from launch, not from this call: 3000 with 1200 ms gone leaves 1800, and
    // a passed deadline gives 0.
    const int remaining = std::max(0, fallbackMs - int(elapsedSinceLaunchMs()));
    QTimer::singleShot(remaining, context, [runOnce] {
        settleLaunch();
        runOnce();
    });
}

#include "LaunchTrace.moc"
