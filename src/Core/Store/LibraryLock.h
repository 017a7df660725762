#pragma once

#include "Core/Support/Result.h"

#include <QString>

#include <memory>

// The lock of one data root's library between processes: every process that has the library open holds it
// shared (the window process and a headless import alike), and a restore's swap holds it exclusively while it
// moves the database and assets, so no process writes into files that are about to be moved aside. An flock(2)
// on <root>/library.lock, dropped by the kernel however the process ends, so a crash never leaves it held.
class LibraryLock
{
public:
    enum class Mode { Shared, Exclusive };
    // The error code when another process held the lock for the whole wait.
    static constexpr int kBusy = -7101;
    static constexpr const char* kFileName = "library.lock";

    // Waits up to waitMs for the lock; 0 tries once.
    static Result<std::unique_ptr<LibraryLock>> acquire(const QString& root, Mode mode, int waitMs);
    ~LibraryLock();

    LibraryLock(const LibraryLock&) = delete;
    LibraryLock& operator=(const LibraryLock&) = delete;

private:
    explicit LibraryLock(int fd)
        : m_fd(fd)
    {
    }
    int m_fd = -1;
};
