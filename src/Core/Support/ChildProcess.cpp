/*
 * Limits the descriptors a started program inherits, by two routes. setUp installs a hook that
 * QProcess runs in the forked child, where closeOnExecAboveStandard marks descriptors and the exec
 * then closes them. spawnDetached instead lists its descriptor changes as posix_spawn file
 * actions, so the parent's own descriptors and flags stay as they are.
 */
#include "Core/Support/ChildProcess.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ChildProcess {

namespace {

// A number with no open descriptor makes F_GETFD fail, so it is skipped; that lets the fallback
// loop below try numbers blindly.
void markCloseOnExec(int fd)
{
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC))
        ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// The NULL-ended pointer array of a list of strings that outlive it.
std::vector<char*> pointers(std::vector<QByteArray>& strings)
{
    std::vector<char*> result;
    // data() gives each string's own writable, NUL-ended buffer, so the strings must not change
    // while the result is in use.
    for (QByteArray& string : strings)
        result.push_back(string.data());
    result.push_back(nullptr);
    return result;
}

} // namespace

void closeOnExecAboveStandard()
{
    // One call on kernels since 5.11; before that the open descriptors are read from /proc without allocating,
    // as nothing that may allocate is safe between fork and exec in a threaded process.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
    const int folder = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        for (int fd = 3; fd < 65536; ++fd)
            markCloseOnExec(fd);
        return;
    }
    alignas(8) char buffer[4096];
    for (;;) {
        const long read = ::syscall(SYS_getdents64, folder, buffer, sizeof buffer);
        if (read <= 0)
            break;
        for (long at = 0; at < read;) {
            // struct linux_dirent64: d_ino (8), d_off (8), d_reclen (2), d_type (1), d_name.
            unsigned short length = 0;
            std::memcpy(&length, buffer + at + 16, sizeof length);
            const char* name = buffer + at + 19;
            int fd = 0;
            // Entry names are text: "17" gives 1, then 1 * 10 + 7 = 17, while "." and ".." fail
            // the digit test.
            bool number = *name != '\0';
            for (const char* c = name; *c; ++c) {
                if (*c < '0' || *c > '9') {
                    number = false;
                    break;
                }
                fd = fd * 10 + (*c - '0');
            }
            // folder is skipped because it was opened close-on-exec and is closed below.
            if (number && fd > 2 && fd != folder)
                markCloseOnExec(fd);
            // A zero record length would never advance, so it ends this buffer.
            if (length == 0)
                break;
            at += length;
        }
    }
    ::close(folder);
}

void setUp(QProcess& process, bool ownGroup)
{
    // ownGroup is captured by value because the hook runs later, when the process starts.
    process.setChildProcessModifier([ownGroup] {
        if (ownGroup)
            ::setpgid(0, 0);
        closeOnExecAboveStandard();
    });
}

std::optional<qint64> spawnDetached(const Detached& child, QString* error)
{
    std::vector<QByteArray> arguments { QFile::encodeName(child.program) };
    for (const QString& argument : child.arguments)
        arguments.push_back(argument.toUtf8());
    std::vector<QByteArray> variables;
    for (const QString& variable : child.environment.toStringList())
        variables.push_back(variable.toUtf8());
    std::vector<char*> argv = pointers(arguments);
    std::vector<char*> envp = pointers(variables);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (child.nullStandardStreams) {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    int keepBelow = 3;
    if (child.handOver) {
        // File actions run in the order they were added: the duplicate must exist before the
        // closefrom, which then starts at 4 instead of 3 and leaves it open.
        posix_spawn_file_actions_adddup2(&actions, *child.handOver, kHandOverDescriptor);
        keepBelow = kHandOverDescriptor + 1;
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, keepBelow);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    // posix_spawn does no PATH search, so program must be a path, and it returns the error number
    // instead of setting errno.
    const int started = posix_spawn(&pid, argv.front(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(started));
        return std::nullopt;
    }
    return qint64(pid);
}

} // namespace ChildProcess
