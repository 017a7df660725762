/*
 * Drives the sheet through its real widgets, found by object name, and checks the flow and
 * controller behind them. A test builds a flow with saveAs() or edit(), which also hands it to the
 * controller, then open() shows a sheet on it, then clicks, keys or direct phase changes move it
 * on. The database is a real one from the test library, while markdown previews go to a recording
 * viewer whose log the fixture keeps. Phases are read back through the name of the page on show.
 */
#include "Features/Studies/SaveStudySheet.h"

#include "Features/Reader/ReaderSettingsStore.h"
#include "Features/Studies/SaveStudyFlow.h"
#include "Features/Studies/StudiesController.h"
#include "ShellTestEnvironment.h"
#include "StudiesTestLibrary.h"
#include "Support/Eventually.h"
#include "Support/TabStops.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace {

AskExchange exchange(const QString& id, qint64 idx, const QString& question)
{
    AskExchange e;
    e.id = id;
    e.idx = idx;
    e.question = question;
    return e;
}

// The members are declared in order of use, and C++ destroys them in reverse. The sheet therefore
// goes first, while the controller, settings and library it was built on still exist.
class SaveStudySheetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ShellTestEnvironment::processRoot();
        m_controller = std::make_unique<StudiesController>(m_library.database(), m_library.paths());
    }
    // Puts a flow with two exchanges on the controller. Their idx values are 0 and 3, with a gap,
    // so a test can tell numbering by idx from numbering by row. The texts hold an ampersand and a
    // tag to show up mnemonic or rich text handling.
    SaveStudyFlow* saveAs(const QSet<QString>& selected, const QString& sessionId = QStringLiteral("ASK-1"))
    {
        AskSession session;
        session.id = sessionId;
        auto* flow = new SaveStudyFlow(session,
            { exchange(QStringLiteral("E1"), 0, QStringLiteral("Jacob & Esau?")),
                exchange(QStringLiteral("E2"), 3, QStringLiteral("<b>Bold</b>?")) },
            selected, {});
        m_controller->setFlow(flow);
        return flow;
    }
    // Stores the Study before editing it, so the row exists and a later save reaches the database
    // as an UPDATE. The answer is cleared, so a test starts from an empty editor and types its
    // own.
    SaveStudyFlow* edit()
    {
        Study study = StudiesTestLibrary::study(QStringLiteral("S1"), QStringLiteral("Stored"));
        study.answerMarkdown.clear();
        m_library.store(study);
        auto* flow = new SaveStudyFlow(study, {});
        m_controller->setFlow(flow);
        return flow;
    }
    // Replaces an earlier sheet, so widget pointers found before a second call must not be used
    // after it.
    SaveStudySheet* open(SaveStudyFlow* flow)
    {
        m_sheet = std::make_unique<SaveStudySheet>(
            m_controller.get(), flow, &m_settings, RecordingStudyViewer::factory(m_viewer));
        m_sheet->show();
        return m_sheet.get();
    }
    // A missing name is recorded as a failure with that name, and the null pointer is still
    // returned to the caller.
    template <typename T> T* find(const char* name) const
    {
        T* widget = m_sheet->findChild<T*>(QLatin1String(name));
        EXPECT_TRUE(widget) << name;
        return widget;
    }
    // Searching from the current page rather than the sheet keeps widgets of the hidden phases out
    // of the result.
    QWidget* page() const { return m_sheet->findChild<QStackedWidget*>(QStringLiteral("phases"))->currentWidget(); }

    StudiesTestLibrary m_library;
    ReaderSettingsStore m_settings { nullptr };
    std::shared_ptr<RecordingStudyViewer::Log> m_viewer = std::make_shared<RecordingStudyViewer::Log>();
    std::unique_ptr<StudiesController> m_controller;
    std::unique_ptr<SaveStudySheet> m_sheet;
};

TEST_F(SaveStudySheetTest, ContinueNeedsAnExchangeAndReturnDoesNothingWithout)
{
    SaveStudyFlow* flow = saveAs({});
    open(flow);
    EXPECT_EQ(find<QLabel>("sheetHeader")->text(), QStringLiteral("Save as Study"));
    EXPECT_EQ(page()->objectName(), QStringLiteral("choosePage"));
    auto* next = find<QPushButton>("continue");
    EXPECT_FALSE(next->isEnabled());
    // With nothing selected the key must neither advance the phase nor close the flow, so both are
    // compared with their state before it.
    QTest::keyClick(m_sheet.get(), Qt::Key_Return);
    EXPECT_EQ(m_controller->flow(), flow);
    EXPECT_EQ(flow->phase(), SaveStudyPhase::choose);

    // The exchange's text is shown as written, numbered from its idx.
    QStringList rows;
    // Labels that start with a digit are taken as the exchange rows. A label not set to plain text
    // gets a suffix, so the single comparison below checks wording, number and format together:
    // idx 3 must give "4." and the tag must stay visible as text.
    for (QLabel* label : page()->findChildren<QLabel*>())
        if (!label->text().isEmpty() && label->text().front().isDigit())
            rows << label->text() + (label->textFormat() == Qt::PlainText ? QString() : QStringLiteral(" (rich)"));
    EXPECT_EQ(rows, (QStringList { "1. Jacob & Esau?", "4. <b>Bold</b>?" }));

    find<QCheckBox>("exchange-E2")->click();
    EXPECT_EQ(flow->selectedIds(), QSet<QString> { QStringLiteral("E2") });
    EXPECT_TRUE(next->isEnabled());
    // Being the default button is what lets Return press it once it is enabled.
    EXPECT_TRUE(next->isDefault());
}

TEST_F(SaveStudySheetTest, SaveStudyWaitsForAnAnswerAndForTheSave)
{
    // An Edit flow opens straight on the review page, with no exchanges to choose from and no
    // conversion.
    SaveStudyFlow* flow = edit();
    open(flow);
    EXPECT_EQ(find<QLabel>("sheetHeader")->text(), QStringLiteral("Edit Study"));
    EXPECT_EQ(page()->objectName(), QStringLiteral("reviewPage"));
    auto* save = find<QPushButton>("saveStudy");
    auto* answer = find<QPlainTextEdit>("studyAnswer");
    // Spaces, tabs and line breaks alone count as no answer.
    answer->setPlainText(QStringLiteral(" \n\t\n"));
    EXPECT_FALSE(save->isEnabled());
    answer->setPlainText(QStringLiteral("An answer."));
    find<QLineEdit>("studyTitle")->clear();
    EXPECT_TRUE(save->isEnabled()) << "a blank title is allowed";

    // What the sheet shows while the save runs.
    bool sawSaving = false;
    // The saving phase begins and ends inside click(), so its look can be checked only from this
    // signal. The flag proves that the handler ran; without it, a save that skipped the phase
    // would pass unnoticed.
    QObject::connect(flow, &SaveStudyFlow::phaseChanged, m_sheet.get(), [&] {
        if (flow->phase() != SaveStudyPhase::saving)
            return;
        sawSaving = true;
        EXPECT_FALSE(save->isEnabled());
        EXPECT_TRUE(find<QPushButton>("reviewCancel")->isEnabled());
        EXPECT_FALSE(find<QProgressBar>("savingIndicator")->isHidden());
    });
    // A store that refuses: back to the form as typed, with the message.
    ASSERT_TRUE(
        m_library
            .exec(QStringLiteral(
                "CREATE TRIGGER busy BEFORE UPDATE ON study BEGIN SELECT RAISE(ABORT, 'database is locked'); END"))
            .ok());
    // The trigger aborts the UPDATE of the row edit() stored, and its message is the text looked
    // for in the error label below. No events are processed between the click and the checks, so
    // the failure has to be on show when click() returns.
    save->click();
    EXPECT_TRUE(sawSaving);
    // A failed save must leave the same flow in place, or the typed text would be lost with it.
    ASSERT_EQ(m_controller->flow(), flow);
    EXPECT_EQ(page()->objectName(), QStringLiteral("reviewPage"));
    EXPECT_EQ(answer->toPlainText(), QStringLiteral("An answer."));
    EXPECT_FALSE(find<QLabel>("saveError")->isHidden());
    EXPECT_TRUE(find<QLabel>("saveError")->text().contains(QStringLiteral("database is locked")));
    EXPECT_TRUE(save->isEnabled());
    EXPECT_TRUE(find<QProgressBar>("savingIndicator")->isHidden());
}

TEST_F(SaveStudySheetTest, PreviewRendersTheAnswerAgainstTheSessionFolderOnly)
{
    // One row of the table: how the flow is made, what its answer is, and which base URL the
    // viewer should receive. An empty base means that relative links get no folder to resolve
    // against.
    struct Case
    {
        const char* name;
        std::optional<QString> session; // none: an Edit flow
        QString answer;
        std::optional<QUrl> base;
    };
    StudiesTestLibrary& library = m_library;
    // The closing slash matters when a relative link is resolved. With it, assets/m.png lands in
    // sessions/ASK-1/assets; without it, ASK-1 would count as a file name and be replaced, giving
    // sessions/assets.
    const QUrl sessionUrl = QUrl::fromLocalFile(
        QDir(library.paths().claudeWorkspaceDir()).filePath(QStringLiteral("sessions/ASK-1")) + u'/');
    // The rows cover a usable session, a flow without a session, and an id that would climb out of
    // the sessions folder. The last must give no base URL at all, not a shortened path.
    const QList<Case> cases {
        { "Save as Study", QStringLiteral("ASK-1"), QStringLiteral("![m](assets/m.png)"), sessionUrl },
        { "Edit Study, empty answer", std::nullopt, QString(), std::nullopt },
        { "a session id that cannot name a folder", QStringLiteral("../../etc"), QStringLiteral("x"), std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SaveStudyFlow* flow = c.session ? saveAs({ QStringLiteral("E1") }, *c.session) : edit();
        flow->setAnswer(c.answer);
        // A Save flow starts on the choose page, so it is moved to review by hand, which skips the
        // conversion.
        flow->setPhase(SaveStudyPhase::review);
        open(flow);
        // Drops anything logged while the sheet opened, so the comparison below sees just what the
        // switch to preview caused.
        m_viewer->calls.clear();
        find<QPushButton>("modePreview")->click();
        EXPECT_TRUE(m_sheet->previewAnswer());
        // The placeholder is handed over even when there is an answer; the viewer decides whether
        // to show it. The 0 is the transparent flag, printed as a number.
        EXPECT_EQ(m_viewer->calls,
            (QStringList { QStringLiteral("setup light 0"), QStringLiteral("render | Nothing to preview") }));
        EXPECT_EQ(m_viewer->lastMarkdown, c.answer);
        EXPECT_EQ(m_viewer->lastBaseUrl, c.base);
        // Back to the editor renders nothing.
        find<QPushButton>("modeEdit")->click();
        EXPECT_EQ(m_viewer->renders, 1);
        // The log is shared by the sheets of all three cases, so the count starts again from zero
        // for the next one.
        m_viewer->renders = 0;
        m_controller->cancelFlow();
    }
}

TEST_F(SaveStudySheetTest, QuestionsAndFailuresShowTheAssistantsTextPlainly)
{
    SaveStudyFlow* flow = saveAs({ QStringLiteral("E1") });
    open(flow);
    // A question with options becomes radio buttons and one without becomes a text field.
    // Questions and answers are set before the phase changes, so the page can be filled with the
    // earlier answers as it appears.
    flow->setQuestions({ { QStringLiteral("q1"), QStringLiteral("<i>Which</i> twin?"),
                             { QStringLiteral("Jacob & Esau"), QStringLiteral("Esau") } },
        { QStringLiteral("q2"), QStringLiteral("Anything else?"), {} } });
    flow->setAnswers({ { QStringLiteral("q1"), QStringLiteral("Jacob & Esau") }, { QStringLiteral("q2"), QString() } });
    flow->setPhase(SaveStudyPhase::clarify);
    EXPECT_EQ(page()->objectName(), QStringLiteral("clarifyPage"));
    const QList<QRadioButton*> radios = page()->findChildren<QRadioButton*>();
    ASSERT_EQ(radios.size(), 2);
    // Button text treats a single ampersand as a mnemonic marker, so the label doubles it. The
    // stored answer keeps one, and the button is still found checked, so the match cannot be on
    // the displayed text.
    EXPECT_EQ(radios[0]->text(), QStringLiteral("Jacob && Esau"));
    EXPECT_TRUE(radios[0]->isChecked());
    radios[1]->click();
    EXPECT_EQ(flow->answerFor(QStringLiteral("q1")), QStringLiteral("Esau"));
    auto* field = page()->findChild<QLineEdit*>();
    ASSERT_TRUE(field);
    EXPECT_EQ(field->placeholderText(), QStringLiteral("Answer"));
    EXPECT_TRUE(field->text().isEmpty());
    // The answer reaches the flow while typing, with no Return or focus change needed.
    QTest::keyClicks(field, QStringLiteral("No"));
    EXPECT_EQ(flow->answerFor(QStringLiteral("q2")), QStringLiteral("No"));
    // Questions come from outside, so a label left on Qt's automatic format could render their
    // tags.
    for (QLabel* label : page()->findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();

    flow->setPhase(SaveStudyPhase::failed, QStringLiteral("<b>Claude</b> stopped."));
    EXPECT_EQ(find<QLabel>("failureMessage")->text(), QStringLiteral("<b>Claude</b> stopped."));
    EXPECT_EQ(find<QLabel>("failureMessage")->textFormat(), Qt::PlainText);
    EXPECT_FALSE(find<QPushButton>("tryAgain")->isHidden());

    m_controller->cancelFlow();
    SaveStudyFlow* editing = edit();
    open(editing);
    editing->setPhase(SaveStudyPhase::failed, QStringLiteral("Failed."));
    EXPECT_TRUE(find<QPushButton>("tryAgain")->isHidden()) << "an Edit flow can only be cancelled";
}

// A hung tool must not hold a window-modal sheet for good, nor outlive it.
TEST_F(SaveStudySheetTest, EscapeWhileConvertingStopsTheTool)
{
    // The scenario prints the opening message and then hangs without a result, which keeps the
    // flow converting until it is stopped.
    m_controller->setClaude(
        m_library.useClaude(StudiesTestLibrary::claudeRun(QStringLiteral("hanging"), std::nullopt) + "hang 600\n"));
    SaveStudyFlow* flow = saveAs({ QStringLiteral("E1") });
    open(flow);
    find<QPushButton>("continue")->click();
    EXPECT_EQ(page()->objectName(), QStringLiteral("convertingPage"));
    // The page has no buttons, so Escape is the way out being tested here.
    EXPECT_TRUE(page()->findChildren<QPushButton*>().isEmpty());
    // Waits for the tool to have started its own child, so that the end of both processes can be
    // checked and not just that of the direct one.
    ASSERT_EVENTUALLY(m_library.tool()->childPid() != 0, 30000);
    const qint64 pid = m_library.tool()->pid();
    const qint64 child = m_library.tool()->childPid();

    QTest::keyClick(m_sheet.get(), Qt::Key_Escape);
    // The flow and window go at once, while the processes may take a moment to die and are
    // therefore polled for.
    EXPECT_EQ(m_controller->flow(), nullptr);
    EXPECT_FALSE(m_sheet->isVisible());
    EXPECT_EVENTUALLY(!FakeClaudeTool::processAlive(pid) && !FakeClaudeTool::processAlive(child), 30000);
}

} // namespace

TEST_F(SaveStudySheetTest, TabStopsOnlyOnNamedControls)
{
    open(saveAs({ QStringLiteral("E1") }));
    // Keyboard focus moves only within an active window, so the tab cycle is not walked until
    // activation is confirmed.
    m_sheet->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_sheet.get(), 30000));
    const QList<QWidget*> stops = TabStops::cycle();
    // Finding a known checkbox shows that the cycle was really walked; an empty list would pass
    // the two checks after it.
    EXPECT_TRUE(stops.contains(find<QCheckBox>("exchange-E2")));
    for (QWidget* stop : stops)
        EXPECT_EQ(qobject_cast<QScrollArea*>(stop), nullptr) << stop->metaObject()->className();
    EXPECT_EQ(TabStops::unnamed(stops), QStringList());
}
