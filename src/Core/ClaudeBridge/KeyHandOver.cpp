#include "Core/ClaudeBridge/KeyHandOver.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KeyHandOver {

std::optional<int> send(const QByteArray& secret)
{
    if (secret.isEmpty() || secret.size() > kMaxBytes)
        return std::nullopt;
    int ends[2];
#ifdef __linux__
    if (pipe2(ends, O_CLOEXEC) != 0)
        return std::nullopt;
#else
    // Where pipe2 is missing, a process started between these calls by another thread would inherit the ends.
    if (pipe(ends) != 0)
        return std::nullopt;
    fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    fcntl(ends[1], F_SETFD, FD_CLOEXEC);
#endif
    // A pipe holds far more than kMaxBytes, so the write never waits for a reader.
    qsizetype written = 0;
    while (written < secret.size()) {
        const ssize_t n = write(ends[1], secret.constData() + written, size_t(secret.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += n;
    }
    close(ends[1]);
    if (written != secret.size()) {
        close(ends[0]);
        return std::nullopt;
    }
    return ends[0];
}

std::optional<QByteArray> receive(const QByteArray& descriptor)
{
    bool ok = false;
    const int fd = descriptor.toInt(&ok);
    // Standard input may well be a pipe the user gave; it is never read as a key.
    if (!ok || fd <= STDERR_FILENO)
        return std::nullopt;
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode))
        return std::nullopt;
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 || (flags & O_ACCMODE) == O_WRONLY) {
        close(fd);
        return std::nullopt;
    }
    QByteArray secret;
    char buffer[512];
    bool ended = false;
    while (secret.size() <= kMaxBytes) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ended = n == 0; // a writer still open (EAGAIN) could hold back the rest
            break;
        }
        secret.append(buffer, n);
    }
    close(fd);
    if (!ended || secret.isEmpty() || secret.size() > kMaxBytes)
        return std::nullopt;
    return secret;
}

} // namespace KeyHandOver
