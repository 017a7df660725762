#pragma once

#include <QDateTime>
#include <QString>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

// Appends lines to logs/app.log from one worker thread, in submission order. The file is opened on the
// first line and kept open; while it cannot be opened each line retries and is lost. Errors are swallowed.
class LogWriter
{
public:
    explicit LogWriter(QString logsDir);
    ~LogWriter(); // drains the queue before returning
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    // Formats the line with the current time on the caller's thread and queues it.
    void append(const char* level, const QString& message);
    // Blocks until every queued line has been written.
    void flush();

    static QByteArray formatLine(const QDateTime& when, const char* level, const QString& message);

private:
    void run();
    void write(const QByteArray& line);

    const QString m_logsDir;
    int m_fd = -1;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<QByteArray> m_queue;
    bool m_busy = false;
    bool m_stopping = false;
    std::thread m_thread;
};
