/*
 * Walks one Ask panel through a first session and saves a picture of the screen after each stage,
 * all from one continuous state. The order of the stages matters: the tool's path is set before
 * the tool exists, the provider becomes ready after the second check, and the running answer is
 * stopped before the menus open. The study at the end is made from the exchange that stop leaves
 * behind. Waits between the stages hold each picture back until the state it shows has been
 * reached.
 */
#include "AskModelFixture.h"

#include "Features/Annotations/InspectorValues.h"
#include "Features/Ask/AskPanelView.h"
#include "Features/Studies/SaveStudySheet.h"
#include "Features/Studies/StudiesController.h"
#include "Features/Window/WindowState.h"

#include <QAbstractButton>
#include <QDir>
#include <QGuiApplication>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScreen>
#include <QToolButton>

namespace {

// Under a real X server (xvfb-run), the Ask panel as a new user meets it: without a provider, after Claude Code
// was found, with two chips while an answer streams, its two header menus, and Save as Study from it. Pictures go
// under <build>/screenshots/askpanel.
class AskPanelScreens : public AskModelFixture
{
protected:
    void SetUp() override
    {
        // Checked before the base SetUp, so nothing of the fixture is built without a display.
        // GoogleTest still calls TearDown after a skip here, with m_panel and m_window both null.
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs an X server";
        AskModelFixture::SetUp();
    }
    void TearDown() override
    {
        // The panel was given raw pointers to the window state and the model, so it must go before
        // either of them. Deleting it also deletes a sheet that is still its child.
        delete m_panel.data();
        m_window.reset();
        AskModelFixture::TearDown();
    }

    void shoot(const QString& name)
    {
        // Ten rounds of at least 30 ms give about 300 ms for layout, painting and popups to settle
        // before the grab.
        for (int i = 0; i < 10; ++i) {
            QCoreApplication::processEvents();
            QTest::qWait(30);
        }
        const QString out = QStringLiteral(VERDANTH_SCREENSHOT_DIR "/askpanel");
        QDir().mkpath(out);
        // Window 0 means the whole screen, so menus and the sheet, which are windows of their own,
        // are in the picture too. A failed save fails the test.
        EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(out + u'/' + name));
    }

    std::unique_ptr<WindowState> m_window;
    QPointer<AskPanelView> m_panel;
};

} // namespace

TEST_F(AskPanelScreens, ANewUserSetsUpAsksAndSaves)
{
    const QString toolPath = path(QStringLiteral("later/claude"));
    m_toolEnv = std::make_unique<ScopedEnv>("VERDANTH_CLAUDE_CLI", toolPath);
    reader().start();
    reader().open(kjv("ROM", 5));
    makeModel();
    m_window = std::make_unique<WindowState>(&reader(), m_claude.get());
    m_panel = new AskPanelView(&model(), m_window.get(), m_settings.get());
    m_panel->setWindowTitle(QStringLiteral("Ask AI"));
    m_panel->setGeometry(0, 0, 460, 720);
    m_panel->show();
    ASSERT_EVENTUALLY(!m_claude->checkingCLI(), 30000);
    shoot(QStringLiteral("01-no-tool-no-key.png"));

    // The tool is created in the directory the environment variable already names, so the button's
    // new check can find it. Its hanging stream keeps the answer running for the third picture.
    m_tool = std::make_unique<FakeClaudeTool>(path(QStringLiteral("later")), QStringLiteral("streams-then-hangs"));
    auto* checkAgain = m_panel->findChild<QAbstractButton*>(QStringLiteral("aiCheckAgain"));
    ASSERT_TRUE(checkAgain);
    checkAgain->click();
    ASSERT_EVENTUALLY(m_claude->availability().kind == AIAvailability::Kind::ready, 30000);
    shoot(QStringLiteral("02-tool-found-after-check-again.png"));

    m_panel->editor()->setFocus();
    model().setQuery(QStringLiteral("How does @Rom 5:1-11 relate to grace in @Jn 3:16?"));
    model().send();
    ASSERT_EVENTUALLY(model().runningExchangeId().has_value(), 30000);
    model().takeSeed(
        AskSeed { {}, QStringLiteral("Therefore being justified by faith"), QStringLiteral("Romans 5:1") });
    model().addPassage(QStringLiteral("Jn 3:16"));
    model().setQuery(QStringLiteral("And what does \"justified\" mean in @Rom 5:9?"));
    shoot(QStringLiteral("03-two-chips-while-streaming.png"));
    model().stop();
    // Stopping finishes from the event loop, so the test waits before it opens menus or reads the
    // last exchange.
    waitIdle();

    // popup() returns at once, unlike exec(), so the picture can be taken while the menu is open.
    m_panel->historyMenu()->popup(m_panel->historyButton()->mapToGlobal(QPoint(0, m_panel->historyButton()->height())));
    shoot(QStringLiteral("04-history-menu.png"));
    m_panel->historyMenu()->hide();
    m_panel->providerMenu()->popup(
        m_panel->providerButton()->mapToGlobal(QPoint(0, m_panel->providerButton()->height())));
    shoot(QStringLiteral("05-provider-menu.png"));
    m_panel->providerMenu()->hide();

    // Save as Study, as the transcript's button asks the window for it.
    ASSERT_TRUE(model().session());
    m_window->saveAsStudy(*model().session(), model().exchanges(), model().exchanges().last().id);
    ASSERT_TRUE(m_window->studies()->flow());
    auto* sheet = new SaveStudySheet(m_window->studies(), m_window->studies()->flow(), m_settings.get(), {}, m_panel);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->move(40, 40);
    sheet->show();
    shoot(QStringLiteral("06-save-as-study.png"));
    sheet->close();
}
