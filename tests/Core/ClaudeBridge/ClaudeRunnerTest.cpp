/*
 * Runs ClaudeRunner against real child processes, mostly FakeClaudeTool playing a named scenario,
 * and checks the events, the error and the end its stream delivers. In the usual path a ToolRun
 * prepares the request, run() starts the tool and returns a stream, collect() gathers what
 * arrives, and the test then reads back what the tool recorded about its arguments, environment
 * and pids. Tests of stopping first wait until the tool has recorded its child, then stop, cancel
 * or drop the stream and poll until the processes are gone. Loops outside a collector run the
 * event loop themselves, so that the runner's work in this thread can go on.
 */
#include "Core/ClaudeBridge/ClaudeRunner.h"
#include "Core/ClaudeBridge/ClaudeCLI.h"

#include "Support/FakeClaudeTool.h"
#include "Support/ScopedEnv.h"
#include "Support/StreamCollector.h"
#include "Support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

using E = ClaudeEvent;

// The order of the members matters: they are destroyed from last to first, so the runner goes
// before the tool and the folder it works in, and the folder exists by the time the constructor
// puts the tool there.
struct ToolRun
{
    std::unique_ptr<QTemporaryDir> dir = TestSupport::makeTempDir();
    std::unique_ptr<FakeClaudeTool> tool;
    ClaudeRunner runner;
    ClaudeRunner::Request request;

    explicit ToolRun(const QString& scenario)
    {
        tool = std::make_unique<FakeClaudeTool>(dir->path(), scenario);
        request.executable = tool->path();
        request.prompt = QStringLiteral("What does Romans 5:1 say about peace?");
        request.workingDirectory = dir->path();
        request.allowedTools = QStringLiteral("WebSearch,WebFetch,Read,Write,Bash(curl:*)");
        // The grace is the time a tool has between being asked to end and being killed; a short
        // one keeps the tests with stubborn tools quick.
        runner.setStopGraceMs(300);
    }

    // Uses the request as it stands at the call, so a test may change it after construction and
    // may run the same runner again. The stream lives only until this returns; if the collector
    // gives up after 60 seconds, dropping the stream ends the run.
    CollectedStream collectRun(const std::function<void(AssistantStream&)>& afterFirstEvent = {})
    {
        auto stream = runner.run(request);
        return collect(*stream, 60000, afterFirstEvent);
    }
};

// Runs the event loop while it polls, so a stop that still has timed steps to take in this thread
// isn't held up by the wait. The process is looked at once more at the end, so one that goes just
// at the limit still counts as gone.
bool waitUntilGone(qint64 pid, int timeoutMs = 30000)
{
    QElapsedTimer clock;
    clock.start();
    while (FakeClaudeTool::processAlive(pid) && clock.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents() returns at once when nothing is pending; without the pause the loop
        // would spin.
        QThread::msleep(10);
    }
    return !FakeClaudeTool::processAlive(pid);
}

} // namespace

TEST(ClaudeRunner, ArgumentsInOrder)
{
    ClaudeRunner::Request request;
    request.prompt = QStringLiteral("Ask");
    request.allowedTools = QStringLiteral("Read");
    // Set to an empty id instead of left alone, to show that a blank id doesn't add --resume with
    // nothing to resume.
    request.resumeSessionId = QString();
    const QStringList base { QStringLiteral("-p"), QStringLiteral("Ask"), QStringLiteral("--output-format"),
        QStringLiteral("stream-json"), QStringLiteral("--verbose"), QStringLiteral("--include-partial-messages"),
        QStringLiteral("--permission-mode"), QStringLiteral("acceptEdits"), QStringLiteral("--allowedTools"),
        QStringLiteral("Read") };
    EXPECT_EQ(ClaudeRunner::arguments(request), base) << "an empty session id and no model add nothing";

    request.resumeSessionId = QStringLiteral("s-1");
    request.model = QStringLiteral("opus");
    // Extra arguments go at the very end, after --resume and --model, and are passed on word for
    // word.
    request.extraArguments = { QStringLiteral("--json-schema"), QStringLiteral("{}") };
    const QStringList more { QStringLiteral("--resume"), QStringLiteral("s-1"), QStringLiteral("--model"),
        QStringLiteral("opus"), QStringLiteral("--json-schema"), QStringLiteral("{}") };
    EXPECT_EQ(ClaudeRunner::arguments(request), base + more);
}

TEST(ClaudeRunner, FullRunGivesEveryEventAndTheToolAQuietStart)
{
    // The first two variables are set here so that their absence from the tool's environment means
    // something. The third shows that the rest is passed on and the tool isn't simply given an
    // empty environment.
    ScopedEnv nested("CLAUDECODE", "1");
    ScopedEnv key("VERDANTH_OPENROUTER_KEY", "sk-or-v1-secret");
    ScopedEnv kept("VERDANTH_TEST_MARKER", "kept");
    ToolRun run(QStringLiteral("full-run"));
    run.request.resumeSessionId = QStringLiteral("earlier-session");
    run.request.model = QStringLiteral("sonnet");
    const CollectedStream collected = run.collectRun();

    const QString answer = QStringLiteral("Grace — χάρις, and חֶסֶד.");
    // One web search gives two events, the first as soon as the tool is named and the second once
    // its query is known. The three deltas joined make up the answer, which the assistant message
    // and the result then repeat whole.
    const QList<ClaudeEvent> expected {
        E::sessionStarted(QStringLiteral("9f2c6d1e-session")),
        E::toolUse(QStringLiteral("WebSearch"), QString()),
        E::toolUse(QStringLiteral("WebSearch"), QStringLiteral("Searching the web: Romans 5 grace")),
        E::textDelta(QStringLiteral("Grace — ")),
        E::textDelta(QStringLiteral("χάρις")),
        E::textDelta(QStringLiteral(", and חֶסֶד.")),
        E::assistantMessage(answer),
        E::toolUse(QStringLiteral("Read"), QStringLiteral("Reading romans-5.md")),
        E::toolUse(QStringLiteral("Bash"), QStringLiteral("Downloading an image")),
        E::result(answer, false, QStringLiteral("9f2c6d1e-session"), 0.0421),
    };
    EXPECT_EQ(collected.events, expected) << collected.describeEvents().toStdString();
    EXPECT_FALSE(collected.error) << collected.errorText().toStdString();
    // A stream has to report its end exactly once, also after a result event has already come.
    EXPECT_EQ(collected.finishedCount, 1);

    // The order itself is pinned with literal values in ArgumentsInOrder; this checks that the
    // same list reaches the process unchanged.
    EXPECT_EQ(run.tool->arguments(), ClaudeRunner::arguments(run.request));
    // Both sides are made canonical because a temporary folder may be reached through a symbolic
    // link, in which case the tool could report the same folder under another name.
    EXPECT_EQ(
        QFileInfo(run.tool->folder()).canonicalFilePath(), QFileInfo(run.request.workingDirectory).canonicalFilePath());
    // With its input at the end from the start, the tool can't sit waiting for more of the prompt.
    EXPECT_TRUE(run.tool->inputWasAtEnd());
    const auto environment = run.tool->environment();
    EXPECT_FALSE(environment.contains(QStringLiteral("CLAUDECODE")));
    EXPECT_FALSE(environment.contains(QStringLiteral("VERDANTH_OPENROUTER_KEY"))) << "the key never reaches the tool";
    EXPECT_EQ(environment.value(QStringLiteral("VERDANTH_TEST_MARKER")), QStringLiteral("kept"));
    EXPECT_EQ(environment.value(QStringLiteral("PATH")), ClaudeCLI::environmentPath());
}

TEST(ClaudeRunner, OutputShapesTable)
{
    const struct
    {
        const char* scenario;
        // The complete list in order, so an extra event made out of a bad line fails the row just
        // as a missing one does.
        QList<ClaudeEvent> events;
    } cases[] = {
        { "malformed", { E::textDelta(QStringLiteral("kept")), E::result(QStringLiteral("kept"), false) } },
        // The character's bytes arrive in two reads.
        { "split-character", { E::textDelta(QStringLiteral("αβ")), E::result(QStringLiteral("αβ"), false) } },
        // Invalid UTF-8 is replaced, and a line of control bytes is passed over.
        { "invalid-bytes", { E::textDelta(QStringLiteral("a\uFFFDb")), E::result(QStringLiteral("ok"), false) } },
        { "last-line-without-newline",
            { E::textDelta(QStringLiteral("almost")),
                E::result(QStringLiteral("almost"), false, QStringLiteral("s-last")) } },
    };
    // No row expects an error: a line that can't be read is skipped and the run goes on. In
    // last-line-without-newline, the text left over when the output ends is still read as a line,
    // or the result would be lost.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        ToolRun run(QString::fromUtf8(c.scenario));
        const CollectedStream collected = run.collectRun();
        EXPECT_EQ(collected.events, c.events) << collected.describeEvents().toStdString();
        EXPECT_FALSE(collected.error) << collected.errorText().toStdString();
    }
}

// What the tool says decides the kind of error before its exit code does: exit2-usage-limit is a
// rate limit, while exit2-silent is a crash. The code becomes a prefix to the detail, so a silent
// exit leaves "Exit code 2. " with nothing after it. In success-then-exit1 a good result has
// already come, and the exit code no longer makes the run fail.
TEST(ClaudeRunner, EndingsTable)
{
    const QString noDetails = QStringLiteral("Claude Code reported an error without details.");
    const struct
    {
        const char* scenario;
        std::optional<AssistantError> error;
        // An error result is still delivered as an event and the error follows at the end, so the
        // error-result rows expect both.
        int resultEvents;
    } cases[] = {
        { "exit1-login", ClaudeError::notLoggedIn(QStringLiteral("Invalid API key · Please run /login")), 0 },
        { "exit1-usage-limit", ClaudeError::rateLimited(QStringLiteral("Claude AI usage limit reached|1767225600")),
            0 },
        { "exit1-other", ClaudeError::crashed(QStringLiteral("Exit code 1. Error: ENOSPC: no space left on device")),
            0 },
        { "exit1-silent", ClaudeError::crashed(QStringLiteral("Exit code 1. ")), 0 },
        { "exit2-silent", ClaudeError::crashed(QStringLiteral("Exit code 2. ")), 0 },
        { "exit2-usage-limit", ClaudeError::rateLimited(QStringLiteral("usage limit")), 0 },
        { "success-then-exit1", std::nullopt, 1 },
        { "error-result-exit0",
            ClaudeError::rateLimited(QStringLiteral(
                R"(API Error: 429 {"type":"error","error":{"type":"rate_limit_error","message":"rate limit"}})")),
            1 },
        { "error-result-empty", ClaudeError::failed(noDetails), 1 },
        { "error-result-empty-stderr", ClaudeError::notLoggedIn(QStringLiteral("Invalid API key · Please run /login")),
            1 },
        // A clean exit without a result is no empty answer.
        { "exit0-without-result", ClaudeError::failed(QStringLiteral("Claude Code sent an unexpected response.")), 0 },
        { "killed", ClaudeError::crashed(QStringLiteral("Claude Code was stopped by signal 9 (Killed).")), 0 },
        // A stack trace shows the line naming the error; the frames go to the log.
        { "stack-trace",
            ClaudeError::crashed(
                QStringLiteral("Exit code 1. TypeError: Cannot read properties of undefined (reading 'map')")),
            0 },
        // 50 MB on standard error: only the tail is kept, and its error line is shown.
        { "flooded-stderr", ClaudeError::crashed(QStringLiteral("Exit code 1. Error: out of patience")), 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        ToolRun run(QString::fromUtf8(c.scenario));
        const CollectedStream collected = run.collectRun();
        EXPECT_EQ(collected.error, c.error) << collected.errorText().toStdString();
        EXPECT_EQ(std::count_if(collected.events.begin(), collected.events.end(),
                      [](const ClaudeEvent& e) { return e.kind == ClaudeEvent::Kind::result; }),
            c.resultEvents);
        // Rows without a result are left out, as their list may be empty and last() needs an
        // element.
        if (c.resultEvents) {
            EXPECT_EQ(collected.events.last().kind, ClaudeEvent::Kind::result) << "the result comes before the end";
        }
    }
}

TEST(ClaudeRunner, DeltasArriveWhileTheToolWorks)
{
    // The tool writes a delta, then works on until the delta has been received: a delta held back until the tool
    // ends would never come, nor would the end. The latency itself is measured by the benchmark.
    ToolRun run(QStringLiteral("slow"));
    // Works on the stream directly and not through collectRun(), because the tool has to be
    // answered from inside the handler, at the moment the delta arrives.
    auto stream = run.runner.run(run.request);
    qint64 writtenAt = 0;
    bool receivedWhileRunning = false;
    QObject::connect(stream.get(), &AssistantStream::eventReceived, [&](const ClaudeEvent& event) {
        if (event.kind == ClaudeEvent::Kind::textDelta) {
            // The delta's text is a number written by the tool. Text that isn't a number gives 0,
            // so the check for a value above 0 also shows that a delta came at all.
            writtenAt = event.text.toLongLong();
            // Noted inside the handler, as the stream is finished by the time the wait below
            // returns.
            receivedWhileRunning = !stream->isFinished();
            // This file is what the tool is waiting for; without it the tool would not go on to
            // its end and the wait would run out.
            TestSupport::writeFile(run.dir->filePath(QStringLiteral("delta-received")), QByteArray());
        }
    });
    ASSERT_TRUE(stream->waitForFinished(60000)) << "the delta waited for the end";
    ASSERT_GT(writtenAt, 0);
    EXPECT_TRUE(receivedWhileRunning);
    EXPECT_FALSE(stream->error());
}

TEST(ClaudeRunner, StopEndsAToolThatIgnoresTerminate)
{
    ToolRun run(QStringLiteral("ignores-term"));
    const CollectedStream collected = run.collectRun([&](AssistantStream&) {
        // Let the tool reach its "ignore SIGTERM" and start its child.
        QElapsedTimer clock;
        clock.start();
        // childPid() gives 0 until the tool has recorded its child. A stop before that could catch
        // the tool while a plain terminate still ends it, and the kill would go untested.
        while (!run.tool->childPid() && clock.elapsed() < 30000)
            QThread::msleep(10);
        run.runner.stop();
    });
    EXPECT_EQ(collected.events, QList<ClaudeEvent>({ E::sessionStarted(QStringLiteral("stubborn")) }));
    // The tool dies by a signal here, as in the "killed" row of EndingsTable, but a death that
    // stop() brought about is reported as cancelled and not as a crash.
    EXPECT_EQ(collected.error, AssistantError(ClaudeError::cancelled()));
    EXPECT_TRUE(run.runner.isCancelled());
    // The tool would hang for ten minutes; the run ends within the collector's wait only through the kill.
    EXPECT_TRUE(collected.finished);
    EXPECT_TRUE(waitUntilGone(run.tool->pid()));
    EXPECT_TRUE(waitUntilGone(run.tool->childPid())) << "nothing the tool started is left";
}

// A process that starts a session of its own also leaves the tool's process group, so a signal
// sent to that group doesn't reach it. The helper's end therefore has to be checked apart from the
// tool's.
TEST(ClaudeRunner, StopEndsAHelperThatLeftTheToolsSession)
{
    ToolRun run(QStringLiteral("detached-helper"));
    const CollectedStream collected = run.collectRun([&](AssistantStream&) {
        QElapsedTimer clock;
        clock.start();
        while (!run.tool->childPid() && clock.elapsed() < 30000)
            QThread::msleep(10);
        run.runner.stop();
    });
    EXPECT_EQ(collected.error, AssistantError(ClaudeError::cancelled()));
    // Makes sure the helper was started and recorded; without a pid the wait for its end would
    // prove nothing.
    ASSERT_GT(run.tool->detachedPid(), 0);
    EXPECT_TRUE(waitUntilGone(run.tool->pid()));
    EXPECT_TRUE(waitUntilGone(run.tool->detachedPid())) << "a helper in a session of its own is stopped too";
}

TEST(ClaudeRunner, CancellingTheStreamStopsTheRunAndTheNextRunStartsClean)
{
    ToolRun run(QStringLiteral("hangs"));
    const CollectedStream stopped = run.collectRun([](AssistantStream& stream) { stream.cancel(); });
    EXPECT_EQ(stopped.error, AssistantError(ClaudeError::cancelled()));
    EXPECT_TRUE(waitUntilGone(run.tool->pid()));

    // A stop made between runs must not be remembered and cancel the next one.
    run.runner.stop(); // a stop with nothing running
    FakeClaudeTool next(run.dir->path(), QStringLiteral("success-then-exit1"), QStringLiteral("claude-next"));
    // The same runner is used again with another tool. This scenario ends without an error, so a
    // cancelled state carried over from the first run would show up as one.
    run.request.executable = next.path();
    const CollectedStream after = run.collectRun();
    EXPECT_FALSE(run.runner.isCancelled());
    EXPECT_FALSE(after.error) << after.errorText().toStdString();
}

TEST(ClaudeRunner, AbandoningTheStreamStopsTheTool)
{
    ToolRun run(QStringLiteral("ignores-term"));
    auto stream = run.runner.run(run.request);
    QElapsedTimer clock;
    clock.start();
    // Nothing collects this stream, so the loop runs the events itself while the tool starts.
    while (!run.tool->childPid() && clock.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_GT(run.tool->childPid(), 0);
    // Destroying the stream is the only request to stop: stop() isn't called and the runner is
    // still alive. The tool ignores terminate, so the waits below also need the kill that follows
    // the grace.
    stream.reset();
    EXPECT_TRUE(waitUntilGone(run.tool->pid()));
    EXPECT_TRUE(waitUntilGone(run.tool->childPid()));
}

// The tool is a script whose interpreter lies in a folder that only the login shell's PATH names, and the login
// shell is fish-like: `echo $PATH` gives the folders with blanks between them.
TEST(ClaudeRunner, TheToolFindsItsInterpreterThroughAFishLoginShell)
{
    auto dir = TestSupport::makeTempDir();
    const auto write = [](const QString& path, const QByteArray& text) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    };
    // Lies inside the temporary folder, so the interpreter can be found only if the PATH printed
    // by the fake login shell gets through to the tool.
    const QString nodeFolder = dir->filePath(QStringLiteral("node/bin"));
    // Passes its arguments on to /bin/sh. When the tool starts, env looks up verdanth-fake-node in
    // PATH, this script runs the tool's text as sh, and the one result line is printed. With the
    // folder missing from PATH, env would fail and no result would come.
    write(nodeFolder + QStringLiteral("/verdanth-fake-node"), "#!/bin/sh\nexec /bin/sh \"$@\"\n");
    const QString tool = write(dir->filePath(QStringLiteral("claude")),
        "#!/usr/bin/env verdanth-fake-node\n"
        "echo '{\"type\":\"result\",\"subtype\":\"success\",\"is_error\":false,\"result\":\"Found.\"}'\n");
    const QString fish = write(dir->filePath(QStringLiteral("fish")),
        "#!/bin/sh\nPATH=/usr/bin:/bin:" + nodeFolder.toUtf8()
            + "; export PATH\ncase \"$2\" in 'echo $PATH') echo \"$PATH\" | tr ':' ' ' ;; *) eval \"$2\" ;; esac\n");
    ScopedEnv shell("SHELL", fish);
    // The path is kept between calls, so it has to be refreshed after SHELL is set and before the
    // run starts; otherwise the tool would get the folders of an earlier shell.
    ClaudeCLI::refreshEnvironmentPath().waitForFinished();
    ASSERT_TRUE(ClaudeCLI::environmentPath().split(QLatin1Char(':')).contains(nodeFolder));

    ClaudeRunner runner;
    ClaudeRunner::Request request;
    request.executable = tool;
    request.workingDirectory = dir->path();
    auto stream = runner.run(request);
    const CollectedStream collected = collect(*stream);
    EXPECT_FALSE(collected.error) << collected.errorText().toStdString();
    EXPECT_EQ(collected.events, QList<ClaudeEvent>({ E::result(QStringLiteral("Found."), false) }));
    // The kept path outlives this test while the interpreter's folder goes with the temporary one.
    // /bin/false gives no listing, so the refresh leaves the fixed folders alone.
    ScopedEnv quiet("SHELL", "/bin/false");
    ClaudeCLI::refreshEnvironmentPath().waitForFinished(); // later tests get the quick PATH again
}

TEST(ClaudeRunner, LaunchFailuresTable)
{
    auto dir = TestSupport::makeTempDir();
    FakeClaudeTool tool(dir->path(), QStringLiteral("full-run"));
    const QString plain = dir->filePath(QStringLiteral("plain"));
    QFile(plain).open(QIODevice::WriteOnly);
    // The long prompt is 200 * 1024 = 204800 bytes in a single argument, above the 131072 that
    // Linux allows for one. The start then fails in the system call, whose message has to appear
    // in the detail.
    const struct
    {
        const char* name;
        QString executable;
        QString folder;
        QString prompt;
        std::optional<ClaudeError::Case> kind;
        const char* detailContains;
    } cases[] = {
        { "Missing", dir->filePath(QStringLiteral("nowhere/claude")), dir->path(), QStringLiteral("q"),
            ClaudeError::Case::notFound, "" },
        { "NotExecutable", plain, dir->path(), QStringLiteral("q"), ClaudeError::Case::notFound, "" },
        { "MissingFolder", tool.path(), dir->filePath(QStringLiteral("gone")), QStringLiteral("q"),
            ClaudeError::Case::failed, "Couldn't start Claude Code: " },
        { "PromptOver128KiB", tool.path(), dir->path(), QStringLiteral("a").repeated(200 * 1024),
            ClaudeError::Case::failed, "Argument list too long" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClaudeRunner runner;
        ClaudeRunner::Request request;
        request.executable = c.executable;
        request.workingDirectory = c.folder;
        request.prompt = c.prompt;
        auto stream = runner.run(request);
        // An end reported inside run() would come before the caller holds the stream and can
        // listen to it.
        EXPECT_FALSE(stream->isFinished()) << "the end is delivered later, never inside run()";
        const CollectedStream collected = collect(*stream);
        EXPECT_TRUE(collected.events.isEmpty());
        ASSERT_TRUE(collected.error);
        // The collected error can hold more than one type; get_if gives null for another one, and
        // the assertion stops the test before the pointer is used.
        const auto* error = std::get_if<ClaudeError>(&*collected.error);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind, c.kind);
        EXPECT_TRUE(error->detail.contains(QLatin1String(c.detailContains))) << error->detail.toStdString();
    }
}

// The tool gets standard input, output and error and nothing else this process holds, even descriptors left open
// across exec (as the web engine's shared memory and sockets are).
TEST(ClaudeRunner, TheToolInheritsOnlyTheStandardDescriptors)
{
    int leaked[2] = { -1, -1 };
    // Made with plain system calls and without the close-on-exec flag, so these descriptors do
    // stay open across exec unless the runner sees to it. QFile sets that flag itself and would
    // prove nothing.
    ASSERT_EQ(::pipe(leaked), 0);
    const int file = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(file, 0);
    auto dir = TestSupport::makeTempDir();
    const QString tool = dir->filePath(QStringLiteral("claude"));
    const QString pidFile = dir->filePath(QStringLiteral("pid"));
    // The pid is written to a second file and then renamed, so the loop below finds either no file
    // or the whole number. exec keeps the process id, so the recorded number goes on to name the
    // sleep.
    TestSupport::writeFile(tool,
        QStringLiteral("#!/bin/sh\necho $$ > '%1.part' && mv '%1.part' '%1'\nexec sleep 600\n").arg(pidFile).toUtf8());
    ASSERT_TRUE(QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    ClaudeRunner runner;
    runner.setStopGraceMs(300);
    ClaudeRunner::Request request;
    request.executable = tool;
    request.prompt = QStringLiteral("Which descriptors?");
    request.workingDirectory = dir->path();
    auto stream = runner.run(request);
    QElapsedTimer clock;
    clock.start();
    while (!QFileInfo::exists(pidFile) && clock.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const qint64 pid = TestSupport::readFile(pidFile).trimmed().toLongLong();
    ASSERT_GT(pid, 0);
    // The tool replaces itself with sleep: what it holds then is what it inherited.
    while (!QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)).endsWith(QStringLiteral("sleep"))
        && clock.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // QDir::System is needed because the entries may lead to pipes, sockets or devices, which QDir
    // otherwise leaves out. Sorting by name makes the list comparable with the expected one.
    const auto held = [&] {
        return QDir(QStringLiteral("/proc/%1/fd").arg(pid))
            .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System, QDir::Name);
    };
    // sleep's own start-up opens and closes files (its loader's, its locale's): what it holds once it sleeps is
    // what it inherited, and an inherited descriptor never goes away.
    const auto sleeping = [&] {
        const QByteArray stat = TestSupport::readFile(QStringLiteral("/proc/%1/stat").arg(pid));
        // The state letter follows the program's name in parentheses, and the last ')' is taken
        // because the name may contain one. In "4711 (sleep) S 1" it is at 11, so the letter is
        // read at 13. An unreadable file gives an empty text and counts as not sleeping.
        return stat.mid(stat.lastIndexOf(')') + 2, 1) == "S";
    };
    const QStringList standard { "0", "1", "2" };
    // Starts a fresh 30 seconds, whatever the two waits above have used up.
    clock.restart();
    // Ends early only when both conditions hold. An inherited descriptor would keep it going to
    // the limit, and the check after it then shows the list that was found.
    while ((!sleeping() || held() != standard) && clock.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(held(), standard);
    // The sleep would go on for ten minutes, so the test ends it and waits until it is gone.
    runner.stop();
    EXPECT_TRUE(waitUntilGone(pid));
    ::close(leaked[0]);
    ::close(leaked[1]);
    ::close(file);
}
