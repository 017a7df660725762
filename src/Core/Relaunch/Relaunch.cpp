#include "Core/Relaunch/Relaunch.h"

#include "Core/ClaudeBridge/ChildEnvironment.h"
#include "Core/ClaudeBridge/KeyHandOver.h"
#include "Core/ClaudeBridge/OpenRouterKeyStore.h"

#include <QCoreApplication>
#include <QProcessEnvironment>

#include <vector>

#include <spawn.h>
#include <unistd.h>

namespace {

// $1 is the process to wait for, $2 the program. kill -0 only asks whether the process still exists.
const char* const kScript = "i=0; while kill -0 \"$1\" 2>/dev/null && [ \"$i\" -lt \"$3\" ]; do "
                            "sleep 0.1; i=$((i + 1)); done; exec \"$2\"";

// The NULL-ended pointer array of a list of strings that outlive it.
std::vector<char*> pointers(std::vector<QByteArray>& strings)
{
    std::vector<char*> result;
    for (QByteArray& string : strings)
        result.push_back(string.data());
    result.push_back(nullptr);
    return result;
}

} // namespace

QStringList Relaunch::shellArguments(qint64 pid, const QString& program)
{
    return { QStringLiteral("-c"), QLatin1String(kScript), QStringLiteral("verdanth-relaunch"), QString::number(pid),
        program, QString::number(kWaitTenths) };
}

bool Relaunch::start(qint64 pid, const QString& program)
{
    QProcessEnvironment environment = ChildEnvironment::make();
    const std::optional<int> keyPipe = KeyHandOver::send(OpenRouterKeyStore::environmentKey().toUtf8());
    if (keyPipe)
        environment.insert(QLatin1String(OpenRouterKeyStore::kHandOverVariable), QString::number(*keyPipe));

    std::vector<QByteArray> arguments { QByteArrayLiteral("/bin/sh") };
    for (const QString& argument : shellArguments(pid, program))
        arguments.push_back(argument.toUtf8());
    std::vector<QByteArray> variables;
    for (const QString& variable : environment.toStringList())
        variables.push_back(variable.toUtf8());
    std::vector<char*> argv = pointers(arguments);
    std::vector<char*> envp = pointers(variables);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The pipe is closed on exec everywhere else; duplicated onto itself it stays open in this child only, so no
    // other process started meanwhile inherits it.
    if (keyPipe)
        posix_spawn_file_actions_adddup2(&actions, *keyPipe, *keyPipe);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t child = 0;
    const int started = posix_spawn(&child, "/bin/sh", &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (keyPipe)
        close(*keyPipe);
    return started == 0;
}

bool Relaunch::startForThisProcess()
{
    return start(QCoreApplication::applicationPid(), QCoreApplication::applicationFilePath());
}
