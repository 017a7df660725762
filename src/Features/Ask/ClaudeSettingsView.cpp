/*
 * Builds the settings pane for the assistant and keeps it in step with a ClaudeSettingsStore,
 * which holds the settings themselves. User edits go from the widgets into the store, the store's
 * change signals come back into refresh(), and refresh() writes the values into the widgets again.
 * That loop ends because the handlers react to user input only, or compare with the stored value
 * before writing. What is shown depends on one chosen provider, which a pending request to enter
 * the OpenRouter key can override without changing the stored choice. Showing the pane starts a
 * chain of background checks, and a counter drops the results of an appearance that has ended.
 */
#include "Features/Ask/ClaudeSettingsView.h"

#include "Core/ClaudeBridge/ClaudeSettings.h"
#include "Core/ClaudeBridge/ClaudeWorkspace.h"
#include "Features/Ask/AssistantLook.h"
#include "Features/Ask/ClaudeSettingsStore.h"
#include "Features/Ask/OpenRouterModelPicker.h"
#include "Features/Ask/OpenRouterSettingsSection.h"
#include "Features/Controls/SegmentedControl.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using namespace AssistantLook;

namespace {

// Matched by position to ClaudePresets::all(), so both lists need the same order and length: a
// preset added or moved there must be added or moved here too.
const char* const kPresetLabels[] = {
    "Lutheran (LCMS)",
    "Anglican",
    "Roman Catholic",
    "Eastern Orthodox",
    "Baptist",
    "Pentecostal / Charismatic",
    "Neutral / Academic",
};

QFont monospace(qreal scale)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(QFont().pointSizeF() * scale);
    return font;
}

} // namespace

// The sections are built with empty labels and fields; the refresh() at the end fills them, since
// the store's signals report later changes only. It has to come last because it touches widgets
// from every section.
ClaudeSettingsView::ClaudeSettingsView(ClaudeSettingsStore& store, const QString& resourcesDir, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_resourcesDir(resourcesDir)
{
    setObjectName(QStringLiteral("claudeSettings"));
    auto* column = new QVBoxLayout(this);
    column->addWidget(makeStatusSection());
    column->addWidget(makeClaudeCodeSection());
    m_openRouter = new OpenRouterSettingsSection(m_store, this);
    connect(m_openRouter, &OpenRouterSettingsSection::chooseModelRequested, this, &ClaudeSettingsView::showModelPicker);
    column->addWidget(m_openRouter);
    column->addWidget(makePerspectiveSection());
    column->addStretch();

    // These four can change the status line, the availability or the shown provider, so they
    // redraw the whole pane. The version and the error below affect only the labels of the tool's
    // section.
    for (auto signal : { &ClaudeSettingsStore::settingsChanged, &ClaudeSettingsStore::cliPathChanged,
             &ClaudeSettingsStore::hasOpenRouterKeyChanged, &ClaudeSettingsStore::openRouterModelsChanged })
        connect(&m_store, signal, this, &ClaudeSettingsView::refresh);
    for (auto signal : { &ClaudeSettingsStore::cliVersionChanged, &ClaudeSettingsStore::cliErrorChanged })
        connect(&m_store, signal, this, &ClaudeSettingsView::refreshClaudeCode);
    // The request that the pane finds when it is shown is taken by the appearance work.
    connect(&m_store, &ClaudeSettingsStore::focusOpenRouterKeyRequestChanged, this, [this] {
        if (isVisible())
            takeFocusRequest();
    });
    refresh();
}

ClaudeSettingsView::~ClaudeSettingsView() = default;

// Decides from its arguments alone, the first match winning: the override, the stored choice, the
// provider that is ready, then OpenRouter. With an override of OpenRouter and a stored choice of
// Claude Code the result is OpenRouter; with neither set and Claude Code ready it is Claude Code.
AIProvider ClaudeSettingsView::shownProvider(
    std::optional<AIProvider> focusOverride, std::optional<AIProvider> storedChoice, const AIAvailability& availability)
{
    if (focusOverride)
        return *focusOverride;
    if (storedChoice)
        return *storedChoice;
    if (availability.kind == AIAvailability::Kind::ready)
        return availability.provider;
    return AIProvider::openRouter;
}

// The provider on display right now, which can differ from the stored one while the override is
// set.
AIProvider ClaudeSettingsView::shownProvider() const
{
    return shownProvider(m_shownOverride, m_store.settings().provider, m_store.availability());
}

QString ClaudeSettingsView::providerCaption(AIProvider provider)
{
    if (provider == AIProvider::openRouter)
        return QStringLiteral("OpenRouter answers with any model you choose, using your API key. Answers are text, "
                              "diagrams and maps only (no downloaded images).");
    return QStringLiteral(
        "Claude Code can search the web and download images into answers. It needs the Claude Code CLI, signed in.");
}

QString ClaudeSettingsView::instructionsTitle(AIProvider provider)
{
    return provider == AIProvider::claudeCode ? QStringLiteral("Composed CLAUDE.md (read-only)")
                                              : QStringLiteral("Composed instructions (read-only)");
}

// The index is a row of ClaudePresets::all() and is not checked, so callers must stay within that
// list.
QString ClaudeSettingsView::presetLabel(int index)
{
    return QString::fromUtf8(kPresetLabels[index]);
}

QWidget* ClaudeSettingsView::makeStatusSection()
{
    auto* section = new QGroupBox(this);
    section->setObjectName(QStringLiteral("statusSection"));
    auto* form = new QFormLayout(section);

    auto* statusRow = new QWidget(section);
    auto* statusLine = new QHBoxLayout(statusRow);
    statusLine->setContentsMargins(QMargins());
    m_status = plainLabel(QString(), statusRow);
    m_status->setObjectName(QStringLiteral("aiStatusLine"));
    QFont headline = m_status->font();
    headline.setBold(true);
    m_status->setFont(headline);
    statusLine->addWidget(m_status, 1);
    m_checkAgain = new QPushButton(QStringLiteral("Check Again"), statusRow);
    m_checkAgain->setObjectName(QStringLiteral("checkAgain"));
    // Inside a dialog a push button may otherwise become the default one, and pressing Enter in a
    // text field would trigger it. The other buttons of this pane turn this off as well.
    m_checkAgain->setAutoDefault(false);
    // No callback is passed: whatever the check finds comes back through the store's change
    // signals. The lambda also drops the checked flag that clicked carries.
    connect(m_checkAgain, &QPushButton::clicked, this, [this] { m_store.checkAgain(); });
    statusLine->addWidget(m_checkAgain);
    form->addRow(statusRow);

    auto* picker = new QWidget(section);
    picker->setObjectName(QStringLiteral("providerPicker"));
    auto* segments = new QHBoxLayout(picker);
    segments->setContentsMargins(QMargins());
    segments->setSpacing(0);
    m_providers = new SegmentedControl(picker);
    // With an exclusive group, checking one segment unchecks the other, so refresh() needs to
    // check only the shown one.
    m_providers->setExclusive(true);
    for (AIProvider provider : AIProviders::kAll) {
        auto* segment = new QPushButton(
            provider == AIProvider::claudeCode ? QStringLiteral("Claude Code") : QStringLiteral("OpenRouter"), picker);
        segment->setObjectName(QStringLiteral("provider_") + AIProviders::rawValue(provider));
        segment->setCheckable(true);
        segment->setAutoDefault(false);
        // The provider's enum value serves as the button id. The click handler casts it back, and
        // refresh() finds the segment by it, so each provider that can be shown needs a segment
        // here.
        m_providers->addButton(segment, int(provider));
        segments->addWidget(segment);
    }
    segments->addStretch();
    // idClicked comes from user clicks only. The setChecked() in refresh() does not raise it, so
    // redrawing never stores a choice.
    connect(m_providers, &QButtonGroup::idClicked, this, [this](int id) { chooseProvider(AIProvider(id)); });
    form->addRow(QStringLiteral("Answer with"), picker);

    m_caption = plainLabel(QString(), section);
    m_caption->setObjectName(QStringLiteral("providerCaption"));
    m_caption->setWordWrap(true);
    setCaptionFont(m_caption);
    setSecondary(m_caption);
    form->addRow(m_caption);
    return section;
}

// The section for the command-line tool: its state, a path of the user's own, a test button and
// the model name. It is built whichever provider is shown; refresh() hides or shows it as a whole.
QGroupBox* ClaudeSettingsView::makeClaudeCodeSection()
{
    m_claudeCode = new QGroupBox(QStringLiteral("Claude Code CLI"), this);
    m_claudeCode->setObjectName(QStringLiteral("claudeCodeSection"));
    auto* form = new QFormLayout(m_claudeCode);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);

    auto* status = new QWidget(m_claudeCode);
    auto* statusColumn = new QVBoxLayout(status);
    statusColumn->setContentsMargins(QMargins());
    statusColumn->setSpacing(2);
    m_cliPath = plainLabel(QString(), status);
    m_cliPath->setObjectName(QStringLiteral("cliPath"));
    // Lets the user select and copy the path that was found.
    m_cliPath->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_cliPath->setAlignment(Qt::AlignRight);
    m_cliPath->setWordWrap(true);
    m_cliVersion = plainLabel(QString(), status);
    m_cliVersion->setObjectName(QStringLiteral("cliVersion"));
    m_cliVersion->setAlignment(Qt::AlignRight);
    setTint(m_cliVersion, green());
    m_cliError = plainLabel(QString(), status);
    m_cliError->setObjectName(QStringLiteral("cliError"));
    m_cliError->setAlignment(Qt::AlignRight);
    m_cliError->setWordWrap(true);
    setTint(m_cliError, red());
    m_notFound = plainLabel(QStringLiteral("Not found"), status);
    m_notFound->setObjectName(QStringLiteral("cliNotFound"));
    m_notFound->setAlignment(Qt::AlignRight);
    setTint(m_notFound, red());
    // All four labels share one column, and refreshClaudeCode() decides which of them are visible,
    // so the status row serves both the found and the not-found state.
    for (QLabel* label : { m_cliPath, m_cliVersion, m_cliError, m_notFound })
        statusColumn->addWidget(label);
    form->addRow(QStringLiteral("Status"), status);

    m_customPath = new QLineEdit(m_claudeCode);
    m_customPath->setObjectName(QStringLiteral("customPath"));
    m_customPath->setPlaceholderText(QStringLiteral("~/.claude/local/claude"));
    // Runs on each keystroke, and textEdited ignores setText(), so a value written by refresh() is
    // not saved back. A half-typed path can be refused: typing "c" is relative and shows the
    // error, while "/" is absolute and clears it. The refused text stays in the field and the
    // store keeps its earlier path.
    connect(m_customPath, &QLineEdit::textEdited, this, [this](const QString& text) {
        const Status saved = m_store.saveCliPath(text);
        m_customPathError->setText(saved ? QString() : saved.error().message);
        m_customPathError->setVisible(!saved);
    });
    form->addRow(QStringLiteral("Custom path (optional)"), m_customPath);
    m_customPathError = plainLabel(QString(), m_claudeCode);
    m_customPathError->setObjectName(QStringLiteral("customPathError"));
    m_customPathError->setWordWrap(true);
    setCaptionFont(m_customPathError);
    setTint(m_customPathError, red());
    m_customPathError->hide();
    form->addRow(m_customPathError);

    auto* testRow = new QWidget(m_claudeCode);
    auto* testLine = new QHBoxLayout(testRow);
    testLine->setContentsMargins(QMargins());
    testLine->addStretch();
    m_testingIndicator = busyIndicator(testRow);
    m_testingIndicator->setObjectName(QStringLiteral("cliTesting"));
    m_testingIndicator->hide();
    testLine->addWidget(m_testingIndicator);
    auto* test = new QPushButton(QStringLiteral("Test"), testRow);
    test->setObjectName(QStringLiteral("testClaudeCode"));
    test->setAutoDefault(false);
    connect(test, &QPushButton::clicked, this, &ClaudeSettingsView::runTest);
    testLine->addWidget(test);
    form->addRow(testRow);

    m_model = new QLineEdit(m_claudeCode);
    m_model->setObjectName(QStringLiteral("claudeModel"));
    m_model->setPlaceholderText(QStringLiteral("default (e.g. opus, sonnet)"));
    // Saved with each keystroke. The store announces every such update, which leads back into
    // refresh(); the focus check there keeps it from rewriting the field under the cursor.
    connect(m_model, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_store.updateSettings([&text](ClaudeSettings& settings) { settings.model = text; });
    });
    form->addRow(QStringLiteral("Model (optional)"), m_model);
    return m_claudeCode;
}

// The section for the worldview: a preset, the user's own text added to it, and a foldable
// read-only view of the instructions composed from both.
QGroupBox* ClaudeSettingsView::makePerspectiveSection()
{
    auto* section = new QGroupBox(QStringLiteral("Perspective"), this);
    section->setObjectName(QStringLiteral("perspectiveSection"));
    auto* form = new QFormLayout(section);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);

    m_preset = new QComboBox(section);
    m_preset->setObjectName(QStringLiteral("worldviewPreset"));
    const QList<ClaudePreset> presets = ClaudePresets::all();
    // Rows are added in the order of ClaudePresets::all(), and the handler below and refresh()
    // both use the row as an index into that list. Sorting or filtering the box would break this.
    for (int i = 0; i < presets.size(); ++i)
        m_preset->addItem(presetLabel(i), ClaudePresets::rawValue(presets.at(i)));
    // activated is raised by the user's choice only, not by setCurrentIndex(), so refresh() can
    // select a row without storing it.
    connect(m_preset, &QComboBox::activated, this, [this](int index) {
        ClaudeSettings copy = m_store.settings();
        copy.preset = ClaudePresets::all().at(index);
        m_store.setSettings(copy);
    });
    form->addRow(QStringLiteral("Worldview preset"), m_preset);

    auto* additions = new QWidget(section);
    auto* additionsColumn = new QVBoxLayout(additions);
    additionsColumn->setContentsMargins(QMargins());
    additionsColumn->setSpacing(4);
    auto* heading = plainLabel(QStringLiteral("Your additions"), additions);
    QFont headline = heading->font();
    headline.setBold(true);
    heading->setFont(headline);
    additionsColumn->addWidget(heading);
    m_additions = new QPlainTextEdit(additions);
    m_additions->setObjectName(QStringLiteral("userAdditions"));
    m_additions->setAccessibleName(QStringLiteral("Your additions to the instructions"));
    m_additions->setFont(monospace(1.0));
    m_additions->setMinimumHeight(80);
    m_additions->setMaximumHeight(140);
    // Tab moves to the next control instead of inserting a tab character, so keyboard users can
    // leave the editor.
    m_additions->setTabChangesFocus(true);
    // Unlike textEdited of a line edit, textChanged also fires when refresh() calls
    // setPlainText(). The comparison stops that case here, so text that came from the store is not
    // sent back to it.
    connect(m_additions, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = m_additions->toPlainText();
        if (text == m_store.settings().userAdditions)
            return;
        ClaudeSettings copy = m_store.settings();
        copy.userAdditions = text;
        m_store.setSettings(copy);
    });
    additionsColumn->addWidget(m_additions);
    auto* resetRow = new QHBoxLayout;
    auto* applies = plainLabel(QStringLiteral("Changes apply from the next question."), additions);
    setCaptionFont(applies);
    setSecondary(applies);
    resetRow->addWidget(applies);
    resetRow->addStretch();
    auto* reset = new QPushButton(QStringLiteral("Reset to Preset"), additions);
    reset->setObjectName(QStringLiteral("resetToPreset"));
    reset->setAutoDefault(false);
    // Clears only the user's additions; the chosen preset stays. The editor is not touched here:
    // it empties when the store announces the change and refresh() runs.
    connect(reset, &QPushButton::clicked, this, [this] {
        // An equal value is not stored again, so empty additions write nothing.
        ClaudeSettings copy = m_store.settings();
        copy.userAdditions.clear();
        m_store.setSettings(copy);
    });
    resetRow->addWidget(reset);
    additionsColumn->addLayout(resetRow);
    form->addRow(additions);

    m_instructionsToggle = new QToolButton(section);
    m_instructionsToggle->setObjectName(QStringLiteral("composedInstructionsToggle"));
    m_instructionsToggle->setCheckable(true);
    m_instructionsToggle->setAutoRaise(true);
    m_instructionsToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_instructionsToggle->setArrowType(Qt::RightArrow);
    form->addRow(m_instructionsToggle);
    m_instructions = new QPlainTextEdit(section);
    m_instructions->setObjectName(QStringLiteral("composedInstructions"));
    m_instructions->setReadOnly(true);
    m_instructions->setFont(monospace(0.85));
    m_instructions->setFixedHeight(220);
    m_instructions->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_instructions->hide();
    form->addRow(m_instructions);
    // The button is already in its new state when toggled is raised, so refreshInstructions() sees
    // it as open and composes the text at that moment. Closing leaves the old text in the hidden
    // editor until the next opening.
    connect(m_instructionsToggle, &QToolButton::toggled, this, [this](bool open) {
        m_instructionsToggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        m_instructions->setVisible(open);
        refreshInstructions();
    });
    return section;
}

// Copies the whole state of the store into the widgets. It can be called at any time and any
// number of times, and it must not overwrite what the user is editing.
void ClaudeSettingsView::refresh()
{
    const ClaudeSettings& settings = m_store.settings();
    const AIAvailability availability = m_store.availability();
    const bool ready = availability.kind == AIAvailability::Kind::ready;
    m_status->setText(m_store.statusLine());
    // Ready shows in the window's own text colour, which follows a change of the desktop's colour scheme.
    if (ready)
        m_status->setPalette(QPalette());
    else
        setTint(m_status, orange());
    // The button is offered only while asking is not possible.
    m_checkAgain->setVisible(!ready);

    const AIProvider shown = shownProvider();
    // Uses the ids given in makeStatusSection(); button() returns null for an id without a
    // segment.
    m_providers->button(int(shown))->setChecked(true);
    m_caption->setText(providerCaption(shown));
    m_claudeCode->setVisible(shown == AIProvider::claudeCode);
    m_openRouter->setVisible(shown == AIProvider::openRouter);

    // A field being typed in keeps what the user typed, even when the store refused it.
    if (!m_customPath->hasFocus() && m_customPath->text() != settings.cliPath)
        m_customPath->setText(settings.cliPath);
    if (!m_model->hasFocus() && m_model->text() != settings.model)
        m_model->setText(settings.model);
    // A preset missing from the list gives -1, which leaves the box without a selection.
    m_preset->setCurrentIndex(int(ClaudePresets::all().indexOf(settings.preset)));
    // Setting equal text would still move the cursor to the start and drop the undo history. As
    // each typed character comes back here through the store, the comparison is what keeps typing
    // in place.
    if (m_additions->toPlainText() != settings.userAdditions)
        m_additions->setPlainText(settings.userAdditions);
    m_instructionsToggle->setText(instructionsTitle(shown));
    refreshClaudeCode();
    refreshInstructions();
}

// Without a path only "Not found" shows, even if a version or an error is still held from before.
// With a path, the version and the error each show when the store has one.
void ClaudeSettingsView::refreshClaudeCode()
{
    const std::optional<QString>& path = m_store.cliPath();
    m_notFound->setVisible(!path);
    m_cliPath->setVisible(path.has_value());
    m_cliPath->setText(path.value_or(QString()));
    m_cliVersion->setVisible(path && m_store.cliVersion());
    m_cliVersion->setText(m_store.cliVersion().value_or(QString()));
    m_cliError->setVisible(path && m_store.cliError());
    m_cliError->setText(m_store.cliError().value_or(QString()));
}

// Composes for the shown provider, not the stored one, so the text and its title agree while the
// override is set.
void ClaudeSettingsView::refreshInstructions()
{
    // Only an open group shows the text; it is composed from texts read once.
    if (!m_instructionsToggle->isChecked())
        return;
    const QString text = ClaudeWorkspace::composeClaudeMD(
        m_store.settings(), shownProvider(), [this](const QString& name) { return resourceText(name); });
    // Replacing the text would scroll the view back to the top, so unchanged text is left alone.
    if (m_instructions->toPlainText() != text)
        m_instructions->setPlainText(text);
}

// Reads each text once and keeps it for the life of this view, whatever the read returned. A file
// changed on disk in the meantime is therefore not picked up.
QString ClaudeSettingsView::resourceText(const QString& name)
{
    auto found = m_resourceTexts.constFind(name);
    if (found == m_resourceTexts.constEnd())
        found = m_resourceTexts.insert(name, ClaudeWorkspace::presetText(name, m_resourcesDir));
    return *found;
}

// Spontaneous events come from the window system, for example when a minimised window is restored.
// Only a real showing by the application starts the checks again.
void ClaudeSettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous())
        appear();
}

// Moving the counter on makes callbacks of the appearance that just ended see a different number
// and stop.
void ClaudeSettingsView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous())
        ++m_appearance;
}

// Runs three steps one after another: test the tool, refresh the automatic model decision, then
// load the model list if none is loaded. The last two run only when OpenRouter is the provider
// that is ready. If the pane got number 5 here, hiding makes it 6 and showing it again 7, so a
// late answer for 5 is ignored and only the chain of 7 goes on.
void ClaudeSettingsView::appear()
{
    const quint64 appearance = ++m_appearance;
    takeFocusRequest();
    // The store can outlive this view, and its callbacks come later, so they hold a guarded
    // pointer that turns null when the view is destroyed. The number is compared only after that
    // check.
    QPointer<ClaudeSettingsView> self(this);
    m_store.test([self, appearance] {
        if (!self || self->m_appearance != appearance)
            return;
        const AIAvailability availability = self->m_store.availability();
        if (availability != AIAvailability::ready(AIProvider::openRouter))
            return;
        self->m_store.refreshAutoModelIfNeeded(QDateTime::currentDateTimeUtc(), [self, appearance] {
            if (self && self->m_appearance == appearance)
                self->m_store.loadOpenRouterModels(false);
        });
    });
}

// Handles a request to enter the OpenRouter key, either pending when the pane appears or raised
// while it is visible. It turns the pane to OpenRouter without storing that provider as the user's
// choice.
void ClaudeSettingsView::takeFocusRequest()
{
    if (!m_store.focusOpenRouterKeyRequest())
        return;
    // Cleared before anything else, so the request is served once. The change signal this raises
    // leads back into this method, which then finds no request and returns.
    m_store.setFocusOpenRouterKeyRequest(false);
    m_shownOverride = AIProvider::openRouter;
    // Makes the OpenRouter section visible first, as a hidden field cannot receive the focus. The
    // timer then delays the focus a little further, and it is cancelled if this view is destroyed.
    refresh();
    QPointer<OpenRouterSettingsSection> section(m_openRouter);
    QTimer::singleShot(m_keyFocusDelayMs, this, [section] {
        if (section)
            section->focusKeyField();
    });
}

// A click on a segment ends the override. It is reset before the store is told, because the
// store's signal may redraw the pane at once and would still show the overridden provider.
void ClaudeSettingsView::chooseProvider(AIProvider provider)
{
    m_shownOverride.reset();
    m_store.setProvider(provider);
    // The stored choice may have been the same already: the override alone changed.
    refresh();
}

// The outcome is not handled here: path, version and error reach the labels through the store's
// signals. The test started by appear() is not counted, so it shows no indicator.
void ClaudeSettingsView::runTest()
{
    // Each press starts its own test; the indicator stays while any runs.
    ++m_testsRunning;
    m_testingIndicator->show();
    QPointer<ClaudeSettingsView> self(this);
    m_store.test([self] {
        if (!self)
            return;
        // After two quick presses the count is 2; the first answer brings it to 1 and the
        // indicator stays, the second brings it to 0 and hides it. Counting up before the call
        // keeps this right even if the answer comes at once.
        if (--self->m_testsRunning == 0)
            self->m_testingIndicator->hide();
    });
}

// While a picker exists, a further request only brings it to the front. Closing the picker deletes
// it, so the next request builds a new one.
void ClaudeSettingsView::showModelPicker()
{
    if (m_picker)
        return m_picker->raise();
    m_picker = new OpenRouterModelPicker(m_store, this);
    m_picker->setAttribute(Qt::WA_DeleteOnClose);
    // Blocks only the window that holds this pane. open() returns at once, so nothing here waits
    // for the user's choice; a change of the settings arrives through the store.
    m_picker->setWindowModality(Qt::WindowModal);
    m_picker->open();
}
