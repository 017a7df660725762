/*
 * Drives the form that turns a conversation into a stored study, through StudiesController, and
 * then checks the form, the database and the assets folder. A test hands a flow to the controller,
 * readies the reply, starts a conversion and waits until the phase leaves converting. A successful
 * save or a cancel closes the flow, and a save leaves the new study's id in selectedStudyId(). The
 * reply must be in place before the conversion starts. The reply constants are shared, so a change
 * to one changes what several tests expect.
 */
#include "Features/Studies/SaveStudyFlow.h"

#include "Features/Studies/StudiesController.h"
#include "ShellTestEnvironment.h"
#include "StudiesTestLibrary.h"
#include "Support/Eventually.h"
#include "Support/LoopbackHttpServer.h"
#include "Support/ScopedEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// The second question leaves out both id and options, which exercises the numbering and the empty
// preset.
const QString kClarify = QStringLiteral(
    R"({"status":"needs_clarification","questions":[{"id":"q1","text":"Which Herod?","options":["the Great","Antipas"]},{"text":"Anything else?"}]})");
// The json delimiter is needed because the text itself holds a parenthesis followed by a quote,
// after map.png, which would end a plain raw string. The refs mix a new chapter, the chapter
// openFlow() has on screen and a typed label; the second tag has a leading space.
const QString kReady = QStringLiteral(
    R"json({"status":"ready","title":"Herod","question":"Which Herod met the Magi?","answer_markdown":"Herod the Great.\n\n![map](assets/map.png)","refs":["MAT.2","JHN.3","Matthew 2"],"tags":["Herod"," magi"]})json");
// Not JSON at all; the failure message quotes it back in parentheses.
const QString kInvalid = QStringLiteral("READY");

AskExchange exchange(const QString& id, qint64 idx, const QString& question)
{
    AskExchange e;
    e.id = id;
    e.idx = idx;
    e.question = question;
    e.answerMarkdown = QStringLiteral("An answer to ") + question;
    return e;
}

AskSession session(const QString& id)
{
    AskSession s;
    s.id = id;
    s.createdAt = s.updatedAt = QDateTime::currentDateTimeUtc();
    return s;
}

// The second pass picks up events that the first one left queued.
void settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

class SaveStudyFlowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ShellTestEnvironment::processRoot();
        m_controller = std::make_unique<StudiesController>(m_library.database(), m_library.paths());
    }

    // Opens a flow with two exchanges of which only E2 is selected, and John 3 as the chapter on
    // screen. The controller is given the flow and the tests never delete it; they do not use the
    // pointer again once a save or cancel has closed it.
    SaveStudyFlow* openFlow(const QString& sessionId = QStringLiteral("ASK-1"))
    {
        auto* flow = new SaveStudyFlow(session(sessionId),
            { exchange(QStringLiteral("E1"), 0, QStringLiteral("Who met the Magi?")),
                exchange(QStringLiteral("E2"), 1, QStringLiteral("And then?")) },
            { QStringLiteral("E2") }, { ChapterRef { QStringLiteral("JHN"), 3 } });
        m_controller->setFlow(flow);
        return flow;
    }
    // Readies the tool for the next run with this reply.
    void reply(const QString& text)
    {
        const QByteArray run = StudiesTestLibrary::claudeRun(QStringLiteral("conv"), text);
        // The first reply sets up the fake tool and gives its settings to the controller. Later
        // replies only replace the scenario, so a second step in the same flow meets the same tool
        // with a new answer.
        if (!m_claude)
            m_controller->setClaude(m_claude = m_library.useClaude(run));
        else
            m_library.setScenario(run);
    }
    // A timeout in ASSERT_EVENTUALLY returns from this helper only, not from the test, so a test
    // that depends on the phase reached has to check it afterwards.
    void waitWhileConverting(SaveStudyFlow* flow)
    {
        ASSERT_EVENTUALLY(!flow || flow->phase() != SaveStudyPhase::converting, 30000);
    }
    // A failed read and a missing row both come back as nullopt, so a test that needs the row
    // asserts on the result first.
    std::optional<Study> stored(const QString& id) const
    {
        auto found = m_library.repository().study(id);
        return found ? *found : std::nullopt;
    }

    StudiesTestLibrary m_library;
    // Declared after the library because members are destroyed in reverse order: the controller
    // was built on the library's database and has to go first.
    std::unique_ptr<StudiesController> m_controller;
    // Null until the first reply(), which uses it to tell whether the tool is already set up.
    ClaudeSettingsStore* m_claude = nullptr;
};

// There is no separate step for Try Again: it is another convert on a flow that has failed.
enum class Step { convert, sendAnswers, save, cancel };

struct Transition
{
    const char* name;
    QList<std::pair<Step, QString>> steps; // a conversion step carries the tool's reply
    std::optional<SaveStudyPhase> expected; // none: the flow closed
    // Compared only in rows whose flow stays open; empty means that no failure may be shown.
    QString failure;
};

// Each row opens a flow of its own but all rows share one library, so the row count at the end
// covers the whole table.
TEST_F(SaveStudyFlowTest, MovesThroughItsPhases)
{
    const QList<Transition> table {
        { "choose, Continue: a clarification", { { Step::convert, kClarify } }, SaveStudyPhase::clarify, {} },
        { "clarify, Send Answers: a ready draft", { { Step::convert, kClarify }, { Step::sendAnswers, kReady } },
            SaveStudyPhase::review, {} },
        { "converting: an invalid reply fails", { { Step::convert, kInvalid } }, SaveStudyPhase::failed,
            QStringLiteral("The reply wasn't a valid Study (READY). Try again.") },
        { "failed, Try Again: a fresh conversion", { { Step::convert, kInvalid }, { Step::convert, kReady } },
            SaveStudyPhase::review, {} },
        { "review, Save Study: stored and closed", { { Step::convert, kReady }, { Step::save, {} } }, std::nullopt,
            {} },
        { "choose, Cancel: closed", { { Step::cancel, {} } }, std::nullopt, {} },
        { "clarify, Cancel: closed", { { Step::convert, kClarify }, { Step::cancel, {} } }, std::nullopt, {} },
        { "review, Cancel: closed, nothing stored", { { Step::convert, kReady }, { Step::cancel, {} } }, std::nullopt,
            {} },
    };
    for (const Transition& row : table) {
        SCOPED_TRACE(row.name);
        // A QPointer, because the steps may close the flow and it becomes null by itself if the
        // object is destroyed.
        QPointer<SaveStudyFlow> flow = openFlow();
        EXPECT_EQ(flow->phase(), SaveStudyPhase::choose);
        for (const auto& [step, text] : row.steps) {
            switch (step) {
            case Step::convert:
            case Step::sendAnswers:
                reply(text);
                if (step == Step::convert)
                    m_controller->convert(flow);
                else
                    m_controller->sendAnswers(flow);
                // Checked before the event loop runs again: the phase has to change within the
                // call itself, otherwise the wait below would return at once.
                EXPECT_EQ(flow->phase(), SaveStudyPhase::converting);
                waitWhileConverting(flow);
                break;
            case Step::save:
                m_controller->save(flow);
                break;
            case Step::cancel:
                m_controller->cancelFlow();
                break;
            }
        }
        if (!row.expected) {
            EXPECT_EQ(m_controller->flow(), nullptr);
            continue;
        }
        ASSERT_EQ(m_controller->flow(), flow.data());
        EXPECT_EQ(flow->phase(), *row.expected);
        EXPECT_EQ(flow->failureMessage(), row.failure);
        // Closes the flow so that the next row starts with none open.
        m_controller->cancelFlow();
    }
    settle();
    // Only the Save Study row may add a study. A count of 1 therefore also shows that the row
    // cancelled in review stored nothing.
    EXPECT_EQ(m_library.count(QStringLiteral("SELECT COUNT(*) FROM study")), 1) << "only the saved row stored";

    // This flow stays on the stack and is never passed to setFlow(); convert() is simply called
    // with its address.
    SaveStudyFlow edit(StudiesTestLibrary::study(QStringLiteral("S"), QStringLiteral("T")), {});
    EXPECT_EQ(edit.phase(), SaveStudyPhase::review);
    // An Edit flow has no conversation and never converts.
    m_controller->convert(&edit);
    EXPECT_EQ(edit.phase(), SaveStudyPhase::review);
    EXPECT_EQ(edit.converter(), nullptr);
}

TEST_F(SaveStudyFlowTest, AConversionFillsTheFormAndTheSaveKeepsItsImage)
{
    const QDateTime opened = QDateTime::currentDateTimeUtc();
    SaveStudyFlow* flow = openFlow();
    // The session id has to match the flow's, since the save looks for the image in that
    // conversation's folder.
    m_library.sessionWithImage(QStringLiteral("ASK-1"), QStringLiteral("map.png"));
    // Typed before the first conversion, to show that neither reply overwrites the user's notes.
    flow->setNotes(QStringLiteral("Mine."));
    reply(kClarify);
    m_controller->convert(flow);
    waitWhileConverting(flow);
    ASSERT_EQ(flow->phase(), SaveStudyPhase::clarify);
    // Each question is preset to its first option, or to nothing; a reply without an id numbers it.
    EXPECT_EQ(flow->answers(), (QMap<QString, QString> { { "q1", "the Great" }, { "q2", "" } }));

    reply(kReady);
    m_controller->sendAnswers(flow);
    waitWhileConverting(flow);
    ASSERT_EQ(flow->phase(), SaveStudyPhase::review);
    EXPECT_EQ(flow->title(), QStringLiteral("Herod"));
    EXPECT_EQ(flow->question(), QStringLiteral("Which Herod met the Magi?"));
    // The tags are joined with a comma and a space and not trimmed yet, so " magi" yields two
    // spaces here. The save trims and folds them to "herod" and "magi".
    EXPECT_EQ(flow->tagsText(), QStringLiteral("Herod,  magi"));
    // The chapter on screen first; a repeat and a ref not in canonical form dropped.
    EXPECT_EQ(flow->refsText(), QStringLiteral("John 3, Matthew 2"));
    EXPECT_EQ(flow->notes(), QStringLiteral("Mine."));
    EXPECT_EQ(flow->selectedIds(), QSet<QString> { QStringLiteral("E2") });

    m_controller->save(flow);
    const QDateTime saved = QDateTime::currentDateTimeUtc();
    ASSERT_EQ(m_controller->flow(), nullptr);
    ASSERT_TRUE(m_controller->selectedStudyId());
    const std::optional<Study> study = stored(*m_controller->selectedStudyId());
    ASSERT_TRUE(study);
    EXPECT_EQ(study->id, study->id.toUpper());
    // 36 characters is the length of a UUID written without braces: 32 hexadecimal digits and four
    // hyphens.
    EXPECT_EQ(study->id.size(), 36);
    EXPECT_EQ(study->tagList(), (QStringList { "herod", "magi" }));
    EXPECT_EQ(study->sourceSessionId, QStringLiteral("ASK-1"));
    // Between the opening and the save, however long the conversion took (stored to the second).
    EXPECT_LE(study->createdAt, saved.addSecs(1));
    EXPECT_GE(study->createdAt, opened.addSecs(-1));
    // The reply's assets/map.png was relative to the conversation; the saved text points at the
    // library's own copy, whose file name must appear in the link.
    EXPECT_TRUE(study->answerMarkdown.contains(QStringLiteral("](asset://"))) << study->answerMarkdown.toStdString();
    const QStringList files = QDir(m_library.paths().assetsDir()).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(study->answerMarkdown.contains(files.first()));
    EXPECT_EQ(m_library.count(QStringLiteral("SELECT COUNT(*) FROM study_asset")), 1);
    QStringList canonical;
    const auto refs = m_library.repository().refs(study->id);
    ASSERT_TRUE(refs.ok());
    for (const StudyRef& ref : *refs)
        canonical << ref.canonical();
    // The form's labels were parsed back into canonical ids, and the list has the form's order,
    // with John ahead of Matthew.
    EXPECT_EQ(canonical, (QStringList { "JHN.3", "MAT.2" }));
}

TEST_F(SaveStudyFlowTest, AnEditSavedUnchangedKeepsWhatItWas)
{
    Study original = StudiesTestLibrary::study(QStringLiteral("EDIT-1"), QStringLiteral("  Spaced  "), 30);
    // A date well in the past, so a save that stamped a new creation time would show up.
    original.createdAt = QDateTime::fromString(QStringLiteral("2024-01-02T03:04:05.678Z"), Qt::ISODateWithMs);
    original.sourceSessionId = QStringLiteral("ASK-9");
    original.userNotesMarkdown = QStringLiteral("![old](assets/x.png)");
    original.setTagList({ QStringLiteral("kings") });
    m_library.store(original, { "1KI.2.10-12", "1KI.3", "JHN.3.16" });
    settle();
    // The refs are read back through the controller and reach the form as labels, so this test
    // covers the way from id to label and back.
    auto* flow = new SaveStudyFlow(original, m_controller->refs(original));
    m_controller->setFlow(flow);
    EXPECT_EQ(flow->refsText(), QStringLiteral("1 Kings 2:10\u201312, 1 Kings 3, John 3:16"));
    EXPECT_EQ(flow->tagsText(), QStringLiteral("kings"));

    const QDateTime before = QDateTime::currentDateTimeUtc();
    m_controller->save(flow);
    ASSERT_EQ(m_controller->flow(), nullptr);
    const std::optional<Study> study = stored(QStringLiteral("EDIT-1"));
    ASSERT_TRUE(study);
    EXPECT_EQ(study->title, original.title) << "surrounding spaces are kept";
    EXPECT_EQ(study->createdAt, original.createdAt);
    EXPECT_EQ(study->sourceSessionId, QStringLiteral("ASK-9"));
    // The margin of one millisecond allows for a stored time that lost a fraction.
    EXPECT_GE(study->updatedAt, before.addMSecs(-1));
    // Without a conversation folder image references stay as they are.
    EXPECT_EQ(study->userNotesMarkdown, original.userNotesMarkdown);
    QStringList canonical;
    const auto refs = m_library.repository().refs(study->id);
    ASSERT_TRUE(refs.ok());
    for (const StudyRef& ref : *refs)
        canonical << ref.canonical();
    // 1KI.2.10-12 was shown as "1 Kings 2:10–12" with an en dash and has to be read back as the
    // same range.
    EXPECT_EQ(canonical, (QStringList { "1KI.2.10-12", "1KI.3", "JHN.3.16" }));
    EXPECT_EQ(m_controller->selectedStudyId(), QStringLiteral("EDIT-1"));
}

TEST_F(SaveStudyFlowTest, TitlesAndTagsAreSavedAsTyped)
{
    struct Case
    {
        const char* name;
        QString title;
        QString tags;
        QString storedTitle;
        QStringList storedTags;
    };
    // A title counts as empty when only white space is left, the no-break space included, yet any
    // other title keeps its outer spaces. In the last case the tags split into four pieces; the
    // blank one is dropped and the others are trimmed and lower-cased, giving kings, chronology,
    // kings.
    const QList<Case> cases {
        { "empty title", "", "", "Untitled Study", {} },
        { "title of spaces and a tab", " \t\u00A0", "", "Untitled Study", {} },
        { "title with spaces around", "  Kings  ", "", "  Kings  ", {} },
        { "tags folded, blanks dropped, repeats kept", "T", " Kings , chronology,, KINGS ", "T",
            { "kings", "chronology", "kings" } },
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The ids run from T-1 to T-4, so no case can read a row that an earlier one saved.
        const QString id = QStringLiteral("T-%1").arg(++n);
        // The study exists only in memory here, so the save has to create the row and not merely
        // update it.
        auto* flow = new SaveStudyFlow(StudiesTestLibrary::study(id, QStringLiteral("x")), {});
        m_controller->setFlow(flow);
        flow->setTitle(c.title);
        flow->setTagsText(c.tags);
        m_controller->save(flow);
        const std::optional<Study> study = stored(id);
        ASSERT_TRUE(study);
        EXPECT_EQ(study->title, c.storedTitle);
        EXPECT_EQ(study->tagList(), c.storedTags);
    }
}

TEST_F(SaveStudyFlowTest, PassageTextIsReadPieceByPiece)
{
    struct Case
    {
        const char* name;
        QString text;
        QStringList canonical;
    };
    // Commas, semicolons and line breaks separate the pieces, and each piece is read by itself.
    // The first text gives three: a canonical id, a typed label, and "Gen", which has no chapter
    // and is dropped without affecting the other two.
    const QList<Case> cases {
        { "canonical, typed, and a book without chapter", "1KI.2.10-12; 1 Kings 3\nGen", { "1KI.2.10-12", "1KI.3" } },
        { "a single verse", "John 3:16", { "JHN.3.16" } },
        { "labels with an en dash", "1 Kings 2:10\u201312, John 3", { "1KI.2.10-12", "JHN.3" } },
        { "blank and unreadable pieces", " , ;\t; nonsense 9", {} },
        { "repeats left to the store", "ROM.5, Romans 5", { "ROM.5", "ROM.5" } },
        { "an id in lower case reads as typed text", "jhn.3", { "JHN.3" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList canonical;
        // parseRefs() is static and takes the study id as an argument, so this test opens no flow
        // and stores nothing.
        for (const StudyRef& ref : StudiesController::parseRefs(c.text, QStringLiteral("S"))) {
            EXPECT_EQ(ref.studyId, QStringLiteral("S"));
            canonical << ref.canonical();
        }
        EXPECT_EQ(canonical, c.canonical);
    }
}

// A busy or full disk must not cost the user the form, and the attempt's images must not stay behind.
TEST_F(SaveStudyFlowTest, AFailedSaveReturnsToTheFormAndTakesBackItsImages)
{
    SaveStudyFlow* flow = openFlow();
    m_library.sessionWithImage(QStringLiteral("ASK-1"), QStringLiteral("map.png"));
    reply(kReady);
    m_controller->convert(flow);
    waitWhileConverting(flow);
    ASSERT_EQ(flow->phase(), SaveStudyPhase::review);
    flow->setTitle(QStringLiteral("My own title"));
    // The notes name the same image as the answer, so one save has two references to copy.
    flow->setNotes(QStringLiteral("Typed notes ![again](assets/map.png)"));
    // The trigger rejects only inserts into study. Rows for the images are not blocked, so
    // whatever the attempt adds before the failure has to be taken back.
    ASSERT_TRUE(m_library
                    .exec(QStringLiteral("CREATE TRIGGER full BEFORE INSERT ON study BEGIN SELECT RAISE(ABORT, "
                                         "'database or disk is full'); END"))
                    .ok());

    m_controller->save(flow);
    // The same flow object must still be open, since it holds what the user typed.
    ASSERT_EQ(m_controller->flow(), flow);
    EXPECT_EQ(flow->phase(), SaveStudyPhase::review);
    EXPECT_TRUE(flow->saveError().contains(QStringLiteral("disk is full"))) << flow->saveError().toStdString();
    EXPECT_EQ(flow->title(), QStringLiteral("My own title"));
    EXPECT_EQ(flow->notes(), QStringLiteral("Typed notes ![again](assets/map.png)"));
    // Both the rows and the files are checked, as removing one without the other would leave an
    // orphan.
    EXPECT_EQ(m_library.count(QStringLiteral("SELECT COUNT(*) FROM asset")), 0);
    EXPECT_TRUE(QDir(m_library.paths().assetsDir()).entryList(QDir::Files).isEmpty());

    ASSERT_TRUE(m_library.exec(QStringLiteral("DROP TRIGGER full")).ok());
    // Saving the same flow again shows that the failed attempt left it usable.
    m_controller->save(flow);
    ASSERT_EQ(m_controller->flow(), nullptr);
    EXPECT_EQ(stored(*m_controller->selectedStudyId())->title, QStringLiteral("My own title"));
    // One asset for the answer and one for the notes, although both name map.png. Anything left
    // from the first attempt would raise the count above 2.
    EXPECT_EQ(m_library.count(QStringLiteral("SELECT COUNT(*) FROM asset")), 2);
    EXPECT_EQ(QDir(m_library.paths().assetsDir()).entryList(QDir::Files).size(), 2);
}

TEST_F(SaveStudyFlowTest, CancellingAConversionStopsTheTool)
{
    SaveStudyFlow* flow = openFlow();
    // The empty reply only gets the tool set up; its scenario is replaced on the next line before
    // anything runs.
    reply(QString());
    // Without a final reply and with the hang at the end, the run does not finish by itself, so
    // the cancel meets a conversion in progress.
    m_library.setScenario(StudiesTestLibrary::claudeRun(QStringLiteral("hanging"), std::nullopt) + "hang 600\n");
    m_controller->convert(flow);
    // Waits until the tool has reported a child process. Both process ids are read before the
    // cancel, while the run is still there to supply them.
    ASSERT_EVENTUALLY(m_library.tool()->childPid() != 0, 30000);
    const qint64 pid = m_library.tool()->pid();
    const qint64 child = m_library.tool()->childPid();
    m_controller->cancelFlow();
    EXPECT_EQ(m_controller->flow(), nullptr);
    // The child is checked as well as the tool, because ending a parent process does not by itself
    // end its children.
    EXPECT_EVENTUALLY(!FakeClaudeTool::processAlive(pid) && !FakeClaudeTool::processAlive(child), 30000);
}

// The same flow over OpenRouter: the conversion goes to the provider the settings make ready.
TEST_F(SaveStudyFlowTest, ConvertsThroughOpenRouterToo)
{
    LoopbackHttpServer server;
    // The whole ready reply travels as one content delta; being a JSON string, its own quotes are
    // escaped when the document is written out.
    const QJsonObject delta { { QStringLiteral("choices"),
        QJsonArray {
            QJsonObject { { QStringLiteral("delta"), QJsonObject { { QStringLiteral("content"), kReady } } } } } } };
    // In an event stream a blank line ends each event, and the [DONE] event closes the reply.
    server.route("/api/v1/chat/completions",
        LoopbackHttpServer::Response::sse(
            "data: " + QJsonDocument(delta).toJson(QJsonDocument::Compact) + "\n\ndata: [DONE]\n\n"));
    // Set before the settings store is created, and in force until the end of the test.
    ScopedEnv key("VERDANTH_OPENROUTER_KEY", "sk-or-test");
    ClaudeSettingsStore::Options options;
    options.openRouterBaseUrl = server.url(QStringLiteral("/api/v1/"));
    ClaudeSettingsStore claude(m_library.database(), options);
    claude.updateSettings([](ClaudeSettings& s) {
        s.provider = AIProvider::openRouter;
        s.openRouterModel = QStringLiteral("openai/gpt-5-mini");
    });
    ASSERT_EQ(claude.availability(), AIAvailability::ready(AIProvider::openRouter));
    StudyConverter::Options converter;
    converter.workspace = m_library.paths().claudeWorkspaceDir();
    // The converter has its own base URL besides the store's; both must point at the loopback
    // server to keep the test off the network.
    converter.openRouterBaseUrl = options.openRouterBaseUrl;
    m_controller->setConverterOptions(converter);
    m_controller->setClaude(&claude);

    // No reply() here: the answer comes from the server's route, and the fake command-line tool is
    // never set up.
    SaveStudyFlow* flow = openFlow();
    m_controller->convert(flow);
    waitWhileConverting(flow);
    EXPECT_EQ(flow->phase(), SaveStudyPhase::review) << flow->failureMessage().toStdString();
    EXPECT_EQ(flow->title(), QStringLiteral("Herod"));
    // Other paths are left out of the count. Exactly one chat request means that the conversion
    // was neither repeated nor sent elsewhere.
    int chats = 0;
    for (const auto& request : server.requests())
        chats += request.path == "/api/v1/chat/completions" ? 1 : 0;
    EXPECT_EQ(chats, 1);
}

TEST_F(SaveStudyFlowTest, AHostileSessionIdCopiesNoImage)
{
    // The id comes from the library, which a restored backup fills: it must not lead outside the workspace.
    SaveStudyFlow* flow = openFlow(QStringLiteral(".."));
    m_library.sessionWithImage(QStringLiteral("ASK-1"), QStringLiteral("map.png"));
    // Taken as a folder name below sessions/, ".." would lead to the workspace itself, and from
    // there this path names the real image stored for ASK-1. The file does exist, so only the
    // refusal of the id keeps it from being copied.
    flow->setAnswer(QStringLiteral("![map](sessions/ASK-1/assets/map.png)"));
    m_controller->save(flow);
    ASSERT_EQ(m_controller->flow(), nullptr);
    // The study is still saved, with its image reference left exactly as typed.
    EXPECT_EQ(stored(*m_controller->selectedStudyId())->answerMarkdown,
        QStringLiteral("![map](sessions/ASK-1/assets/map.png)"));
    EXPECT_EQ(m_library.count(QStringLiteral("SELECT COUNT(*) FROM asset")), 0);
}

} // namespace
