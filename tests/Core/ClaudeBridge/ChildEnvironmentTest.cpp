/*
 * Starts real child processes with a marked key in the test's own environment and checks what each
 * child received. Stub tools, a stub login shell and a stub program write their environment to
 * files, which are read back as maps. Each table entry runs one way of starting a child and
 * returns its record; the loop at the end applies the same checks to all of them. The entries that
 * go through the login shell share one record file, so each deletes it before it starts.
 */
#include "Core/ClaudeBridge/ChildEnvironment.h"
#include "Core/ClaudeBridge/ClaudeCLI.h"
#include "Core/ClaudeBridge/ClaudeRunner.h"
#include "Core/Relaunch/Relaunch.h"

#include "Support/FakeClaudeTool.h"
#include "Support/ScopedEnv.h"
#include "Support/StreamCollector.h"
#include "Support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The NUL-separated `env -0` record of a child as name → value.
QMap<QString, QString> readEnvironment(const QString& path)
{
    // Records are split at NUL because a value may contain line breaks, and at the first equals
    // sign because a value may contain more of them. The check for a position above zero drops the
    // empty piece after the final NUL.
    QMap<QString, QString> variables;
    for (const QByteArray& entry : TestSupport::readFile(path).split('\0')) {
        const qsizetype equals = entry.indexOf('=');
        if (equals > 0)
            variables.insert(QString::fromUtf8(entry.left(equals)), QString::fromUtf8(entry.mid(equals + 1)));
    }
    return variables;
}

// A login shell that records its environment, then runs its command as sh would.
QString recordingShell(const QString& folder, const QString& record)
{
    const QString path = folder + QStringLiteral("/recording-shell");
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    // The command is the second argument, after the shell's option. Running it with eval lets the
    // caller receive real output, so the recording doesn't change the path being tested.
    file.write("#!/bin/sh\nenv -0 > '" + record.toUtf8() + "'\neval \"$2\"\n");
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// A program that records its environment, for the relaunch to start.
QString recordingProgram(const QString& folder, const QString& record)
{
    const QString path = folder + QStringLiteral("/recording-program");
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    // Written under a temporary name and then renamed, so the record appears only once it is
    // complete. The test waits for the file to exist and could otherwise read half of it.
    file.write("#!/bin/sh\nenv -0 > '" + record.toUtf8() + ".part' && mv '" + record.toUtf8() + ".part' '"
        + record.toUtf8() + "'\n");
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

} // namespace

// Every process Verdanth starts for the assistant is asked for its environment: the key is never in it.
TEST(ChildEnvironment, NoChildReceivesTheKey)
{
    auto dir = TestSupport::makeTempDir();
    // Set in the test's own process, from which a child inherits it unless the code that starts
    // the child takes it out.
    ScopedEnv key("VERDANTH_OPENROUTER_KEY", "sk-or-v1-secret");
    ScopedEnv nested("CLAUDECODE", "1");
    // A harmless variable that must get through, used below to prove that a record is real.
    ScopedEnv marker("VERDANTH_TEST_MARKER", "kept");
    ScopedEnv home("HOME", dir->path());
    ScopedEnv unforced("VERDANTH_CLAUDE_CLI", nullptr);

    FakeClaudeTool runTool(dir->path(), QStringLiteral("full-run"), QStringLiteral("claude-run"));
    FakeClaudeTool versionTool(dir->path(), QStringLiteral("version"), QStringLiteral("claude-version"));
    const QString shellRecord = dir->filePath(QStringLiteral("shell-environment"));
    ScopedEnv shell("SHELL", recordingShell(dir->path(), shellRecord));

    const struct
    {
        const char* child;
        // Called only in the loop, so each child starts under its own trace. The lambdas capture
        // locals by reference and must not outlive this test.
        std::function<QMap<QString, QString>()> runAndRecord;
    } children[] = {
        { "runner",
            [&] {
                ClaudeRunner runner;
                ClaudeRunner::Request request;
                request.executable = runTool.path();
                request.prompt = QStringLiteral("q");
                request.workingDirectory = dir->path();
                auto stream = runner.run(request);
                collect(*stream);
                return runTool.environment();
            } },
        { "version check",
            [&] {
                // The version check runs asynchronously; its record can be read only after it has
                // finished.
                ClaudeCLI::version(versionTool.path()).waitForFinished();
                return versionTool.environment();
            } },
        { "login shell: discovery",
            [&] {
                // Without this, a shell that never ran would go unnoticed, because the record of
                // an earlier entry would still be there.
                QFile::remove(shellRecord);
                ClaudeCLI::discover(QString(), 3000);
                return readEnvironment(shellRecord);
            } },
        { "login shell: PATH",
            [&] {
                QFile::remove(shellRecord);
                ClaudeCLI::computeEnvironmentPath(3000);
                return readEnvironment(shellRecord);
            } },
        { "login shell named by the password database",
            [&] {
                QFile::remove(shellRecord);
                ScopedEnv noShell("SHELL", nullptr);
                // Puts the recording shell in place of the one from the password database, so this
                // entry tests the fallback rather than SHELL. The override is cleared again right
                // after the call.
                ClaudeCLI::setPasswordDatabaseShellForTesting(recordingShell(dir->path(), shellRecord));
                ClaudeCLI::computeEnvironmentPath(3000);
                ClaudeCLI::setPasswordDatabaseShellForTesting(std::nullopt);
                return readEnvironment(shellRecord);
            } },
        // The script passes its own environment on to the program it runs.
        { "relaunch helper and the relaunched program",
            [&] {
                const QString record = dir->filePath(QStringLiteral("relaunch-environment"));
                QProcess ended;
                ended.start(QStringLiteral("true"));
                EXPECT_TRUE(ended.waitForStarted());
                // Must be read before the wait: QProcess reports 0 once the process has finished.
                // The relaunch is thus given the id of a process that has already ended.
                const qint64 pid = ended.processId();
                EXPECT_TRUE(ended.waitForFinished(30000));
                EXPECT_TRUE(Relaunch::start(pid, recordingProgram(dir->path(), record)));
                // The program runs apart from the test, so its record is polled for, up to 30
                // seconds.
                EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(record); }, 30000));
                return readEnvironment(record);
            } },
    };
    for (const auto& c : children) {
        SCOPED_TRACE(c.child);
        const QMap<QString, QString> environment = c.runAndRecord();
        // An empty map would pass all the checks for absence below. The marker shows that the
        // child ran, inherited the environment and was recorded; if not, the test stops here.
        ASSERT_EQ(environment.value(QStringLiteral("VERDANTH_TEST_MARKER")), QStringLiteral("kept"))
            << "the child ran and recorded its environment";
        EXPECT_FALSE(environment.contains(QStringLiteral("VERDANTH_OPENROUTER_KEY")));
        EXPECT_FALSE(environment.contains(QStringLiteral("CLAUDECODE")));
        // Searches the values as well, since a copy of the key under a different name would pass
        // the check by name.
        for (const QString& value : environment)
            EXPECT_FALSE(value.contains(QLatin1String("sk-or-v1-secret"))) << "not under another name either";
    }
}
