#pragma once

#include "Core/Support/Result.h"

#include <QByteArray>
#include <QString>

#include <functional>

// An exclusive flock(2) on a file or folder that some work is writing. The kernel drops it when the process ends
// in any way, so a sweep at a later start tells what a killed process left (unlocked) from what a running one
// still writes (locked), in this process or another.
class WorkLock
{
public:
    // Locks what is at the path and checks that it is still there afterwards: a sweep may have removed it between
    // its creation and the lock, and then the caller makes a new one.
    static Result<WorkLock> hold(const QString& path);
    // Creates the file (mode 0600, failing when anything has the name) and holds it.
    static Result<WorkLock> createFile(const QString& path);
    // Creates the folder (mode 0700, failing when anything has the name) and holds it.
    static Result<WorkLock> createFolder(const QString& path);

    // When nobody holds what is at the path, runs `remove` while holding it and gives its answer; false when it is
    // held, gone, or replaced meanwhile. A symbolic link is never followed.
    static bool removeIfAbandoned(const QString& path, const std::function<bool()>& remove);
    // True when the open descriptor is still the file the path names (not removed or replaced since it was opened).
    static bool isStillAt(int fd, const QByteArray& path);

    WorkLock(WorkLock&& other) noexcept;
    WorkLock& operator=(WorkLock&& other) noexcept;
    WorkLock(const WorkLock&) = delete;
    WorkLock& operator=(const WorkLock&) = delete;
    ~WorkLock();

    const QString& path() const { return m_path; }

private:
    WorkLock(QString path, int fd);

    QString m_path;
    int m_fd = -1;
};
