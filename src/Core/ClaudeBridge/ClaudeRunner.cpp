#include "Core/ClaudeBridge/ClaudeRunner.h"

#include "Core/ClaudeBridge/ChildEnvironment.h"
#include "Core/ClaudeBridge/ClaudeCLI.h"
#include "Core/ClaudeBridge/ClaudeStreamParser.h"
#include "Core/ClaudeBridge/LineSplitter.h"
#include "Core/ClaudeBridge/ProcessGroup.h"
#include "Core/Support/AppLog.h"

#include <QFutureWatcher>
#include <QProcess>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimer>

#include <cstring>
#include <signal.h>

// One run: the process, its line assembly and what decides how the stream ends. A child of its stream, so
// abandoning the stream deletes the run, which hands a still running process to the reaper.
class ClaudeRun : public QObject
{
public:
    ClaudeRun(AssistantStream* stream, int stopGraceMs)
        : QObject(stream)
        , m_stream(stream)
        , m_stopGraceMs(stopGraceMs)
    {
        stream->setStopHandler([this] { stop(); });
    }

    ~ClaudeRun() override
    {
        if (m_process && m_process->state() != QProcess::NotRunning)
            ProcessGroup::reap(m_process, m_pid, m_stopGraceMs, m_mark);
    }

    void start(const ClaudeRunner::Request& request)
    {
        QFuture<QString> path = ClaudeCLI::environmentPathFuture();
        if (path.isFinished()) {
            launch(request, path.result());
            return;
        }
        path.then(this, [this, request](const QString& found) { launch(request, found); });
    }

    void stop()
    {
        m_cancelled = true;
        if (!m_process) {
            m_stream->finish(ClaudeError::cancelled()); // not launched yet: nothing to wait for
            return;
        }
        if (m_process->state() == QProcess::NotRunning)
            return;
        // What the tool still writes is not read: a flood stops costing anything now, and a tool that keeps
        // writing meets a closed pipe.
        m_process->closeReadChannel(QProcess::StandardOutput);
        ProcessGroup::signal(m_pid, SIGTERM);
        ProcessGroup::signalMarked(m_mark, SIGTERM);
        // The process may outlive this run (a stopped answer's stream is let go at once, and the reaper takes the
        // process over): the kill holds what it needs, never the run.
        QTimer::singleShot(m_stopGraceMs, m_process, [pid = m_pid, mark = m_mark] {
            ProcessGroup::signal(pid, SIGKILL);
            ProcessGroup::signalMarked(mark, SIGKILL);
        });
    }

private:
    void launch(const ClaudeRunner::Request& request, const QString& path)
    {
        if (m_cancelled)
            return;
        m_process = new QProcess(this);
        m_process->setProgram(request.executable);
        m_process->setArguments(ClaudeRunner::arguments(request));
        m_process->setWorkingDirectory(request.workingDirectory);
        QProcessEnvironment environment = ClaudeRunner::environment(QProcessEnvironment::systemEnvironment(), path);
        // Helpers the tool starts in a session of their own leave its group; the mark still finds them on a stop.
        m_mark = ProcessGroup::newMark();
        environment.insert(QLatin1String(ProcessGroup::kMarkVariable), m_mark);
        m_process->setProcessEnvironment(environment);
        m_process->setStandardInputFile(QProcess::nullDevice());
        ProcessGroup::makeLeader(*m_process);
        connect(m_process, &QProcess::readyReadStandardOutput, this, [this] { readOutput(); });
        connect(m_process, &QProcess::readyReadStandardError, this, [this] { readErrors(); });
        connect(m_process, &QProcess::finished, this, &ClaudeRun::exited);
        m_process->start();
        if (!m_process->waitForStarted(-1)) {
            m_stream->finish(launchFailure(request.executable));
            return;
        }
        m_pid = m_process->processId();
    }

    ClaudeError launchFailure(const QString& executable) const
    {
        // Only a missing tool is reported as missing: a bad working folder or an over-long prompt is not the
        // user's installation.
        if (!ClaudeCLI::isExecutableFile(executable))
            return ClaudeError::notFound();
        return ClaudeError::failed(QStringLiteral("Couldn't start Claude Code: ") + m_process->errorString());
    }

    void readOutput()
    {
        if (m_cancelled)
            return;
        for (const QByteArray& line : m_splitter.feed(m_process->readAllStandardOutput()))
            handle(line);
    }

    // Only the tail of standard error is ever shown or classified, so only the tail is kept.
    void readErrors()
    {
        m_stderrText += m_stderrDecoder.decode(m_process->readAllStandardError());
        if (m_stderrText.size() > 2 * ClaudeRunner::kErrorTailCharacters)
            m_stderrText.remove(0, m_stderrText.size() - ClaudeRunner::kErrorTailCharacters);
    }

    void handle(const QByteArray& line)
    {
        if (m_firstLine.isEmpty())
            m_firstLine = line.left(200);
        for (const ClaudeEvent& event : m_parser.parse(QString::fromUtf8(line))) {
            if (event.kind == ClaudeEvent::Kind::result) {
                m_sawResult = true;
                if (event.isError) {
                    m_sawErrorResult = true;
                    m_resultError = event.text.trimmed().isEmpty() ? std::nullopt
                                                                   : std::optional(ClaudeError::classify(event.text));
                }
            }
            m_stream->yield(event);
        }
    }

    void exited(int exitCode, QProcess::ExitStatus exitStatus)
    {
        readOutput();
        if (const auto last = m_splitter.flush())
            handle(*last);
        readErrors();
        if (m_cancelled) {
            // anything the tool left running
            ProcessGroup::signal(m_pid, SIGKILL);
            ProcessGroup::signalMarked(m_mark, SIGKILL);
        }
        m_stream->finish(ending(exitStatus == QProcess::NormalExit ? exitCode : std::max(exitCode, 1),
            exitStatus == QProcess::CrashExit ? std::optional(exitCode) : std::nullopt));
    }

    std::optional<AssistantError> ending(int status, std::optional<int> signalNumber) const
    {
        const QString errorText = m_stderrText.trimmed();
        if (m_cancelled)
            return ClaudeError::cancelled();
        if (m_sawErrorResult) {
            if (m_resultError)
                return *m_resultError;
            // An error result without text: the tool's standard error is the best account of it.
            if (!errorText.isEmpty())
                return ClaudeError::classify(errorText);
            return ClaudeError::failed(QStringLiteral("Claude Code reported an error without details."));
        }
        if (m_sawResult)
            return std::nullopt;
        if (status == 0 && !signalNumber) {
            // A clean exit without any answer would read as the model saying nothing.
            AppLog::error(QStringLiteral("Claude Code: unexpected response, exit code 0 without a result; output: ")
                + QString::fromUtf8(m_firstLine).simplified());
            return ClaudeError::failed(QStringLiteral("Claude Code sent an unexpected response."));
        }
        const ClaudeError classified = ClaudeError::classify(errorText);
        if (classified.kind != ClaudeError::Case::failed)
            return classified;
        if (!errorText.isEmpty()) {
            AppLog::error(QStringLiteral("Claude Code ended with ")
                + (signalNumber ? QStringLiteral("signal ") + QString::number(*signalNumber)
                                : QStringLiteral("exit code ") + QString::number(status))
                + QStringLiteral(": ") + GraphemeText::trailing(errorText, 2000));
        }
        if (signalNumber)
            return ClaudeError::crashed(ClaudeRunner::signalSentence(*signalNumber));
        return ClaudeError::crashed(QStringLiteral("Exit code ") + QString::number(status) + QStringLiteral(". ")
            + GraphemeText::trailing(ClaudeRunner::errorSentence(errorText), 300));
    }

    AssistantStream* m_stream;
    int m_stopGraceMs;
    QProcess* m_process = nullptr;
    qint64 m_pid = 0;
    bool m_cancelled = false;
    LineSplitter m_splitter;
    ClaudeStreamParser m_parser;
    QStringDecoder m_stderrDecoder { QStringDecoder::Utf8 };
    QString m_stderrText;
    QByteArray m_firstLine;
    QString m_mark;
    bool m_sawResult = false;
    bool m_sawErrorResult = false;
    std::optional<ClaudeError> m_resultError;
};

ClaudeRunner::ClaudeRunner(QObject* parent)
    : QObject(parent)
{
}

ClaudeRunner::~ClaudeRunner() = default;

std::unique_ptr<AssistantStream> ClaudeRunner::run(const Request& request)
{
    m_cancelled = false;
    auto stream = std::make_unique<AssistantStream>();
    auto* run = new ClaudeRun(stream.get(), m_stopGraceMs);
    m_latest = run;
    run->start(request);
    return stream;
}

void ClaudeRunner::stop()
{
    m_cancelled = true;
    if (m_latest)
        m_latest->stop();
}

QStringList ClaudeRunner::arguments(const Request& request)
{
    QStringList arguments { QStringLiteral("-p"), request.prompt, QStringLiteral("--output-format"),
        QStringLiteral("stream-json"), QStringLiteral("--verbose"), QStringLiteral("--include-partial-messages"),
        QStringLiteral("--permission-mode"), QStringLiteral("acceptEdits"), QStringLiteral("--allowedTools"),
        request.allowedTools };
    if (request.resumeSessionId && !request.resumeSessionId->isEmpty())
        arguments << QStringLiteral("--resume") << *request.resumeSessionId;
    if (request.model && !request.model->isEmpty())
        arguments << QStringLiteral("--model") << *request.model;
    arguments << request.extraArguments;
    return arguments;
}

QProcessEnvironment ClaudeRunner::environment(const QProcessEnvironment& base, const QString& path)
{
    return ChildEnvironment::make(path, base);
}

QString ClaudeRunner::signalSentence(int signalNumber)
{
    const char* name = ::strsignal(signalNumber);
    return QStringLiteral("Claude Code was stopped by signal ") + QString::number(signalNumber)
        + (name ? QStringLiteral(" (") + QString::fromLocal8Bit(name) + QLatin1Char(')') : QString())
        + QLatin1Char('.');
}

QString ClaudeRunner::errorSentence(const QString& errorText)
{
    QStringList lines;
    for (const QString& line : errorText.split(QLatin1Char('\n'))) {
        if (!line.trimmed().isEmpty())
            lines << line.trimmed();
    }
    if (lines.size() <= 1)
        return lines.value(0);
    // A stack trace: the line that names the error says what happened; the frames go to the log only.
    static const QRegularExpression errorLine(
        QStringLiteral(R"(^(?:[\w.]*(?:Error|Exception)\b|error:|fatal:))"), QRegularExpression::CaseInsensitiveOption);
    for (const QString& line : std::as_const(lines)) {
        if (errorLine.match(line).hasMatch())
            return line;
    }
    return lines.last();
}
