/*
 * Launches a detached shell that polls the old process and then replaces itself with the program.
 * The arguments, the environment and an optional pipe carrying the key are put together first, and
 * the spawn comes last.
 */
#include "Core/Relaunch/Relaunch.h"

#include "Core/ClaudeBridge/ChildEnvironment.h"
#include "Core/ClaudeBridge/KeyHandOver.h"
#include "Core/ClaudeBridge/OpenRouterKeyStore.h"
#include "Core/Support/ChildProcess.h"

#include <QCoreApplication>
#include <QProcessEnvironment>

#include <unistd.h>

namespace {

// $1 is the process to wait for, $2 the program. kill -0 only asks whether the process still exists.
const char* const kScript = "i=0; while kill -0 \"$1\" 2>/dev/null && [ \"$i\" -lt \"$3\" ]; do "
                            "sleep 0.1; i=$((i + 1)); done; exec \"$2\"";

} // namespace

QStringList Relaunch::shellArguments(qint64 pid, const QString& program)
{
    // After -c and the script, the next argument becomes $0, so the order here fixes $1, $2 and
    // $3. 300 rounds of 0.1 s wait about 30 seconds, after which the program runs even if the old
    // process is still there.
    return { QStringLiteral("-c"), QLatin1String(kScript), QStringLiteral("verdanth-relaunch"), QString::number(pid),
        program, QString::number(kWaitTenths) };
}

bool Relaunch::start(qint64 pid, const QString& program)
{
    ChildProcess::Detached child;
    child.program = QStringLiteral("/bin/sh");
    child.arguments = shellArguments(pid, program);
    child.environment = ChildEnvironment::make();
    // The standard streams stay this process's, as they were when the user started it.
    child.nullStandardStreams = false;
    child.handOver = KeyHandOver::send(OpenRouterKeyStore::environmentKey().toUtf8());
    // The environment carries only the descriptor's number, and only when there is a pipe to read.
    if (child.handOver)
        child.environment.insert(QLatin1String(OpenRouterKeyStore::kHandOverVariable),
            QString::number(ChildProcess::kHandOverDescriptor));
    const bool started = ChildProcess::spawnDetached(child).has_value();
    // This process's own descriptor is closed whether or not the spawn succeeded, or it would stay
    // open here.
    if (child.handOver)
        close(*child.handOver);
    return started;
}

bool Relaunch::startForThisProcess()
{
    return start(QCoreApplication::applicationPid(), QCoreApplication::applicationFilePath());
}
