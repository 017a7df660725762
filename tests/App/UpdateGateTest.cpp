#include "App/UpdateGate.h"

#include "InstallScriptFixture.h"
#include "Support/Eventually.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The real program, started as a user would while the install script works.
class StartDuringInstall : public InstallScript
{
public:
    std::unique_ptr<QProcess> startProgram(
        const QString& program, const QStringList& arguments, const QString& waitSeconds = QString())
    {
        auto process = std::make_unique<QProcess>();
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("XCTestConfigurationFilePath"));
        environment.insert(QStringLiteral("VERDANTH_DATA_DIR"), m_root);
        // With no value given, the child keeps whatever this process has set, which is why the
        // limit test unsets the variable when it ends.
        if (!waitSeconds.isEmpty())
            environment.insert(QStringLiteral("VERDANTH_INSTALL_WAIT_SECONDS"), waitSeconds);
        process->setProcessEnvironment(environment);
        process->start(program, arguments);
        EXPECT_TRUE(process->waitForStarted());
        return process;
    }

    QString updates() const { return m_root + QStringLiteral("/updates"); }
};

// Started from the old tree while the script checks its copy, the program waits for the install, and then the new
// program runs with the same arguments; the old one never touched the library.
TEST_F(StartDuringInstall, WaitsAndThenRunsTheNewlyInstalledProgram)
{
    const QString oldProgram = m_current + QStringLiteral("/bin/verdanth");
    // QFile::copy does not overwrite, so an existing file has to go first.
    QFile::remove(oldProgram);
    ASSERT_TRUE(QFile::copy(QStringLiteral(VERDANTH_TEST_BINARY), oldProgram));
    // The new program is a script that records its own path and each argument on a line of its
    // own, so the file it leaves shows which program ran and with what.
    TestSupport::writeFile(m_staged + QStringLiteral("/bin/verdanth"),
        "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$(dirname \"$0\")/arguments\"\n");
    // The two files form a handshake: ".checking" tells the test that the script has reached its
    // check, and the script stays there until the test writes ".go".
    const QString path = standIn(QStringLiteral("diff"), m_staged,
        QStringLiteral("touch \"$a.checking\"; while [ ! -e \"$a.go\" ]; do sleep 0.05; done"));
    auto script = start(false, path);
    ASSERT_EVENTUALLY(QFileInfo::exists(m_staged + QStringLiteral(".checking")), 20000);

    // The space and quotes would show up in the recorded arguments if they were split or unquoted
    // on the way.
    const QString book = m_dir->filePath(QStringLiteral("a \"book\".epub"));
    auto second = startProgram(oldProgram, { QStringLiteral("--import"), book });
    EXPECT_FALSE(second->waitForFinished(500)) << second->readAllStandardError().constData();

    TestSupport::writeFile(m_staged + QStringLiteral(".go"), "");
    ASSERT_EQ(finish(*script), 0) << log().toStdString();
    ASSERT_TRUE(second->waitForFinished(20000));
    EXPECT_EQ(second->exitCode(), 0) << second->readAllStandardError().constData();
    EXPECT_EQ(QString::fromUtf8(TestSupport::readFile(m_current + QStringLiteral("/bin/arguments"))),
        QStringLiteral("%1/bin/verdanth\n--import\n%2\n").arg(m_current, book));
    EXPECT_FALSE(QFileInfo::exists(m_root + QStringLiteral("/library.sqlite")));
}

// An install still holding the lock after the limit: one line, status 1, and nothing else done.
TEST_F(StartDuringInstall, GivesUpAfterTheLimitWithOneLine)
{
    QDir().mkpath(updates());
    QProcess holder;
    // The lock lives as long as descriptor 9 is open. The last exec turns the shell into sleep, so
    // kill() ends the very process that holds it; a child sleep would keep the lock after the
    // shell died.
    holder.start(QStringLiteral("/bin/sh"),
        QStringList { QStringLiteral("-c"), QStringLiteral("exec 9>> \"$1\" && flock 9 && exec sleep 60"),
            QStringLiteral("sh"), UpdateInstaller::lockFile(updates()) });
    ASSERT_TRUE(holder.waitForStarted());
    // A started shell need not have the lock yet; flock -n fails only once somebody else holds it.
    ASSERT_EVENTUALLY(QProcess::execute(QStringLiteral("flock"),
                          { QStringLiteral("-n"), UpdateInstaller::lockFile(updates()), QStringLiteral("true") })
            != 0,
        10000);

    auto second = startProgram(QStringLiteral(VERDANTH_TEST_BINARY),
        { QStringLiteral("--import"), m_dir->filePath(QStringLiteral("book.epub")) }, QStringLiteral("1"));
    ASSERT_TRUE(second->waitForFinished(30000));
    EXPECT_EQ(second->exitCode(), 1);
    EXPECT_EQ(QString::fromLocal8Bit(second->readAllStandardError()),
        QStringLiteral("Verdanth is being updated and did not start; start it again once the update has finished.\n"));
    EXPECT_TRUE(second->readAllStandardOutput().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(m_root + QStringLiteral("/library.sqlite")));
    holder.kill();
    holder.waitForFinished();
}

TEST(UpdateGateLimit, ReadsAWholeNumberOfSecondsAndIgnoresAnythingElse)
{
    // Out of range means the default, not the nearest bound: "3600" is taken, "3601" gives 60 s.
    const std::pair<const char*, std::chrono::milliseconds> cases[] = { { nullptr, 60s }, { "5", 5s },
        { "3600", 3600s }, { "0", 60s }, { "-3", 60s }, { "3601", 60s }, { "2.5", 60s }, { "soon", 60s }, { "", 60s } };
    for (const auto& [value, limit] : cases) {
        if (value)
            qputenv("VERDANTH_INSTALL_WAIT_SECONDS", value);
        else
            qunsetenv("VERDANTH_INSTALL_WAIT_SECONDS");
        EXPECT_EQ(UpdateGate::waitLimit(), limit) << (value ? value : "(unset)");
    }
    qunsetenv("VERDANTH_INSTALL_WAIT_SECONDS");
}

} // namespace
