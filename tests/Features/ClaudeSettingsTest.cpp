/*
 * Checks how the Claude settings value converts to and from JSON, and how its store keeps that
 * value in the database, finds the command-line tool and detects a stored key. The value tests
 * touch neither disk nor database. The store tests work in a temporary folder where small shell
 * scripts stand for the tool and for the login shell. The search reads HOME, SHELL and an override
 * variable, so the discovery tests pin all three with scoped objects before they ask for a path.
 */
#include "Features/Ask/ClaudeSettingsStore.h"

#include "Core/Store/AppDatabase.h"
#include "ShellTestEnvironment.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// Makes the missing parent folders first, because QFile creates none. It returns the path it was
// given, so a caller can create a tool and name it in one expression.
QString writeExecutable(const QString& path, const QByteArray& script)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(script);
    // Closing flushes the script and gives up the write handle; Linux can refuse to run a file
    // that is still open for writing.
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// Text that is not a JSON object becomes an empty object, which would decode as plain defaults, so
// the literals passed in must be valid JSON.
QJsonObject decodeObject(const char* json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

TEST(ClaudeSettings, MissingKeysAndFallbacksGiveDefaults)
{
    const struct
    {
        const char* name;
        const char* json;
    } cases[] = {
        { "Empty", "{}" },
        { "NullsCountAsMissing", R"({"model":null,"showCost":null,"openRouterModel":null})" },
        { "UnknownPresetAndProvider", R"({"preset":"druid","provider":"gemini"})" },
        { "WrongTypesThatFallBack", R"({"preset":3,"provider":true,"autoModel":"soon"})" },
        { "BlankModelIsAuto", R"({"openRouterModel":"   "})" },
        { "UnknownKeysIgnored", R"({"later":1})" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = ClaudeSettings::fromJson(decodeObject(c.json));
        ASSERT_TRUE(decoded.ok());
        // Comparing the whole value also shows that the odd key disturbed no other field.
        EXPECT_EQ(*decoded, ClaudeSettings());
    }
}

TEST(ClaudeSettings, WrongTypesOfStrictKeysFailTheDecode)
{
    // One strict key of the wrong type rejects the whole object, while {"preset":3} above merely
    // falls back. A list is checked element by element: in ["a",2] the number alone is enough to
    // fail.
    for (const char* json : { R"({"model":1})", R"({"cliPath":false})", R"({"openRouterModel":[]})",
             R"({"showCost":"no"})", R"({"claudeSwitchNoteDone":0})", R"({"openRouterSavedModels":["a",2]})" }) {
        SCOPED_TRACE(json);
        EXPECT_FALSE(ClaudeSettings::fromJson(decodeObject(json)).ok());
    }
    EXPECT_FALSE(ClaudeSettings::fromJson(QJsonValue(QStringLiteral("text"))).ok());
}

TEST(ClaudeSettings, RoundTripKeepsEveryFieldAndLeavesOutAbsentOptionals)
{
    const QJsonObject defaults = ClaudeSettings().toJson();
    EXPECT_FALSE(defaults.contains(QLatin1String("provider")));
    EXPECT_FALSE(defaults.contains(QLatin1String("autoModel")));
    // Eleven fields are set below; the two optionals checked above are left out when absent, which
    // gives 9 keys. A new field that is always written raises this count.
    EXPECT_EQ(defaults.size(), 9);

    // A field lost on the way would come back as its default, so a value that differs from the
    // default is what makes the loss visible. Give a new field such a value here.
    ClaudeSettings settings;
    settings.preset = QStringLiteral("orthodox");
    settings.userAdditions = QStringLiteral("Be brief.");
    settings.model = QStringLiteral("sonnet");
    settings.cliPath = QStringLiteral("~/bin/claude");
    settings.provider = QStringLiteral("openRouter");
    // The blanks around the name must survive; only a name made up entirely of blanks is read as
    // "auto".
    settings.openRouterModel = QStringLiteral(" vendor/model ");
    settings.autoModel = QJsonObject { { QStringLiteral("modelId"), QStringLiteral("x") } };
    settings.claudeSwitchNoteDone = true;
    settings.openRouterSavedModels = { QStringLiteral("a"), QStringLiteral("b") };
    settings.openRouterWebSearch = true;
    settings.showCost = false;
    auto decoded = ClaudeSettings::fromJson(settings.toJson());
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(*decoded, settings);
}

TEST(ClaudeSettingsStore, LoadsTheRowAndFallsBackToDefaults)
{
    // A store without a database must still work, with the defaults as its settings.
    ClaudeSettingsStore withoutDatabase(nullptr);
    EXPECT_EQ(withoutDatabase.settings(), ClaudeSettings());
    EXPECT_FALSE(withoutDatabase.cliPath());

    auto dir = TestSupport::makeTempDir();
    auto opened = AppDatabase::open(AppPaths(dir->filePath(QStringLiteral("lib"))));
    ASSERT_TRUE(opened.ok());
    std::shared_ptr<AppDatabase> database = *opened;
    EXPECT_EQ(ClaudeSettingsStore(database).settings(), ClaudeSettings()) << "no row";

    // A number under the strict key "model" fails the decode, so the store drops the entire row
    // and starts from the defaults.
    ASSERT_TRUE(
        database->setSetting(QStringLiteral("claude.settings"), QJsonValue(decodeObject(R"({"model":5})"))).ok());
    EXPECT_EQ(ClaudeSettingsStore(database).settings(), ClaudeSettings()) << "undecodable row";

    ClaudeSettings changed;
    changed.preset = QStringLiteral("baptist");
    {
        // This store is gone before the next one is built, so the changed preset can reach the
        // second store only through the database.
        ClaudeSettingsStore store(database);
        store.setSettings(changed);
    }
    EXPECT_EQ(ClaudeSettingsStore(database).settings(), changed);
}

// Walks the search in its order: the override variable first, then the saved path, then the usual
// install places under HOME. A step that yields nothing usable passes the search on, except the
// override, which ends it either way.
TEST(ClaudeSettingsStore, DiscoveryHonoursTheOverrideAndTheSavedPath)
{
    auto dir = TestSupport::makeTempDir();
    const QString tool = writeExecutable(dir->filePath(QStringLiteral("bin/claude")), "#!/bin/sh\n");
    const QString plain = dir->filePath(QStringLiteral("plain"));
    // Creates an empty file without the execute permission; the temporary QFile closes it at the
    // end of the statement.
    QFile(plain).open(QIODevice::WriteOnly);
    // No login shell may answer in this test.
    ScopedEnv shell("SHELL", "/bin/false");
    ScopedEnv home("HOME", dir->path());

    {
        ScopedEnv forced("VERDANTH_CLAUDE_CLI", "none");
        EXPECT_FALSE(ClaudeSettingsStore::discoverCli(tool)) << "none wins over a usable saved path";
    }
    {
        ScopedEnv forced("VERDANTH_CLAUDE_CLI", plain);
        EXPECT_FALSE(ClaudeSettingsStore::discoverCli(tool)) << "a forced path that is not executable ends the search";
    }
    {
        ScopedEnv forced("VERDANTH_CLAUDE_CLI", tool);
        EXPECT_EQ(ClaudeSettingsStore::discoverCli(QString()), tool);
    }
    // An empty override counts as no override, so from here on the saved path is looked at.
    ScopedEnv unforced("VERDANTH_CLAUDE_CLI", "");
    EXPECT_EQ(ClaudeSettingsStore::discoverCli(tool), tool);
    // HOME is the temporary folder, so "~/bin/claude" resolves to the tool written above.
    EXPECT_EQ(ClaudeSettingsStore::discoverCli(QStringLiteral("~/bin/claude")), tool) << "tilde expanded";
    // Must come before the next script is written: once .local/bin/claude exists under HOME, the
    // same call finds it.
    EXPECT_FALSE(ClaudeSettingsStore::discoverCli(plain)) << "a saved path that is not executable is passed over";
    const QString local = writeExecutable(dir->filePath(QStringLiteral(".local/bin/claude")), "#!/bin/sh\n");
    EXPECT_EQ(ClaudeSettingsStore::discoverCli(plain), local) << "the usual install places come next";
}

TEST(ClaudeSettingsStore, LoginShellLookUpUsesArgumentsAndATimeLimit)
{
    auto dir = TestSupport::makeTempDir();
    const QString tool = writeExecutable(dir->filePath(QStringLiteral("tools/claude")), "#!/bin/sh\n");
    const QString arguments = dir->filePath(QStringLiteral("arguments"));
    // A profile that prints a greeting before the answer.
    const QString answering = writeExecutable(dir->filePath(QStringLiteral("answering-shell")),
        QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1'\necho 'Welcome back'\necho '%2'\n")
            .arg(arguments, tool)
            .toUtf8());
    // With exec the sleep takes over the shell's process, so ending that process leaves no
    // sleeping child behind.
    const QString hanging
        = writeExecutable(dir->filePath(QStringLiteral("hanging-shell")), "#!/bin/sh\nexec sleep 60\n");
    ScopedEnv home("HOME", dir->path());
    ScopedEnv unforced("VERDANTH_CLAUDE_CLI", nullptr);

    {
        ScopedEnv shell("SHELL", answering);
        EXPECT_EQ(ClaudeSettingsStore::discoverCli(QString()), tool);
        // The shell gets two arguments: "-lc", which makes it a login shell that runs a command,
        // and the command as one string.
        EXPECT_EQ(TestSupport::readFile(arguments), QByteArray("-lc\ncommand -v claude\n"));
    }
    {
        ScopedEnv shell("SHELL", hanging);
        QElapsedTimer timer;
        timer.start();
        EXPECT_FALSE(ClaudeSettingsStore::discoverCli(QString()));
        // The extra 3000 ms allow for starting and ending the process on a busy machine.
        EXPECT_LT(timer.elapsed(), ClaudeSettingsStore::kShellTimeoutMs + 3000);
    }
}

TEST(ClaudeSettingsStore, OpenRouterKeyFromTheVariableOrTheKeyFile)
{
    auto dir = TestSupport::makeTempDir();
    const QString keyFile = dir->filePath(QStringLiteral("openrouter-key"));
    // The file is closed when the lambda returns, so the bytes are on disk for the next check. A
    // failed assertion leaves only the lambda, not the test.
    auto writeKey = [&](const QByteArray& bytes) {
        QFile file(keyFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    };
    EXPECT_FALSE(ClaudeSettingsStore::openRouterKeyStored(keyFile)) << "no file";
    writeKey("sk-or-123\n");
    EXPECT_TRUE(ClaudeSettingsStore::openRouterKeyStored(keyFile));
    writeKey(" \n\t");
    EXPECT_FALSE(ClaudeSettingsStore::openRouterKeyStored(keyFile)) << "blank";
    writeKey("\xff\xfe key");
    EXPECT_FALSE(ClaudeSettingsStore::openRouterKeyStored(keyFile)) << "not UTF-8";
    {
        // The file still holds the undecodable bytes, so a positive answer can come only from the
        // variable. Blanks alone do not count in the file, but they do here.
        ScopedEnv key("VERDANTH_OPENROUTER_KEY", "  ");
        EXPECT_TRUE(ClaudeSettingsStore::openRouterKeyStored(keyFile)) << "blanks in the variable count as a key";
    }
    // A good key is put back first, so that the data folder variable is the only reason left for
    // the negative answer.
    writeKey("sk-or-123");
    ScopedEnv normalMode("VERDANTH_DATA_DIR", nullptr);
    EXPECT_FALSE(ClaudeSettingsStore::openRouterKeyStored(keyFile)) << "the file is only read when overridden";
}

TEST(ClaudeSettingsStore, LoginShellAnswersLaterAndNeverHoldsTheWindowUp)
{
    auto dir = TestSupport::makeTempDir();
    const QString tool = writeExecutable(dir->filePath(QStringLiteral("tools/claude")), "#!/bin/sh\n");
    const QString slowShell = writeExecutable(dir->filePath(QStringLiteral("slow-shell")),
        QStringLiteral("#!/bin/sh\nsleep 0.3\necho '%1'\n").arg(tool).toUtf8());
    ScopedEnv home("HOME", dir->path());
    ScopedEnv unforced("VERDANTH_CLAUDE_CLI", nullptr);
    ScopedEnv shell("SHELL", slowShell);

    QElapsedTimer timer;
    timer.start();
    ClaudeSettingsStore store(nullptr);
    // The script sleeps for 300 ms, so a constructor that waited for it could not stay under 250
    // ms.
    EXPECT_LT(timer.elapsed(), 250) << "the shell ran on the calling thread";
    EXPECT_FALSE(store.cliPath());
    QSignalSpy changed(&store, &ClaudeSettingsStore::cliPathChanged);
    // Waiting runs the event loop, through which the shell's answer reaches the store.
    ASSERT_TRUE(changed.wait(5000));
    EXPECT_EQ(store.cliPath(), tool);

    // A path found on disk is known at once.
    const QString saved = writeExecutable(dir->filePath(QStringLiteral("saved/claude")), "#!/bin/sh\n");
    ClaudeSettings settings = store.settings();
    settings.cliPath = saved;
    store.setSettings(settings);
    // Read straight after the change, without running the event loop.
    EXPECT_EQ(store.cliPath(), saved);
}
