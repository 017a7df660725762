/*
 * Opens the model picker as a dialog over a store and a loopback server, and checks its rows,
 * counter and pages as well as what an accepted or cancelled choice leaves in the settings.
 * Opening the picker on a store without models starts the fetch, so a test either waits for the
 * page to change or calls loadModels first and finds the rows at once. Searching and choosing then
 * work on the loaded list without further requests. The last test covers the note and the card
 * that offer a switch to Claude Code, using the plain store fixture.
 */
#include "StoreFixture.h"

#include "Features/Ask/AISetupCard.h"
#include "Features/Ask/ClaudeSwitchNote.h"
#include "Features/Ask/OpenRouterModelPicker.h"
#include "Support/Eventually.h"
#include "Support/FakeClaudeTool.h"
#include "Support/LoopbackHttpServer.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>

namespace {

// The picker over a store whose OpenRouter is a loopback server with the bundled list of seven models.
class ModelPickerTest : public StoreFixture
{
protected:
    // The model route is set before the store exists, so whichever request comes first finds the
    // list.
    void SetUp() override
    {
        StoreFixture::SetUp();
        serveModels();
        ClaudeSettingsStore::Options options;
        options.openRouterBaseUrl = m_server.url(QStringLiteral("/api/v1/"));
        m_store = std::make_unique<ClaudeSettingsStore>(m_database, options);
    }

    // Called again by the error test to bring the good list back after a failing route.
    void serveModels()
    {
        m_server.route("/api/v1/models",
            LoopbackHttpServer::Response::json(
                200, TestSupport::readFile(TestSupport::fixture(QStringLiteral("openrouter/models.json")))));
    }

    // Returns only after the store reports the end of the load, so a picker opened next shows its
    // rows without waiting.
    void loadModels(bool force = true)
    {
        bool done = false;
        m_store->loadOpenRouterModels(force, [&] { done = true; });
        ASSERT_EVENTUALLY(done, 30000);
    }

    // Closes an earlier picker by replacing it, so each call starts with an empty search and a
    // selection taken from the settings. Pointers to the old picker's widgets are invalid
    // afterwards.
    OpenRouterModelPicker& openPicker()
    {
        m_picker = std::make_unique<OpenRouterModelPicker>(*m_store);
        m_picker->show();
        QApplication::setActiveWindow(m_picker.get());
        return *m_picker;
    }

    template <typename T = QWidget> T* find(const char* name) const
    {
        T* widget = m_picker->findChild<T*>(QLatin1String(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    // Reads the model behind the view, so the ids are the rows left after the search, in the order
    // shown.
    QStringList rowIds() const
    {
        QStringList ids;
        QAbstractItemModel* rows = find<QListView>("modelList")->model();
        for (int i = 0; i < rows->rowCount(); ++i)
            ids << rows->index(i, 0).data(OpenRouterModelPicker::kIdRole).toString();
        return ids;
    }

    // Empty when no row is highlighted. The picker can still hold a choice then, as with a hidden
    // row or an id that is not in the list.
    QString selectedRow() const
    {
        const QModelIndexList selected = find<QListView>("modelList")->selectionModel()->selectedIndexes();
        return selected.isEmpty() ? QString() : selected.first().data(OpenRouterModelPicker::kIdRole).toString();
    }

    // The list is itself a page of the stacked widget and so has it as parent. The current page's
    // object name tells which state is shown.
    QString shownPage() const
    {
        auto* pages = qobject_cast<QStackedWidget*>(find<QListView>("modelList")->parentWidget());
        return pages->currentWidget()->objectName();
    }

    // Clicks the row as a user would. It scrolls first, because a row outside the viewport cannot
    // be hit, and clicks the viewport, where a list view receives its mouse events.
    void selectRow(const QString& id)
    {
        auto* list = find<QListView>("modelList");
        const int row = int(rowIds().indexOf(id));
        ASSERT_GE(row, 0) << id.toStdString();
        const QModelIndex index = list->model()->index(row, 0);
        list->scrollTo(index);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
        ASSERT_EQ(selectedRow(), id);
    }

    LoopbackHttpServer m_server;
    std::unique_ptr<ClaudeSettingsStore> m_store;
    std::unique_ptr<OpenRouterModelPicker> m_picker;
};

} // namespace

TEST_F(ModelPickerTest, SearchFiltersRowsAndTheCounterLeavesOutTheRecommendedRow)
{
    openPicker();
    ASSERT_EQ_EVENTUALLY(shownPage(), QStringLiteral("modelList"), 30000);
    // The seven models of the bundled list plus the recommended "auto" row on top, which the
    // counter does not include.
    ASSERT_EQ_EVENTUALLY(rowIds().size(), 8, 30000);
    EXPECT_EQ(rowIds().first(), "auto");
    EXPECT_EQ(selectedRow(), "auto") << "the automatic choice starts selected";
    EXPECT_EQ(find<QLabel>("modelCount")->text(), "7 models");
    // "au" also matches inside "claude", which brings in both haiku models. Four rows remain and
    // the counter says three, since "auto" is not counted.
    QTest::keyClicks(find<QLineEdit>("modelSearch"), QStringLiteral("au"));
    EXPECT_EQ(rowIds(),
        QStringList({ "auto", "anthropic/claude-3.5-haiku", "anthropic/claude-haiku-4.5", "openrouter/auto" }));
    EXPECT_EQ(find<QLabel>("modelCount")->text(), "3 models");
    // Typed after the first two letters, so the search is now "aux". It matches nothing, and the
    // recommended row is filtered out like the others.
    QTest::keyClicks(find<QLineEdit>("modelSearch"), QStringLiteral("x"));
    EXPECT_EQ(rowIds(), QStringList());
    EXPECT_EQ(find<QLabel>("modelCount")->text(), "0 models");
    EXPECT_TRUE(find<QPushButton>("useModel")->isEnabled()) << "the selection outlives its hidden row";
    // Replaces the whole search text. Upper case still finds the id ending in ":free", so case
    // does not matter.
    find<QLineEdit>("modelSearch")->setText(QStringLiteral("FREE"));
    EXPECT_EQ(rowIds(), QStringList({ "meta-llama/llama-3.3-70b-instruct:free" }));
    // The single request is the first load; filtering never went back to the server.
    EXPECT_EQ(m_server.requests().size(), 1);
}

TEST_F(ModelPickerTest, EscapeAndCancelChangeNothing)
{
    loadModels();
    m_store->updateSettings([](ClaudeSettings& s) { s.chooseOpenRouterModel(QStringLiteral("openai/gpt-5-mini")); });
    const ClaudeSettings before = m_store->settings();
    // The database row is compared as well as the settings in memory, so a write that cancelling
    // should not make is noticed too.
    const auto rowBefore = storedRow();
    for (const bool escape : { true, false }) {
        SCOPED_TRACE(escape ? "Escape" : "Cancel");
        openPicker();
        EXPECT_EQ(selectedRow(), "openai/gpt-5-mini");
        // Moves the selection away from the stored model, so that there is a change to throw away.
        selectRow(QStringLiteral("anthropic/claude-haiku-4.5"));
        QSignalSpy rejected(m_picker.get(), &QDialog::rejected);
        // Escape goes to the search field and has to pass through it to close the dialog.
        if (escape)
            QTest::keyClick(find<QLineEdit>("modelSearch"), Qt::Key_Escape);
        else
            QTest::mouseClick(find<QPushButton>("modelPickerCancel"), Qt::LeftButton);
        EXPECT_EQ(rejected.count(), 1);
        EXPECT_FALSE(m_picker->isVisible());
        EXPECT_EQ(m_store->settings(), before);
        EXPECT_EQ(storedRow(), rowBefore);
    }
    EXPECT_EQ(m_server.requests().size(), 1) << "a loaded list is not fetched again";
}

TEST_F(ModelPickerTest, ChoosingAddsTheModelOnceAndTheRecommendedRowSetsAuto)
{
    loadModels();
    openPicker();
    selectRow(QStringLiteral("openai/gpt-4o-mini"));
    // Return in the search field accepts the row that was clicked in the list.
    QTest::keyClick(find<QLineEdit>("modelSearch"), Qt::Key_Return);
    EXPECT_EQ(m_picker->result(), QDialog::Accepted);
    EXPECT_EQ(m_store->settings().openRouterModel, "openai/gpt-4o-mini");
    EXPECT_EQ(m_store->settings().openRouterSavedModels, QStringList({ "openai/gpt-4o-mini" }));

    openPicker();
    auto* list = find<QListView>("modelList");
    const QModelIndex same = list->model()->index(int(rowIds().indexOf("openai/gpt-4o-mini")), 0);
    // A double click selects and accepts in one go. The model is already in the saved list, which
    // must stay at one entry.
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(same).center());
    EXPECT_EQ(m_store->settings().openRouterSavedModels, QStringList({ "openai/gpt-4o-mini" })) << "listed once";

    openPicker();
    // The recommended row sets the model to "auto" but adds nothing to the saved models, so the
    // earlier entry stays alone.
    selectRow(QStringLiteral("auto"));
    QTest::mouseClick(find<QPushButton>("useModel"), Qt::LeftButton);
    EXPECT_EQ(m_store->settings().openRouterModel, "auto");
    EXPECT_EQ(m_store->settings().openRouterSavedModels, QStringList({ "openai/gpt-4o-mini" }));
}

// The id is not among the loaded models, so no row can show it. The picker keeps it as the current
// choice, and accepting without a selection leaves it in place and does not fall back to another
// model.
TEST_F(ModelPickerTest, AHandTypedIdKeepsUseModelEnabled)
{
    loadModels();
    m_store->updateSettings([](ClaudeSettings& s) { s.chooseOpenRouterModel(QStringLiteral("my/hand-typed")); });
    openPicker();
    EXPECT_EQ(selectedRow(), QString()) << "no row highlighted";
    ASSERT_TRUE(find<QPushButton>("useModel")->isEnabled());
    QTest::mouseClick(find<QPushButton>("useModel"), Qt::LeftButton);
    EXPECT_EQ(m_picker->result(), QDialog::Accepted);
    EXPECT_EQ(m_store->settings().openRouterModel, "my/hand-typed");
    EXPECT_EQ(m_store->settings().openRouterSavedModels, QStringList({ "my/hand-typed" }));
}

TEST_F(ModelPickerTest, LoadingAndErrorStatesOnlyWhileTheListIsEmpty)
{
    // The error body is sent in two delayed pieces that join into the same JSON. The delay keeps
    // the request open long enough to see the loading page.
    LoopbackHttpServer::Response slow
        = LoopbackHttpServer::Response::json(500, R"({"error":{"message":"Down & out"}})");
    slow.chunkDelayMs = 300;
    slow.chunks = { R"({"error":)", R"({"message":"Down & out"}})" };
    m_server.route("/api/v1/models", slow);
    openPicker();
    EXPECT_EQ(shownPage(), "modelsLoading");
    ASSERT_EQ_EVENTUALLY(shownPage(), QStringLiteral("modelsError"), 30000);
    EXPECT_TRUE(find<QLabel>("modelsErrorText")->text().contains("Down & out"));
    EXPECT_EQ(find<QLabel>("modelsErrorText")->textFormat(), Qt::PlainText);

    // The good route has to be back before the click, because Try Again sends a new request.
    serveModels();
    QTest::mouseClick(find<QPushButton>("modelsTryAgain"), Qt::LeftButton);
    ASSERT_EQ_EVENTUALLY(shownPage(), QStringLiteral("modelList"), 30000);
    EXPECT_EQ(rowIds().size(), 8);

    // With models loaded, a failing or running fetch leaves the list on screen.
    m_server.route("/api/v1/models", slow);
    // Forced, since a loaded list is otherwise kept. The store reports loading at once, yet the
    // page must not change while rows are there.
    m_store->loadOpenRouterModels(true);
    EXPECT_TRUE(m_store->loadingModels());
    EXPECT_EQ(shownPage(), "modelList");
    ASSERT_EVENTUALLY(!m_store->loadingModels(), 30000);
    // The error is recorded in the store, but the old rows stay usable and the error page stays
    // away.
    EXPECT_TRUE(m_store->openRouterModelsError().has_value());
    EXPECT_EQ(shownPage(), "modelList");
    EXPECT_EQ(rowIds().size(), 8);
}

TEST_F(ModelPickerTest, OutsideNamesAreDrawnAsWritten)
{
    // Neither model has a price and the second lacks a context length as well; both must still be
    // listed.
    m_server.route("/api/v1/models",
        LoopbackHttpServer::Response::json(
            200, R"({"data":[{"id":"x/img","name":"<img src=x>","context_length":999},{"id":"x/qa","name":"Q&A"}]})"));
    m_store->updateSettings([](ClaudeSettings& s) { s.chooseOpenRouterModel(QStringLiteral("x/qa")); });
    openPicker();
    // Two models and the recommended row, which takes index 0, so the served names start at index
    // 1.
    ASSERT_EQ_EVENTUALLY(rowIds().size(), 3, 30000);
    QAbstractItemModel* rows = find<QListView>("modelList")->model();
    EXPECT_EQ(rows->index(1, 0).data(Qt::DisplayRole).toString(), "<img src=x>");
    EXPECT_EQ(rows->index(2, 0).data(Qt::DisplayRole).toString(), "Q&A");
    EXPECT_EQ(selectedRow(), "x/qa");
    // Painting the rows draws the text without reading it as markup (no image is looked for).
    find<QListView>("modelList")->grab();
}

// Each round makes the note due again, answers it one way, and repeats the check to see that the
// answer lasts.
TEST_F(StoreFixture, SwitchNoteAsksOnceAndEitherAnswerHidesItForGood)
{
    auto dir = TestSupport::makeTempDir();
    FakeClaudeTool tool(dir->path(), QStringLiteral("version"));
    ClaudeSettingsStore store(m_database);
    store.setProvider(AIProvider::openRouter);
    QWidget host;
    // Owned by the host widget, which is declared after the store and so is destroyed, with the
    // note, before it.
    auto* note = new ClaudeSwitchNote(store, &host);
    host.show();
    EXPECT_FALSE(note->isVisible()) << "no tool found";

    for (const bool switchToClaude : { false, true }) {
        SCOPED_TRACE(switchToClaude ? "Switch" : "Keep OpenRouter");
        // Undoes the previous round's answer. The note needs both: OpenRouter as provider and the
        // question not yet answered.
        store.updateSettings([](ClaudeSettings& s) {
            s.provider = AIProvider::openRouter;
            s.claudeSwitchNoteDone = false;
        });
        // Makes the tool available for this round only. The note appears once checkAgain has found
        // it, not when the variable changes.
        ScopedEnv found("VERDANTH_CLAUDE_CLI", tool.path().toUtf8().constData());
        bool checked = false;
        store.checkAgain([&] { checked = true; });
        ASSERT_EVENTUALLY(checked, 30000);
        ASSERT_TRUE(note->isVisible());
        QTest::mouseClick(note->findChild<QPushButton*>(
                              switchToClaude ? QStringLiteral("switchToClaudeCode") : QStringLiteral("keepOpenRouter")),
            Qt::LeftButton);
        EXPECT_FALSE(note->isVisible());
        EXPECT_EQ(store.settings().provider, switchToClaude ? AIProvider::claudeCode : AIProvider::openRouter);
        checked = false;
        store.checkAgain([&] { checked = true; });
        ASSERT_EVENTUALLY(checked, 30000);
        EXPECT_FALSE(note->isVisible()) << "a later check does not bring it back";
    }

    // Without a key, the card beside the note offers Claude Code, and asking is then ready with it.
    store.setProvider(AIProvider::openRouter);
    AISetupCard card(store, false);
    auto* useOther = card.findChild<QPushButton*>(QStringLiteral("useOtherProvider"));
    ASSERT_NE(useOther, nullptr);
    EXPECT_EQ(useOther->text(), "Use Claude Code Instead");
    QTest::mouseClick(useOther, Qt::LeftButton);
    EXPECT_EQ(store.availability(), AIAvailability::ready(AIProvider::claudeCode));
}
