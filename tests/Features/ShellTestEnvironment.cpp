#include "ShellTestEnvironment.h"

#include "Core/Support/AppLog.h"
#include "Core/Support/AppPaths.h"
#include "Support/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QTemporaryDir& processDir()
{
    static QTemporaryDir dir;
    return dir;
}

// Runs before main(), so before anything resolves AppPaths::shared() or the preferences folder.
const bool kPrepared = [] {
    qputenv("VERDANTH_DATA_DIR", processDir().filePath(QStringLiteral("root")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", processDir().filePath(QStringLiteral("config")).toLocal8Bit());
    qputenv("VERDANTH_CLAUDE_CLI", "none");
    // Windows over an empty library would otherwise open the welcome sheet and download from the catalogue.
    qputenv("VERDANTH_NO_ONBOARDING", "1");
    qunsetenv("VERDANTH_OPENROUTER_KEY");
    qunsetenv("XCTestConfigurationFilePath");
    // Resolved now, so a test that changes VERDANTH_DATA_DIR for a while cannot move the log.
    (void)AppPaths::shared();
    return true;
}();

} // namespace

QString ShellTestEnvironment::processRoot()
{
    return AppPaths::shared().root();
}

QString ShellTestEnvironment::logText()
{
    AppLog::flush();
    return QString::fromUtf8(TestSupport::readFile(AppPaths::shared().logsDir() + QStringLiteral("/app.log")));
}
