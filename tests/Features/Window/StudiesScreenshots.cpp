/*
 * Walks through the Studies feature in a real window and saves eight numbered pictures on the way.
 * A fake command-line assistant plays back prepared replies, while the Ask conversation is written
 * straight into the database, so the steps need no network. Each stage waits for the state it
 * depends on, then lets the window draw, then takes its picture. The order matters: the first
 * picture needs an empty Studies list, a reply has to be in place before the click that asks for
 * it, and the later pictures use the Study saved through the sheet.
 */
#include "ReaderLibrary.h"
#include "ScreenshotWindow.h"

#include "Core/Store/SqliteConnection.h"
#include "Core/Studies/StudyRepository.h"
#include "Features/Ask/ClaudeSettingsStore.h"
#include "Features/Environment/AppEnvironment.h"
#include "Features/Reader/ReaderController.h"
#include "Features/Studies/SaveStudyFlow.h"
#include "Features/Studies/SaveStudySheet.h"
#include "Features/Studies/StudiesController.h"
#include "Features/Studies/StudiesView.h"
#include "Features/Window/MainWindowView.h"
#include "Features/Window/WindowState.h"
#include "Support/Eventually.h"
#include "Support/FakeClaudeTool.h"
#include "Support/ScopedEnv.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

// Lets the pages draw before a picture; what is shown is checked by the tests, not here.
void pause(int ms)
{
    // Keeps handling events instead of sleeping, because a blocked event loop would draw nothing.
    // At least the given time passes; one call may run over it by handling events.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

void shoot(const QString& name)
{
    pause(1200);
    saveScreenshot(name);
}

// Builds the script for one fake assistant run: a line opening the session and a line with the
// result, both under the same session id. The reply is itself JSON but goes in as a string, so it
// is escaped inside the outer object. The compact form keeps each message on a single line.
QByteArray run(const QString& reply)
{
    const auto line = [](const QJsonObject& o) -> QByteArray {
        return "out " + QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
    };
    return line({ { "type", "system" }, { "subtype", "init" }, { "session_id", "conv-1" } })
        + line({ { "type", "result" }, { "subtype", "success" }, { "is_error", false }, { "result", reply },
            { "session_id", "conv-1" } });
}

// An Ask conversation as the Ask store keeps it, read back as its records.
std::pair<AskSession, QList<AskExchange>> askConversation(const std::shared_ptr<AppDatabase>& database)
{
    const Status written = database->writer().writeWithoutTransaction([](SqliteConnection& c) {
        // Two finished exchanges of one session, with idx 0 and 1 giving their order. The ids are
        // used again by the test: ASK-SHOT in the image folder's path and EX-2 as the exchange to
        // save.
        return c.exec(QStringLiteral(
            "INSERT INTO ask_session(id, title, createdAt, updatedAt) VALUES ('ASK-SHOT', 'Nicodemus', "
            "'2026-12-17 10:00:00.000', '2026-12-17 10:05:00.000');"
            "INSERT INTO ask_exchange(id, sessionId, idx, question, answerMarkdown, createdAt, status) VALUES "
            "('EX-1', 'ASK-SHOT', 0, 'Who was Nicodemus?', 'A Pharisee and a ruler of the Jews.', "
            "'2026-12-17 10:00:00.000', 'done'),"
            "('EX-2', 'ASK-SHOT', 1, 'What does \"born again\" mean in John 3 & why does Nicodemus misunderstand it?', "
            "'Jesus speaks of a birth from above, by water and the Spirit.', '2026-12-17 10:02:00.000', 'done')"));
    });
    EXPECT_TRUE(written.ok());
    AskSession session;
    QList<AskExchange> exchanges;
    (void)database->writer().read([&](SqliteConnection& c) -> Status {
        // Only the session's id and four columns of each exchange are read back; the other fields
        // of the records keep their defaults.
        auto s = c.prepare(QStringLiteral("SELECT id FROM ask_session"));
        if (!s)
            return fail(s.error());
        (void)s->forEachRow([&] { session.id = s->text(0); });
        auto e = c.prepare(QStringLiteral("SELECT id, idx, question, answerMarkdown FROM ask_exchange ORDER BY idx"));
        if (!e)
            return fail(e.error());
        return e->forEachRow([&] {
            AskExchange x;
            x.id = e->text(0);
            x.idx = e->int64(1);
            x.question = e->text(2);
            x.answerMarkdown = e->text(3);
            exchanges << x;
        });
    });
    return { session, exchanges };
}

// Under a real X server, as a reader would go: the empty Studies tab, Save as Study through choose, clarify and
// review with the preview, the tab grouped, the delete confirmation and an Edit. Pictures go under the build tree.
TEST(StudiesScreenshots, SaveAsStudyAndBrowse)
{
    // Comes before the window is made, so a run without a display is reported as skipped instead
    // of failing.
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "needs an X server";
    ScreenshotWindow shown;
    AppEnvironment& environment = shown.environment;
    MainWindowView* view = shown.view;
    WindowState* state = view->windowState();
    StudiesController* studies = state->studies();
    ReaderController* reader = state->reader();
    // The passage is opened only after the reader page reports that it is ready.
    ASSERT_EVENTUALLY(reader->pageReady(), 30000);
    reader->open(ReadingPosition { QStringLiteral("eng-kjv"), QStringLiteral("JHN"), 3, std::nullopt });

    state->setTab(MainTab::studies);
    shoot(QStringLiteral("studies-1-empty.png"));

    // The assistant through the fake tool: a question first, then a Study naming an image of the conversation.
    const auto tools = TestSupport::makeTempDir();
    auto tool = std::make_unique<FakeClaudeTool>(tools->filePath(QStringLiteral("bin")), QStringLiteral("full-run"));
    int scenarios = 0;
    const auto use = [&](const QString& reply) {
        // The scenario is written through the current tool, then a tool that plays it takes over
        // in the same bin folder. The counter gives each scenario its own name: s1, then s2.
        const QString scenario = tool->writeScenario(QStringLiteral("s%1").arg(++scenarios), run(reply));
        tool = std::make_unique<FakeClaudeTool>(tools->filePath(QStringLiteral("bin")), scenario);
    };
    // One question with fixed options and one with free text, so the picture shows both kinds.
    use(QStringLiteral(
        R"({"status":"needs_clarification","questions":[{"id":"q1","text":"Should the Study cover Nicodemus's later appearances too?","options":["Only John 3","John 3, 7 & 19"]},{"id":"q2","text":"Any emphasis you want?"}]})"));
    // Must be set before the settings store is made, whose availability is checked right after.
    ScopedEnv cli("VERDANTH_CLAUDE_CLI", tool->path());
    ClaudeSettingsStore claude(environment.database(), ClaudeSettingsStore::Options());
    ASSERT_EQ(claude.availability(), AIAvailability::ready(AIProvider::claudeCode));
    studies->setClaude(&claude);
    // The folder is named after the session id, and the second reply links to assets/night.png, so
    // the image has to lie here before the Study is reviewed. The path comes from the shared
    // AppPaths, not from this environment.
    const QString sessionFolder
        = QDir(AppPaths::shared().claudeWorkspaceDir()).filePath(QStringLiteral("sessions/ASK-SHOT/assets"));
    QDir().mkpath(sessionFolder);
    QImage map(360, 160, QImage::Format_RGB32);
    map.fill(QColor(0xE8, 0xDF, 0xC8));
    {
        // The painter lives in its own scope because it has to finish with the image before the
        // image is saved.
        QPainter painter(&map);
        painter.setPen(Qt::darkBlue);
        painter.drawText(map.rect(), Qt::AlignCenter, QStringLiteral("Jerusalem, by night"));
    }
    ASSERT_TRUE(map.save(sessionFolder + QStringLiteral("/night.png")));

    const auto [session, exchanges] = askConversation(environment.database());
    // Both exchanges are handed over, but only EX-2, the "born again" question, is named in the
    // third argument.
    studies->setFlow(new SaveStudyFlow(session, exchanges, { QStringLiteral("EX-2") }, reader->canonicalChapters()));
    auto* sheet = qobject_cast<SaveStudySheet*>(view->openSheet(QStringLiteral("saveStudy")));
    ASSERT_TRUE(sheet);
    shoot(QStringLiteral("studies-2-sheet-choose.png"));

    sheet->findChild<QPushButton*>(QStringLiteral("continue"))->click();
    ASSERT_EVENTUALLY(studies->flow()->phase() == SaveStudyPhase::clarify, 30000);
    shoot(QStringLiteral("studies-3-sheet-clarify.png"));

    // The second reply must be in place before the answers are sent, since that click starts the
    // next run.
    use(QStringLiteral(
        R"json({"status":"ready","title":"Born again: Nicodemus and the birth from above","question":"What did Jesus mean when he told Nicodemus he must be born again?","answer_markdown":"Jesus speaks of a birth **from above** (Greek *anōthen*), by water and the Spirit (John 3:5).\n\n![Jerusalem](assets/night.png)\n\nNicodemus hears only *again*, and asks how a man can enter his mother's womb a second time.","refs":["JHN.3.3-8","JHN.7.50"],"tags":["new birth","Nicodemus"]})json"));
    sheet->findChild<QPushButton*>(QStringLiteral("sendAnswers"))->click();
    ASSERT_EVENTUALLY(studies->flow()->phase() == SaveStudyPhase::review, 30000);
    shoot(QStringLiteral("studies-4-sheet-review.png"));
    sheet->findChild<QPushButton*>(QStringLiteral("modePreview"))->click();
    shoot(QStringLiteral("studies-5-sheet-preview.png"));
    sheet->findChild<QPushButton*>(QStringLiteral("saveStudy"))->click();
    // The flow is gone as soon as the click returns, so there is nothing to wait for.
    ASSERT_EQ(studies->flow(), nullptr);

    // More Studies, so the list has sections.
    const StudyRepository store = studies->repo();
    const auto add = [&](const QString& id, const QString& title, const QStringList& refs, const QStringList& tags) {
        Study study;
        study.id = id;
        study.title = title;
        study.question = QStringLiteral("A question about ") + title;
        study.answerMarkdown = QStringLiteral("An answer.");
        study.setTagList(tags);
        study.createdAt = study.updatedAt = QDateTime::currentDateTimeUtc().addSecs(-600);
        QList<StudyRef> links;
        // The parse result is used unchecked, so the references passed in must be valid, like
        // "ROM.5.1".
        for (const QString& ref : refs)
            links << *StudyRef::parse(ref, id);
        // Inside the lambda a failed ASSERT leaves only the lambda; the test itself goes on.
        ASSERT_TRUE(store.save(study, links, {}));
    };
    add(QStringLiteral("S-ROM5"), QStringLiteral("Peace with God"), { "ROM.5.1", "JHN.14.27" }, { "peace" });
    add(QStringLiteral("S-GEN1"), QStringLiteral("In the beginning"), { "GEN.1.1" }, { "creation" });
    // A Study without any passage or tag, to show where such a one is listed.
    add(QStringLiteral("S-NONE"), QStringLiteral("Reading plans & habits"), {}, {});
    // The three added here and the one saved through the sheet.
    ASSERT_EVENTUALLY(studies->recentStudies().size() == 4, 30000);
    state->setTab(MainTab::studies);
    shoot(QStringLiteral("studies-6-grouped.png"));

    // Menu actions are picked by position: deleting is the last one, editing the first. The dialog
    // does not block, so trigger returns while it is open and it can be found by name.
    view->studiesView()->moreMenu()->actions().last()->trigger();
    auto* confirm = view->studiesView()->findChild<QMessageBox*>(QStringLiteral("deleteConfirmation"));
    ASSERT_TRUE(confirm);
    shoot(QStringLiteral("studies-7-delete-confirmation.png"));
    // Turns the deletion down; the wait makes sure the pending confirmation is cleared before the
    // next action.
    confirm->reject();
    ASSERT_EVENTUALLY(!studies->confirmDelete(), 30000);

    view->studiesView()->moreMenu()->actions().first()->trigger();
    ASSERT_TRUE(studies->flow());
    shoot(QStringLiteral("studies-8-sheet-edit.png"));
    // Ends the edit without saving it.
    studies->cancelFlow();
}

} // namespace
