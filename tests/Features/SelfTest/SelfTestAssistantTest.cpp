/*
 * Runs the assistant part of the self-test against prepared environments and compares status and
 * detail text of the outcomes. An AssistantSetup fixes the data folder, key, tool and stored
 * settings through environment variables and a fresh database; the checks are then built from that
 * database and run while the setup is still alive. Fake tools stand in for the command line
 * program, and a process-wide switch turns on the live prompts, so tests that set it put it back
 * through a scope guard.
 */
#include "Core/ClaudeBridge/ClaudeError.h"
#include "Core/ClaudeBridge/ClaudeSettings.h"
#include "Core/ClaudeBridge/OpenRouterError.h"
#include "Core/Store/AppDatabase.h"
#include "Core/Support/AppPaths.h"
#include "Features/SelfTest/SelfTestRunner.h"
#include "Support/Eventually.h"
#include "Support/FakeClaudeTool.h"
#include "Support/ScopedEnv.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QScopeGuard>

#include <gtest/gtest.h>

namespace {

using Verdict = SelfTestResult::Status;
using Outcome = std::pair<Verdict, QString>;

// A library, a key file of its own (never the keyring) and the tool the environment names.
struct AssistantSetup
{
    // Members are initialised in declaration order, and dataDir reads dir, so the folder must come
    // first. Destruction runs in reverse: the database handle is dropped before the environment
    // overrides end and the folder is removed.
    std::unique_ptr<QTemporaryDir> dir = TestSupport::makeTempDir();
    ScopedEnv dataDir { "VERDANTH_DATA_DIR", dir->filePath(QStringLiteral("data")) };
    ScopedEnv key;
    ScopedEnv cli;
    std::shared_ptr<AppDatabase> database;

    // The tests pass an empty key for no key, "none" for no tool and no provider for the automatic
    // choice. Failures are reported with EXPECT because a fatal assertion cannot be used in a
    // constructor.
    AssistantSetup(const char* keyValue, const QString& tool, std::optional<AIProvider> provider)
        : key("VERDANTH_OPENROUTER_KEY", keyValue)
        , cli("VERDANTH_CLAUDE_CLI", tool)
    {
        auto opened = AppDatabase::open(AppPaths(dir->filePath(QStringLiteral("data"))));
        EXPECT_TRUE(opened.ok());
        database = *opened;
        ClaudeSettings settings;
        settings.provider = provider;
        EXPECT_TRUE(database->setSetting(QStringLiteral("claude.settings"), settings).ok());
    }
};

// Runs the checks in list order and keeps status and detail, dropping the names, so a whole run
// can be compared with one list.
QList<Outcome> outcomes(const QList<SelfTestCheck>& checks)
{
    QList<Outcome> list;
    for (const SelfTestResult& result : SelfTestRunner::run(checks).results)
        list << Outcome { result.status, result.detail };
    return list;
}

// The expected lists follow the order of claudeChecks(): presets, tool found, tool version, live
// prompt through the tool, key and model, live prompt through OpenRouter. The indexes 0, 3, 4 and
// 5 used further down refer to this order.
const Outcome kPresets { Verdict::pass, "7 presets" };
const Outcome kNotSetUp { Verdict::skip, "AI not set up" };
const Outcome kLiveOff { Verdict::skip, "optional; enable to send a test prompt" };

} // namespace

TEST(SelfTestAssistant, ProviderInUseDecidesWhatRuns)
{
    auto toolDir = TestSupport::makeTempDir();
    const FakeClaudeTool tool(toolDir->path(), QStringLiteral("version"));
    const QString notFound = ClaudeError::notFound().errorDescription();
    const QString missingKey = OpenRouterError::missingKey().errorDescription();
    struct Case
    {
        const char* what;
        const char* key;
        QString tool;
        std::optional<AIProvider> provider;
        QList<Outcome> expected;
    };
    // With both a tool and a key present, the automatic choice goes to Claude Code. A chosen
    // provider that lacks its tool or key fails, while the checks of the other provider are
    // skipped, even if that one would work.
    const QList<Case> cases = {
        { "nothing set up", "", QStringLiteral("none"), std::nullopt,
            { kPresets, kNotSetUp, kNotSetUp, kNotSetUp, kNotSetUp, kNotSetUp } },
        { "Claude Code chosen but missing", "", QStringLiteral("none"), AIProvider::claudeCode,
            { kPresets, { Verdict::fail, notFound }, { Verdict::skip, "CLI not found" }, kLiveOff,
                { Verdict::skip, "answering with Claude Code" }, kLiveOff } },
        { "automatic with both", "sk-secret", tool.path(), std::nullopt,
            { kPresets, { Verdict::pass, tool.path() }, { Verdict::pass, "2.0.14 (Claude Code)" }, kLiveOff,
                { Verdict::skip, "answering with Claude Code" }, kLiveOff } },
        { "OpenRouter chosen without a key", "", tool.path(), AIProvider::openRouter,
            { kPresets, { Verdict::skip, "answering with OpenRouter" }, { Verdict::skip, "answering with OpenRouter" },
                kLiveOff, { Verdict::fail, missingKey }, kLiveOff } },
        { "OpenRouter with a key, automatic model", "sk-secret", QStringLiteral("none"), AIProvider::openRouter,
            { kPresets, { Verdict::skip, "answering with OpenRouter" }, { Verdict::skip, "answering with OpenRouter" },
                kLiveOff, { Verdict::pass, "Auto · openai/gpt-5-mini (built-in fallback; no decision yet)" },
                kLiveOff } },
    };
    for (const Case& c : cases) {
        // A new setup per case gives it its own database, so settings stored by one case cannot
        // reach the next.
        const AssistantSetup setup(c.key, c.tool, c.provider);
        const auto checks = SelfTestRunner::claudeChecks(setup.database, TestSupport::resourcesDir());
        const QList<Outcome> got = outcomes(checks);
        EXPECT_EQ(got, c.expected) << c.what;
        // The key may not appear in the text of any check, passed, failed or skipped.
        for (const Outcome& outcome : got)
            EXPECT_FALSE(outcome.second.contains(QLatin1String("sk-secret"))) << c.what;
    }
}

TEST(SelfTestAssistant, LiveRoundTripsWhenSwitchedOn)
{
    auto toolDir = TestSupport::makeTempDir();
    FakeClaudeTool tool(toolDir->path(), QStringLiteral("version"));
    const QString scenario = tool.writeScenario(QStringLiteral("ok"),
        R"(out {"type":"result","subtype":"success","is_error":false,"result":"ok. That is all I was asked to say.","session_id":"s1"})");
    const FakeClaudeTool replying(toolDir->filePath(QStringLiteral("replying")), scenario);
    const QString declining = tool.writeScenario(QStringLiteral("declining"),
        R"(out {"type":"result","subtype":"success","is_error":false,"result":"Not ready","session_id":"s2"})");
    const FakeClaudeTool other(toolDir->filePath(QStringLiteral("other")), declining);
    SelfTestRunner::setLiveClaudeRoundTrip(true);
    // The switch outlives the test, so it is reset on every way out, including a failed assertion.
    const auto off = qScopeGuard([] { SelfTestRunner::setLiveClaudeRoundTrip(false); });
    // Compared again after both runs: a round trip must leave none of its temporary folders
    // behind, whether the reply was accepted or not.
    const QStringList before = QDir::temp().entryList({ QStringLiteral("VerdanthSelfTest-*") });

    const QList<std::pair<QString, Outcome>> cases = {
        { replying.path(), { Verdict::pass, "replied \"ok. That is all I wa\"" } },
        { other.path(), { Verdict::fail, "unexpected reply: Not ready" } },
    };
    for (const auto& [path, expected] : cases) {
        const AssistantSetup setup("", path, AIProvider::claudeCode);
        const auto checks = SelfTestRunner::claudeChecks(setup.database, TestSupport::resourcesDir());
        // Checks are run singly here. Number 3 sends the prompt through the tool; number 5 is
        // skipped although the switch is on, because OpenRouter is not the provider in use.
        EXPECT_EQ(outcomes({ checks[3] }).at(0), expected) << path.toStdString();
        EXPECT_EQ(outcomes({ checks[5] }).at(0), Outcome(Verdict::skip, "OpenRouter not in use"));
    }
    EXPECT_EQ(QDir::temp().entryList({ QStringLiteral("VerdanthSelfTest-*") }), before);

    // Claude Code chosen but missing, switch on: the live check says why it did not run.
    const AssistantSetup missing("", QStringLiteral("none"), AIProvider::claudeCode);
    // The missing tool is a failure of the check that looks for it, so the live check is merely
    // skipped.
    EXPECT_EQ(outcomes({ SelfTestRunner::claudeChecks(missing.database, TestSupport::resourcesDir())[3] }).at(0),
        Outcome(Verdict::skip, "Claude Code not in use"));
}

// A tool that never answers is stopped at the limit, with everything it started, and the check fails.
TEST(SelfTestAssistant, LiveRoundTripEndsAtItsLimit)
{
    auto toolDir = TestSupport::makeTempDir();
    FakeClaudeTool version(toolDir->path(), QStringLiteral("version"));
    // The tool is told to ignore a request to terminate and to hang for 600 seconds, far beyond
    // the limit, so it neither ends by itself nor on a polite request.
    const QString silent = version.writeScenario(QStringLiteral("silent"), "ignore-term\nhang 600");
    const FakeClaudeTool tool(toolDir->filePath(QStringLiteral("silent")), silent);
    SelfTestRunner::setLiveClaudeRoundTrip(true);
    const auto off = qScopeGuard([] { SelfTestRunner::setLiveClaudeRoundTrip(false); });
    const AssistantSetup setup("", tool.path(), AIProvider::claudeCode);

    // The limit is in milliseconds and shortened for the test; 5000 appears as "5 s" in the
    // detail.
    const auto checks = SelfTestRunner::claudeChecks(setup.database, TestSupport::resourcesDir(), 5000);
    EXPECT_EQ(outcomes({ checks[3] }).at(0), Outcome(Verdict::fail, "no reply within 5 s"));
    ASSERT_TRUE(tool.ran());
    // Without a child process the last check would prove nothing about what the tool had started.
    // The ends of both processes are polled, since they may come slightly after the check returns.
    EXPECT_NE(tool.childPid(), 0);
    EXPECT_EVENTUALLY(!FakeClaudeTool::processAlive(tool.pid()), 60000);
    EXPECT_EVENTUALLY(!FakeClaudeTool::processAlive(tool.childPid()), 60000);
}

TEST(SelfTestAssistant, MissingPresetsAreNamed)
{
    const AssistantSetup setup("", QStringLiteral("none"), std::nullopt);
    auto resources = TestSupport::makeTempDir();
    QDir().mkpath(resources->filePath(QStringLiteral("claude")));
    // Five of the seven presets get a file, and the one for "baptist" stays empty. An empty file
    // counts as missing, so three names are expected, in the order of the check's own list.
    for (const char* name : { "lcms", "anglican", "catholic", "baptist", "neutral" }) {
        QFile file(resources->filePath(QStringLiteral("claude/%1.md").arg(QLatin1String(name))));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The string_view makes this a comparison of text; two plain char pointers would be
        // compared by address.
        file.write(std::string_view(name) == "baptist" ? "" : "text");
    }
    EXPECT_EQ(outcomes({ SelfTestRunner::claudeChecks(setup.database, resources->path())[0] }).at(0),
        Outcome(Verdict::fail, "missing: orthodox, baptist, pentecostal"));
}

// The automatic model's decision date reads with the month's short name, in the order of the user's locale.
TEST(SelfTestAssistant, AutomaticDecisionDateReadsInWords)
{
    // A default-constructed QLocale takes on the current default, which the guard sets again when
    // the test ends.
    const QLocale before;
    const auto restore = qScopeGuard([before] { QLocale::setDefault(before); });
    const struct
    {
        QLocale locale;
        const char* expected;
    } cases[] = {
        { QLocale(QLocale::English, QLocale::UnitedKingdom), "Auto · openai/gpt-5-mini (chosen 9 Dec 2025)" },
        { QLocale(QLocale::English, QLocale::UnitedStates), "Auto · openai/gpt-5-mini (chosen Dec 9, 2025)" },
    };
    for (const auto& c : cases) {
        QLocale::setDefault(c.locale);
        const AssistantSetup setup("sk-secret", QStringLiteral("none"), AIProvider::openRouter);
        // These settings replace the ones stored by the setup, so the provider has to be given
        // again.
        ClaudeSettings settings;
        settings.provider = AIProvider::openRouter;
        AutoModelDecision decision;
        decision.modelId = QStringLiteral("openai/gpt-5-mini");
        // Noon UTC stays on 9 December in time zones less than twelve hours away, so the expected
        // day does not hang on the machine's zone.
        decision.decidedAt = QDateTime(QDate(2025, 12, 9), QTime(12, 0), Qt::UTC);
        settings.autoModel = decision;
        ASSERT_TRUE(setup.database->setSetting(QStringLiteral("claude.settings"), settings).ok());
        EXPECT_EQ(outcomes({ SelfTestRunner::claudeChecks(setup.database, TestSupport::resourcesDir())[4] }).at(0),
            Outcome(Verdict::pass, QString::fromUtf8(c.expected)))
            << c.locale.name().toStdString();
    }
}
