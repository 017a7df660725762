/*
 * Drives a real AskPanelView with keys, clicks and menu actions and checks what arrives in the
 * model, the window state and the recorded renders; other checks change the model or settings and
 * look at the widgets. A test chooses its provider first, then makePanel puts a window state and a
 * panel over the fixture's model, reader and settings, and TearDown takes them apart in the
 * opposite order. Much of the work finishes from the event loop, so results from the tool, the
 * reader or the network are polled for instead of read at once.
 */
#include "AskModelFixture.h"

#include "Core/Studies/Study.h"
#include "Core/Studies/StudyRepository.h"
#include "Features/Annotations/InspectorValues.h"
#include "Features/Ask/AISetupCard.h"
#include "Features/Ask/AskPanelView.h"
#include "Features/Ask/ClaudeSwitchNote.h"
#include "Features/Studies/SaveStudyFlow.h"
#include "Features/Studies/StudiesController.h"
#include "Features/Window/WindowState.h"
#include "Support/TabStops.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QToolButton>

namespace {

class AskPanelViewTest : public AskModelFixture
{
protected:
    void TearDown() override
    {
        // The panel goes first because it holds raw pointers to the window state and to the model,
        // which the base fixture still owns at this point.
        delete m_panel.data();
        m_window.reset();
        // The palette belongs to the whole application, so a dark one left behind would change the
        // tests that run after this one in the same process.
        QApplication::setPalette(m_palette);
        AskModelFixture::TearDown();
    }

    // The panel over the fixture's model, in a window of its own over the same reader.
    AskPanelView& makePanel(bool show = true)
    {
        // A test may call makeModel itself to prepare settings or sessions before the panel
        // exists; that model is then kept.
        if (!m_model)
            makeModel();
        // On a second call this destroys the previous window state, so the old panel, which points
        // to it, must already have been deleted.
        m_window = std::make_unique<WindowState>(&reader(), m_claude.get());
        m_panel = new AskPanelView(&model(), m_window.get(), m_settings.get());
        m_panel->resize(420, 640);
        if (show)
            showPanel();
        return *m_panel;
    }
    void showPanel()
    {
        m_panel->show();
        // Keyboard focus needs an active window, and the events processed next deliver the show
        // and the activation before the caller goes on.
        m_panel->activateWindow();
        QCoreApplication::processEvents();
    }

    template <typename T> T* find(const QString& name) const { return m_panel->findChild<T*>(name); }
    QPlainTextEdit* editor() const { return m_panel->editor(); }
    QPushButton* sendButton() const { return find<QPushButton>(QStringLiteral("askSend")); }
    QList<QAbstractButton*> chips(const QString& name) const
    {
        QCoreApplication::processEvents(); // chips added to a shown row show from the event loop
        QList<QAbstractButton*> shown;
        // isHidden() tells whether the chip itself was hidden, so the answer doesn't depend on the
        // panel being on screen, as isVisible() would.
        for (QAbstractButton* chip : m_panel->findChildren<QAbstractButton*>(name))
            if (!chip->isHidden())
                shown << chip;
        return shown;
    }
    static QStringList titles(const QMenu* menu)
    {
        QStringList texts;
        // A separator counts as an entry and comes out as a dash, even when it carries a section's
        // title. Counts of this list therefore include separators.
        for (const QAction* action : menu->actions())
            texts << (action->isSeparator() ? QStringLiteral("—") : action->text());
        return texts;
    }
    static QAction* action(const QMenu* menu, const QString& text)
    {
        // The match is on the raw action text, with ampersands doubled as the menu holds them.
        // Callers that use the result directly rely on the entry being there, since a missing one
        // gives null.
        for (QAction* each : menu->actions())
            if (each->text() == text)
                return each;
        return nullptr;
    }

    std::unique_ptr<WindowState> m_window;
    // A QPointer turns null when the panel is deleted, so a test can delete the panel early and
    // TearDown's delete then does nothing.
    QPointer<AskPanelView> m_panel;
    // Taken when the fixture object is constructed, before a test body can change the
    // application's palette.
    QPalette m_palette = QApplication::palette();
};

// White text on a nearly black window is enough for the system appearance to choose the dark theme
// in the palette test below.
QPalette darkPalette()
{
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(30, 30, 30));
    palette.setColor(QPalette::WindowText, Qt::white);
    return palette;
}

} // namespace

TEST_F(AskPanelViewTest, ReturnBreaksTheLineAndControlReturnSendsAndControlPeriodStops)
{
    // This tool never finishes by itself, which leaves time to see Stop replace Send and to end
    // the answer from the keyboard.
    useTool(QStringLiteral("streams-then-hangs"));
    makePanel();
    editor()->setFocus();
    EXPECT_FALSE(sendButton()->isEnabled());
    // Blanks reach the model unchanged, so Send has to judge the query by its content and not
    // merely by its length.
    QTest::keyClicks(editor(), QStringLiteral("   "));
    EXPECT_EQ(model().query(), QStringLiteral("   "));
    EXPECT_FALSE(sendButton()->isEnabled()) << "blanks are no question";
    editor()->clear();
    EXPECT_TRUE(model().query().isEmpty());
    EXPECT_EQ(editor()->placeholderText(), AskPanelView::placeholderText());

    QTest::keyClicks(editor(), QStringLiteral("What is grace?"));
    QTest::keyClick(editor(), Qt::Key_Return);
    EXPECT_EQ(model().query(), QStringLiteral("What is grace?\n"));
    EXPECT_TRUE(sendButton()->isEnabled());
    // The text already ends in one line break from the plain Return. Had Control+Return inserted
    // another, the query would hold two in a row, which is what the check below looks for.
    QTest::keyClick(editor(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(model().isBusy());
    EXPECT_FALSE(model().query().contains(QStringLiteral("\n\n"))) << "the key press inserted nothing";
    // The model is busy as soon as the key is pressed, but the exchange gets its id later, so the
    // buttons are checked after this wait.
    ASSERT_EVENTUALLY(model().runningExchangeId().has_value(), 30000);
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("askStop"))->isHidden());
    EXPECT_TRUE(sendButton()->isHidden());
    EXPECT_FALSE(m_panel->providerButton()->isEnabled()) << "no provider change while an answer runs";

    QTest::keyClick(editor(), Qt::Key_Period, Qt::ControlModifier);
    waitIdle();
    EXPECT_EQ(only().status, QStringLiteral("cancelled"));
    EXPECT_FALSE(sendButton()->isHidden());
}

TEST_F(AskPanelViewTest, KeypadEnterSendsAndInsertsNothing)
{
    useTool(QStringLiteral("full-run"));
    makePanel();
    editor()->setFocus();
    QTest::keyClicks(editor(), QStringLiteral("Who wrote Romans?"));
    // The keypad's key is Key_Enter, a different code from Key_Return, and it sends without
    // Control. The stored question, compared in full below, would show a stray line break.
    QTest::keyClick(editor(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_TRUE(model().isBusy());
    waitIdle();
    EXPECT_EQ(only().question, QStringLiteral("Who wrote Romans?"));
}

TEST_F(AskPanelViewTest, MentionsArePreviewedInOrder)
{
    useTool(QStringLiteral("full-run"));
    makePanel();
    auto* preview = find<QLabel>(QStringLiteral("askMentions"));
    // The query is set in the model instead of typed, so this also proves that the editor and the
    // preview follow the model.
    model().setQuery(QStringLiteral("Compare @Rom 5:1-11 with @Jn 3:16 please"));
    EXPECT_EQ(preview->text(), QStringLiteral("Will add: Rom 5:1-11, Jn 3:16"));
    EXPECT_FALSE(preview->isHidden());
    EXPECT_EQ(editor()->toPlainText(), model().query());
    // An @ in the middle of a word, as in a mail address, starts no mention, and with no mentions
    // the preview is hidden instead of left empty.
    model().setQuery(QStringLiteral("No passages here, just a@b.com"));
    EXPECT_TRUE(preview->isHidden());
}

TEST_F(AskPanelViewTest, AChipRemovesOnlyItsItemAndTheReadingChipFlips)
{
    useTool(QStringLiteral("full-run"));
    reader().start();
    reader().open(kjv("ROM", 5));
    makePanel();
    const AskSeed seed { {}, QStringLiteral("For God so loved"), QStringLiteral("John 3:16 (KJV)") };
    model().takeSeed(seed);
    // The same seed taken twice gives two items that differ by id and not by text. Removing by
    // label or content could take the wrong one or both.
    model().takeSeed(seed);
    ASSERT_EQ(model().extraContext().size(), 2);
    // The second item's id is noted before the first chip is clicked, so the check afterwards can
    // tell which of the twins was removed.
    const QString kept = model().extraContext().last().id;
    QList<QAbstractButton*> items = chips(QStringLiteral("contextChip"));
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items.first()->toolTip(), QStringLiteral("Click to remove"));
    items.first()->click();
    ASSERT_EQ(model().extraContext().size(), 1);
    EXPECT_EQ(model().extraContext().first().id, kept);
    ASSERT_EVENTUALLY(chips(QStringLiteral("contextChip")).size() == 1, 30000);

    // The chip is looked up again for every use, because a click may replace the button and a kept
    // pointer would then dangle. With no chip shown, value(0) gives null.
    auto reading = [&] { return chips(QStringLiteral("readingChip")).value(0); };
    ASSERT_TRUE(reading());
    EXPECT_EQ(reading()->accessibleName(), *model().readingLabel());
    // Qt tooltips can be read as rich text, so the help text is expected in escaped form.
    EXPECT_EQ(reading()->toolTip(), AskPanelView::readingHelp(true).toHtmlEscaped());
    reading()->click();
    EXPECT_FALSE(model().includeReading());
    EXPECT_EQ(reading()->toolTip(), QStringLiteral("Click to include the current chapter"));
    reading()->click();
    EXPECT_TRUE(model().includeReading());
}

TEST_F(AskPanelViewTest, TheReadingChipFollowsTheReaderWhereverItMoves)
{
    useTool(QStringLiteral("full-run"));
    reader().start();
    reader().open(kjv("JHN", 3));
    makePanel();
    auto readingChip = [&] {
        // Without a chip the label is empty, so a poll that falls between two states of the row
        // simply tries again instead of dereferencing null.
        const QAbstractButton* chip = chips(QStringLiteral("readingChip")).value(0);
        return chip ? chip->accessibleName() : QString();
    };
    ASSERT_EQ(readingChip(), QStringLiteral("Reading: John 3 (KJV)"));

    // Alt+PgDown steps the window's reader; a passage link in an answer opens through the viewer's handler.
    m_window->reader()->stepChapter(+1);
    ASSERT_EVENTUALLY(readingChip() == QStringLiteral("Reading: John 4 (KJV)"), 30000) << readingChip().toStdString();
    // An empty std::function would throw when called, so the handler is asserted before it is
    // used.
    ASSERT_TRUE(m_viewer->handlers.onNavigate);
    m_viewer->handlers.onNavigate(QStringLiteral("ROM.5.1"));
    ASSERT_EVENTUALLY(readingChip() == QStringLiteral("Reading: Romans 5 (KJV)"), 30000) << readingChip().toStdString();
    EXPECT_EQ(readingChip(), *model().readingLabel());
}

// A Study continued in Ask with a long title, at any panel width: every chip's × and the "Add context" button
// stay inside the chip row, the long label elided instead.
TEST_F(AskPanelViewTest, AChipsCloseMarkAndAddContextStayInReachAtEveryWidth)
{
    useTool(QStringLiteral("full-run"));
    reader().start();
    reader().open(kjv("JHN", 3));
    makePanel();
    // The title is 54 characters repeated six times, 324 in all, far too long for even the widest
    // panel tried below. The short second study shows whether other chips suffer for it.
    model().addStudy(QStringLiteral("The new birth in John 3 and what Nicodemus understood ").repeated(6),
        QStringLiteral("# Study\n\nNotes."));
    model().addStudy(QStringLiteral("Grace"), QStringLiteral("# Grace"));
    auto* row = find<QWidget>(QStringLiteral("askChips"));
    ASSERT_TRUE(row);
    for (const int width : { 260, 340, 420, 900 }) {
        SCOPED_TRACE(width);
        m_panel->resize(width, 640);
        QCoreApplication::processEvents();
        const QList<QAbstractButton*> shown = chips(QStringLiteral("contextChip")) + chips(QStringLiteral("readingChip"));
        ASSERT_EQ(shown.size(), 3);
        const QRect visible = row->rect();
        // The part's corner is mapped from the widget's coordinates to the row's, and the whole
        // rectangle has to fit. A mark that is cut at the edge therefore fails as well as one that
        // is entirely outside.
        auto inRow = [&](QWidget* widget, const QRect& part) {
            return visible.contains(QRect(widget->mapTo(row, part.topLeft()), part.size()));
        };
        for (QAbstractButton* chip : shown) {
            // The × is drawn at the chip's right end.
            const int mark = chip->fontMetrics().height();
            EXPECT_TRUE(inRow(chip, QRect(chip->width() - 8 - mark, 0, mark, chip->height())))
                << chip->accessibleName().left(40).toStdString();
        }
        EXPECT_TRUE(inRow(m_panel->findChild<QToolButton*>(QStringLiteral("addContext")),
            m_panel->findChild<QToolButton*>(QStringLiteral("addContext"))->rect()));
        // At 900 pixels there is room for the short labels, so those chips must get at least their
        // preferred width. The long study is left out because eliding it is expected at this width
        // too.
        if (width >= 900) {
            for (QAbstractButton* chip : shown)
                if (!chip->accessibleName().startsWith(QStringLiteral("Study: The new birth"))) {
                    EXPECT_GE(chip->width(), chip->sizeHint().width()) << "a short label was cut at " << width;
                }
        }
    }
}

TEST_F(AskPanelViewTest, FilesAndPassagesComeThroughTheirPrompts)
{
    useTool(QStringLiteral("full-run"));
    makePanel();
    QStringList files;
    // The names are deliberately out of alphabetical order, so sorting them anywhere on the way to
    // the model would be noticed.
    for (const char* name : { "c.txt", "a.txt", "b.txt" }) {
        files << path(QString::fromLatin1(name));
        QFile file(files.last());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("notes ") + name);
    }
    // These two callbacks take the place of the dialogs, so no modal window blocks the test.
    m_panel->chooseFiles = [&](QWidget*) { return files; };
    std::optional<QString> typed = QStringLiteral("Rom 5:1-11");
    // The answer is captured by reference: resetting typed further down turns the same callback
    // into a cancelled prompt.
    m_panel->askPassage = [&](QWidget*) { return typed; };

    action(m_panel->addContextMenu(), QStringLiteral("File from Disk…"))->trigger();
    QStringList labels;
    for (const AskContextItem& item : model().extraContext())
        labels << item.label;
    EXPECT_EQ(labels, (QStringList { "File: c.txt", "File: a.txt", "File: b.txt" })) << "in the chooser's order";

    // The files are cleared so that the counts below concern the passage alone.
    model().setExtraContext({});
    action(m_panel->addContextMenu(), QStringLiteral("Passage…"))->trigger();
    ASSERT_EQ(model().extraContext().size(), 1);
    EXPECT_EQ(model().extraContext().first().kind, AskContextItem::Kind::passage);
    typed.reset();
    action(m_panel->addContextMenu(), QStringLiteral("Passage…"))->trigger();
    EXPECT_EQ(model().extraContext().size(), 1) << "a cancelled prompt adds nothing";
    // In a Qt menu a single ampersand marks a shortcut letter, so one that should be read as text
    // is written twice.
    EXPECT_EQ(titles(m_panel->addContextMenu()),
        (QStringList { "Passage…", "My Notes && Highlights for This Chapter", "Study", "File from Disk…" }));
}

TEST_F(AskPanelViewTest, HistoryMenuListsTwentyConversationsMarksTheOpenOneAndDeletesOnlyIt)
{
    useTool(QStringLiteral("full-run"));
    makeModel();
    makePanel();
    // With nothing stored, the menu offers one entry, without a separator or a delete entry.
    EXPECT_EQ(titles(m_panel->historyMenu()), QStringList { "New Conversation" });
    EXPECT_EQ(m_panel->historyButton()->text(), QStringLiteral("New conversation"));
    EXPECT_FALSE(find<QToolButton>(QStringLiteral("newConversation"))->isEnabled());

    // The panel points to the model, so it has to be deleted before the model is. The sessions are
    // then written straight to the database and a fresh model reads them.
    delete m_panel.data();
    m_model.reset();
    const AskRepository repo(m_library->database());
    ASSERT_TRUE(repo.createSession(std::nullopt));
    // With the untitled session created above, these 24 make 25, more than the menu lists. One
    // title has an ampersand and tags, to show that outside text is displayed literally.
    for (int i = 0; i < 24; ++i)
        ASSERT_TRUE(
            repo.createSession(i == 23 ? QStringLiteral("Q&A <b>grace</b>") : QStringLiteral("Talk %1").arg(i)));
    makeModel();
    makePanel();
    // Leaves no session open, so the menu must not offer to delete one.
    model().newConversation();
    QStringList shown = titles(m_panel->historyMenu());
    EXPECT_EQ(shown.size(), 1 + 1 + AskPanelView::kHistoryLimit + 1) << shown.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(shown.contains(QStringLiteral("Delete This Conversation")));

    AskSession untitled;
    for (const AskSession& session : model().sessions())
        if (!session.title)
            untitled = session;
    ASSERT_FALSE(untitled.id.isEmpty());
    for (const AskSession& session : model().sessions())
        if (session.title && session.title->startsWith(QStringLiteral("Q&A")))
            model().load(session);
    EXPECT_EQ(m_panel->historyButton()->text(), QStringLiteral("Q&&A <b>grace</b>")) << "outside text as written";
    shown = titles(m_panel->historyMenu());
    EXPECT_TRUE(shown.contains(QStringLiteral("Q&&A <b>grace</b> ✓"))) << shown.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(shown.last(), QStringLiteral("Delete This Conversation"));
    EXPECT_TRUE(find<QToolButton>(QStringLiteral("newConversation"))->isEnabled());

    // An untitled session shows the same button text as having no session at all, yet it is open
    // and can be deleted.
    model().load(untitled);
    EXPECT_EQ(m_panel->historyButton()->text(), QStringLiteral("New conversation"));
    action(m_panel->historyMenu(), QStringLiteral("Delete This Conversation"))->trigger();
    EXPECT_FALSE(model().session());
    // Of 25 sessions, 24 remain: the open one went and no other was opened in its place.
    EXPECT_EQ(model().sessions().size(), 24);
    EXPECT_FALSE(titles(m_panel->historyMenu()).contains(QStringLiteral("Delete This Conversation")));
}

TEST_F(AskPanelViewTest, ProviderMenuShowsPlainNamesAndItsSection)
{
    useTool(QStringLiteral("full-run"));
    makeModel();
    // The saved models are set before the panel exists, so they have to be in the menu as it is
    // first read. The first name has an ampersand, which the menu must double.
    m_claude->updateSettings([](ClaudeSettings& s) {
        s.openRouterSavedModels = { QStringLiteral("x/q&a"), QStringLiteral("  auto "), QStringLiteral(" ") };
    });
    makePanel();
    const QStringList shown = titles(m_panel->providerMenu());
    ASSERT_GE(shown.size(), 4);
    EXPECT_EQ(shown.first(), QStringLiteral("Claude Code"));
    EXPECT_TRUE(m_panel->providerMenu()->actions().first()->isChecked());
    // A section is a separator that carries a title. titles() turns it into a dash, so the title
    // is read from the action itself on the next line.
    EXPECT_EQ(shown.value(1), QStringLiteral("—")) << "the OpenRouter section";
    EXPECT_EQ(m_panel->providerMenu()->actions().value(1)->text(), QStringLiteral("OpenRouter"));
    EXPECT_TRUE(shown.contains(QStringLiteral("x/q&&a"))) << shown.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(shown.last(), QStringLiteral("Set Up OpenRouter…"));
    // Without a key the model stays listed but can't be chosen.
    EXPECT_FALSE(action(m_panel->providerMenu(), QStringLiteral("x/q&&a"))->isEnabled()) << "no key saved";
}

TEST_F(AskPanelViewTest, SetupCardStandsInForTheComposerUntilAProviderIsReady)
{
    // The variable names a file in a directory that has no tool yet. The fake tool is put at that
    // same place later, so the path never changes, just what is found there.
    m_toolEnv = std::make_unique<ScopedEnv>("VERDANTH_CLAUDE_CLI", path(QStringLiteral("missing/claude")));
    makePanel();
    // The stack is reached by climbing two parents up from the card. If the nesting changes, the
    // cast gives null and the assertion stops the test.
    auto* lower = find<AISetupCard>(QString())->parentWidget()->parentWidget();
    auto* stack = qobject_cast<QStackedWidget*>(lower);
    ASSERT_TRUE(stack);
    // Both conditions are needed: the provider may also be not ready while the first check is
    // still running, and its result would then arrive in the middle of the test.
    ASSERT_EVENTUALLY(m_claude->availability().kind != AIAvailability::Kind::ready && !m_claude->checkingCLI(), 30000);
    EXPECT_EQ(stack->currentWidget()->findChild<AISetupCard*>(), find<AISetupCard>(QString()));
    // The question is set while the card covers the composer, to show that swapping the pages
    // loses no text.
    model().setQuery(QStringLiteral("kept"));

    m_tool = std::make_unique<FakeClaudeTool>(path(QStringLiteral("missing")), QStringLiteral("full-run"));
    m_claude->checkAgain();
    ASSERT_EVENTUALLY(m_claude->availability().kind == AIAvailability::Kind::ready, 30000);
    EXPECT_EQ(stack->currentWidget()->objectName(), QStringLiteral("askComposer"));
    EXPECT_EQ(editor()->toPlainText(), QStringLiteral("kept"));
    EXPECT_TRUE(find<ClaudeSwitchNote>(QStringLiteral("claudeSwitchNote")));

    // Identifiers are object names, never read out as names.
    for (QWidget* widget : { static_cast<QWidget*>(find<AISetupCard>(QString())),
             static_cast<QWidget*>(find<ClaudeSwitchNote>(QStringLiteral("claudeSwitchNote"))) }) {
        ASSERT_TRUE(widget);
        EXPECT_NE(QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name), widget->objectName());
    }
}

TEST_F(AskPanelViewTest, APaletteFlipRethemesOnceAndAFontChangeNotAtAll)
{
    useTool(QStringLiteral("full-run"));
    // With the system appearance the palette decides between the two themes. They are chosen so
    // that their names tell which side was applied.
    m_settings->update([](ReaderSettings& s) {
        s.appearance = AppearanceMode::system;
        s.lightTheme = ReaderTheme::sepia;
        s.darkTheme = ReaderTheme::midnight;
    });
    makePanel();
    ASSERT_EQ(model().themeApplied(), QStringLiteral("sepia"));
    // Later counts are relative to this one: one more after the palette flip, still one more after
    // the font change, and two more after the cost switch.
    const qsizetype renders = m_viewer->renders.size();

    QApplication::setPalette(darkPalette());
    QCoreApplication::processEvents();
    EXPECT_EQ(model().themeApplied(), QStringLiteral("midnight"));
    EXPECT_EQ(m_viewer->renders.size(), renders + 1);
    // A new theme must not move the reader to the end of the transcript.
    EXPECT_FALSE(m_viewer->renders.last().scrollToEnd);

    m_settings->update([](ReaderSettings& s) { s.layout.fontSize += 2; });
    QCoreApplication::processEvents();
    EXPECT_EQ(m_viewer->renders.size(), renders + 1) << "the theme stayed, so the transcript did too";

    // No events are processed before the count is checked, so this render has to happen within the
    // settings change itself.
    m_claude->updateSettings([](ClaudeSettings& s) { s.showCost = !s.showCost; });
    EXPECT_EQ(m_viewer->renders.size(), renders + 2) << "the cost display re-renders";
}

TEST_F(AskPanelViewTest, ASeedSentWhileHiddenBecomesAChipWhenShownAndFocusesTheEditor)
{
    useTool(QStringLiteral("full-run"));
    reader().start();
    reader().open(kjv("JHN", 3));
    // The panel is built but not shown, the state in which a seed has to wait.
    makePanel(false);
    const AskSeed seed { {}, QStringLiteral("In the beginning"), QStringLiteral("Genesis 1:1 (KJV)") };
    m_window->annotations()->setAskSeed(seed);
    QCoreApplication::processEvents();
    EXPECT_TRUE(model().extraContext().isEmpty()) << "waits for a panel to be shown";
    // The seed is still held by the window's annotations, so it isn't lost while no panel is there
    // to take it.
    EXPECT_TRUE(m_window->annotations()->askSeed());

    showPanel();
    ASSERT_EQ(model().extraContext().size(), 1);
    EXPECT_EQ(model().extraContext().first().label, QStringLiteral("Selection: Genesis 1:1 (KJV)"));
    // Taking the seed also clears it at its source, otherwise showing the panel again could add
    // the same chip a second time.
    EXPECT_FALSE(m_window->annotations()->askSeed());
    ASSERT_EVENTUALLY(editor()->hasFocus(), 30000);

    // The reader's "ask" action while the panel is shown: taken at once, with the selection as its content.
    m_window->annotations()->handle(
        QStringLiteral("ask"), std::nullopt, { ref("JHN", 3, 16) }, QStringLiteral("For God\nso"));
    EXPECT_FALSE(m_window->annotations()->askSeed());
    ASSERT_EQ(model().extraContext().size(), 2);
    EXPECT_EQ(model().extraContext()[1].label, QStringLiteral("Selection: John 3:16 (KJV)"));
    // The selection is quoted line by line, so the two lines "For God" and "so" each get their own
    // mark under the heading. A single mark in front would leave the second line unquoted.
    EXPECT_EQ(
        model().extraContext()[1].content, QStringLiteral("# Selected passage: John 3:16 (KJV)\n\n> For God\n> so\n"));
    EXPECT_EQ(model().extraContext()[1].id.size(), 36);
}

TEST_F(AskPanelViewTest, ShowingWithOpenRouterRefreshesTheAutoModelThenLoadsThenRenders)
{
    useOpenRouter();
    // The list is served locally with a single model, and the server keeps its requests, so the
    // test can count fetches.
    m_server->route("/api/v1/models",
        LoopbackHttpServer::Response::json(200,
            R"({"data":[{"id":"a/one","name":"One","context_length":131072,"pricing":{"prompt":"0","completion":"0"}}]})"));
    makeModel();
    m_claude->updateSettings([](ClaudeSettings& s) { s.openRouterModel = QStringLiteral("auto"); });
    bool loaded = false;
    // A first load before the panel exists fills the list, so a later request has to come from a
    // deliberate refresh.
    m_claude->loadOpenRouterModels(false, [&] { loaded = true; });
    ASSERT_EVENTUALLY(loaded, 30000);
    ASSERT_EQ(m_claude->availability().kind, AIAvailability::Kind::ready);
    ASSERT_EQ(m_claude->availability().provider, AIProvider::openRouter);
    // No real count can be -1, so the value shows if no load ever finished. The slot below notes
    // how many renders there were at the moment loading ended.
    qsizetype rendersAtLoad = -1;
    QObject::connect(m_claude.get(), &ClaudeSettingsStore::loadingModelsChanged, [&] {
        if (!m_claude->loadingModels())
            rendersAtLoad = m_viewer->renders.size();
    });
    const qsizetype before = m_viewer->renders.size();
    makePanel();
    // Building and showing the panel may render by itself, so the wait starts from the count
    // reached here and not from the one before.
    const qsizetype shown = m_viewer->renders.size();
    ASSERT_EVENTUALLY(m_viewer->renders.size() > shown, 30000);
    // Equal counts mean that nothing was rendered between showing the panel and the end of the
    // refresh, so that render already had the new list.
    EXPECT_EQ(rendersAtLoad, shown) << "the refreshed list came before the render";
    // One request is the explicit load above, the other the refresh on showing. A third would mean
    // that the panel's load ignored the fresh list.
    EXPECT_EQ(m_server->requests().size(), 2) << "the refresh fetched anew; the load then had its list";
    EXPECT_GE(shown, before);
}

TEST_F(AskPanelViewTest, SaveAsStudyAndContinueInAskReachTheWindowsModel)
{
    useTool(QStringLiteral("full-run"));
    reader().start();
    reader().open(kjv("ROM", 5));
    makeModel();
    // The exchange and session passed to the save hook below come from this question, so it has to
    // be asked first.
    ask(QStringLiteral("What is grace?"));
    makePanel();
    ASSERT_TRUE(m_window->studies());
    AskModel* windowModel = m_window->ask();
    ASSERT_TRUE(windowModel->onSaveStudy);
    // The hook is called directly, as a save request would call it, and the window answers by
    // opening a flow in its studies controller.
    windowModel->onSaveStudy(only(), *model().session());
    ASSERT_TRUE(m_window->studies()->flow());

    Study study;
    study.id = QStringLiteral("S1");
    study.title = QStringLiteral("Grace & peace");
    study.answerMarkdown = QStringLiteral("Body");
    windowModel->setQuery(QStringLiteral("kept question"));
    // This chip is there to be replaced: continuing a study must leave the study as the sole
    // context item, not add it to older ones.
    windowModel->takeSeed(AskSeed { {}, QStringLiteral("x"), QStringLiteral("Old chip") });
    // Starts on the other tab, so that the return to reading checked below is a real change.
    m_window->setTab(MainTab::studies);
    m_window->studies()->onContinueInAsk(study);
    ASSERT_EQ(windowModel->extraContext().size(), 1);
    EXPECT_EQ(windowModel->extraContext().first().kind, AskContextItem::Kind::study);
    EXPECT_EQ(windowModel->extraContext().first().label, QStringLiteral("Study: Grace & peace"));
    EXPECT_FALSE(windowModel->session());
    EXPECT_EQ(m_window->tab(), MainTab::read);
    EXPECT_TRUE(m_window->inspectorPresented());
    EXPECT_EQ(m_window->inspectorMode(), InspectorMode::ask);
}

TEST_F(AskPanelViewTest, StudiesFocusAndTheSettingsLinkReachTheWindow)
{
    useTool(QStringLiteral("full-run"));
    makePanel();
    // The submenu's pointer is kept across the reload below, so the panel has to refill this same
    // menu instead of making a new one.
    QMenu* studyMenu = action(m_panel->addContextMenu(), QStringLiteral("Study"))->menu();
    EXPECT_FALSE(studyMenu->isEnabled()) << "no Studies yet";

    Study study;
    study.id = QStringLiteral("S1");
    study.title = QStringLiteral("Law & <i>grace</i>");
    study.answerMarkdown = QStringLiteral("Grace reigns.");
    study.createdAt = study.updatedAt = QDateTime::currentDateTimeUtc();
    ASSERT_TRUE(m_window->studies()->repo().save(study, {}, {}));
    // The study was written straight to the repository, and reloading is what brings it into the
    // controller's list and from there into the menu.
    m_window->studies()->reload();
    ASSERT_EQ(m_window->studies()->recentStudies().size(), 1);
    ASSERT_TRUE(studyMenu->isEnabled());
    EXPECT_EQ(titles(studyMenu), QStringList { "Law && <i>grace</i>" });
    studyMenu->actions().first()->trigger();
    ASSERT_EQ(model().extraContext().size(), 1);
    EXPECT_EQ(model().extraContext().first().kind, AskContextItem::Kind::study);
    EXPECT_TRUE(model().extraContext().first().content.contains(QStringLiteral("Grace reigns.")));

    auto* focus = find<QToolButton>(QStringLiteral("focusAnswers"));
    EXPECT_EQ(focus->toolTip(), QStringLiteral("Focus on answers"));
    focus->click();
    EXPECT_TRUE(m_window->focusAnswers());
    // Tooltip and accessible name both follow the state, because the same button now leads back to
    // the reader.
    EXPECT_EQ(focus->toolTip(), QStringLiteral("Show the reader again"));
    EXPECT_EQ(focus->accessibleName(), QStringLiteral("Show reader"));

    QSignalSpy settings(m_panel.data(), &AskPanelView::settingsRequested);
    action(m_panel->providerMenu(), QStringLiteral("Set Up OpenRouter…"))->trigger();
    EXPECT_EQ(settings.count(), 1);
    EXPECT_EQ(m_claude->availability().provider, AIProvider::claudeCode) << "the link changes no provider";
}

// Tab goes down the panel as it is laid out and round again: header, answers, divider, the question and its
// buttons. The transcript's view and the setup buttons come in after the rest, so Qt's own chain sent Tab from the
// question (past the disabled Send) into the answers instead of round to the header.
TEST_F(AskPanelViewTest, TabGoesDownThePanelAsItIsLaidOutAndStopsOnlyOnNamedControls)
{
    m_webTranscript = true;
    useTool(QStringLiteral("full-run"));
    makePanel();
    ASSERT_EVENTUALLY(m_claude->availability().kind == AIAvailability::Kind::ready, 30000);
    ASSERT_EVENTUALLY(find<QWidget>(QStringLiteral("askComposer"))->isVisible(), 30000);
    // Qt reports a focus widget and moves focus with Tab within the active window, so the test
    // waits until the panel is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_panel.data(), 30000));
    QTest::mouseClick(editor(), Qt::LeftButton);
    ASSERT_EQ(QApplication::focusWidget(), editor());
    // With an empty question Send is disabled and Tab has to pass over it, which is the case the
    // order must get right.
    ASSERT_FALSE(sendButton()->isEnabled());

    // Forwards from the question until it comes round again; the stops from the header on, with the question last.
    QList<QWidget*> stops = TabStops::cycle();
    ASSERT_GE(stops.size(), 4);
    stops.append(stops.takeFirst());
    // Text for failure messages: each stop as class, object name and the height of its middle in
    // the panel, in the order visited.
    const auto describe = [this](const QList<QWidget*>& list) {
        QStringList order;
        for (QWidget* stop : list)
            order << QString::fromLatin1(stop->metaObject()->className()) + QLatin1Char('#') + stop->objectName()
                    + QLatin1Char('@')
                    + QString::number(stop->mapTo(m_panel.data(), QPoint(0, stop->height() / 2)).y());
        return order.join(QStringLiteral(", ")).toStdString();
    };
    const std::string described = describe(stops);
    EXPECT_EQ(stops.first(), find<QWidget>(QStringLiteral("askHistory"))) << described;
    int lastMiddle = INT_MIN;
    for (QWidget* stop : stops) {
        const int middle = stop->mapTo(m_panel.data(), QPoint(0, stop->height() / 2)).y();
        // Controls in one row can differ slightly in height, so a stop may lie up to 8 pixels
        // above the lowest one so far. After a middle at 300, one at 293 passes and one at 291
        // fails. Starting from INT_MIN lets the first stop pass.
        EXPECT_GE(middle + 8, lastMiddle) << described;
        lastMiddle = std::max(lastMiddle, middle);
        // A scroll area that takes focus would be an extra stop with nothing to operate.
        EXPECT_EQ(qobject_cast<QScrollArea*>(stop), nullptr);
    }
    QWidget* answers = find<QWidget>(QStringLiteral("answers"));
    // Finds the first stop inside the answers. The container isn't its own ancestor, so it doesn't
    // count itself.
    const auto inAnswers
        = std::find_if(stops.begin(), stops.end(), [answers](QWidget* w) { return answers->isAncestorOf(w); });
    ASSERT_NE(inAnswers, stops.end()) << described;
    const qsizetype divider = stops.indexOf(find<QWidget>(QStringLiteral("divider")));
    // The divider must follow that stop directly, so the answers take exactly one Tab stop on the
    // way down.
    EXPECT_EQ(divider, inAnswers - stops.begin() + 1) << described;
    EXPECT_EQ(TabStops::unnamed(stops), QStringList());

    // Shift+Tab goes the same way back, from the question up to the header and round to the question again.
    ASSERT_EQ(QApplication::focusWidget(), editor());
    // The question is last in stops, so the reversed list starts one further on and the question
    // is put at its end. Stops A, B, C and the question give C, B, A and the question.
    QList<QWidget*> expected(stops.rbegin() + 1, stops.rend());
    expected << editor();
    QList<QWidget*> back;
    // One press for each stop makes a full round, so focus has to finish on the question again.
    for (qsizetype i = 0; i < stops.size(); ++i)
        back << TabStops::press(true);
    EXPECT_EQ(back, expected) << describe(back);
}
