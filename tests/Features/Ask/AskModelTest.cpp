/*
 * Plays whole Ask AI conversations against a scripted command line tool, from the typed question
 * to the stored answer. A test picks a tool scenario, builds the model with makeModel(), sends a
 * question and waits until the answer has both ended and been stored. What the page would show is
 * read from the recording viewer: full renders through lastEntry(), streamed changes through its
 * updates. Results are then compared with the model's exchanges, the database, the transcript file
 * and the log. The tool has to be chosen before the model is built, except where a test wants Ask
 * AI not set up.
 */
#include "AskModelFixture.h"

#include "App/QuitConfirmation.h"
#include "Core/Support/AppActivity.h"

#include <QJsonArray>

namespace {

class AskModelTest : public AskModelFixture
{
};

// Text that is not a JSON object gives an empty object, so later lookups yield empty values and
// the comparison fails instead of crashing.
QJsonObject readJson(const QString& file)
{
    return QJsonDocument::fromJson(TestSupport::readFile(file)).object();
}

} // namespace

TEST_F(AskModelTest, AClaudeAnswerStreamsAndIsStoredWithItsTranscript)
{
    useTool(QStringLiteral("full-run"));
    // The chapter open in the reader becomes the question's context, which the context file name
    // and the "Reading: Romans 5 (KJV)" entry further down depend on.
    reader().start();
    reader().open(kjv("ROM", 5));
    makeModel();
    EXPECT_FALSE(model().session());
    // The surrounding blanks must be trimmed before the title is cut: the first 80 characters of
    // the trimmed text end exactly at "uses it", while counting the two leading spaces would end
    // it at "uses".
    model().setQuery(QStringLiteral("  What is grace? Say more about the word in Greek and Hebrew, and how Paul uses "
                                    "it in this chapter.\n"));
    model().send();
    EXPECT_TRUE(model().isStarting());
    // The first question is still starting, so this one must neither be sent nor lost: its text
    // stays in the query, and only() later finds a single exchange.
    model().setQuery(QStringLiteral("a second question"));
    model().send();
    EXPECT_EQ(model().query(), QStringLiteral("a second question")) << "refused while the tool is looked up";
    ASSERT_EVENTUALLY(model().runningExchangeId().has_value(), 30000);
    EXPECT_EQ(AppActivity::askAnswersRunning(), 1);
    EXPECT_EQ(lastEntry().value(QStringLiteral("streaming")).toBool(), true);
    EXPECT_EQ(lastEntry().value(QStringLiteral("statusText")).toString(), QStringLiteral("Thinking…"));
    waitIdle();
    EXPECT_EQ(AppActivity::askAnswersRunning(), 0);

    const AskExchange exchange = only();
    EXPECT_EQ(exchange.status, QStringLiteral("done"));
    EXPECT_EQ(exchange.answerMarkdown, QStringLiteral("Grace — χάρις, and חֶסֶד."));
    EXPECT_EQ(exchange.model, std::nullopt) << "Claude Code answers carry no model";
    EXPECT_EQ(exchange.costUSD, std::nullopt) << "nor the cost the tool reported";
    ASSERT_TRUE(model().session());
    EXPECT_EQ(model().session()->title,
        QStringLiteral("What is grace? Say more about the word in Greek and Hebrew, and how Paul uses it"));
    EXPECT_EQ(model().session()->claudeSessionId, QStringLiteral("9f2c6d1e-session"));
    EXPECT_EQ(model().sessions().size(), 1);
    EXPECT_EQ(model().statusText(), QString());
    EXPECT_FALSE(lastEntry().contains(QStringLiteral("meta")));

    const QStringList arguments = m_tool->arguments();
    EXPECT_TRUE(arguments.contains(QStringLiteral("WebSearch,WebFetch,Read,Write,Bash(curl:*)")));
    EXPECT_FALSE(arguments.contains(QStringLiteral("--resume")));
    // Takes the argument after the flag. Without the flag, indexOf gives -1 and the first argument
    // is read instead, so the check on its content fails.
    const QString prompt = arguments.value(arguments.indexOf(QStringLiteral("-p")) + 1);
    // The prompt names the file relative to the workspace root, and the same relative path has to
    // exist under that root.
    const QString contextFile = QStringLiteral("sessions/") + model().session()->id
        + QStringLiteral("/context/00-01-reading-romans-5-kjv.md");
    EXPECT_TRUE(prompt.contains(contextFile)) << prompt.toStdString();
    EXPECT_TRUE(QFile::exists(workspaceRoot() + QLatin1Char('/') + contextFile));

    const QJsonObject transcript = readJson(sessionFolder(model().session()->id) + QStringLiteral("/transcript.json"));
    EXPECT_EQ(transcript.value(QStringLiteral("sessionId")).toString(), model().session()->id);
    EXPECT_EQ(transcript.value(QStringLiteral("claudeSessionId")).toString(), QStringLiteral("9f2c6d1e-session"));
    const QJsonObject stored = transcript.value(QStringLiteral("exchanges")).toArray().first().toObject();
    EXPECT_EQ(stored.value(QStringLiteral("answer")).toString(), exchange.answerMarkdown);
    EXPECT_EQ(stored.value(QStringLiteral("status")).toString(), QStringLiteral("done"));
    // The Z in the format is plain text, not a conversion, so the time must be turned to UTC
    // first. The stored value keeps whole seconds.
    EXPECT_EQ(stored.value(QStringLiteral("createdAt")).toString(),
        exchange.createdAt.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")));
    EXPECT_EQ(
        stored.value(QStringLiteral("context")).toArray(), QJsonArray { QStringLiteral("Reading: Romans 5 (KJV)") });

    // The next question continues the tool's own session.
    ask(QStringLiteral("And in chapter 6?"));
    const QStringList again = m_tool->arguments();
    EXPECT_EQ(again.value(again.indexOf(QStringLiteral("--resume")) + 1), QStringLiteral("9f2c6d1e-session"));
    EXPECT_EQ(model().exchanges().last().idx, 1);
}

TEST_F(AskModelTest, TextReachesTheViewerAtMostEveryEightyMillisecondsButToolUseAtOnce)
{
    useTool(FakeClaudeTool::scenarioPath(QStringLiteral("deltas-and-tool")));
    qint64 now = 0;
    // The clock moves only by being read: 0, 50, 100 and so on. Which text is shown therefore
    // depends on the order of events and not on the speed of the machine.
    m_clock = [&now] {
        const qint64 at = now;
        now += 50;
        return at;
    };
    makeModel();
    ask(QStringLiteral("Go"));
    QStringList shown;
    // The viewer joins tails to what it already has, so each line holds the whole answer so far,
    // then the status text after the bar.
    for (const QJsonObject& update : m_viewer->updates)
        shown << update.value(QStringLiteral("answer")).toString() + QLatin1Char('|')
                + update.value(QStringLiteral("statusText")).toString();
    // a at 0 is shown; b at 50 is not; c at 100 is; the tool use is forced; d 50 after it waits for the end.
    ASSERT_EQ(shown.size(), 3) << shown.join(QStringLiteral(", ")).toStdString();
    EXPECT_EQ(shown[0], QStringLiteral("a|"));
    EXPECT_EQ(shown[1], QStringLiteral("abc|"));
    EXPECT_TRUE(shown[2].contains(QStringLiteral("grace"))) << shown[2].toStdString();
    EXPECT_EQ(only().answerMarkdown, QStringLiteral("abcd")) << "an empty result keeps the streamed text";
    EXPECT_EQ(lastEntry().value(QStringLiteral("answer")).toString(), QStringLiteral("abcd"));
}

TEST_F(AskModelTest, StoppingKeepsTheTextReceivedAndStoresCancelled)
{
    useTool(FakeClaudeTool::scenarioPath(QStringLiteral("streams-then-hangs")));
    makeModel();
    model().setQuery(QStringLiteral("Tell me"));
    model().send();
    ASSERT_EQ_EVENTUALLY(m_viewer->updates.size(), 1, 30000);
    ASSERT_EVENTUALLY(model().statusText().isEmpty(), 30000);
    // The clock stays at 0 here, so text after the first push does not come due and no update
    // announces it. The pause gives "Second" time to arrive before the stop.
    QTest::qWait(100);
    const QString running = *model().runningExchangeId();
    model().handle(QStringLiteral("retry"), running);
    EXPECT_FALSE(model().isStarting()) << "no retry while an answer runs";
    EXPECT_EQ(model().runningExchangeId(), running);
    model().stop();
    waitIdle();
    const AskExchange exchange = only();
    EXPECT_EQ(exchange.status, QStringLiteral("cancelled"));
    EXPECT_EQ(exchange.answerMarkdown, QStringLiteral("First part.\n\nSecond"));
    // Stopping is noted under the exchange and in the log, but it does not count as the model's
    // last error.
    EXPECT_EQ(model().errors().value(exchange.id), QStringLiteral("Stopped."));
    EXPECT_EQ(lastEntry().value(QStringLiteral("error")).toString(), QStringLiteral("Stopped."));
    EXPECT_FALSE(model().lastError());
    EXPECT_TRUE(loggedLines().contains(QStringLiteral("[ERROR] Ask AI: Stopped.")));
    EXPECT_EVENTUALLY(!FakeClaudeTool::processAlive(m_tool->childPid()), 30000);

    // Reopened, a stopped answer shows no error.
    model().load(*model().session());
    EXPECT_FALSE(lastEntry().contains(QStringLiteral("error")));
}

// A tool that floods more answer than the page can show, then ignores the stop: the page is sent only what it can
// show (with the whole length), and Stop ends the answer at once with everything received, stored as cancelled.
TEST_F(AskModelTest, AStopInAFloodEndsTheAnswerAtOnceWithEverythingReceived)
{
    // 41 characters repeated 1000 times make 41,000, cut to 40,000, so a delta ends in the middle
    // of a sentence and the joins between deltas are tested too.
    const QString delta = QStringLiteral("Grace and *truth* came by Jesus Christ.\n\n").repeated(1000).left(40000);
    // The division rounds down, so adding 5 puts the flood more than four deltas, over 160,000
    // characters, beyond what the page can show.
    const int deltas = int(AskModel::kPageCharacters / delta.size()) + 5;
    const QString flood = path(QStringLiteral("flood.jsonl"));
    {
        const QJsonObject event { { QStringLiteral("type"), QStringLiteral("stream_event") },
            { QStringLiteral("event"),
                QJsonObject { { QStringLiteral("type"), QStringLiteral("content_block_delta") },
                    { QStringLiteral("delta"),
                        QJsonObject { { QStringLiteral("type"), QStringLiteral("text_delta") },
                            { QStringLiteral("text"), delta } } } } } };
        // The tool's output is one JSON event per line. Compact form keeps the event on one line,
        // with the line breaks in the text escaped.
        const QByteArray line = QJsonDocument(event).toJson(QJsonDocument::Compact) + '\n';
        QByteArray all;
        for (int i = 0; i < deltas; ++i)
            all += line;
        TestSupport::writeFile(flood, all);
    }
    const QString tool = path(QStringLiteral("claude"));
    const QString pidFile = path(QStringLiteral("tool-pid"));
    // The script answers the version check, then writes its process id, ignores TERM and prints
    // the flood. The final exec keeps both the process id and the ignored signal, so the id in the
    // file still names the process that has to be ended, and a polite request does not end it.
    TestSupport::writeFile(tool,
        QStringLiteral("#!/bin/sh\nif [ \"$1\" = --version ]; then echo '2.0.0 (Claude Code)'; exit 0; fi\n"
                       "echo $$ > '%1'\ntrap '' TERM\ncat '%2'\nexec sleep 600\n")
            .arg(pidFile, flood)
            .toUtf8());
    ASSERT_TRUE(QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    ScopedEnv toolEnv("VERDANTH_CLAUDE_CLI", tool);
    qint64 now = 0;
    m_clock = [&now] { return now += AskModel::kPushIntervalMs + 1; }; // every delta goes to the page
    makeModel();
    model().setQuery(QStringLiteral("Flood me"));
    model().send();
    const qint64 whole = qint64(deltas) * delta.size();
    // The length counts everything received while the text is capped, so only the length tells
    // that the last delta has arrived. The check for an empty list must come first, because last()
    // needs an element.
    ASSERT_EVENTUALLY(!m_viewer->updates.isEmpty()
            && m_viewer->updates.last().value(QStringLiteral("answerLength")).toDouble() == double(whole),
        120000);
    EXPECT_EQ(m_viewer->updates.last().value(QStringLiteral("answer")).toString().size(), AskModel::kPageCharacters)
        << "the page gets only what it can show";

    // No events are processed between the stop and the next check, so the model has to end the
    // answer within the call itself. Storing may still be going on, hence the wait before the
    // database is read.
    model().stop();
    EXPECT_FALSE(model().isBusy()) << "Stop waited for the tool";
    EXPECT_EQ(only().status, QStringLiteral("cancelled"));
    EXPECT_EQ(only().answerMarkdown.size(), whole);
    EXPECT_EQ(lastEntry().value(QStringLiteral("answer")).toString().size(), AskModel::kPageCharacters);
    EXPECT_EQ(lastEntry().value(QStringLiteral("answerLength")).toDouble(), double(whole));
    EXPECT_EQ(lastEntry().value(QStringLiteral("error")).toString(), QStringLiteral("Stopped."));
    const QString sessionId = model().session()->id;
    waitIdle();
    // Read through a repository of its own, so this compares what reached the database and not the
    // model's memory.
    const auto stored = AskRepository(m_library->database()).exchanges(sessionId);
    ASSERT_TRUE(stored && stored->size() == 1);
    EXPECT_EQ(stored->first().status, QStringLiteral("cancelled"));
    EXPECT_EQ(stored->first().answerMarkdown, only().answerMarkdown);
    EXPECT_TRUE(stored->first().answerMarkdown.startsWith(delta + delta));
    // Text that is not a number gives 0, which the next line rejects before it is taken for a
    // process.
    const qint64 pid = TestSupport::readFile(pidFile).trimmed().toLongLong();
    ASSERT_GT(pid, 0);
    EXPECT_EVENTUALLY(!FakeClaudeTool::processAlive(pid), 30000) << "the tool that ignores the stop is killed";
}

TEST_F(AskModelTest, AFailedAnswerIsStoredAsErrorAndLogged)
{
    useTool(QStringLiteral("exit1-other"));
    makeModel();
    ask(QStringLiteral("Why?"));
    const AskExchange exchange = only();
    EXPECT_EQ(exchange.status, QStringLiteral("error"));
    ASSERT_TRUE(model().lastError());
    EXPECT_TRUE(model().lastError()->contains(QStringLiteral("ENOSPC"))) << model().lastError()->toStdString();
    EXPECT_EQ(lastEntry().value(QStringLiteral("error")).toString(), *model().lastError());
    EXPECT_TRUE(loggedLines().contains(QStringLiteral("[ERROR] Ask AI: ") + *model().lastError()))
        << loggedLines().join(QLatin1Char('\n')).toStdString();
    // After a load the tool's own message is gone. The stored error status alone decides the text,
    // which is the general one for unfinished answers.
    model().load(*model().session());
    EXPECT_EQ(lastEntry().value(QStringLiteral("error")).toString(), AskModel::kUnfinishedText);
}

TEST_F(AskModelTest, NotSetUpLeavesThePendingExchangeThatRetryThenAnswers)
{
    makeModel();
    model().setQuery(QStringLiteral(" \n\t"));
    model().send();
    EXPECT_FALSE(model().session()) << "a blank question asks nothing";
    EXPECT_EQ(model().query(), QStringLiteral(" \n\t"));
    // No answer can start, yet the question is kept as a pending exchange. The wait still returns,
    // since nothing is running or being stored.
    ask(QStringLiteral("Anyone there?"));
    const QString setUp = AISetupError::notSetUp().errorDescription();
    EXPECT_EQ(model().lastError(), setUp);
    EXPECT_EQ(only().status, QStringLiteral("pending"));
    EXPECT_EQ(only().answerMarkdown, QString());
    EXPECT_TRUE(loggedLines().contains(QStringLiteral("[ERROR] Ask AI: ") + setUp));
    EXPECT_FALSE(lastEntry().contains(QStringLiteral("error")));
    EXPECT_EQ(lastEntry().value(QStringLiteral("saveDisabled")).toString(), AskModel::kSaveDisabledText);
    // A copy, because the retry changes the exchange in place and its id and position are compared
    // afterwards.
    const AskExchange pending = only();

    // There is no wait before the check: with nothing set up, the retry has to fail within the
    // call.
    model().handle(QStringLiteral("retry"), pending.id);
    EXPECT_EQ(lastEntry().value(QStringLiteral("error")).toString(), setUp) << "a retry's failure shows under it";

    useTool(QStringLiteral("full-run"));
    ASSERT_TRUE(m_claude->saveCliPath(m_tool->path()).ok());
    // A retry sent before the saved path has been checked could still meet the not set up state,
    // so readiness comes first.
    ASSERT_EVENTUALLY(m_claude->availability().kind == AIAvailability::Kind::ready, 30000);
    model().handle(QStringLiteral("retry"), pending.id);
    waitIdle();
    EXPECT_EQ(only().id, pending.id);
    EXPECT_EQ(only().idx, pending.idx);
    EXPECT_EQ(only().status, QStringLiteral("done"));
    EXPECT_FALSE(model().lastError());
    EXPECT_FALSE(lastEntry().contains(QStringLiteral("error")));
    EXPECT_FALSE(lastEntry().contains(QStringLiteral("saveDisabled")));
}

TEST_F(AskModelTest, AWindowClosedMidAnswerStoresItCancelledAndEndsTheTool)
{
    useTool(FakeClaudeTool::scenarioPath(QStringLiteral("streams-then-hangs")));
    makeModel();
    model().setQuery(QStringLiteral("Tell me"));
    model().send();
    ASSERT_EQ_EVENTUALLY(m_viewer->updates.size(), 1, 30000);
    ASSERT_EVENTUALLY(m_tool->childPid() != 0, 30000);
    QTest::qWait(100);
    EXPECT_EQ(AppActivity::askAnswersRunning(), 1);
    bool quitAsked = false;
    // The prepared answer refuses to quit. Getting false back therefore shows that the question
    // was asked, which happens only when something is running.
    QuitConfirmation::setNextAnswer(false);
    quitAsked = !QuitConfirmation::confirm(nullptr, nullptr);
    EXPECT_TRUE(quitAsked) << "a running answer is counted by the quit warning";
    // Taken now, because the model is gone when the stored exchange is looked up.
    const QString sessionId = model().session()->id;
    // Destroying the model has to store the answer and write the transcript before it returns:
    // both are read below without waiting.
    m_model.reset();
    EXPECT_EQ(AppActivity::askAnswersRunning(), 0);
    EXPECT_TRUE(QuitConfirmation::confirm(nullptr, nullptr));
    const auto stored = AskRepository(m_library->database()).exchanges(sessionId);
    ASSERT_EQ(stored->size(), 1);
    EXPECT_EQ(stored->first().status, QStringLiteral("cancelled"));
    EXPECT_EQ(stored->first().answerMarkdown, QStringLiteral("First part.\n\nSecond"));
    EXPECT_EQ(readJson(sessionFolder(sessionId) + QStringLiteral("/transcript.json"))
                  .value(QStringLiteral("exchanges"))
                  .toArray()
                  .first()
                  .toObject()
                  .value(QStringLiteral("status")),
        QStringLiteral("cancelled"));
    EXPECT_EVENTUALLY(!FakeClaudeTool::processAlive(m_tool->childPid()), 30000);
}

// The wording depends on the two arguments alone, so no model is needed. One running thing takes
// "is" and "it"; two answers, or an import with one answer, take "are" and "them".
TEST(QuitConfirmationText, NamesWhatQuittingStops)
{
    const struct
    {
        bool importing;
        int answers;
        const char* text;
    } cases[] = {
        { true, 0, "An import is still running. Quitting stops it." },
        { false, 1, "An Ask AI answer is still running. Quitting stops it." },
        { false, 2, "2 Ask AI answers are still running. Quitting stops them." },
        { true, 1, "An import and an Ask AI answer are still running. Quitting stops them." },
    };
    for (const auto& c : cases)
        EXPECT_EQ(QuitConfirmation::message(c.importing, c.answers), QString::fromUtf8(c.text));
}

TEST_F(AskModelTest, TheTitleIsTheFirstEightyCharactersAsReadersCountThem)
{
    makeModel();
    // 79 letters, then an "é" written as e and a combining accent, then a family emoji of seven code points.
    const QString letters(79, QLatin1Char('a'));
    const QString accented = QStringLiteral("e\u0301");
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    // The accented letter is the 80th character but takes units 80 and 81 of the string, so a cut
    // after 80 units would lose the accent. The title is set even though no tool answers.
    ask(letters + accented + family + QStringLiteral(" more"));
    EXPECT_EQ(model().session()->title, letters + accented);
    // The title comes from a conversation's first question, so the second case needs a new one.
    // There the emoji is the 80th character and takes 8 units, giving a title of 87 units.
    model().newConversation();
    ask(QString(79, QLatin1Char('b')) + family + QStringLiteral("tail"));
    EXPECT_EQ(model().session()->title, QString(79, QLatin1Char('b')) + family);
}
