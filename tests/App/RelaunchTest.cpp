#include "App/Relaunch.h"

#include "Core/ClaudeBridge/OpenRouterKeyStore.h"

#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

namespace {

TEST(Relaunch, WaitsForTheOldProcessAndKeepsAPathWithBlanksAndQuotesWhole)
{
    auto dir = TestSupport::makeTempDir();
    const QString folder = dir->filePath(QStringLiteral("Verdanth \"test\" 'app' $(touch pwned) ; dir"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString program = folder + QStringLiteral("/the app");
    const QString marker = dir->filePath(QStringLiteral("started"));
    {
        QFile script(program);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // The script writes its own path, $0, into the marker, so the marker shows both that it
        // ran and that its path arrived whole.
        script.write(QStringLiteral("#!/bin/sh\necho \"$0\" > '%1'\n").arg(marker).toUtf8());
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // Only builds the argument list, so 4242 need not be a real process. The script is at index 1,
    // the path at index 4.
    const QStringList arguments = Relaunch::shellArguments(4242, program);
    EXPECT_FALSE(arguments.at(1).contains(program)) << "the path is never part of the script";
    EXPECT_EQ(arguments.at(4), program);

    QProcess old;
    old.start(QStringLiteral("sleep"), { QStringLiteral("1") });
    ASSERT_TRUE(old.waitForStarted());
    ASSERT_TRUE(Relaunch::start(old.processId(), program));
    // 400 ms falls well inside the one second that sleep lives.
    QTest::qWait(400);
    EXPECT_FALSE(QFileInfo::exists(marker)) << "started before the old process ended";
    ASSERT_TRUE(old.waitForFinished(5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(marker); }, 5000));
    EXPECT_EQ(TestSupport::readFile(marker).trimmed(), program.toUtf8());
    EXPECT_FALSE(QFileInfo::exists(dir->filePath(QStringLiteral("pwned"))));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("pwned")));
}

// The new instance gets back the OpenRouter key that this one took out of its environment at start.
TEST(Relaunch, TheNewInstanceGetsTheKeyBack)
{
    EXPECT_FALSE(Relaunch::environment(QProcessEnvironment()).contains(QStringLiteral("VERDANTH_OPENROUTER_KEY")));
    qputenv("VERDANTH_OPENROUTER_KEY", "sk-or-v1-session");
    OpenRouterKeyStore::takeKeyFromEnvironment();
    EXPECT_TRUE(qEnvironmentVariableIsEmpty("VERDANTH_OPENROUTER_KEY"));
    // The variable is already gone from the process environment, so the value can only come from
    // the key store.
    EXPECT_EQ(Relaunch::environment(QProcessEnvironment::systemEnvironment())
                  .value(QStringLiteral("VERDANTH_OPENROUTER_KEY")),
        QStringLiteral("sk-or-v1-session"));
    OpenRouterKeyStore::forgetTakenKeyForTesting();
}

} // namespace
