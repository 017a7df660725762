/*
 * Checks how ClaudeCLI finds the claude program, works out the PATH it hands on and reads the
 * tool's version, with small sh scripts in a temporary folder playing the tool and the user's
 * login shell. ScopedEnv values for HOME, SHELL and VERDANTH_CLAUDE_CLI steer the look-ups towards
 * those scripts. Time is tested through limits: scripts meant to answer get 60 seconds, while
 * hanging ones sleep for 600, so a test that ends sooner proves that something cut them short. The
 * environment path and the password database shell are state that ClaudeCLI keeps between calls,
 * so the order of refreshes matters and an override has to be taken back.
 */
#include "Core/ClaudeBridge/ClaudeCLI.h"

#include "Support/FakeClaudeTool.h"
#include "Support/ScopedEnv.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <string_view>

namespace {

// Creates the parent folder first, because callers pass nested paths such as found/claude. The
// file is closed before it is returned, since Linux refuses to execute a file that is still open
// for writing. With an empty body the script does nothing, which is enough where a look-up needs
// just an executable file to find.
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

// Blocks without running the caller's event loop, so a future whose work depended on that loop
// would hang here.
template <typename T> T await(QFuture<T> future)
{
    future.waitForFinished();
    return future.result();
}

} // namespace

// The saved path leads, with its tilde expanded, and five fixed places follow, three of them under
// HOME. With the saved path that makes six entries; without it, five.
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
    // A name after the tilde asks for that user's home, not for HOME: even with HOME set to the
    // temporary folder, ~root gives /root. An unknown user leaves the text as it was.
    EXPECT_EQ(ClaudeCLI::expandTilde(QStringLiteral("~root/bin")), QStringLiteral("/root/bin"));
    EXPECT_EQ(ClaudeCLI::expandTilde(QStringLiteral("~no-such-user-here/x")), QStringLiteral("~no-such-user-here/x"));
}

TEST(ClaudeCLI, LoginShellIsBoundedAndGetsNoInput)
{
    auto dir = TestSupport::makeTempDir();
    // The folder found/ is none of the places candidates() lists, so a hit can only come from what
    // the login shell prints.
    const QString tool = writeScript(dir->filePath(QStringLiteral("found/claude")), QString());
    ScopedEnv home("HOME", dir->path());
    ScopedEnv unforced("VERDANTH_CLAUDE_CLI", nullptr);

    // Profiles that answer, given all the time a busy machine may need: one waiting for input would wait it out and
    // find nothing.
    const struct
    {
        const char* name;
        QString shell;
        // Empty where the shell's answer has to be turned down: AnswerNotExecutable prints a path
        // at which there is no file, and a printed path alone is not enough.
        std::optional<QString> found;
    } answering[] = {
        { "ProfileGreetsFirst", QStringLiteral("echo 'Welcome back'\necho '%1'\n").arg(tool), tool },
        { "AnswerNotExecutable", QStringLiteral("echo '%1'\n").arg(dir->filePath(QStringLiteral("nothing"))),
            std::nullopt },
        // A profile that asks a question reads the null device and goes on at once.
        { "ProfileWaitsForInput", QStringLiteral("read answer\necho \"$answer%1\"\n").arg(tool), tool },
    };
    // In ProfileWaitsForInput, read meets the end of input and leaves $answer empty, so the echo
    // prints the bare tool path. Text arriving on standard input would be put in front of the path
    // and the expected answer would be missed.
    for (const auto& c : answering) {
        SCOPED_TRACE(c.name);
        const QString shell = writeScript(dir->filePath(QStringLiteral("shell-") + QLatin1String(c.name)), c.shell);
        ScopedEnv shellVariable("SHELL", shell);
        EXPECT_EQ(ClaudeCLI::discover(QString(), 60000), c.found);
    }

    // Profiles that would answer after ten minutes: the limit ends them first. Each leaves a mark once it is
    // under way; a machine too busy to get that far within the limit is given a longer one.
    const QString childPid = dir->filePath(QStringLiteral("child"));
    const QString lock = dir->filePath(QStringLiteral("shims.lock"));
    // The lock itself can't serve as the mark of progress, because the script's trap removes it
    // again. This second file stays.
    const QString took = dir->filePath(QStringLiteral("took"));
    const QString ignoring = dir->filePath(QStringLiteral("ignoring"));
    // ProfileHangs sleeps in the background so that $! gives it the child's pid to write down.
    // ProfileHoldsALock does so because sh puts off a trap until a foreground command has ended,
    // but lets a signal interrupt wait: with a plain sleep in front, the lock would not be removed
    // in time.
    const struct
    {
        const char* name;
        QString shell;
        QString underWay;
    } hanging[] = {
        { "ProfileHangs", QStringLiteral("sleep 600 &\necho $! > '%1'\nwait\necho '%2'\n").arg(childPid, tool),
            childPid },
        // Ended, it still removes the lock it took; one that ignores the request is killed all the same.
        { "ProfileHoldsALock",
            QStringLiteral("trap 'rm -f \"%1\"; exit 1' TERM\ntouch '%1' '%2'\nsleep 600 &\nwait\necho '%3'\n")
                .arg(lock, took, tool),
            took },
        { "ProfileIgnoresTheRequest",
            QStringLiteral("trap '' TERM\ntouch '%1'\nsleep 600\necho '%2'\n").arg(ignoring, tool), ignoring },
    };
    for (const auto& c : hanging) {
        SCOPED_TRACE(c.name);
        const QString shell = writeScript(dir->filePath(QStringLiteral("shell-") + QLatin1String(c.name)), c.shell);
        ScopedEnv shellVariable("SHELL", shell);
        // The limit doubles from 500 to 64000 ms, at most eight tries, and the loop stops once the
        // mark exists. Finding nothing is right at each limit, since the scripts would need 600
        // seconds to answer.
        for (int limitMs = 500; limitMs <= 64000 && !QFile::exists(c.underWay); limitMs *= 2)
            EXPECT_EQ(ClaudeCLI::discover(QString(), limitMs), std::nullopt) << "limit " << limitMs << " ms";
        EXPECT_TRUE(QFile::exists(c.underWay)) << "the profile never got going";
    }
    // touch makes the lock before the took mark, so with the mark in place a missing lock means
    // the trap ran: the shell was asked to end before it was killed.
    EXPECT_FALSE(QFile::exists(lock)) << "the profile had time to clean up";
    // An unreadable or empty file gives 0 here, which the next line turns into a failure instead
    // of a wait for a process that was never named.
    const qint64 hungChild = TestSupport::readFile(childPid).trimmed().toLongLong();
    ASSERT_GT(hungChild, 0);
    QElapsedTimer clock;
    clock.start();
    // The sleep is a child of the shell, not of this process, so it is polled instead of waited
    // for. It would live for 600 seconds by itself; gone within 30, it was killed.
    while (FakeClaudeTool::processAlive(hungChild) && clock.elapsed() < 30000)
        QThread::msleep(20);
    EXPECT_FALSE(FakeClaudeTool::processAlive(hungChild)) << "the shell's whole group is killed";
}

// The tool lies in bin/ under HOME, which is no fixed candidate, and /bin/false prints nothing.
// That leaves the forced variable and the saved path as the two ways to find it, and the last
// call, with neither, has to come back empty.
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

// The expected path is the fixed folders followed by those the login shell adds, without repeats
// or empty pieces. In RepeatsAndEmptyPieces, /usr/bin and /bin are already among the fixed ones
// and /custom/bin comes twice, so one piece, /custom/bin, is appended.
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
        // The command is read from $2, so these scripts rely on being started with one option word
        // followed by the command text. eval runs it after PATH is set, so the command sees the
        // changed value.
        return QStringLiteral("%1PATH='%2'; export PATH\neval \"$2\"\n")
            .arg(QLatin1String(before), QLatin1String(path));
    };
    // fish prints `echo $PATH` with blanks between the folders; its `env` is the same program as everywhere.
    const QString fish
        = QStringLiteral("PATH='/usr/bin:/fish/only/bin'; export PATH\n"
                         "case \"$2\" in 'echo $PATH') echo \"$PATH\" | tr ':' ' ' ;; *) eval \"$2\" ;; esac\n");
    // For the fish rows, `echo $PATH` would give "/usr/bin /fish/only/bin", which reads as one odd
    // folder. The expected path can be reached only through a command that lists the environment.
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
        { "ShellHangs", QStringLiteral("exec sleep 600\n"), fixed },
        { "NoShell", std::nullopt, fixed },
        { "FishOnlyInThePasswordDatabase", fish, fixed + QStringLiteral(":/fish/only/bin"), true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString shell = c.shellBody
            ? writeScript(dir->filePath(QStringLiteral("shell-") + QLatin1String(c.name)), *c.shellBody)
            : dir->filePath(QStringLiteral("missing-shell"));
        // Held in an optional so that the variable set in either branch lasts until the end of the
        // round, past the call being tested.
        std::optional<ScopedEnv> shellVariable;
        if (c.onlyInPasswordDatabase)
            shellVariable.emplace("SHELL", nullptr);
        else
            shellVariable.emplace("SHELL", shell);
        // Where SHELL is set, the password database is made to name a file that isn't there, so
        // the shell of whoever runs the tests can't add folders. NoShell depends on this to have
        // no shell from either source.
        ClaudeCLI::setPasswordDatabaseShellForTesting(
            c.onlyInPasswordDatabase ? shell : dir->filePath(QStringLiteral("not-the-shell")));
        // Only the hanging shell is to run out of time; the others get all a busy machine may need.
        EXPECT_EQ(ClaudeCLI::computeEnvironmentPath(std::string_view(c.name) == "ShellHangs" ? 400 : 60000), c.path);
    }
    // The override was set through a static call and is tied to no scope, so it is taken back by
    // hand for the tests that follow.
    ClaudeCLI::setPasswordDatabaseShellForTesting(std::nullopt);
}

TEST(ClaudeCLI, EnvironmentPathIsKeptUntilAskedAgain)
{
    auto dir = TestSupport::makeTempDir();
    const auto shellWith = [&](const char* name, const char* folder) {
        return writeScript(dir->filePath(QLatin1String(name)),
            QStringLiteral("PATH='%1'; export PATH\neval \"$2\"\n").arg(QLatin1String(folder)));
    };
    // emplace destroys the old ScopedEnv before it builds the next, so the two settings of SHELL
    // follow one another and don't nest.
    std::optional<ScopedEnv> shell;
    shell.emplace("SHELL", shellWith("shell", "/first/bin"));
    const QString first = await(ClaudeCLI::refreshEnvironmentPath());
    // Folders from the shell come after the fixed ones, so the new one must be the last piece.
    EXPECT_TRUE(first.endsWith(QLatin1String(":/first/bin"))) << first.toStdString();
    shell.emplace("SHELL", shellWith("other", "/second/bin"));
    EXPECT_EQ(ClaudeCLI::environmentPath(), first) << "kept for the run";
    EXPECT_EQ(first.split(QLatin1Char(':')).removeDuplicates(), 0);
    const QString second = await(ClaudeCLI::refreshEnvironmentPath());
    EXPECT_TRUE(second.endsWith(QLatin1String(":/second/bin"))) << second.toStdString();
    EXPECT_EQ(ClaudeCLI::environmentPath(), second) << "asked again, the new answer is used from then on";
}

// PATH= counts at the start of a NUL-separated entry, or on a later line of the first entry, where
// a greeting may come before it. Inside a later entry, as in X=a followed by a line
// PATH=/inside/a/value, it belongs to that variable's value and is passed over. A listing without
// NUL bytes is read by lines.
TEST(ClaudeCLI, PathFromEnvironmentListing)
{
    const struct
    {
        const char* listing; // '|' stands for a NUL byte
        // An empty string means PATH was listed with no value; nullopt means it wasn't found.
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
        // The NUL bytes are put in after the QByteArray is built, because building it from a C
        // string stops at the first NUL.
        EXPECT_EQ(ClaudeCLI::pathFromEnvironmentListing(QByteArray(c.listing).replace('|', '\0')), c.path);
    }
}

TEST(ClaudeCLI, VersionTable)
{
    auto dir = TestSupport::makeTempDir();
    FakeClaudeTool working(dir->path(), QStringLiteral("version"), QStringLiteral("claude-ok"));
    FakeClaudeTool broken(dir->path(), QStringLiteral("version-broken"), QStringLiteral("claude-broken"));
    const QString plain = dir->filePath(QStringLiteral("not-executable"));
    // Leaves an empty file without execute permission, which version() has to report just like a
    // missing one.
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
            QStringLiteral("touch '%1'\nsleep 600 &\nwait\necho /bin/sh\n").arg(started)));
    // The profile would answer after ten minutes, and the look-up would wait as long: only ending the shell can
    // end the look-up within the wait below.
    auto lookUp = ClaudeCLI::discoverAsync(QString(), 600000);
    QElapsedTimer clock;
    clock.start();
    // The shell must be running before endRunningShells() is called; a call made too early would
    // find nothing to end and the look-up would go on.
    while (!QFile::exists(started) && clock.elapsed() < 60000)
        QThread::msleep(10);
    ASSERT_TRUE(QFile::exists(started));
    ClaudeCLI::endRunningShells();
    clock.restart();
    while (!lookUp.isFinished() && clock.elapsed() < 60000)
        QThread::msleep(10);
    ASSERT_TRUE(lookUp.isFinished()) << "not the shell's own time, nor the look-up's limit";
    // The script's last line prints /bin/sh, a real executable. Had only the sleep been ended,
    // wait would return and that path would be found, so an empty answer shows that the shell
    // itself was ended.
    EXPECT_EQ(lookUp.result(), std::nullopt);

    const QString tool = writeScript(dir->filePath(QStringLiteral("found/claude")), QString());
    ScopedEnv quickShell(
        "SHELL", writeScript(dir->filePath(QStringLiteral("quick-profile")), QStringLiteral("echo '%1'\n").arg(tool)));
    EXPECT_EQ(ClaudeCLI::discover(QString(), 60000), tool) << "a look-up started afterwards still runs";
}
