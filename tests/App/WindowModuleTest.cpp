#include "App/WindowModule.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// A copy of the program alone in <dir>/bin, so neither place the module is looked for holds it unless a test puts
// something there. Its resources are where an install puts them: a program outside the build tree reads no other.
struct LoneProgram
{
    std::unique_ptr<QTemporaryDir> dir = TestSupport::makeTempDir();
    QString program = dir->filePath(QStringLiteral("bin/verdanth"));
    QString besideProgram = dir->filePath(QStringLiteral("bin/verdanth-window.so"));
    QString installed = dir->filePath(QStringLiteral("lib/verdanth/verdanth-window.so"));
    QString dataRoot = dir->filePath(QStringLiteral("data"));

    LoneProgram()
    {
        QDir().mkpath(dir->filePath(QStringLiteral("bin")));
        QDir().mkpath(dir->filePath(QStringLiteral("share")));
        if (!QFile::copy(QStringLiteral(VERDANTH_TEST_BINARY), program))
            ADD_FAILURE() << "could not copy the program";
        if (!QFile::link(TestSupport::resourcesDir(), dir->filePath(QStringLiteral("share/verdanth"))))
            ADD_FAILURE() << "could not link the resources";
    }

    QStringList environment() const
    {
        return { QStringLiteral("VERDANTH_DATA_DIR=") + dataRoot, QStringLiteral("QT_QPA_PLATFORM=offscreen"),
            QStringLiteral("HOME=") + dir->path(), QStringLiteral("XDG_CONFIG_HOME=") + dir->filePath("config") };
    }

    QByteArray log() const { return TestSupport::readFile(dataRoot + QStringLiteral("/logs/app.log")); }
};

using TestSupport::writeFile;

} // namespace

// Whatever is wrong with the module, the window mode ends at once with status 1, naming the library and the
// loader's reason on stderr and in the log.
TEST(WindowModule, UnloadableModuleEndsTheWindowModeWithItsPathAndReason)
{
    struct Case
    {
        const char* name;
        QByteArray module; // written beside the program; empty: nothing anywhere
        bool moduleWithoutEntry; // the library built without the entry, beside the program
        const char* reason;
    };
    // Loading a cut-off copy of the real module maps pages past its end: the process died of SIGBUS unheard.
    const QByteArray whole = TestSupport::readFile(QStringLiteral(VERDANTH_WINDOW_MODULE));
    ASSERT_GT(whole.size(), 8192);
    const Case cases[] = {
        { "missing", {}, false, "No such file or directory" },
        { "not a library", QByteArray(4096, '\x7f'), false, "invalid ELF header" },
        { "no entry", {}, true, "undefined symbol: verdanth_window_main" },
        { "cut to 4 KiB", whole.left(4096), false, "the file is damaged or incomplete (4096 bytes)" },
        { "cut in half", whole.left(whole.size() / 2), false, "the file is damaged or incomplete" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        LoneProgram lone;
        QString expectedPath = lone.installed;
        if (!test.module.isEmpty()) {
            writeFile(lone.besideProgram, test.module);
            expectedPath = lone.besideProgram;
        } else if (test.moduleWithoutEntry) {
            ASSERT_TRUE(QFile::copy(QStringLiteral(VERDANTH_MODULE_WITHOUT_ENTRY), lone.besideProgram));
            expectedPath = lone.besideProgram;
        }
        const auto result = TestSupport::runProgram(lone.program, {}, lone.environment(), 60000);
        EXPECT_EQ(result.exitCode, 1);
        const QByteArray message = "Could not load the window module " + QFile::encodeName(expectedPath) + ": ";
        EXPECT_TRUE(result.err.startsWith(message)) << result.err.constData();
        EXPECT_TRUE(result.err.contains(test.reason)) << result.err.constData();
        EXPECT_TRUE(lone.log().contains(result.err.trimmed())) << lone.log().constData();
    }
}

// A library planted in the current folder or on LD_LIBRARY_PATH is never loaded: the module is looked for only in
// the program's own tree.
TEST(WindowModule, NeverLoadsFromTheCurrentFolderOrTheLibraryPath)
{
    LoneProgram lone;
    const QString planted = lone.dir->filePath(QStringLiteral("planted"));
    ASSERT_TRUE(QDir().mkpath(planted));
    // The real module: were it loaded, the mode would run instead of failing.
    ASSERT_TRUE(QFile::copy(QStringLiteral(VERDANTH_WINDOW_MODULE), planted + QStringLiteral("/verdanth-window.so")));
    QStringList environment = lone.environment();
    environment << QStringLiteral("LD_LIBRARY_PATH=") + planted;
    const auto result = TestSupport::runProgram(QStringLiteral("/bin/sh"),
        { QStringLiteral("-c"), QStringLiteral("cd \"$1\" && exec \"$2\" --self-test --headless"), QStringLiteral("sh"),
            planted, lone.program },
        environment, 60000);
    EXPECT_EQ(result.exitCode, 1);
    const QByteArray message = "Could not load the window module " + QFile::encodeName(lone.installed) + ": ";
    EXPECT_TRUE(result.err.startsWith(message)) << result.err.constData();
    EXPECT_EQ(result.out, QByteArray());
}

// Without the program's own folder (no /proc) nothing is loaded: a relative name would be looked for in the
// current folder or on the library path.
TEST(WindowModule, RefusesAFolderThatIsNotAbsolute)
{
    for (const QString& folder : { QString(), QStringLiteral("bin"), QStringLiteral(".") }) {
        const auto entry = WindowModule::load(folder);
        ASSERT_FALSE(entry) << folder.toStdString();
        EXPECT_EQ(entry.error().message,
            QStringLiteral("Could not load the window module: the program's own folder is unknown"));
    }
}

// The headless import needs no module: it runs from the program alone.
TEST(WindowModule, HeadlessImportRunsWithoutTheModule)
{
    LoneProgram lone;
    const auto result = TestSupport::runProgram(lone.program,
        { QStringLiteral("--import"), TestSupport::sharedTestData(QStringLiteral("epub/ebible/eng-kjv.epub")) },
        lone.environment());
    EXPECT_EQ(result.exitCode, 0) << result.out.constData() << result.err.constData();
    EXPECT_TRUE(QFileInfo(lone.dataRoot + QStringLiteral("/library.sqlite")).isFile());
    EXPECT_FALSE(lone.log().contains("window module")) << lone.log().constData();
}
