#pragma once

#include "Core/ClaudeBridge/AssistantStream.h"

#include <QObject>
#include <QPointer>
#include <QProcessEnvironment>
#include <QStringList>

#include <memory>
#include <optional>

class ClaudeRun;

// Runs one request to the Claude Code tool as a child process (an argument list, never a shell line) and hands
// its output back as an AssistantStream on the calling thread. The stream ends once the process has exited:
// normally, or with a ClaudeError. Stop terminates the tool's process group and kills it when it has not exited
// after a grace period, so a stopped answer always ends with cancelled and leaves no process behind.
class ClaudeRunner : public QObject
{
    Q_OBJECT
public:
    struct Request
    {
        QString executable;
        QString prompt;
        QString workingDirectory;
        std::optional<QString> resumeSessionId;
        std::optional<QString> model;
        QString allowedTools;
        QStringList extraArguments;
    };

    static constexpr int kStopGraceMs = 3000;

    explicit ClaudeRunner(QObject* parent = nullptr);
    ~ClaudeRunner() override;

    // Starts the run as soon as the tool's PATH is known (at once after the first look-up of the process).
    // A launch failure arrives through the stream.
    std::unique_ptr<AssistantStream> run(const Request& request);
    // Stops the latest run; its stream ends with cancelled.
    void stop();
    // Set by stop(), cleared by the next run().
    bool isCancelled() const { return m_cancelled; }

    static QStringList arguments(const Request& request);
    // The application's environment with PATH replaced and the variables that must not reach the tool removed.
    static QProcessEnvironment environment(const QProcessEnvironment& base, const QString& path);

    void setStopGraceMs(int ms) { m_stopGraceMs = ms; }

private:
    QPointer<ClaudeRun> m_latest;
    bool m_cancelled = false;
    int m_stopGraceMs = kStopGraceMs;
};
