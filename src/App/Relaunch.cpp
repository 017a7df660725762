#include "App/Relaunch.h"

#include "Core/ClaudeBridge/OpenRouterKeyStore.h"

#include <QCoreApplication>
#include <QProcess>

namespace {

// $1 is the process to wait for, $2 the program. kill -0 only asks whether the process still exists.
const char* const kScript = "i=0; while kill -0 \"$1\" 2>/dev/null && [ \"$i\" -lt \"$3\" ]; do "
                            "sleep 0.1; i=$((i + 1)); done; exec \"$2\"";

} // namespace

QStringList Relaunch::shellArguments(qint64 pid, const QString& program)
{
    return { QStringLiteral("-c"), QLatin1String(kScript), QStringLiteral("verdanth-relaunch"), QString::number(pid),
        program, QString::number(kWaitTenths) };
}

bool Relaunch::start(qint64 pid, const QString& program)
{
    QProcess process;
    process.setProgram(QStringLiteral("/bin/sh"));
    process.setArguments(shellArguments(pid, program));
    process.setProcessEnvironment(environment(QProcessEnvironment::systemEnvironment()));
    return process.startDetached();
}

QProcessEnvironment Relaunch::environment(QProcessEnvironment base)
{
    // The new instance is this one again: it gets back the key this one took out of its environment at start.
    const QString key = OpenRouterKeyStore::environmentKey();
    if (!key.isEmpty())
        base.insert(QLatin1String(OpenRouterKeyStore::kEnvironmentVariable), key);
    return base;
}

bool Relaunch::startForThisProcess()
{
    return start(QCoreApplication::applicationPid(), QCoreApplication::applicationFilePath());
}
