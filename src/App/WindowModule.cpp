#include "App/WindowModule.h"

#include "App/LaunchOptions.h"
#include "Core/Support/AppLog.h"
#include "Core/Support/LaunchTrace.h"

#include <QDir>
#include <QFileInfo>

#include <cstdio>

#include <dlfcn.h>

namespace {

QString executableFolder()
{
    // The real file, not a symbolic link to it: the module lies in the tree the program itself is in.
    return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).absolutePath();
}

QString loaderError()
{
    const char* text = dlerror();
    return text ? QString::fromLocal8Bit(text) : QStringLiteral("unknown error");
}

} // namespace

QStringList WindowModule::candidates(const QString& executableFolder)
{
    const QDir folder(executableFolder);
    return { QDir::cleanPath(folder.filePath(QLatin1String(kFileName))),
        QDir::cleanPath(folder.filePath(QStringLiteral(VERDANTH_WINDOW_MODULE_DIR "/") + QLatin1String(kFileName))) };
}

Result<WindowModule::Entry> WindowModule::load(const QString& executableFolder)
{
    // Without its own folder (no /proc) the names would be relative: the current folder, or the library path.
    if (executableFolder.isEmpty() || !QDir::isAbsolutePath(executableFolder))
        return fail(QStringLiteral("Could not load the window module: the program's own folder is unknown"));
    const QStringList paths = candidates(executableFolder);
    QString path = paths.last();
    for (const QString& candidate : paths) {
        if (QFileInfo(candidate).isFile()) {
            path = candidate;
            break;
        }
    }
    // Calls are bound on first use, as the loader binds a linked program's: binding all of them here costs the
    // window's start several milliseconds. Data, vtables and the entry are still bound here, and a module from
    // another build cannot meet this program in a tree the build or the updater made whole.
    void* handle = dlopen(QFile::encodeName(path).constData(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle)
        return fail(QStringLiteral("Could not load the window module %1: %2").arg(path, loaderError()));
    void* entry = dlsym(handle, kEntryPoint);
    if (!entry) {
        const QString error = loaderError();
        dlclose(handle);
        return fail(QStringLiteral("Could not load the window module %1: %2").arg(path, error));
    }
    return reinterpret_cast<Entry>(entry);
}

int WindowModule::run(int argc, char** argv, const LaunchOptions& options)
{
    const auto entry = load(executableFolder());
    if (!entry) {
        std::fprintf(stderr, "%s\n", entry.error().message.toLocal8Bit().constData());
        AppLog::error(entry.error().message);
        AppLog::flush();
        return 1;
    }
    // The window's libraries load here, after the launch was recorded: the cold launch counts them.
    Main::mark(QStringLiteral("window module loaded"));
    return (*entry)(argc, argv, &options);
}
