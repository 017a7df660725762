// verdanth-swap FIRST SECOND: exchanges two sibling paths in one rename(2) step (renameat2 with RENAME_EXCHANGE)
// and syncs their folder. The install script runs it to put a complete new tree in place of the installed one, so
// that at every instant, a kill or a power cut included, the install folder holds one whole release: no /bin/sh
// command can exchange two folders, and two renames leave a moment with no install at all. A filesystem without
// the exchange (some network and FAT filesystems) refuses it and nothing changes.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: verdanth-swap FIRST SECOND\n");
        return 2;
    }
    if (::renameat2(AT_FDCWD, argv[1], AT_FDCWD, argv[2], RENAME_EXCHANGE) != 0) {
        const int error = errno;
        std::fprintf(stderr, "verdanth-swap: %s <-> %s: %s\n", argv[1], argv[2], std::strerror(error));
        return 1;
    }
    // The exchanged names reach the disk before the script removes the replaced tree.
    for (const std::string& folder : { folderOf(argv[1]), folderOf(argv[2]) }) {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    }
    return 0;
}
