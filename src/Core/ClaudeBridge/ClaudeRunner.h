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
    // Characters of the tool's standard error kept (its tail): all that is shown, classified or logged.
    static constexpr qsizetype kErrorTailCharacters = 16 * 1024;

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
    // ChildEnvironment::make with the tool's PATH.
    static QProcessEnvironment environment(const QProcessEnvironment& base, const QString& path);

    // "Claude Code was stopped by signal 9 (Killed)."
    static QString signalSentence(int signalNumber);
    // The one line of an error text that says what went wrong: the text itself when it is one line, else the
    // line naming the error (a stack trace's "Error: …"), else the last line.
    static QString errorSentence(const QString& errorText);

    void setStopGraceMs(int ms) { m_stopGraceMs = ms; }

private:
    QPointer<ClaudeRun> m_latest;
    bool m_cancelled = false;
    int m_stopGraceMs = kStopGraceMs;
};
