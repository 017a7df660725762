/*
 * Holds a start back while an install runs. passOrWait() either returns so that the start goes on,
 * turns this process into the installed program through execv, or ends it through refuse(). The
 * log is flushed before both execv and exit.
 */
#include "App/UpdateGate.h"

#include "Core/Support/AppLog.h"
#include "Core/Update/InstallLock.h"
#include "Core/Update/UpdateLocation.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <unistd.h>

namespace {

constexpr int kDefaultWaitSeconds = 60;

// The folder of this process's own file. Once the exchange has run, the kernel names it by the tree's new place
// (the hidden sibling), with " (deleted)" after it once that is removed.
QString executableFolder()
{
    QString path = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    const QLatin1String deleted(" (deleted)");
    // For example, "/opt/app/bin/verdanth (deleted)" yields the folder "/opt/app/bin".
    if (path.endsWith(deleted))
        path.chop(deleted.size());
    return path.isEmpty() ? QString() : QFileInfo(path).path();
}

[[noreturn]] void refuse(const QString& line)
{
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    AppLog::error(QStringLiteral("Update: ") + line);
    AppLog::flush();
    std::exit(1);
}

} // namespace

std::chrono::milliseconds UpdateGate::waitLimit()
{
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("VERDANTH_INSTALL_WAIT_SECONDS", &ok);
    // Unset, non-numeric or out-of-range values such as 0 or 3601 give 60 seconds.
    return std::chrono::seconds(ok && seconds >= 1 && seconds <= 3600 ? seconds : kDefaultWaitSeconds);
}

void UpdateGate::passOrWait(int argc, char** argv, const QString& updatesFolder)
{
    const QString folder = executableFolder();
    // Another library's install into the same folder replaces this tree just as well.
    const QString installFolder
        = folder.isEmpty() ? QString() : UpdateInstaller::installFolderOf(UpdateInstaller::installFolder(folder));
    if (!UpdateInstaller::installUnderWay(updatesFolder, installFolder))
        return;
    if (!UpdateInstaller::waitForInstall(updatesFolder, waitLimit(), installFolder))
        refuse(QStringLiteral("Verdanth is being updated and did not start; start it again once the update has "
                              "finished."));
    // Without its own path the process still waits, but has no install folder to start from, so it
    // carries on.
    if (folder.isEmpty())
        return;
    const QString program = installFolder + QStringLiteral("/bin/verdanth");
    const QByteArray path = QFile::encodeName(program);
    if (::access(path.constData(), X_OK) != 0)
        return;
    AppLog::info(QStringLiteral("Update: an install ended while this start waited; starting %1").arg(program));
    AppLog::flush();
    // The pointers borrow from path and argv, which must stay alive until execv. A start with one
    // file becomes the installed program's path, that file, then the null pointer that execv needs
    // as the end mark.
    std::vector<char*> arguments { const_cast<char*>(path.constData()) };
    for (int i = 1; i < argc; ++i)
        arguments.push_back(argv[i]);
    arguments.push_back(nullptr);
    ::execv(path.constData(), arguments.data());
    // Reached only when execv fails, since on success it does not return.
    refuse(QStringLiteral("Verdanth was updated, but %1 could not be started: %2")
               .arg(program, QString::fromLocal8Bit(std::strerror(errno))));
}
