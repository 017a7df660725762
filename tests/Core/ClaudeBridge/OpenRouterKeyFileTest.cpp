/*
 * Checks the file that holds the OpenRouter key: where it lies, who may read it, how its text is
 * cleaned, and how it ranks against the environment variable. The fixture starts each test with
 * the variable unset and no key stored, and clears the key again afterwards. Tests save through
 * the store or write the file directly, then compare what load returns with what is on disk.
 */
#include "Core/ClaudeBridge/OpenRouterKeyStore.h"

#include "Core/Support/AppPaths.h"
#include "ShellTestEnvironment.h"
#include "Support/ScopedEnv.h"
#include "Support/TestSupport.h"

#include <QFile>
#include <QFileInfo>

#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Keeps the permission and special bits and drops the file type. A file that cannot be examined
// gives 0, which no expected mode here equals.
mode_t modeOf(const QString& path)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

class OpenRouterKeyFile : public ::testing::Test
{
protected:
    // Override mode has to be confirmed first, because the file's path is an optional value that
    // is read without another check.
    void SetUp() override
    {
        ASSERT_TRUE(OpenRouterKeyStore::overrideMode());
        m_file = *OpenRouterKeyStore::overrideFile();
        OpenRouterKeyStore::remove();
    }
    void TearDown() override
    {
        // A hook set by a test refers to that test's local variables, so it must not stay in place
        // after them.
        OpenRouterKeyStore::setBeforeReplaceHookForTesting({});
        OpenRouterKeyStore::remove();
    }

    // Writes the bytes past save, and so untrimmed and unchecked, as an editor would. The folder
    // may not exist yet, so it is made first.
    void writeByHand(const QByteArray& bytes)
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(m_file).path()));
        QFile file(m_file);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    // Unset for the whole test, set-up and tear-down included. Otherwise a key in the developer's
    // own session would win over the file.
    ScopedEnv m_noKey { "VERDANTH_OPENROUTER_KEY", nullptr };
    QString m_file;
};

} // namespace

TEST_F(OpenRouterKeyFile, LivesInTheDataRoot)
{
    EXPECT_EQ(m_file, AppPaths::shared().root() + QStringLiteral("/openrouter-key"));
    EXPECT_EQ(AppPaths::shared().root(), ShellTestEnvironment::processRoot());
}

TEST_F(OpenRouterKeyFile, FileAndItsTemporaryAreOwnerOnlyEvenUnderUmaskZero)
{
    // With a mask of zero the system removes no permission bits, so an owner-only mode has to come
    // from the store itself.
    const mode_t oldMask = ::umask(0);
    QString temporary;
    mode_t temporaryMode = 0;
    // The temporary file exists just until it is renamed, so its mode is taken from this hook,
    // which runs before the replacement.
    OpenRouterKeyStore::setBeforeReplaceHookForTesting([&](const QString& path) {
        temporary = path;
        temporaryMode = modeOf(path);
    });
    // The mask belongs to the whole process and is put back before the first ASSERT, which would
    // leave the test early on failure.
    const Status saved = OpenRouterKeyStore::save(QStringLiteral("  sk-or-v1-abc\n"));
    ::umask(oldMask);
    ASSERT_TRUE(saved.ok()) << saved.error().message.toStdString();
    EXPECT_TRUE(temporary.startsWith(m_file + QStringLiteral(".tmp-"))) << temporary.toStdString();
    EXPECT_EQ(temporaryMode, mode_t(0600));
    EXPECT_FALSE(QFileInfo::exists(temporary)) << "renamed over the key file";
    EXPECT_EQ(modeOf(m_file), mode_t(0600));
    EXPECT_EQ(TestSupport::readFile(m_file), QByteArray("sk-or-v1-abc")) << "trimmed, no line end";
    EXPECT_EQ(OpenRouterKeyStore::load(), QStringLiteral("sk-or-v1-abc"));
}

TEST_F(OpenRouterKeyFile, HandEditedFilesAndBlankKeys)
{
    writeByHand("sk-or-edited\n");
    EXPECT_EQ(OpenRouterKeyStore::load(), QStringLiteral("sk-or-edited"));
    writeByHand(" \n\t\n");
    EXPECT_FALSE(OpenRouterKeyStore::load()) << "only blanks";
    // The bytes FF and FE cannot occur in UTF-8, so the file counts as holding no key, although
    // "sk" follows.
    writeByHand("\xff\xfe sk");
    EXPECT_FALSE(OpenRouterKeyStore::load()) << "not UTF-8";

    ASSERT_TRUE(OpenRouterKeyStore::save(QStringLiteral("sk-1")).ok());
    // A key is stored first, so this shows that saving blanks deletes an existing file and does
    // not write an empty one.
    ASSERT_TRUE(OpenRouterKeyStore::save(QStringLiteral(" \n ")).ok()) << "blanks remove the key";
    EXPECT_FALSE(QFileInfo::exists(m_file));
    EXPECT_FALSE(OpenRouterKeyStore::load());
    OpenRouterKeyStore::remove(); // nothing to remove: no error
}

TEST_F(OpenRouterKeyFile, TheVariableWinsForReadingOnly)
{
    ASSERT_TRUE(OpenRouterKeyStore::save(QStringLiteral("sk-file")).ok());
    // Set on top of the fixture's unset variable and undone before it, as locals end before
    // members do.
    ScopedEnv key("VERDANTH_OPENROUTER_KEY", "  sk-env ");
    EXPECT_EQ(OpenRouterKeyStore::load(), QStringLiteral("  sk-env ")) << "unchanged, not trimmed";
    ASSERT_TRUE(OpenRouterKeyStore::save(QStringLiteral("sk-other")).ok());
    EXPECT_EQ(TestSupport::readFile(m_file), QByteArray("sk-other")) << "saving still writes the file";
    OpenRouterKeyStore::remove();
    EXPECT_FALSE(QFileInfo::exists(m_file));
    // Removing deletes the stored file but not the variable, so a key is still found.
    EXPECT_EQ(OpenRouterKeyStore::load(), QStringLiteral("  sk-env "));
}

TEST_F(OpenRouterKeyFile, AnUnwritableDataRootFailsWithTheFileError)
{
    // The key file's place taken by a folder: the rename fails and no temporary file is left behind.
    ASSERT_TRUE(QDir().mkpath(m_file + QStringLiteral("/blocker")));
    // The failure comes at the last step, after the temporary file was written, so save has to
    // clean up after itself.
    const Status saved = OpenRouterKeyStore::save(QStringLiteral("sk-1"));
    EXPECT_FALSE(saved.ok());
    EXPECT_TRUE(saved.error().message.startsWith(QStringLiteral("The key file could not be replaced")))
        << saved.error().message.toStdString();
    const QStringList leftovers = QDir(AppPaths::shared().root()).entryList({ QStringLiteral("openrouter-key.tmp-*") });
    EXPECT_TRUE(leftovers.isEmpty());
    // Clears the blocked path so that later tests can store a key there.
    QDir(m_file).removeRecursively();
}

// Taken out of the process's environment at start, the key still reads, and a child started the ordinary way
// (inheriting the environment, as the web engine and a browser opened for a link do) never sees it.
TEST_F(OpenRouterKeyFile, AKeyTakenFromTheEnvironmentReachesNoChild)
{
    ScopedEnv key("VERDANTH_OPENROUTER_KEY", "sk-or-v1-from-session");
    OpenRouterKeyStore::takeKeyFromEnvironment();
    EXPECT_TRUE(qEnvironmentVariableIsEmpty("VERDANTH_OPENROUTER_KEY"));
    EXPECT_EQ(OpenRouterKeyStore::load(), QStringLiteral("sk-or-v1-from-session"));
    QProcess child;
    // Without arguments this program prints its environment, and a QProcess given no environment
    // of its own passes on that of the parent.
    child.start(QStringLiteral("/usr/bin/env"), {});
    ASSERT_TRUE(child.waitForFinished(30000));
    EXPECT_FALSE(child.readAllStandardOutput().contains("sk-or-v1-from-session"));
    // Once the held copy is dropped nothing is found, so the key was neither put back into the
    // variable nor written to the file.
    OpenRouterKeyStore::forgetTakenKeyForTesting();
    EXPECT_FALSE(OpenRouterKeyStore::load());
}
