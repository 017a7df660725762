#include "Core/Relaunch/Relaunch.h"

#include "Core/ClaudeBridge/OpenRouterKeyStore.h"

#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTest>

#include <algorithm>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

namespace {

// The relaunch script of the old process `pid` is in its wait: a `sleep` of its own is running.
bool scriptWaitsFor(qint64 pid)
{
    const QByteArray needle = QByteArrayLiteral("verdanth-relaunch") + '\0' + QByteArray::number(pid) + '\0';
    QSet<QByteArray> scripts;
    QList<std::pair<QByteArray, QByteArray>> sleeps; // (pid, parent)
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool numeric = false;
        entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        if (TestSupport::readFile(QStringLiteral("/proc/%1/cmdline").arg(entry)).contains(needle))
            scripts.insert(entry.toLatin1());
        // "pid (name) state parent …"; the name may hold blanks and parentheses.
        const QByteArray stat = TestSupport::readFile(QStringLiteral("/proc/%1/stat").arg(entry));
        const qsizetype open = stat.indexOf('(');
        const qsizetype close = stat.lastIndexOf(')');
        if (open < 0 || close < open || stat.mid(open + 1, close - open - 1) != "sleep")
            continue;
        const QList<QByteArray> rest = stat.mid(close + 2).split(' ');
        if (rest.size() > 1)
            sleeps.append({ entry.toLatin1(), rest[1] });
    }
    return std::any_of(
        sleeps.cbegin(), sleeps.cend(), [&](const auto& sleep) { return scripts.contains(sleep.second); });
}

// An executable shell script at path.
bool writeProgram(const QString& path, const QString& script)
{
    TestSupport::writeFile(path, script.toUtf8());
    return QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// The id of a process that has already ended, so that a relaunch for it does not wait; 0 when none could be run.
qint64 endedProcessId()
{
    QProcess ended;
    ended.start(QStringLiteral("true"));
    if (!ended.waitForStarted())
        return 0;
    const qint64 pid = ended.processId();
    return ended.waitForFinished(30000) ? pid : 0;
}

TEST(Relaunch, WaitsForTheOldProcessAndKeepsAPathWithBlanksAndQuotesWhole)
{
    auto dir = TestSupport::makeTempDir();
    const QString folder = dir->filePath(QStringLiteral("Verdanth \"test\" 'app' $(touch pwned) ; dir"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString program = folder + QStringLiteral("/the app");
    const QString marker = dir->filePath(QStringLiteral("started"));

    QProcess old;
    // Ends only when the test ends it, however long the wait below takes on a busy machine.
    old.start(QStringLiteral("sleep"), { QStringLiteral("600") });
    ASSERT_TRUE(old.waitForStarted());
    // The program writes its path and whether the old process still ran when it started.
    ASSERT_TRUE(writeProgram(program,
        QStringLiteral("#!/bin/sh\nif kill -0 %1 2>/dev/null; then state=running; else state=ended; fi\n"
                       "printf '%s\\n%s\\n' \"$0\" \"$state\" > '%2.part' && mv '%2.part' '%2'\n")
            .arg(old.processId())
            .arg(marker)));
    const QStringList arguments = Relaunch::shellArguments(4242, program);
    EXPECT_FALSE(arguments.at(1).contains(program)) << "the path is never part of the script";
    EXPECT_EQ(arguments.at(4), program);

    ASSERT_TRUE(Relaunch::start(old.processId(), program));
    ASSERT_TRUE(QTest::qWaitFor([&] { return scriptWaitsFor(old.processId()) || QFileInfo::exists(marker); }, 30000));
    old.kill();
    ASSERT_TRUE(old.waitForFinished(30000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(marker); }, 30000));
    EXPECT_EQ(TestSupport::readFile(marker), program.toUtf8() + "\nended\n") << "started before the old process ended";
    EXPECT_FALSE(QFileInfo::exists(dir->filePath(QStringLiteral("pwned"))));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("pwned")));
}

// The new instance gets back the OpenRouter key that this one took out of its environment at start, through a pipe:
// neither the script nor the program has it in its environment.
TEST(Relaunch, TheNewInstanceGetsTheKeyThroughAPipeNotItsEnvironment)
{
    auto dir = TestSupport::makeTempDir();
    const QString program = dir->filePath(QStringLiteral("program"));
    const QString environment = dir->filePath(QStringLiteral("environment"));
    const QString key = dir->filePath(QStringLiteral("key"));
    ASSERT_TRUE(writeProgram(program,
        QStringLiteral(
            "#!/bin/sh\nenv > '%1'\ncat <&\"$VERDANTH_OPENROUTER_KEY_FD\" > '%2.part' && mv '%2.part' '%2'\n")
            .arg(environment, key)));
    qputenv("VERDANTH_OPENROUTER_KEY", "sk-or-v1-session");
    OpenRouterKeyStore::takeKeyFromEnvironment();
    ASSERT_TRUE(qEnvironmentVariableIsEmpty("VERDANTH_OPENROUTER_KEY"));

    const qint64 pid = endedProcessId();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(Relaunch::start(pid, program));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(key); }, 30000));
    EXPECT_EQ(TestSupport::readFile(key), QByteArray("sk-or-v1-session"));
    const QByteArray variables = TestSupport::readFile(environment);
    EXPECT_FALSE(variables.contains("sk-or-v1-session"));
    EXPECT_FALSE(variables.contains("VERDANTH_OPENROUTER_KEY="));
    OpenRouterKeyStore::forgetTakenKeyForTesting();
}

// The relaunched instance gets standard input, output and error and the key's pipe, nothing else this process
// holds: a descriptor it kept would keep the old instance's web engine helpers alive after the old one ends.
TEST(Relaunch, TheNewInstanceInheritsOnlyTheStandardDescriptorsAndTheKeyPipe)
{
    int leaked[2] = { -1, -1 };
    ASSERT_EQ(::pipe(leaked), 0);
    auto dir = TestSupport::makeTempDir();
    const QString program = dir->filePath(QStringLiteral("program"));
    const QString pidFile = dir->filePath(QStringLiteral("pid"));
    ASSERT_TRUE(writeProgram(
        program, QStringLiteral("#!/bin/sh\necho $$ > '%1.part' && mv '%1.part' '%1'\nexec sleep 600\n").arg(pidFile)));
    const struct
    {
        const char* name;
        const char* key;
        QStringList descriptors;
    } cases[] = {
        { "with a key", "sk-or-v1-session", { "0", "1", "2", "3" } },
        { "without a key", "", { "0", "1", "2" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(pidFile);
        qputenv("VERDANTH_OPENROUTER_KEY", c.key);
        OpenRouterKeyStore::takeKeyFromEnvironment();
        const qint64 old = endedProcessId();
        ASSERT_GT(old, 0);
        ASSERT_TRUE(Relaunch::start(old, program));
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(pidFile); }, 30000));
        const qint64 pid = TestSupport::readFile(pidFile).trimmed().toLongLong();
        ASSERT_GT(pid, 0);
        // The program replaces itself with sleep: what it holds then is what it inherited.
        const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)).endsWith(QStringLiteral("sleep"));
            },
            30000));
        const auto held
            = [&] { return QDir(fds).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System, QDir::Name); };
        // sleep's own start-up opens and closes files (its loader's, its locale's): what it holds once it sleeps is
        // what it inherited, and an inherited descriptor never goes away, so the check below decides, not the wait.
        const auto sleeping = [&] {
            const QByteArray stat = TestSupport::readFile(QStringLiteral("/proc/%1/stat").arg(pid));
            return stat.mid(stat.lastIndexOf(')') + 2, 1) == "S";
        };
        static_cast<void>(QTest::qWaitFor([&] { return sleeping() && held() == c.descriptors; }, 30000));
        EXPECT_EQ(held(), c.descriptors);
        ::kill(pid_t(pid), SIGKILL);
        OpenRouterKeyStore::forgetTakenKeyForTesting();
    }
    ::close(leaked[0]);
    ::close(leaked[1]);
}

} // namespace
