/*
 * Queues log lines from callers and writes them on one worker thread. append formats a line and
 * pushes it under m_mutex, run pops and writes it, m_wake signals new work or stopping, and m_idle
 * an empty queue. m_fd belongs to the worker until the destructor has joined it.
 */
#include "Core/Support/LogWriter.h"

#include <QDateTime>
#include <QDir>

#include <fcntl.h>
#include <unistd.h>

// m_thread is the last member declared, so the state run() uses exists before the thread starts.
LogWriter::LogWriter(QString logsDir)
    : m_logsDir(std::move(logsDir))
    , m_thread([this] { run(); })
{
}

LogWriter::~LogWriter()
{
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex, or the worker could check its condition, miss the notification and
        // sleep on.
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
    if (m_fd >= 0)
        ::close(m_fd);
}

QByteArray LogWriter::formatLine(const QDateTime& when, const char* level, const QString& message)
{
    QByteArray line = when.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")).toLatin1();
    line += " [";
    line += level;
    line += "] ";
    line += message.toUtf8();
    line += '\n';
    return line;
}

void LogWriter::append(const char* level, const QString& message)
{
    QByteArray line = formatLine(QDateTime::currentDateTimeUtc(), level, message);
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(line));
    }
    m_wake.notify_one();
}

void LogWriter::flush()
{
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_queue.empty() && !m_busy; });
}

void LogWriter::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        // Stopping alone is not enough: lines still queued are written first.
        if (m_queue.empty() && m_stopping)
            break;
        QByteArray line = std::move(m_queue.front());
        m_queue.pop_front();
        // Tells flush() that a line has left the queue but is not written yet; the lock is then
        // released so append() need not wait for the disk.
        m_busy = true;
        lock.unlock();
        write(line);
        lock.lock();
        m_busy = false;
        if (m_queue.empty())
            m_idle.notify_all();
    }
    m_idle.notify_all();
}

void LogWriter::write(const QByteArray& line)
{
    if (m_fd < 0) {
        // Without a data root there is no log file; never one relative to the current folder.
        if (m_logsDir.isEmpty())
            return;
        QDir().mkpath(m_logsDir);
        const QByteArray file = QDir(m_logsDir).filePath(QStringLiteral("app.log")).toLocal8Bit();
        m_fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (m_fd < 0)
            return;
    }
    qsizetype done = 0;
    // write() may take only part of the line, so the loop goes on from done; a failure drops the
    // remainder.
    while (done < line.size()) {
        const ssize_t n = ::write(m_fd, line.constData() + done, size_t(line.size() - done));
        if (n <= 0)
            return;
        done += n;
    }
}
