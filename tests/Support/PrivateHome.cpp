#include "Support/PrivateHome.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string& madeRoot()
{
    static std::string root;
    return root;
}

pid_t& owner()
{
    static pid_t pid = 0;
    return pid;
}

[[noreturn]] void giveUp(const char* what, const std::string& path)
{
    std::fprintf(stderr, "No private home for this process: %s %s (%s)\n", what, path.c_str(), std::strerror(errno));
    std::fflush(stderr);
    _exit(70);
}

void removeRoot()
{
    // A child forked without exec runs the exit handlers too; the root is its parent's.
    if (getpid() != owner())
        return;
    std::error_code ignored;
    std::filesystem::remove_all(madeRoot(), ignored);
}

// Removes the root once the process is gone however it went: a watcher process waits for the end of a pipe
// whose other end only this process (and its children until they exec) holds.
void startWatcher(const std::string& root)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        giveUp("cannot watch", root);
    const pid_t middle = fork();
    if (middle < 0)
        giveUp("cannot watch", root);
    if (middle == 0) {
        // Forked once more so the watcher is no child of the test: a runner that kills the test's process tree
        // on time-out leaves it be, and nobody needs to reap it.
        if (fork() != 0)
            _exit(0);
        // Out of the terminal's session, so an interrupt of the run does not end it first, and holding none of
        // the run's output open, so nothing waits for it.
        setsid();
        const int watched = fcntl(ends[0], F_DUPFD, 10);
        const int null = open("/dev/null", O_RDWR);
        for (int fd : { 0, 1, 2 })
            dup2(null, fd);
        dup2(watched, 3);
        close_range(4, ~0U, 0);
        char byte;
        ssize_t got;
        do
            got = read(3, &byte, 1);
        while (got > 0 || (got < 0 && errno == EINTR));
        // Children of the process that outlive it for a moment (a program the test started, ending on its
        // signal) may still write below the root; each pass removes what they left.
        for (int pass = 0; pass < 50 && std::filesystem::exists(root); ++pass) {
            if (pass > 0)
                usleep(200000);
            std::error_code ignored;
            std::filesystem::remove_all(root, ignored);
        }
        _exit(0);
    }
    close(ends[0]);
    waitpid(middle, nullptr, 0);
}

// Runs before every ordinary static initializer of the program, so nothing resolves a folder before the
// home is in place.
__attribute__((constructor(101))) void enterPrivateHome()
{
    const char* named = std::getenv("TMPDIR");
    const std::string temporary = named && *named ? named : "/tmp";
    // A short name, and the root serves as the temporary folder itself: the tests' local sockets live a few
    // folders below it, and a socket's path may not be much longer than 100 bytes.
    std::string root = temporary + "/vt-" + std::to_string(getpid()) + "-XXXXXX";
    if (!mkdtemp(root.data()))
        giveUp("cannot create a folder like", root);
    madeRoot() = root;
    owner() = getpid();
    std::atexit(removeRoot);
    startWatcher(root);

    for (const auto& [variable, folder] : { std::pair { "HOME", "home" }, { "XDG_CONFIG_HOME", "config" },
             { "XDG_DATA_HOME", "data" }, { "XDG_CACHE_HOME", "cache" }, { "XDG_STATE_HOME", "state" } }) {
        const std::string path = root + "/" + folder;
        if (mkdir(path.c_str(), 0700) != 0)
            giveUp("cannot create", path);
        setenv(variable, path.c_str(), 1);
    }
    // Tests hand folders to another user (a child run as nobody): as in /tmp, that user may reach them and
    // make temporary files of its own, but not the settings and data above.
    if (chmod(root.c_str(), 01777) != 0)
        giveUp("cannot open up", root);
    setenv("TMPDIR", root.c_str(), 1);
    // A library named by the user's own environment is the user's, not the tests'.
    unsetenv("VERDANTH_DATA_DIR");
}

} // namespace

namespace PrivateHome {

const std::string& root()
{
    return madeRoot();
}

} // namespace PrivateHome
