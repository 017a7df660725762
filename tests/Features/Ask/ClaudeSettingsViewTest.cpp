/*
 * Drives the settings pane with mouse and key events and compares its widgets with the settings in
 * the store and, where saving matters, with the database row or the key file. A test first sets
 * the environment and server routes it needs, then builds the store, then the pane on top of it,
 * because the pane reads the store as it appears. Network replies come from a loopback server and
 * the command line tool is a fake, so results that arrive later are waited for, while direct
 * effects are checked at once. The last test works on the provider menu and the store without a
 * pane.
 */
#include "StoreFixture.h"

#include "Core/ClaudeBridge/OpenRouterKeyStore.h"
#include "Features/Ask/AskProviderMenu.h"
#include "Features/Ask/AssistantLook.h"
#include "Features/Ask/ClaudeSettingsView.h"
#include "Features/Ask/OpenRouterSettingsSection.h"
#include "Support/Eventually.h"
#include "Support/FakeClaudeTool.h"
#include "Support/LoopbackHttpServer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>

#include <sys/stat.h>

namespace {

// Builds a streamed chat reply of three events, each ended by a blank line: one carrying the text,
// one with empty choices that carries only the cost, and the closing [DONE]. Text and cost arrive
// apart, so the reader has to combine them.
QByteArray sseReply(const QString& text, double cost)
{
    const QJsonObject delta { { "choices",
        QJsonArray { QJsonObject { { "delta", QJsonObject { { "content", text } } } } } } };
    const QJsonObject usage { { "choices", QJsonArray() }, { "usage", QJsonObject { { "cost", cost } } } };
    return "data: " + QJsonDocument(delta).toJson(QJsonDocument::Compact)
        + "\n\ndata: " + QJsonDocument(usage).toJson(QJsonDocument::Compact) + "\n\ndata: [DONE]\n\n";
}

// Gives each model the same context length and prices, so that only the ids and names differ
// between entries.
QByteArray modelList(const QList<QPair<QString, QString>>& idsAndNames)
{
    QJsonArray data;
    for (const auto& [id, name] : idsAndNames)
        data.append(QJsonObject { { "id", id }, { "name", name }, { "context_length", 131072 },
            { "pricing", QJsonObject { { "prompt", "0.000001" }, { "completion", "0.000002" } } } });
    return QJsonDocument(QJsonObject { { "data", data } }).toJson();
}

// Returns the permission bits without the file type, or 0 when the file cannot be read. A missing
// file therefore fails a comparison with 0600 instead of passing by accident.
mode_t modeOf(const QString& path)
{
    struct stat info
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// The pane over a store on a temporary library, a loopback OpenRouter, and the key in the data root's file.
class ClaudeSettingsViewTest : public StoreFixture
{
protected:
    // Starts each test without a key. The override mode is asserted before the path is
    // dereferenced, since the clean-up below must only touch the key file in the test's data root.
    void SetUp() override
    {
        StoreFixture::SetUp();
        ASSERT_TRUE(OpenRouterKeyStore::overrideMode());
        m_keyFile = *OpenRouterKeyStore::overrideFile();
        // Two steps are needed because a test may leave a folder at this path: this call removes a
        // folder but leaves a plain file alone, and the next one removes a saved key.
        QDir(m_keyFile).removeRecursively();
        OpenRouterKeyStore::remove();
    }
    void TearDown() override
    {
        QDir(m_keyFile).removeRecursively();
        OpenRouterKeyStore::remove();
    }

    // Replaces the store of an earlier call. A pane built on the old store holds on to it, so
    // reset m_view before calling this again.
    ClaudeSettingsStore& makeStore()
    {
        ClaudeSettingsStore::Options options;
        options.openRouterBaseUrl = m_server.url(QStringLiteral("/api/v1/"));
        m_store = std::make_unique<ClaudeSettingsStore>(m_database, options);
        return *m_store;
    }

    // Needs makeStore first. The window is made active because a widget only reports keyboard
    // focus inside the active window, and the short focus delay keeps the focus test quick.
    ClaudeSettingsView& makeView(bool show = true)
    {
        m_view = std::make_unique<ClaudeSettingsView>(*m_store, TestSupport::resourcesDir());
        m_view->setKeyFocusDelay(10);
        m_view->resize(640, 900);
        if (show) {
            m_view->show();
            QApplication::setActiveWindow(m_view.get());
        }
        return *m_view;
    }

    // A wrong name records a failure that prints the name and still returns null; the test is not
    // stopped here.
    template <typename T = QWidget> T* find(const char* name) const
    {
        T* widget = m_view->findChild<T*>(QLatin1String(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    // Asks whether the widget would be visible if the pane were, so the answer depends on the
    // widget and its parents inside the pane and not on the window itself.
    bool shown(const char* name) const { return find(name)->isVisibleTo(m_view.get()); }
    QString text(const char* name) const { return find<QLabel>(name)->text(); }
    // Sends a real mouse click, so a disabled button ignores it as it would for a user.
    void click(const char* name) const { QTest::mouseClick(find<QAbstractButton>(name), Qt::LeftButton); }
    // Reads only the Claude Code button: when that is unchecked, the answer is OpenRouter.
    AIProvider marked() const
    {
        return find<QAbstractButton>("provider_claudeCode")->isChecked() ? AIProvider::claudeCode
                                                                         : AIProvider::openRouter;
    }

    // Members are destroyed from the last to the first, so the pane goes before its store and the
    // store before the server it talks to. Keep this order.
    LoopbackHttpServer m_server;
    QString m_keyFile;
    std::unique_ptr<ClaudeSettingsStore> m_store;
    std::unique_ptr<ClaudeSettingsView> m_view;
};

} // namespace

// Runs one table over stored choice and tool presence. With no stored choice, the section follows
// the tool: OpenRouter without it, Claude Code with it. A stored Claude Code choice keeps its
// section even when the tool is missing.
TEST_F(ClaudeSettingsViewTest, CheckAgainOnlyWhileAskingCannotAnswer)
{
    auto dir = TestSupport::makeTempDir();
    FakeClaudeTool tool(dir->path(), QStringLiteral("version"));
    struct Case
    {
        const char* name;
        bool toolFound;
        std::optional<AIProvider> choice;
        AIProvider shownSection;
        QString status;
        // Also decides the status line's colour: orange exactly when the button is offered.
        bool checkAgain;
    };
    const Case cases[] = {
        { "automatic, nothing set up", false, std::nullopt, AIProvider::openRouter, "Ask AI: not set up", true },
        { "automatic, tool found", true, std::nullopt, AIProvider::claudeCode, "Ask AI: Claude Code ✓", false },
        { "Claude Code chosen, tool missing", false, AIProvider::claudeCode, AIProvider::claudeCode,
            "Ask AI: Claude Code — CLI not found", true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the store is made, so the store meets this case's tool from the start. It
        // covers the fixture's "none" for one round of the loop.
        ScopedEnv cli("VERDANTH_CLAUDE_CLI", c.toolFound ? tool.path().toUtf8().constData() : "none");
        ClaudeSettingsStore& store = makeStore();
        store.updateSettings([&](ClaudeSettings& s) { s.provider = c.choice; });
        makeView();
        EXPECT_EQ(marked(), c.shownSection);
        EXPECT_EQ(shown("claudeCodeSection"), c.shownSection == AIProvider::claudeCode);
        EXPECT_EQ(shown("openRouterSection"), c.shownSection == AIProvider::openRouter);
        EXPECT_EQ(text("aiStatusLine"), c.status);
        // Compares two booleans, so the colour is checked in both directions: orange when action
        // is needed, and not orange when Claude Code is ready.
        EXPECT_EQ(find<QLabel>("aiStatusLine")->palette().color(QPalette::WindowText) == AssistantLook::orange(),
            c.checkAgain);
        EXPECT_EQ(shown("checkAgain"), c.checkAgain);
        // The appearance tests the tool: its version, or "Not found" without the tool's own message.
        if (c.toolFound) {
            ASSERT_EQ_EVENTUALLY(text("cliVersion"), QStringLiteral("2.0.14 (Claude Code)"), 30000);
            EXPECT_EQ(text("cliPath"), tool.path());
        } else {
            ASSERT_EVENTUALLY(store.cliError().has_value(), 30000);
            EXPECT_FALSE(find("cliNotFound")->isHidden());
            EXPECT_TRUE(find("cliError")->isHidden());
        }
        // The pane must go before the next round replaces the store it refers to.
        m_view.reset();
    }
}

// Covers both sides of the reset: with nothing to clear it sends no change and writes no row, and
// with text present it clears the setting, the field and the composed text.
TEST_F(ClaudeSettingsViewTest, ResetToPresetWithEmptyAdditionsWritesNothing)
{
    ClaudeSettingsStore& store = makeStore();
    makeView();
    QSignalSpy changes(&store, &ClaudeSettingsStore::settingsChanged);
    click("resetToPreset");
    EXPECT_EQ(changes.count(), 0);
    EXPECT_FALSE(storedRow()) << "nothing was written";

    find<QPlainTextEdit>("userAdditions")->setFocus();
    // The setting keeps the typed spaces, while the composed instructions below show the same text
    // trimmed under its own heading.
    QTest::keyClicks(find<QPlainTextEdit>("userAdditions"), QStringLiteral("  Quote the KJV. "));
    EXPECT_EQ(store.settings().userAdditions, QStringLiteral("  Quote the KJV. "));
    ASSERT_TRUE(storedRow());
    click("composedInstructionsToggle");
    const QString composed = find<QPlainTextEdit>("composedInstructions")->toPlainText();
    EXPECT_TRUE(composed.endsWith(QStringLiteral("\n\n## User additions\n\nQuote the KJV.\n")))
        << composed.toStdString();
    EXPECT_EQ(find<QToolButton>("composedInstructionsToggle")->text(), "Composed instructions (read-only)");

    click("resetToPreset");
    EXPECT_EQ(store.settings().userAdditions, QString());
    EXPECT_EQ(find<QPlainTextEdit>("userAdditions")->toPlainText(), QString());
    // The composed text is still open from the toggle above, so this shows that it follows the
    // setting without being reopened.
    EXPECT_FALSE(find<QPlainTextEdit>("composedInstructions")->toPlainText().contains("User additions"));
}

// The request is a one-time flag in the store. The pane takes it, clears it and shows OpenRouter
// for now, without touching the stored provider.
TEST_F(ClaudeSettingsViewTest, FocusRequestShowsOpenRouterAndFocusesTheKeyField)
{
    ClaudeSettingsStore& store = makeStore();
    store.setProvider(AIProvider::claudeCode);
    makeView();
    EXPECT_TRUE(shown("claudeCodeSection"));
    // With a pane on screen the request is handled during this call, so the checks after it need
    // no waiting. Only the keyboard focus comes later, after the delay set in makeView.
    store.setFocusOpenRouterKeyRequest(true);
    EXPECT_FALSE(store.focusOpenRouterKeyRequest()) << "taken";
    EXPECT_TRUE(shown("openRouterSection"));
    EXPECT_EQ(marked(), AIProvider::openRouter);
    EXPECT_EQ(store.settings().provider, AIProvider::claudeCode) << "the stored choice stays";
    EXPECT_TRUE(text("providerCaption").startsWith("OpenRouter answers"));
    ASSERT_EVENTUALLY(find<QLineEdit>("openRouterKey")->hasFocus(), 30000);

    // Picking Claude Code clears the override, although the stored choice did not change.
    click("provider_claudeCode");
    EXPECT_TRUE(shown("claudeCodeSection"));
    EXPECT_FALSE(shown("openRouterSection"));

    // A request waiting when the pane is shown is taken by the appearance.
    m_view.reset();
    // No pane exists at this point, so the flag stays set until makeView shows one.
    store.setFocusOpenRouterKeyRequest(true);
    makeView();
    EXPECT_FALSE(store.focusOpenRouterKeyRequest());
    EXPECT_TRUE(shown("openRouterSection"));
}

// The steps build on each other, since the store is kept between them. " x/y " is trimmed, chosen
// and remembered; " auto " is chosen but not added to the list; "x/y" again is chosen without a
// second entry; the two blank inputs leave model and list as they were.
TEST_F(ClaudeSettingsViewTest, TypedModelIdsChooseTrimmedAndRememberOnce)
{
    ClaudeSettingsStore& store = makeStore();
    makeView();
    auto* field = find<QLineEdit>("modelId");
    struct Step
    {
        const char* typed;
        bool viaReturn;
        QString model;
        QStringList saved;
    };
    const Step steps[] = {
        { " x/y ", false, "x/y", { "x/y" } },
        { " auto ", true, "auto", { "x/y" } },
        { "x/y", true, "x/y", { "x/y" } },
        { "", true, "x/y", { "x/y" } },
        { "  ", false, "x/y", { "x/y" } },
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.typed);
        field->setFocus();
        QTest::keyClicks(field, QString::fromUtf8(step.typed));
        // Blank input disables the button, so the last step's click has no effect. The empty step
        // uses Return instead, because that key does not go through the button.
        EXPECT_EQ(find<QPushButton>("useModelId")->isEnabled(), !QString::fromUtf8(step.typed).trimmed().isEmpty());
        if (step.viaReturn)
            QTest::keyClick(field, Qt::Key_Return);
        else
            click("useModelId");
        EXPECT_EQ(store.settings().openRouterModel, step.model);
        EXPECT_EQ(store.settings().openRouterSavedModels, step.saved);
        // Typed keys are added to what the field holds, so it has to be empty before the next
        // step.
        field->clear();
    }
    EXPECT_TRUE(shown("useAuto"));
    click("useAuto");
    EXPECT_EQ(store.settings().openRouterModel, "auto");
    EXPECT_TRUE(shown("autoModelDetails"));
    EXPECT_EQ(text("openRouterModelName"), "Auto · GPT-5 Mini");
}

// Takes one key through its whole life: a refused blank, a failed save, a good save, a removal,
// and last a key from the environment that the pane cannot remove.
TEST_F(ClaudeSettingsViewTest, SavedKeyIsAnOwnerOnlyFileAndAFailedSaveKeepsTheDraft)
{
    ClaudeSettingsStore& store = makeStore();
    makeView();
    auto* key = find<QLineEdit>("openRouterKey");
    QTest::keyClicks(key, QStringLiteral(" \t "));
    EXPECT_FALSE(find<QPushButton>("saveOpenRouterKey")->isEnabled());
    key->clear();

    // The key file's place taken by a folder: the save fails.
    ASSERT_TRUE(QDir().mkpath(m_keyFile + QStringLiteral("/blocked")));
    QTest::keyClicks(key, QStringLiteral(" sk-or-v1-abc "));
    click("saveOpenRouterKey");
    EXPECT_TRUE(shown("openRouterKeyError"));
    EXPECT_FALSE(text("openRouterKeyError").isEmpty());
    EXPECT_EQ(key->text(), QStringLiteral(" sk-or-v1-abc ")) << "kept for correction";
    EXPECT_FALSE(store.hasOpenRouterKey());
    EXPECT_TRUE(shown("openRouterKeysLink"));

    ASSERT_TRUE(QDir(m_keyFile).removeRecursively());
    // Clicks again without retyping: the draft kept after the failure is what gets saved. Its
    // outer spaces are dropped, so " sk-or-v1-abc " is stored as "sk-or-v1-abc".
    click("saveOpenRouterKey");
    EXPECT_EQ(TestSupport::readFile(m_keyFile), QByteArray("sk-or-v1-abc"));
    // Compares the whole mode, so any right for group or others fails the test, not just a missing
    // right for the owner.
    EXPECT_EQ(modeOf(m_keyFile), mode_t(0600));
    EXPECT_TRUE(store.hasOpenRouterKey());
    EXPECT_FALSE(shown("openRouterKeyError"));
    EXPECT_TRUE(shown("openRouterKeySaved"));
    EXPECT_EQ(text("openRouterKeySaved"), "Saved in the file openrouter-key in the data folder");
    EXPECT_FALSE(shown("openRouterKeysLink"));
    EXPECT_EQ(key->text(), QString());
    EXPECT_FALSE(storedRow() && storedRow()->toObject().keys().join(' ').contains("sk-or")) << "never in settings";

    click("removeOpenRouterKey");
    EXPECT_FALSE(QFileInfo::exists(m_keyFile));
    EXPECT_FALSE(store.hasOpenRouterKey());
    EXPECT_TRUE(shown("openRouterKey"));

    // A key given in the environment is still found after Remove, so it still reads as saved.
    ScopedEnv environmentKey("VERDANTH_OPENROUTER_KEY", "sk-or-v1-env");
    // The variable was set after the store was made, so the store is told by hand that a key
    // exists, which brings up the saved state and its Remove button.
    store.setHasOpenRouterKey(true);
    click("removeOpenRouterKey");
    EXPECT_TRUE(store.hasOpenRouterKey());
    EXPECT_TRUE(shown("openRouterKeySaved"));
    EXPECT_EQ(text("openRouterKeySaved"), "Given by the environment variable VERDANTH_OPENROUTER_KEY")
        << "nothing was saved anywhere";
}

TEST_F(ClaudeSettingsViewTest, TestRepliesAgainstTheServiceAndShowsItsErrorsAsWritten)
{
    // Supplies a key before the pane is built; the Test button is expected to be enabled from the
    // start.
    ScopedEnv key("VERDANTH_OPENROUTER_KEY", "sk-or-v1-test");
    ClaudeSettingsStore& store = makeStore();
    store.updateSettings([](ClaudeSettings& s) { s.chooseOpenRouterModel(QStringLiteral("x/y")); });
    makeView();
    EXPECT_TRUE(find<QPushButton>("testOpenRouter")->isEnabled());
    // The path is the store's base address from makeStore followed by "chat/completions". The
    // route must be in place before the click sends the request.
    m_server.route("/api/v1/chat/completions", LoopbackHttpServer::Response::sse(sseReply("OK", 0.00001)));
    click("testOpenRouter");
    // Checked straight after the click, before the test waits for the reply, so the request is
    // still open.
    EXPECT_FALSE(find<QPushButton>("testOpenRouter")->isEnabled()) << "one test at a time";
    // The small cost has to appear as a plain decimal, not in the exponent form 1e-05 that default
    // number formatting would give.
    ASSERT_EQ_EVENTUALLY(text("openRouterResult"), QStringLiteral("Replied: OK (cost $0.00001)"), 30000);
    EXPECT_EQ(find<QLabel>("openRouterResult")->palette().color(QPalette::WindowText), AssistantLook::green());
    EXPECT_TRUE(find<QPushButton>("testOpenRouter")->isEnabled());

    // The same path now answers with an error. Its message holds a tag and an ampersand, which a
    // label that guesses its format could take for markup.
    m_server.route("/api/v1/chat/completions",
        LoopbackHttpServer::Response::json(401, R"({"error":{"message":"Bad key <img src=x> Q&A"}})"));
    click("testOpenRouter");
    ASSERT_EVENTUALLY(text("openRouterResult").contains("<img src=x> Q&A"), 30000)
        << text("openRouterResult").toStdString();
    EXPECT_EQ(find<QLabel>("openRouterResult")->textFormat(), Qt::PlainText);
    EXPECT_EQ(find<QLabel>("openRouterResult")->palette().color(QPalette::WindowText), AssistantLook::red());
    EXPECT_TRUE(text("openRouterResult").startsWith("OpenRouter rejected the API key."));
}

TEST_F(ClaudeSettingsViewTest, YourModelsListShowsOutsideNamesAsWrittenAndRemovingKeepsTheChoice)
{
    m_server.route("/api/v1/models",
        LoopbackHttpServer::Response::json(200, modelList({ { "x/img", "<img src=x>" }, { "x/qa", "Q&A" } })));
    ClaudeSettingsStore& store = makeStore();
    bool loaded = false;
    // Waits for the list before the pane is built, so that ids can be shown by their names from
    // the first look.
    store.loadOpenRouterModels(true, [&] { loaded = true; });
    ASSERT_EVENTUALLY(loaded, 30000);
    store.updateSettings([](ClaudeSettings& s) {
        // Writes the list directly instead of through chooseOpenRouterModel, which is how a padded
        // "auto" and a duplicate get in.
        s.openRouterSavedModels = { "x/img", " auto ", "x/qa", "x/qa" };
        s.openRouterModel = QStringLiteral("x/qa");
    });
    makeView();
    EXPECT_EQ(text("openRouterModelName"), "Q&A");
    EXPECT_EQ(find<QLabel>("openRouterModelName")->textFormat(), Qt::PlainText);
    QStringList buttons;
    // Buttons read a single & as a shortcut mark, so "Q&A" must be set as "Q&&A" to show one. Four
    // stored entries give three rows: " auto " is left out and both copies of "x/qa" are listed
    // and marked as chosen.
    for (QToolButton* button : m_view->findChildren<QToolButton*>(QStringLiteral("savedModel")))
        buttons << button->text() + (button->property("chosen").toBool() ? QStringLiteral(" ✓") : QString());
    EXPECT_EQ(buttons, QStringList({ "<img src=x>", "Q&&A ✓", "Q&&A ✓" })) << "entries listed as stored";

    // Removing the chosen model takes every equal entry and keeps the choice.
    QToolButton* remove = nullptr;
    // Both "x/qa" rows carry this accessible name and the loop ends with the last of them. Either
    // would do, as removal works by id and not by row.
    for (QToolButton* button : m_view->findChildren<QToolButton*>(QStringLiteral("removeSavedModel")))
        if (button->accessibleName() == QStringLiteral("Remove x/qa"))
            remove = button;
    ASSERT_NE(remove, nullptr);
    EXPECT_EQ(remove->toolTip(), "Remove from your models");
    QTest::mouseClick(remove, Qt::LeftButton);
    // Two of the four entries go. The hidden " auto " stays, so removal does not tidy up the rest
    // of the list.
    EXPECT_EQ(store.settings().openRouterSavedModels, QStringList({ "x/img", " auto " }));
    EXPECT_EQ(store.settings().openRouterModel, "x/qa");
    EXPECT_EQ(text("openRouterModelName"), "Q&A");
    EXPECT_FALSE(shown("autoModelDetails"));
    EXPECT_TRUE(shown("useAuto"));

    // A row picks its entry as stored.
    QTest::mouseClick(m_view->findChild<QToolButton*>(QStringLiteral("savedModel")), Qt::LeftButton);
    EXPECT_EQ(store.settings().openRouterModel, "x/img");
    // Neither a blank entry nor "auto" gets a row, so a list that is not empty can still show
    // none.
    store.updateSettings([](ClaudeSettings& s) { s.openRouterSavedModels = { "  ", "auto" }; });
    EXPECT_TRUE(shown("yourModels")) << "the caption alone";
    EXPECT_TRUE(m_view->findChildren<QToolButton*>(QStringLiteral("savedModel")).isEmpty());
}

// Of the four items, index 1 is the automatic model, 2 the saved "x/a" and 3 the settings link.
// The result of choose is true for the link and false for the model items, which tells the caller
// when to open the settings.
TEST_F(ClaudeSettingsViewTest, ProviderMenuChoicesSetModelAndProvider)
{
    ScopedEnv key("VERDANTH_OPENROUTER_KEY", "sk-or-v1-test");
    ClaudeSettingsStore& store = makeStore();
    store.updateSettings([](ClaudeSettings& s) { s.openRouterSavedModels = { "x/a" }; });
    QList<AskProviderMenu::Item> items = AskProviderMenu::items(store);
    ASSERT_EQ(items.size(), 4);
    EXPECT_FALSE(AskProviderMenu::choose(store, items.at(2)));
    EXPECT_EQ(store.settings().openRouterModel, "x/a");
    EXPECT_EQ(store.settings().provider, AIProvider::openRouter);

    QSignalSpy changes(&store, &ClaudeSettingsStore::settingsChanged);
    // Items are built from the settings at the time of the call, so the list is fetched again to
    // see the new check mark.
    items = AskProviderMenu::items(store);
    ASSERT_TRUE(items.at(2).checked);
    EXPECT_FALSE(AskProviderMenu::choose(store, items.at(2)));
    EXPECT_EQ(changes.count(), 0) << "a checked item changes nothing";
    EXPECT_FALSE(AskProviderMenu::choose(store, items.at(1)));
    EXPECT_EQ(store.settings().openRouterModel, "auto");
    EXPECT_TRUE(AskProviderMenu::choose(store, items.at(3))) << "the settings link";
}
