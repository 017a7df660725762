/*
 * Checks how the settings store loads and saves its row, words its status, finds the command-line
 * tool, and reports on it. The tests steer it through environment variables for the tool, the key,
 * the home folder and the shell, and through small scripts in a temporary folder that play the
 * tool or the login shell. These are set up before the store is built or told to look again,
 * because that is when it reads them. A store built on a null database keeps its settings in
 * memory only.
 */
#include "StoreFixture.h"

#include "Support/Eventually.h"
#include "Support/FakeClaudeTool.h"

#include "Core/ClaudeBridge/ClaudeCLI.h"
#include "Core/Support/LaunchTrace.h"

#include <QFile>
#include <QSignalSpy>

namespace {

class ClaudeSettingsStoreTest : public StoreFixture
{
};

} // namespace

TEST_F(ClaudeSettingsStoreTest, StartsWithDefaultsWithoutADatabaseAndChangesOnlyMemory)
{
    // A null database is allowed: the store begins with the defaults, and a change is kept without
    // anything to save it to.
    ClaudeSettingsStore store(nullptr);
    EXPECT_EQ(store.settings(), ClaudeSettings());
    EXPECT_FALSE(store.cliPath());
    EXPECT_FALSE(store.hasOpenRouterKey());
    EXPECT_FALSE(store.loadingModels());
    EXPECT_FALSE(store.checkingCLI());
    EXPECT_TRUE(store.openRouterModels().isEmpty());
    ClaudeSettings changed;
    changed.showCost = false;
    store.setSettings(changed);
    EXPECT_EQ(store.settings(), changed);
}

TEST_F(ClaudeSettingsStoreTest, LoadsTheRowAndSavesEveryChange)
{
    // The store lives only for this statement, so the next line shows that neither building nor
    // destroying one writes a row.
    EXPECT_EQ(ClaudeSettingsStore(m_database).settings(), ClaudeSettings()) << "no row";
    EXPECT_FALSE(storedRow()) << "creation writes nothing";

    // A JSON string where the settings need an object: the database accepts it, but decoding fails
    // and the defaults take its place.
    ASSERT_TRUE(m_database->setSetting(QStringLiteral("claude.settings"), QJsonValue(QStringLiteral("{broken"))).ok());
    {
        ClaudeSettingsStore store(m_database);
        EXPECT_EQ(store.settings(), ClaudeSettings()) << "undecodable row";
        EXPECT_EQ(storedRow(), QJsonValue(QStringLiteral("{broken"))) << "not rewritten until a change";

        QSignalSpy changes(&store, &ClaudeSettingsStore::settingsChanged);
        // The store already holds this value, so it neither signals nor writes, and the broken row
        // is still there afterwards.
        store.setSettings(ClaudeSettings());
        EXPECT_EQ(changes.count(), 0) << "an equal value is stored silently";
        EXPECT_EQ(storedRow(), QJsonValue(QStringLiteral("{broken")));

        store.updateSettings([](ClaudeSettings& s) { s.preset = ClaudePreset::catholic; });
        EXPECT_EQ(changes.count(), 1);
        // Unlike setSettings, updateSettings does not compare the value before and after, so
        // setting the same preset again signals again.
        store.updateSettings([](ClaudeSettings& s) { s.preset = ClaudePreset::catholic; });
        EXPECT_EQ(changes.count(), 2) << "a change in place is always announced";
    }
    // The first store is gone by now, so the preset can only come from the row.
    ClaudeSettingsStore reloaded(m_database);
    EXPECT_EQ(reloaded.settings().preset, ClaudePreset::catholic);
    EXPECT_EQ(storedRow()->toObject().value(QLatin1String("preset")).toString(), QStringLiteral("catholic"));
}

TEST_F(ClaudeSettingsStoreTest, AFailedSaveIsLoggedAndTheValueStays)
{
    ClaudeSettingsStore store(m_database);
    // The trigger makes each insert into the setting table fail with a known text. No row exists
    // yet, so the save has to insert and runs into it.
    ASSERT_TRUE(m_database->writer()
                    .write([](SqliteConnection& db) {
                        return db.exec(QStringLiteral(
                            "CREATE TRIGGER refuse_setting BEFORE INSERT ON setting BEGIN SELECT RAISE(ABORT, "
                            "'the disk is full'); END"));
                    })
                    .ok());
    store.updateSettings([](ClaudeSettings& s) { s.userAdditions = QStringLiteral("Quote the ESV."); });
    // The change is kept in memory although the row is missing, so it lasts as long as this store
    // does.
    EXPECT_EQ(store.settings().userAdditions, QStringLiteral("Quote the ESV."));
    EXPECT_FALSE(storedRow());
    const QStringList lines = loggedLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("ERROR Saving assistant settings: ")));
    EXPECT_TRUE(lines[0].contains(QStringLiteral("the disk is full"))) << lines[0].toStdString();
}

TEST_F(ClaudeSettingsStoreTest, ProviderChoiceAndTheSwitchNote)
{
    auto dir = TestSupport::makeTempDir();
    // The tool is on disk from the start, but the store does not know of it until the variable
    // further down points there.
    FakeClaudeTool tool(dir->path(), QStringLiteral("version"));
    ClaudeSettingsStore store(m_database);
    // The note offers a switch to Claude Code, so it needs a tool that was found. Choosing
    // OpenRouter without one leaves the question open for later.
    store.setProvider(AIProvider::openRouter);
    EXPECT_FALSE(store.settings().claudeSwitchNoteDone) << "no tool: the note stays unanswered";
    EXPECT_FALSE(store.showClaudeSwitchNote());

    ScopedEnv found("VERDANTH_CLAUDE_CLI", tool.path());
    bool checked = false;
    store.checkAgain([&] { checked = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return checked; }, 30000));
    EXPECT_EQ(store.cliPath(), tool.path());
    EXPECT_TRUE(store.showClaudeSwitchNote()) << "a later discovery shows the note";

    // Either answer marks the note as done; only true changes the provider as well.
    store.answerClaudeSwitchNote(false);
    EXPECT_FALSE(store.showClaudeSwitchNote());
    EXPECT_EQ(store.settings().provider, AIProvider::openRouter);
    EXPECT_TRUE(store.settings().claudeSwitchNoteDone);

    // Opens the question again, so that the other answer can be tried on the same store.
    store.updateSettings([](ClaudeSettings& s) { s.claudeSwitchNoteDone = false; });
    store.answerClaudeSwitchNote(true);
    EXPECT_EQ(store.settings().provider, AIProvider::claudeCode);
    EXPECT_TRUE(store.settings().claudeSwitchNoteDone);

    // The variable still points at the tool, so this store knows it as soon as it is built.
    // Choosing OpenRouter with the tool at hand counts as the answer, unlike with the first store,
    // which had found none.
    ClaudeSettingsStore fresh(nullptr);
    ASSERT_TRUE(fresh.cliPath());
    fresh.setProvider(AIProvider::openRouter);
    EXPECT_TRUE(fresh.settings().claudeSwitchNoteDone) << "answered in the same save";
    EXPECT_FALSE(fresh.showClaudeSwitchNote());
}

TEST_F(ClaudeSettingsStoreTest, StatusTexts)
{
    // It only has to exist and be executable: the status texts depend on the path, not on what the
    // tool prints.
    const QString tool = writeExecutable(m_dir->filePath(QStringLiteral("bin/claude")), "#!/bin/sh\n");
    // A chosen provider is not replaced by the other one: Claude Code without its tool stays "CLI
    // not found" although a key is there, and OpenRouter without a key does so although the tool
    // is. With nothing chosen the tool wins over the key, and a key alone gives OpenRouter. The
    // status line names what is missing, while the label says "not set up" for anything that is
    // not ready.
    const struct
    {
        const char* name;
        std::optional<AIProvider> provider;
        bool tool;
        bool key;
        QString model;
        QString statusLine;
        QString providerLabel;
    } cases[] = {
        { "NothingSetUp", std::nullopt, false, false, {}, QStringLiteral("Ask AI: not set up"),
            QStringLiteral("Ask AI: not set up") },
        { "ClaudeChosenWithoutTool", AIProvider::claudeCode, false, true, {},
            QStringLiteral("Ask AI: Claude Code \u2014 CLI not found"), QStringLiteral("Ask AI: not set up") },
        { "OpenRouterChosenWithoutKey", AIProvider::openRouter, true, false, {},
            QStringLiteral("Ask AI: OpenRouter \u2014 no API key"), QStringLiteral("Ask AI: not set up") },
        { "ClaudeReady", std::nullopt, true, true, {}, QStringLiteral("Ask AI: Claude Code \u2713"),
            QStringLiteral("Claude Code") },
        { "ClaudeReadyWithModel", AIProvider::claudeCode, true, false, QStringLiteral("opus"),
            QStringLiteral("Ask AI: Claude Code \u2713"), QStringLiteral("Claude Code (opus)") },
        { "OpenRouterAutoWithoutDecision", std::nullopt, false, true, {},
            QStringLiteral("Ask AI: OpenRouter (Auto \u00b7 GPT-5 Mini) \u2713"),
            QStringLiteral("Auto \u00b7 GPT-5 Mini") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The word "none" leads to no executable, so the tool counts as missing whatever is
        // installed on this machine.
        ScopedEnv cli("VERDANTH_CLAUDE_CLI", c.tool ? tool : QStringLiteral("none"));
        ScopedEnv key("VERDANTH_OPENROUTER_KEY", c.key ? "sk-test" : nullptr);
        ClaudeSettingsStore store(nullptr);
        // The model set here is the one for Claude Code. It shows up in brackets in the label, but
        // not in the status line.
        store.updateSettings([&](ClaudeSettings& s) {
            s.provider = c.provider;
            s.model = c.model;
        });
        EXPECT_EQ(store.statusLine(), c.statusLine);
        EXPECT_EQ(store.providerLabel(), c.providerLabel);
    }
}

TEST_F(ClaudeSettingsStoreTest, ModelNamesAndTheAutomaticDetail)
{
    ClaudeSettingsStore store(nullptr);
    // An empty id and "auto" both mean the automatic choice, and blanks around the word are
    // ignored. An id the store has no name for is shown as it is.
    EXPECT_EQ(store.modelName(QString()), QStringLiteral("Auto \u00b7 GPT-5 Mini"));
    EXPECT_EQ(store.modelName(QStringLiteral(" auto ")), QStringLiteral("Auto \u00b7 GPT-5 Mini"));
    EXPECT_EQ(store.modelName(QStringLiteral("x/unknown")), QStringLiteral("x/unknown"));
    EXPECT_EQ(store.autoModelDetail(), QStringLiteral("built-in default until today's choice is made"));

    // The decision brings names along: its own model replaces the built-in one after "Auto", and
    // its candidates supply the name of another id, although this store has loaded no model list.
    store.updateSettings([](ClaudeSettings& s) {
        s.autoModel = AutoModelDecision { QStringLiteral("anthropic/claude-haiku-4.5"),
            QStringLiteral("Claude Haiku 4.5"), QDateTime(QDate(2026, 3, 9), QTime(12, 0), Qt::UTC),
            { { QStringLiteral("openai/gpt-5-mini"), QStringLiteral("GPT-5 Mini"), 0.005 },
                { QStringLiteral("anthropic/claude-haiku-4.5"), QStringLiteral("Claude Haiku 4.5"), 0.004 } } };
    });
    EXPECT_EQ(store.modelName(QStringLiteral("auto")), QStringLiteral("Auto \u00b7 Claude Haiku 4.5"));
    EXPECT_EQ(store.modelName(QStringLiteral("openai/gpt-5-mini")), QStringLiteral("GPT-5 Mini"))
        << "from the candidates";
    const QString detail = store.autoModelDetail();
    // Only the first word and the year are checked, which leaves the rest of the date's wording
    // open.
    EXPECT_TRUE(detail.startsWith(QStringLiteral("chosen "))) << detail.toStdString();
    EXPECT_TRUE(detail.contains(QStringLiteral("2026"))) << detail.toStdString();
}

TEST_F(ClaudeSettingsStoreTest, ChangingThePathLooksAgainAtOnce)
{
    ScopedEnv unforced("VERDANTH_CLAUDE_CLI", "");
    // Makes the tilde stand for the test's folder, and keeps a tool in the real home folder from
    // being found.
    ScopedEnv home("HOME", m_dir->path());
    // /bin/false prints nothing and exits with an error, so the login shell has no path to offer.
    ScopedEnv shell("SHELL", "/bin/false");
    const QString tool = writeExecutable(m_dir->filePath(QStringLiteral("tools/claude")), "#!/bin/sh\n");
    ClaudeSettingsStore store(m_database);
    // Leaves time for the search begun at construction to end without a result, before the spy
    // starts to count.
    QTest::qWait(50);
    EXPECT_FALSE(store.cliPath());
    QSignalSpy found(&store, &ClaudeSettingsStore::cliPathChanged);
    // The path is checked right after this call, with no turn of the event loop in between: the
    // saved place is tried within the change itself.
    store.updateSettings([&](ClaudeSettings& s) { s.cliPath = QStringLiteral("~/tools/claude"); });
    EXPECT_EQ(store.cliPath(), tool) << "the saved place is tried at once, tilde expanded";
    EXPECT_EQ(found.count(), 1);
    // The row keeps the tilde as it was typed. Only the path used for the look-up is expanded.
    EXPECT_EQ(storedRow()->toObject().value(QLatin1String("cliPath")).toString(), QStringLiteral("~/tools/claude"));
    store.updateSettings([](ClaudeSettings& s) { s.showCost = false; });
    EXPECT_EQ(found.count(), 1) << "other fields do not look again";
}

// A relative path would be looked up from whatever folder Verdanth started in, and fail at launch.
TEST_F(ClaudeSettingsStoreTest, SavingTheToolPathRefusesARelativeOne)
{
    ScopedEnv unforced("VERDANTH_CLAUDE_CLI", "");
    ScopedEnv home("HOME", m_dir->path());
    ScopedEnv shell("SHELL", "/bin/false");
    ClaudeSettingsStore store(m_database);
    // A path passes on its first character, a slash or a tilde, so "~someone" is taken too.
    // Whether the file exists plays no part. The leading blank is not trimmed away, so "
    // /usr/bin/claude" counts as relative.
    const struct
    {
        const char* path;
        bool accepted;
    } cases[] = {
        { "/usr/local/bin/claude", true },
        { "~/tools/claude", true },
        { "~someone/bin/claude", true },
        { "", true },
        { "claude", false },
        { "bin/claude", false },
        { "./claude", false },
        { "../claude", false },
        { " /usr/bin/claude", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Puts a known path in place for each case; otherwise a refused save could not be told
        // from one that stored the value again.
        store.updateSettings([](ClaudeSettings& s) { s.cliPath = QStringLiteral("/before"); });
        const Status saved = store.saveCliPath(QString::fromUtf8(c.path));
        EXPECT_EQ(saved.ok(), c.accepted);
        // A refusal leaves the earlier path in force instead of clearing it.
        EXPECT_EQ(store.settings().cliPath, c.accepted ? QString::fromUtf8(c.path) : QStringLiteral("/before"));
        if (!c.accepted) {
            EXPECT_TRUE(saved.error().message.startsWith(QLatin1String("Enter the full path")));
        }
    }
}

TEST_F(ClaudeSettingsStoreTest, TheLoginShellAnswersInTheBackground)
{
    ScopedEnv unforced("VERDANTH_CLAUDE_CLI", "");
    ScopedEnv home("HOME", m_dir->path());
    const QString tool = writeExecutable(m_dir->filePath(QStringLiteral("elsewhere/claude")), "#!/bin/sh\n");
    // A profile that answers only once the store has been built: built while waiting for it, the store would see
    // the shell time out and never find the tool.
    const QString gate = m_dir->filePath(QStringLiteral("gate"));
    // Checks every 20 ms for the gate file and then prints the path of the tool. It pays no
    // attention to its arguments, so it answers the same whatever command it is given.
    const QString shell = writeExecutable(m_dir->filePath(QStringLiteral("slow-shell")),
        QStringLiteral("#!/bin/sh\nwhile [ ! -e '%1' ]; do sleep 0.02; done\necho '%2'\n").arg(gate, tool).toUtf8());
    ScopedEnv loginShell("SHELL", shell);
    ClaudeSettingsStore store(m_database);
    // The gate is still closed, so the store was built without waiting for the shell.
    EXPECT_FALSE(store.cliPath());
    // Lets the script finish. Its answer reaches the store while the event loop turns in the wait
    // below.
    TestSupport::writeFile(gate, "open");
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.cliPath().has_value(); }, 30000));
    EXPECT_EQ(store.cliPath(), tool);
}

TEST_F(ClaudeSettingsStoreTest, TheApplicationsStoreAsksTheLoginShellOnceTheLaunchHasSettled)
{
    ScopedEnv unforced("VERDANTH_CLAUDE_CLI", "");
    ScopedEnv home("HOME", m_dir->path());
    const QString tool = writeExecutable(m_dir->filePath(QStringLiteral("elsewhere/claude")), "#!/bin/sh\n");
    // The shell adds a line to this file whenever it runs, so as long as the file is missing no
    // shell has been started.
    const QString asked = m_dir->filePath(QStringLiteral("asked"));
    const QString shell = writeExecutable(m_dir->filePath(QStringLiteral("counting-shell")),
        QStringLiteral("#!/bin/sh\necho x >> '%1'\necho '%2'\n").arg(asked, tool).toUtf8());
    ScopedEnv loginShell("SHELL", shell);

    // Puts the process into the state of a launch that has begun and not yet settled, the one in
    // which a store with waitForLaunch holds its question back.
    Main::recordLaunch();
    ClaudeSettingsStore::Options options;
    options.waitForLaunch = true;
    // Only the settling below lets the shell start, however long the wait takes on a busy machine.
    options.launchFallbackMs = 600000;
    ClaudeSettingsStore store(m_database, options);
    // Long enough for a shell that started too early to leave its mark in the file.
    QTest::qWait(300);
    EXPECT_FALSE(QFile::exists(asked)) << "no shell starts while the first chapter is still coming";
    EXPECT_FALSE(store.cliPath());

    // This is the signal the store waits for: after it the shell is asked and its answer becomes
    // the path.
    Main::settleLaunch();
    ASSERT_EVENTUALLY(store.cliPath().has_value(), 30000);
    EXPECT_EQ(store.cliPath(), tool);
}

TEST_F(ClaudeSettingsStoreTest, CheckAgainLogsWhatItFound)
{
    auto dir = TestSupport::makeTempDir();
    FakeClaudeTool tool(dir->path(), QStringLiteral("version"));
    ClaudeSettingsStore store(m_database);
    QSignalSpy checking(&store, &ClaudeSettingsStore::checkingCLIChanged);
    bool done = false;
    // The flag is up as soon as the call returns, and down again once the callback has come. The
    // spy counts both changes, hence 2.
    store.checkAgain([&] { done = true; });
    EXPECT_TRUE(store.checkingCLI());
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 30000));
    EXPECT_FALSE(store.checkingCLI());
    EXPECT_EQ(checking.count(), 2);

    ScopedEnv found("VERDANTH_CLAUDE_CLI", tool.path());
    ScopedEnv key("VERDANTH_OPENROUTER_KEY", "sk-test");
    // The user fixed the profile meanwhile: Check Again asks the login shell for the tool's PATH again.
    const QString shell = dir->filePath(QStringLiteral("fixed-shell"));
    QFile script(shell);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The shell gets its command as the second argument. The script sets the PATH, as a mended
    // profile would, and then runs that command, so the command sees the new value.
    script.write("#!/bin/sh\nPATH=/fixed/profile/bin; export PATH\neval \"$2\"\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ScopedEnv fixedShell("SHELL", shell);
    // Has to be reset: left at true from the first check, it would end the wait before the second
    // one was done.
    done = false;
    store.checkAgain([&] { done = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 30000));
    EXPECT_TRUE(store.hasOpenRouterKey());
    // The folders from the shell are added at the end of the search path, after those already in
    // it.
    EXPECT_TRUE(ClaudeCLI::environmentPath().endsWith(QLatin1String(":/fixed/profile/bin")))
        << ClaudeCLI::environmentPath().toStdString();
    // Filtered, because the look-up of the PATH may write lines of its own. For the key the log
    // says only "none" or "saved", also when it comes from the environment; the key itself does
    // not appear.
    EXPECT_EQ(loggedLines().filter(QStringLiteral("Ask AI check")),
        QStringList({ QStringLiteral("INFO Ask AI check: CLI not found, OpenRouter key none"),
            QStringLiteral("INFO Ask AI check: CLI ") + tool.path() + QStringLiteral(", OpenRouter key saved") }));
    EXPECT_FALSE(store.cliVersion()) << "the check does not ask the version";
}

TEST_F(ClaudeSettingsStoreTest, TestAsksTheVersionOrSaysWhatFailed)
{
    auto dir = TestSupport::makeTempDir();
    FakeClaudeTool good(dir->filePath(QStringLiteral("good")), QStringLiteral("version"));
    FakeClaudeTool broken(dir->filePath(QStringLiteral("broken")), QStringLiteral("version-broken"));
    // The tool's search path asks the login shell once per process; a profile of this machine must not slow it.
    ScopedEnv shell("SHELL", "/bin/false");
    ClaudeSettingsStore store(nullptr);
    // Runs one test to its end. The callback comes for failures as well, so the same wait serves
    // all three runs.
    auto runTest = [&] {
        bool done = false;
        store.test([&] { done = true; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 30000));
    };
    // Nothing points at a tool yet. The test still calls back and leaves the reason in cliError.
    runTest();
    EXPECT_FALSE(store.cliVersion());
    EXPECT_EQ(store.cliError(), ClaudeError::notFound().errorDescription());
    {
        // Set after the store was built, and picked up all the same: each test looks for the tool
        // again. Success also clears the error of the run before.
        ScopedEnv found("VERDANTH_CLAUDE_CLI", good.path());
        runTest();
        EXPECT_EQ(store.cliPath(), good.path());
        ASSERT_TRUE(store.cliVersion());
        EXPECT_FALSE(store.cliVersion()->isEmpty());
        EXPECT_FALSE(store.cliError());
    }
    ScopedEnv found("VERDANTH_CLAUDE_CLI", broken.path());
    runTest();
    // The version from the good tool is gone. A failed test clears it, so the store does not show
    // an old version next to a new error.
    EXPECT_FALSE(store.cliVersion());
    ASSERT_TRUE(store.cliError());
    // Compares only the beginning, since details of the failure may follow the sentence.
    EXPECT_TRUE(store.cliError()->startsWith(QStringLiteral("The Claude process stopped unexpectedly.")))
        << store.cliError()->toStdString();
    // Only the tool's PATH look-up may speak (/bin/false gives no PATH); the test itself logs nothing.
    QStringList lines = loggedLines();
    lines.removeIf([](const QString& line) { return line.startsWith(QLatin1String("INFO Claude Code PATH: ")); });
    EXPECT_TRUE(lines.isEmpty()) << "the test logs nothing";
}
