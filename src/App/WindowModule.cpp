#include "App/WindowModule.h"

#include "App/LaunchOptions.h"
#include "Core/Support/AppLog.h"
#include "Core/Support/LaunchTrace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <cstring>
#include <optional>

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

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

bool within(quint64 offset, quint64 length, quint64 size)
{
    return offset <= size && length <= size - offset;
}

// Why a file that begins as a shared object of this machine's kind does not hold all of it, or nothing. The loader
// maps a truncated file's segments past its end, and the first touch there ends the process with SIGBUS before
// anything can be said; a file that is no ELF object at all is left to the loader, which says so itself.
std::optional<QString> damage(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const quint64 size = quint64(file.size());
    const auto read = [&file](quint64 offset, void* into, qint64 length) {
        return file.seek(qint64(offset)) && file.read(static_cast<char*>(into), length) == length;
    };
    ElfW(Ehdr) header;
    if (!read(0, &header, sizeof header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
        return std::nullopt;
    const QString incomplete = QStringLiteral("the file is damaged or incomplete (%1 bytes)").arg(size);
    if (header.e_ident[EI_CLASS] != (__ELF_NATIVE_CLASS == 64 ? ELFCLASS64 : ELFCLASS32))
        return std::nullopt;
    if (header.e_phentsize != sizeof(ElfW(Phdr)) || header.e_phnum == 0
        || !within(header.e_phoff, quint64(header.e_phnum) * sizeof(ElfW(Phdr)), size))
        return incomplete;
    for (ElfW(Half) i = 0; i < header.e_phnum; ++i) {
        ElfW(Phdr) segment;
        if (!read(header.e_phoff + i * sizeof segment, &segment, sizeof segment))
            return incomplete;
        if (segment.p_type == PT_LOAD && !within(segment.p_offset, segment.p_filesz, size))
            return incomplete;
    }
    if (header.e_shoff != 0) {
        if (header.e_shentsize != sizeof(ElfW(Shdr))
            || !within(header.e_shoff, quint64(header.e_shnum) * sizeof(ElfW(Shdr)), size))
            return incomplete;
        for (ElfW(Half) i = 0; i < header.e_shnum; ++i) {
            ElfW(Shdr) section;
            if (!read(header.e_shoff + i * sizeof section, &section, sizeof section))
                return incomplete;
            if (section.sh_type != SHT_NOBITS && !within(section.sh_offset, section.sh_size, size))
                return incomplete;
        }
    }
    return std::nullopt;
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
    if (const std::optional<QString> problem = damage(path))
        return fail(QStringLiteral("Could not load the window module %1: %2").arg(path, *problem));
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
