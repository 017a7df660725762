#include "Core/ClaudeBridge/ClaudeCLI.h"

#include "Support/FakeClaudeTool.h"
#include "Support/ScopedEnv.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

namespace {

QString writeScript(const QString& path, const QString& body)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("#!/bin/sh\n" + body.toUtf8());
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

template <typename T> T await(QFuture<T> future)
{
    future.waitForFinished();
    return future.result();
}

} // namespace

TEST(ClaudeCLI, CandidatesInOrder)
{
    auto dir = TestSupport::makeTempDir();
    ScopedEnv home("HOME", dir->path());
    const QString h = dir->path();
    EXPECT_EQ(ClaudeCLI::candidates(QStringLiteral("~/tools/claude")),
        QStringList({ h + QStringLiteral("/tools/claude"), h + QStringLiteral("/.claude/local/claude"),
            QStringLiteral("/opt/homebrew/bin/claude"), QStringLiteral("/usr/local/bin/claude"),
            h + QStringLiteral("/.npm-global/bin/claude"), h + QStringLiteral("/.local/bin/claude") }));
    EXPECT_EQ(ClaudeCLI::candidates(QString()).size(), 5) << "an empty saved path is left out";
    EXPECT_EQ(ClaudeCLI::candidates(QStringLiteral(" claude")).first(), QStringLiteral(" claude")) << "not trimmed";
    EXPECT_EQ(ClaudeCLI::expandTilde(QStringLiteral("~")), h);
    EXPECT_EQ(ClaudeCLI::expandTilde(QStringLiteral("~root/bin")), QStringLiteral("/root/bin"));
    EXPECT_EQ(ClaudeCLI::expandTilde(QStringLiteral("~no-such-user-here/x")), QStringLiteral("~no-such-user-here/x"));
}

TEST(ClaudeCLI, LoginShellIsBoundedAndGetsNoInput)
{
    auto dir = TestSupport::makeTempDir();
    const QString tool = writeScript(dir->filePath(QStringLiteral("found/claude")), QString());
    ScopedEnv home("HOME", dir->path());
    ScopedEnv unforced("VERDANTH_CLAUDE_CLI", nullptr);
    const QString childPid = dir->filePath(QStringLiteral("child"));
    const QString lock = dir->filePath(QStringLiteral("shims.lock"));
    const struct
    {
        const char* name;
        QString shell;
        std::optional<QString> found;
        int maxMs;
    } cases[] = {
        { "ProfileGreetsFirst", QStringLiteral("echo 'Welcome back'\necho '%1'\n").arg(tool), tool, 2000 },
        { "AnswerNotExecutable", QStringLiteral("echo '%1'\n").arg(dir->filePath(QStringLiteral("nothing"))),
            std::nullopt, 2000 },
        // A profile that asks a question reads the null device and goes on at once.
        { "ProfileWaitsForInput", QStringLiteral("read answer\necho \"$answer%1\"\n").arg(tool), tool, 2000 },
        { "ProfileHangs", QStringLiteral("sleep 30 &\necho $! > '%1'\nwait\n").arg(childPid), std::nullopt, 2500 },
        // Ended, it still removes the lock it took; one that ignores the request is killed all the same.
        { "ProfileHoldsALock",
            QStringLiteral("touch '%1'\ntrap 'rm -f \"%1\"; exit 1' TERM\nsleep 30 &\nwait\n").arg(lock), std::nullopt,
            2500 },
        { "ProfileIgnoresTheRequest", QStringLiteral("trap '' TERM\nsleep 30\n"), std::nullopt, 2500 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString shell = writeScript(dir->filePath(QStringLiteral("shell-") + QLatin1String(c.name)), c.shell);
        ScopedEnv shellVariable("SHELL", shell);
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(ClaudeCLI::discover(QString(), 500), c.found);
        EXPECT_LT(clock.elapsed(), c.maxMs);
    }
    EXPECT_FALSE(QFile::exists(lock)) << "the profile had time to clean up";
    const qint64 hungChild = TestSupport::readFile(childPid).trimmed().toLongLong();
    ASSERT_GT(hungChild, 0);
    QElapsedTimer clock;
    clock.start();
    while (FakeClaudeTool::processAlive(hungChild) && clock.elapsed() < 2000)
        QThread::msleep(20);
    EXPECT_FALSE(FakeClaudeTool::processAlive(hungChild)) << "the shell's whole group is killed";
}

TEST(ClaudeCLI, DiscoveryAskedAsyncGivesTheSameAnswer)
{
    auto dir = TestSupport::makeTempDir();
    const QString tool = writeScript(dir->filePath(QStringLiteral("bin/claude")), QString());
    ScopedEnv home("HOME", dir->path());
    ScopedEnv shell("SHELL", "/bin/false");
    {
        ScopedEnv forced("VERDANTH_CLAUDE_CLI", tool);
        EXPECT_EQ(await(ClaudeCLI::discoverAsync(QString())), tool);
    }
    ScopedEnv forced("VERDANTH_CLAUDE_CLI", "");
    EXPECT_EQ(await(ClaudeCLI::discoverAsync(QStringLiteral("~/bin/claude"))), tool);
    EXPECT_EQ(await(ClaudeCLI::discoverAsync(QString())), std::nullopt);
}

TEST(ClaudeCLI, EnvironmentPathTable)
{
    auto dir = TestSupport::makeTempDir();
    ScopedEnv home("HOME", dir->path());
    const QString h = dir->path();
    const QString fixed = QStringLiteral("/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin:%1/.local/bin:"
                                         "%1/.npm-global/bin")
                              .arg(h);
    const struct
    {
        const char* name;
        const char* shellBody; // nullptr: no shell at all
        QString path;
    } cases[] = {
        { "RepeatsAndEmptyPieces", "echo '/usr/bin::/custom/bin:/usr/bin:/bin:/custom/bin:'\n",
            fixed + QStringLiteral(":/custom/bin") },
        { "ProfileGreeting", "echo 'Hello'\necho '/snap/bin'\n", fixed + QStringLiteral(":/snap/bin") },
        { "EmptyOutput", "true\n", fixed },
        { "ShellHangs", "exec sleep 30\n", fixed },
        { "NoShell", nullptr, fixed },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString shell = c.shellBody ? writeScript(dir->filePath(QStringLiteral("shell-") + QLatin1String(c.name)),
                                  QString::fromUtf8(c.shellBody))
                                          : dir->filePath(QStringLiteral("missing-shell"));
        ScopedEnv shellVariable("SHELL", shell);
        EXPECT_EQ(ClaudeCLI::computeEnvironmentPath(400), c.path);
    }
}

TEST(ClaudeCLI, EnvironmentPathIsComputedOnce)
{
    auto dir = TestSupport::makeTempDir();
    const QString quick = writeScript(dir->filePath(QStringLiteral("shell")), QStringLiteral("echo /first/bin\n"));
    std::optional<ScopedEnv> shell;
    shell.emplace("SHELL", quick);
    const QString first = ClaudeCLI::environmentPath();
    EXPECT_TRUE(first.contains(QLatin1String("/usr/bin")));
    shell.emplace("SHELL", writeScript(dir->filePath(QStringLiteral("other")), QStringLiteral("echo /second/bin\n")));
    EXPECT_EQ(ClaudeCLI::environmentPath(), first);
    EXPECT_FALSE(first.contains(QLatin1String("/second/bin")));
    EXPECT_EQ(first.split(QLatin1Char(':')).removeDuplicates(), 0);
}

TEST(ClaudeCLI, VersionTable)
{
    auto dir = TestSupport::makeTempDir();
    FakeClaudeTool working(dir->path(), QStringLiteral("version"), QStringLiteral("claude-ok"));
    FakeClaudeTool broken(dir->path(), QStringLiteral("version-broken"), QStringLiteral("claude-broken"));
    const QString plain = dir->filePath(QStringLiteral("not-executable"));
    QFile(plain).open(QIODevice::WriteOnly);

    auto ok = await(ClaudeCLI::version(working.path()));
    ASSERT_TRUE(ok.ok()) << ok.error().errorDescription().toStdString();
    EXPECT_EQ(*ok, QStringLiteral("2.0.14 (Claude Code)"));
    EXPECT_EQ(working.arguments(), QStringList({ QStringLiteral("--version") }));
    EXPECT_TRUE(working.inputWasAtEnd());
    EXPECT_EQ(working.environment().value(QStringLiteral("PATH")), ClaudeCLI::environmentPath());

    auto failed = await(ClaudeCLI::version(broken.path()));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), ClaudeError::crashed(QStringLiteral("Error: Cannot find module 'claude-code/cli.js'")))
        << "standard error is merged into the answer";

    for (const QString& missing : { dir->filePath(QStringLiteral("nowhere/claude")), plain }) {
        auto notFound = await(ClaudeCLI::version(missing));
        ASSERT_FALSE(notFound.ok());
        EXPECT_EQ(notFound.error(), ClaudeError::notFound());
    }
}

TEST(ClaudeCLI, QuittingEndsTheLoginShellsStillRunning)
{
    auto dir = TestSupport::makeTempDir();
    ScopedEnv home("HOME", dir->path());
    ScopedEnv unforced("VERDANTH_CLAUDE_CLI", nullptr);
    const QString started = dir->filePath(QStringLiteral("started"));
    ScopedEnv shell("SHELL",
        writeScript(dir->filePath(QStringLiteral("slow-profile")),
            QStringLiteral("touch '%1'\nsleep 20 &\nwait\necho /bin/sh\n").arg(started)));
    auto lookUp = ClaudeCLI::discoverAsync(QString());
    QElapsedTimer clock;
    clock.start();
    while (!QFile::exists(started) && clock.elapsed() < 10000)
        QThread::msleep(10);
    ASSERT_TRUE(QFile::exists(started));
    clock.restart();
    ClaudeCLI::endRunningShells();
    lookUp.waitForFinished();
    EXPECT_LT(clock.elapsed(), 2000) << "not the shell's own time, nor the look-up's limit";
    EXPECT_EQ(lookUp.result(), std::nullopt);

    const QString tool = writeScript(dir->filePath(QStringLiteral("found/claude")), QString());
    ScopedEnv quickShell(
        "SHELL", writeScript(dir->filePath(QStringLiteral("quick-profile")), QStringLiteral("echo '%1'\n").arg(tool)));
    EXPECT_EQ(ClaudeCLI::discover(QString(), 5000), tool) << "a look-up started afterwards still runs";
}
