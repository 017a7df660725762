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
    // Each fake login shell sets PATH as its profile would, then runs the command it is given as sh does.
    const auto shellSetting = [](const char* path, const char* before = "") {
        return QStringLiteral("%1PATH='%2'; export PATH\neval \"$2\"\n")
            .arg(QLatin1String(before), QLatin1String(path));
    };
    // fish prints `echo $PATH` with blanks between the folders; its `env` is the same program as everywhere.
    const QString fish
        = QStringLiteral("PATH='/usr/bin:/fish/only/bin'; export PATH\n"
                         "case \"$2\" in 'echo $PATH') echo \"$PATH\" | tr ':' ' ' ;; *) eval \"$2\" ;; esac\n");
    const struct
    {
        const char* name;
        std::optional<QString> shellBody; // none: no shell at all
        QString path;
        // Named by the password database with SHELL unset, as a desktop launcher starts the program.
        bool onlyInPasswordDatabase = false;
    } cases[] = {
        { "RepeatsAndEmptyPieces", shellSetting("/usr/bin::/custom/bin:/usr/bin:/bin:/custom/bin:"),
            fixed + QStringLiteral(":/custom/bin") },
        { "ProfileGreeting", shellSetting("/snap/bin", "echo 'Hello'\nprintf 'no newline'\n"),
            fixed + QStringLiteral(":/snap/bin") },
        { "FishLike", fish, fixed + QStringLiteral(":/fish/only/bin") },
        { "BlanksInAFolder", shellSetting("/opt/My Tools/bin:/usr/bin"), fixed + QStringLiteral(":/opt/My Tools/bin") },
        { "CommandFails", QStringLiteral("exit 1\n"), fixed },
        { "EmptyOutput", QStringLiteral("true\n"), fixed },
        { "ShellHangs", QStringLiteral("exec sleep 30\n"), fixed },
        { "NoShell", std::nullopt, fixed },
        { "FishOnlyInThePasswordDatabase", fish, fixed + QStringLiteral(":/fish/only/bin"), true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString shell = c.shellBody
            ? writeScript(dir->filePath(QStringLiteral("shell-") + QLatin1String(c.name)), *c.shellBody)
            : dir->filePath(QStringLiteral("missing-shell"));
        std::optional<ScopedEnv> shellVariable;
        if (c.onlyInPasswordDatabase)
            shellVariable.emplace("SHELL", nullptr);
        else
            shellVariable.emplace("SHELL", shell);
        ClaudeCLI::setPasswordDatabaseShellForTesting(
            c.onlyInPasswordDatabase ? shell : dir->filePath(QStringLiteral("not-the-shell")));
        EXPECT_EQ(ClaudeCLI::computeEnvironmentPath(400), c.path);
    }
    ClaudeCLI::setPasswordDatabaseShellForTesting(std::nullopt);
}

TEST(ClaudeCLI, EnvironmentPathIsKeptUntilAskedAgain)
{
    auto dir = TestSupport::makeTempDir();
    const auto shellWith = [&](const char* name, const char* folder) {
        return writeScript(dir->filePath(QLatin1String(name)),
            QStringLiteral("PATH='%1'; export PATH\neval \"$2\"\n").arg(QLatin1String(folder)));
    };
    std::optional<ScopedEnv> shell;
    shell.emplace("SHELL", shellWith("shell", "/first/bin"));
    const QString first = await(ClaudeCLI::refreshEnvironmentPath());
    EXPECT_TRUE(first.endsWith(QLatin1String(":/first/bin"))) << first.toStdString();
    shell.emplace("SHELL", shellWith("other", "/second/bin"));
    EXPECT_EQ(ClaudeCLI::environmentPath(), first) << "kept for the run";
    EXPECT_EQ(first.split(QLatin1Char(':')).removeDuplicates(), 0);
    const QString second = await(ClaudeCLI::refreshEnvironmentPath());
    EXPECT_TRUE(second.endsWith(QLatin1String(":/second/bin"))) << second.toStdString();
    EXPECT_EQ(ClaudeCLI::environmentPath(), second) << "asked again, the new answer is used from then on";
}

TEST(ClaudeCLI, PathFromEnvironmentListing)
{
    const struct
    {
        const char* listing; // '|' stands for a NUL byte
        std::optional<QString> path;
    } cases[] = {
        { "HOME=/h|PATH=/a:/b|LANG=C|", QStringLiteral("/a:/b") },
        { "Welcome!\nPATH=/a|X=1|", QStringLiteral("/a") },
        { "MYPATH=/x|PATH=|", QString() },
        { "HOME=/h\nPATH=/plain:/env\n", QStringLiteral("/plain:/env") },
        { "HOME=/h|X=a\nPATH=/inside/a/value|", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.listing);
        EXPECT_EQ(ClaudeCLI::pathFromEnvironmentListing(QByteArray(c.listing).replace('|', '\0')), c.path);
    }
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

    FakeClaudeTool tracing(dir->path(), QStringLiteral("stack-trace"), QStringLiteral("claude-trace"));
    auto traced = await(ClaudeCLI::version(tracing.path()));
    ASSERT_FALSE(traced.ok());
    EXPECT_EQ(traced.error(),
        ClaudeError::crashed(QStringLiteral("TypeError: Cannot read properties of undefined (reading 'map')")))
        << "a stack trace shows as its error line";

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
