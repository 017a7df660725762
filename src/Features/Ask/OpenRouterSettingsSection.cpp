/*
 * Builds the OpenRouter part of the settings as a form and keeps it in step with the store. Edits
 * of the model and the switches go to the store through updateSettings(), and its change signals
 * run refresh(), which sets texts, visibility and switches again and rebuilds the lists. The key
 * takes another path: it is written to OpenRouterKeyStore, and the store is told only whether a
 * key exists. The live test is asynchronous, and m_testRunning keeps a second one from starting
 * while it runs.
 */
#include "Features/Ask/OpenRouterSettingsSection.h"

#include "Core/ClaudeBridge/AutoModel.h"
#include "Core/ClaudeBridge/OpenRouterError.h"
#include "Core/ClaudeBridge/OpenRouterKeyStore.h"
#include "Features/Ask/AskProviderMenu.h"
#include "Features/Ask/AssistantLook.h"
#include "Features/Ask/ClaudeSettingsStore.h"
#include "Features/Library/SymbolIcon.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

using namespace AssistantLook;

namespace {

// True for an empty text as well. Save and Use are enabled by the opposite of this answer, so a
// text such as " \t" leaves them disabled, while a single letter enables them.
bool blankOfSpacesAndTabs(const QString& text)
{
    for (QChar c : text) {
        if (c != QLatin1Char(' ') && c != QLatin1Char('\t'))
            return false;
    }
    return true;
}

// Has no widget whose pixel ratio it could ask for, so it passes a fixed ratio of 2.0, where the
// code below passes devicePixelRatioF().
QIcon symbol(const QString& name, const QColor& tint)
{
    return QIcon(SymbolIcon::pixmap(name, 16, tint, 2.0));
}

// Caps a wrapping label at a number of lines, as the result texts are.
void capLines(QLabel* label, int lines)
{
    // With a line spacing of 17 and three lines the limit is 17 * 3 + 2 = 53 pixels. Lines beyond
    // it are cut off, so a long text cannot stretch the form.
    label->setMaximumHeight(label->fontMetrics().lineSpacing() * lines + 2);
}

} // namespace

// Creates the rows once, in their order on screen. Rows that depend on the state are created too,
// and refresh() at the end shows or hides them, so the widgets that refresh() touches must exist
// by then.
OpenRouterSettingsSection::OpenRouterSettingsSection(ClaudeSettingsStore& store, QWidget* parent)
    : QGroupBox(QStringLiteral("OpenRouter"), parent)
    , m_store(store)
{
    setObjectName(QStringLiteral("openRouterSection"));
    auto* form = new QFormLayout(this);
    // Lets the text fields take the full width on platforms whose form style would keep them at
    // their size hint.
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);

    // 1. The API key: saved, or a field to type one.
    auto* keyRow = new QWidget(this);
    auto* keyLine = new QHBoxLayout(keyRow);
    keyLine->setContentsMargins(QMargins());
    // The saved view and the entry view share one form row. refresh() shows exactly one of them,
    // depending on whether there is a key.
    m_keySaved = new QWidget(keyRow);
    auto* savedLine = new QHBoxLayout(m_keySaved);
    savedLine->setContentsMargins(QMargins());
    m_keySavedText = plainLabel(QString(), m_keySaved);
    m_keySavedText->setObjectName(QStringLiteral("openRouterKeySaved"));
    setTint(m_keySavedText, green());
    savedLine->addWidget(m_keySavedText);
    auto* remove = new QPushButton(QStringLiteral("Remove"), m_keySaved);
    remove->setObjectName(QStringLiteral("removeOpenRouterKey"));
    connect(remove, &QPushButton::clicked, this, &OpenRouterSettingsSection::removeKey);
    savedLine->addWidget(remove);
    savedLine->addStretch();
    keyLine->addWidget(m_keySaved);
    m_keyEntry = new QWidget(keyRow);
    auto* entryLine = new QHBoxLayout(m_keyEntry);
    entryLine->setContentsMargins(QMargins());
    m_keyField = new QLineEdit(m_keyEntry);
    m_keyField->setObjectName(QStringLiteral("openRouterKey"));
    // Shows dots in place of the typed key.
    m_keyField->setEchoMode(QLineEdit::Password);
    m_keyField->setMinimumWidth(200);
    m_keyField->setPlaceholderText(QStringLiteral("sk-or-v1-…"));
    entryLine->addWidget(m_keyField, 1);
    m_saveKey = new QPushButton(QStringLiteral("Save"), m_keyEntry);
    m_saveKey->setObjectName(QStringLiteral("saveOpenRouterKey"));
    // In a dialog an auto-default button could be pressed by Enter in another field.
    m_saveKey->setAutoDefault(false);
    connect(m_saveKey, &QPushButton::clicked, this, &OpenRouterSettingsSection::saveKey);
    // Also runs when saveKey() clears the field, which disables the button again. It does not run
    // for the initial empty text, so the constructor disables the button itself.
    connect(m_keyField, &QLineEdit::textChanged, this,
        [this](const QString& text) { m_saveKey->setEnabled(!blankOfSpacesAndTabs(text)); });
    entryLine->addWidget(m_saveKey);
    keyLine->addWidget(m_keyEntry);
    // The row's label names the row, not the field inside it.
    m_keyField->setAccessibleName(QStringLiteral("API key"));
    form->addRow(QStringLiteral("API key"), keyRow);

    // 2. Why the last save failed, until one succeeds.
    m_keyError = plainLabel(QString(), this);
    m_keyError->setObjectName(QStringLiteral("openRouterKeyError"));
    m_keyError->setWordWrap(true);
    setCaptionFont(m_keyError);
    setTint(m_keyError, red());
    // Stays hidden until saveKey() fails.
    m_keyError->hide();
    form->addRow(m_keyError);

    // 3. Where keys are made, while none is saved.
    const QUrl keysPage(QString::fromLatin1(OpenRouterPages::kKeys));
    m_keysLink = new QLabel(this);
    m_keysLink->setObjectName(QStringLiteral("openRouterKeysLink"));
    // The one rich text label in this section, needed for the link. That is why the visible part,
    // the page's host and path without the scheme, is HTML-escaped.
    m_keysLink->setTextFormat(Qt::RichText);
    m_keysLink->setText(
        QStringLiteral("<a href=\"%1\">Create a key at %2</a>")
            .arg(keysPage.toString(QUrl::FullyEncoded), QString(keysPage.host() + keysPage.path()).toHtmlEscaped()));
    m_keysLink->setOpenExternalLinks(true);
    setCaptionFont(m_keysLink);
    form->addRow(m_keysLink);

    // 4. The chosen model.
    auto* modelRow = new QWidget(this);
    auto* modelLine = new QHBoxLayout(modelRow);
    modelLine->setContentsMargins(QMargins());
    m_modelName = plainLabel(QString(), modelRow);
    m_modelName->setObjectName(QStringLiteral("openRouterModelName"));
    // Lets the user select and copy the model's name.
    m_modelName->setTextInteractionFlags(Qt::TextSelectableByMouse);
    modelLine->addWidget(m_modelName, 1);
    auto* choose = new QPushButton(QStringLiteral("Choose…"), modelRow);
    choose->setObjectName(QStringLiteral("chooseModel"));
    choose->setAutoDefault(false);
    // Only passes the wish on as a signal. The section does not open a picker itself.
    connect(choose, &QPushButton::clicked, this, &OpenRouterSettingsSection::chooseModelRequested);
    modelLine->addWidget(choose);
    form->addRow(QStringLiteral("Model"), modelRow);

    // 5. What the automatic choice is, or the way back to it.
    m_autoDetails = new QWidget(this);
    m_autoDetails->setObjectName(QStringLiteral("autoModelDetails"));
    auto* detailsColumn = new QVBoxLayout(m_autoDetails);
    detailsColumn->setContentsMargins(QMargins());
    detailsColumn->setSpacing(3);
    m_autoText = plainLabel(QString(), m_autoDetails);
    m_autoText->setObjectName(QStringLiteral("autoModelText"));
    m_autoText->setWordWrap(true);
    setCaptionFont(m_autoText);
    setSecondary(m_autoText);
    detailsColumn->addWidget(m_autoText);
    // Starts empty: refreshAutoDetails() fills it with one row per candidate.
    m_candidates = new QVBoxLayout;
    m_candidates->setSpacing(3);
    detailsColumn->addLayout(m_candidates);
    form->addRow(m_autoDetails);
    // The button sits in a row widget of its own, so that hiding the widget hides the whole form
    // row. refresh() reaches it as the button's parent, so the button has to stay a direct child
    // of it.
    auto* useAutoRow = new QWidget(this);
    auto* useAutoLine = new QHBoxLayout(useAutoRow);
    useAutoLine->setContentsMargins(QMargins());
    m_useAuto
        = new QPushButton(QStringLiteral("Use Auto (cheaper of the newest GPT mini and Claude Haiku)"), useAutoRow);
    m_useAuto->setObjectName(QStringLiteral("useAuto"));
    m_useAuto->setFlat(true);
    m_useAuto->setCursor(Qt::PointingHandCursor);
    m_useAuto->setAutoDefault(false);
    setTint(m_useAuto, palette().color(QPalette::Link));
    connect(m_useAuto, &QPushButton::clicked, this, [this] {
        // Changes only the choice. The last automatic decision stays in the settings and is what
        // the details show at once.
        m_store.updateSettings([](ClaudeSettings& settings) { settings.openRouterModel = QStringLiteral("auto"); });
    });
    useAutoLine->addWidget(m_useAuto);
    useAutoLine->addStretch();
    form->addRow(useAutoRow);

    // 6. Any model id, typed.
    auto* idRow = new QWidget(this);
    auto* idLine = new QHBoxLayout(idRow);
    idLine->setContentsMargins(QMargins());
    m_modelField = new QLineEdit(idRow);
    m_modelField->setObjectName(QStringLiteral("modelId"));
    m_modelField->setPlaceholderText(QStringLiteral("e.g. openai/gpt-5.5 or anthropic/claude-sonnet-5.5"));
    idLine->addWidget(m_modelField, 1);
    m_useModel = new QPushButton(QStringLiteral("Use"), idRow);
    m_useModel->setObjectName(QStringLiteral("useModelId"));
    m_useModel->setAutoDefault(false);
    m_useModel->setEnabled(false);
    connect(m_modelField, &QLineEdit::textChanged, this,
        [this](const QString& text) { m_useModel->setEnabled(!blankOfSpacesAndTabs(text)); });
    connect(m_useModel, &QPushButton::clicked, this, &OpenRouterSettingsSection::useTypedModel);
    // Return calls the method directly and not through the button, so the button's disabled state
    // does not hold it back.
    connect(m_modelField, &QLineEdit::returnPressed, this, &OpenRouterSettingsSection::useTypedModel);
    idLine->addWidget(m_useModel);
    m_modelField->setAccessibleName(QStringLiteral("Model ID"));
    form->addRow(QStringLiteral("Model ID"), idRow);

    // 7. The user's own models.
    m_savedBlock = new QWidget(this);
    m_savedBlock->setObjectName(QStringLiteral("yourModels"));
    auto* savedColumn = new QVBoxLayout(m_savedBlock);
    savedColumn->setContentsMargins(QMargins());
    savedColumn->setSpacing(4);
    auto* savedCaption = plainLabel(QStringLiteral("Your models (shown in the Ask panel's model menu)"), m_savedBlock);
    setCaptionFont(savedCaption);
    setSecondary(savedCaption);
    savedColumn->addWidget(savedCaption);
    // Filled by refreshSavedModels(), below the fixed caption.
    m_savedRows = new QVBoxLayout;
    m_savedRows->setSpacing(0);
    savedColumn->addLayout(m_savedRows);
    form->addRow(m_savedBlock);

    // 8, 9. The switches.
    m_webSearch
        = new QCheckBox(QStringLiteral("Search the web (OpenRouter web plugin, extra cost per question)"), this);
    m_webSearch->setObjectName(QStringLiteral("webSearch"));
    // The signal toggled also fires when code sets the box. The comparison means that a value
    // equal to the stored one is not written again, which would otherwise set off another round of
    // change signals. The cost switch works the same way.
    connect(m_webSearch, &QCheckBox::toggled, this, [this](bool on) {
        if (on != m_store.settings().openRouterWebSearch)
            m_store.updateSettings([on](ClaudeSettings& settings) { settings.openRouterWebSearch = on; });
    });
    form->addRow(m_webSearch);
    m_showCost = new QCheckBox(QStringLiteral("Show the model and cost under each answer"), this);
    m_showCost->setObjectName(QStringLiteral("showCost"));
    connect(m_showCost, &QCheckBox::toggled, this, [this](bool on) {
        if (on != m_store.settings().showCost)
            m_store.updateSettings([on](ClaudeSettings& settings) { settings.showCost = on; });
    });
    form->addRow(m_showCost);

    // 10. The live test.
    auto* testRow = new QWidget(this);
    auto* testLine = new QHBoxLayout(testRow);
    testLine->setContentsMargins(QMargins());
    m_testResult = plainLabel(QString(), testRow);
    m_testResult->setObjectName(QStringLiteral("openRouterResult"));
    m_testResult->setWordWrap(true);
    // There is nothing to show before the first test; showTestResult() makes the label visible.
    m_testResult->hide();
    testLine->addWidget(m_testResult, 1);
    testLine->addStretch();
    m_testing = busyIndicator(testRow);
    m_testing->setObjectName(QStringLiteral("openRouterTesting"));
    m_testing->hide();
    testLine->addWidget(m_testing);
    m_test = new QPushButton(QStringLiteral("Test"), testRow);
    m_test->setObjectName(QStringLiteral("testOpenRouter"));
    m_test->setAutoDefault(false);
    connect(m_test, &QPushButton::clicked, this, &OpenRouterSettingsSection::runTest);
    testLine->addWidget(m_test);
    form->addRow(testRow);

    // The key's presence decides which rows show, and the models are watched because names are
    // looked up through the store. The signals share one slot, since refresh() reads everything
    // anew.
    for (auto signal : { &ClaudeSettingsStore::settingsChanged, &ClaudeSettingsStore::hasOpenRouterKeyChanged,
             &ClaudeSettingsStore::openRouterModelsChanged })
        connect(&m_store, signal, this, &OpenRouterSettingsSection::refresh);
    m_saveKey->setEnabled(false);
    refresh();
}

// Before the first decision the fallback model's name is given as the current one, so the sentence
// is complete either way: "Now: ", the name, a comma, the detail and a full stop.
QString OpenRouterSettingsSection::autoDetailsText(
    const std::optional<AutoModelDecision>& decision, const QString& autoModelDetail)
{
    return QStringLiteral("Auto picks, once a day, the cheaper of the newest OpenAI GPT mini and the newest Claude "
                          "Haiku. Now: ")
        + (decision ? decision->modelName : QString::fromLatin1(AutoModel::kFallbackModelName)) + QStringLiteral(", ")
        + autoModelDetail + QLatin1Char('.');
}

QString OpenRouterSettingsSection::candidateText(const QString& name, double estimatedCost)
{
    return name + QStringLiteral(": about ") + ClaudeSettingsStore::costText(estimatedCost)
        + QStringLiteral(" per typical question");
}

// Does nothing when a key is saved, because the entry view is hidden then. The visibility is asked
// relative to this section, so the answer is right even while the section itself is not on screen.
// The window is activated first, as a field in an inactive window gets no key presses.
void OpenRouterSettingsSection::focusKeyField()
{
    if (m_keyEntry->isVisibleTo(this)) {
        m_keyField->activateWindow();
        m_keyField->setFocus(Qt::OtherFocusReason);
    }
}

// Names the place the key comes from, tested in order of precedence: environment variable, file,
// keyring. The text does not say whether a key exists, so it only makes sense next to a key known
// to be there.
QString OpenRouterSettingsSection::keySourceText()
{
    // The variable's key is the one in use, whatever is stored.
    if (!OpenRouterKeyStore::environmentKey().isEmpty())
        return QStringLiteral("Given by the environment variable %1")
            .arg(QLatin1String(OpenRouterKeyStore::kEnvironmentVariable));
    if (OpenRouterKeyStore::overrideMode())
        return QStringLiteral("Saved in the file %1 in the data folder")
            .arg(QLatin1String(OpenRouterKeyStore::kFileName));
    return QStringLiteral("Saved in your keyring");
}

// Brings the whole section in line with the store. It writes nothing back, so it can run after any
// change.
void OpenRouterSettingsSection::refresh()
{
    const ClaudeSettings& settings = m_store.settings();
    const bool hasKey = m_store.hasOpenRouterKey();
    m_keySaved->setVisible(hasKey);
    // Set even without a key, as the label is hidden then and the text does no harm.
    m_keySavedText->setText(keySourceText());
    m_keyEntry->setVisible(!hasKey);
    m_keysLink->setVisible(!hasKey);
    m_modelName->setText(m_store.modelName(settings.openRouterModel));
    const bool automatic = AutoModel::isAuto(settings.openRouterModel);
    m_autoDetails->setVisible(automatic);
    // Hides the whole row by way of the button's parent, so no empty line stays in the form.
    m_useAuto->parentWidget()->setVisible(!automatic);
    // With a fixed model the details are hidden, so their rows may be out of date until the
    // automatic choice returns and this runs again.
    if (automatic)
        refreshAutoDetails();
    refreshSavedModels();
    {
        // Without the blockers setChecked() would emit toggled, and the handlers meant for the
        // user's clicks would run in the middle of a refresh.
        const QSignalBlocker web(m_webSearch), cost(m_showCost);
        m_webSearch->setChecked(settings.openRouterWebSearch);
        m_showCost->setChecked(settings.showCost);
    }
    // Needs both conditions: without the second, a settings change during a test would enable the
    // button again too early.
    m_test->setEnabled(hasKey && !m_testRunning);
}

void OpenRouterSettingsSection::refreshAutoDetails()
{
    const std::optional<AutoModelDecision>& decision = m_store.settings().autoModel;
    m_autoText->setText(autoDetailsText(decision, m_store.autoModelDetail()));
    // takeAt() hands over the layout item but deletes nothing, so the row widget and the item are
    // both deleted here. Otherwise the old rows would stay visible under the new ones.
    while (QLayoutItem* item = m_candidates->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // Before the first decision there are no candidates to list. The old rows are already gone at
    // this point, so none is left behind.
    if (!decision)
        return;
    for (const AutoModelDecision::Candidate& candidate : decision->candidates) {
        auto* row = new QWidget(m_autoDetails);
        row->setObjectName(QStringLiteral("autoCandidate"));
        row->setProperty("modelId", candidate.id);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(QMargins());
        line->setSpacing(4);
        // Found by id and not by name or position. If no candidate has the decided id, none gets
        // the check mark.
        const bool chosen = candidate.id == decision->modelId;
        auto* mark = new QLabel(row);
        mark->setObjectName(chosen ? QStringLiteral("chosenCandidate") : QStringLiteral("otherCandidate"));
        mark->setPixmap(SymbolIcon::pixmap(chosen ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"),
            12, SymbolIcon::secondary(palette()), devicePixelRatioF()));
        line->addWidget(mark);
        auto* text = plainLabel(candidateText(candidate.name, candidate.estimatedCost), row);
        setCaptionFont(text);
        setSecondary(text);
        line->addWidget(text, 1);
        m_candidates->addWidget(row);
    }
}

void OpenRouterSettingsSection::refreshSavedModels()
{
    const ClaudeSettings& settings = m_store.settings();
    const QStringList shown = AskProviderMenu::shownSavedModels(settings.openRouterSavedModels);
    // The block's visibility follows the full stored list, while the rows come from what
    // shownSavedModels() returns for it. The two lists need not be equal.
    m_savedBlock->setVisible(!settings.openRouterSavedModels.isEmpty());
    while (QLayoutItem* item = m_savedRows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const QString& id : shown) {
        auto* row = new QWidget(m_savedBlock);
        row->setObjectName(QStringLiteral("savedModelRow"));
        row->setProperty("modelId", id);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(QMargins());
        // With the automatic choice active the setting holds no listed id, so the rows normally
        // all show an empty circle.
        const bool chosen = id == settings.openRouterModel;
        auto* pick = new QToolButton(row);
        pick->setObjectName(QStringLiteral("savedModel"));
        pick->setAutoRaise(true);
        pick->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        pick->setText(buttonText(m_store.modelName(id)));
        pick->setProperty("chosen", chosen);
        pick->setIcon(symbol(chosen ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"),
            chosen ? palette().color(QPalette::Highlight) : SymbolIcon::secondary(palette())));
        connect(pick, &QToolButton::clicked, this,
            [this, id] { m_store.updateSettings([&id](ClaudeSettings& settings) { settings.openRouterModel = id; }); });
        line->addWidget(pick);
        line->addStretch();
        auto* remove = new QToolButton(row);
        remove->setObjectName(QStringLiteral("removeSavedModel"));
        remove->setAutoRaise(true);
        remove->setIcon(symbol(QStringLiteral("minus.circle"), SymbolIcon::secondary(palette())));
        remove->setToolTip(QStringLiteral("Remove from your models"));
        // The button has only an icon, so a screen reader needs a name, and the id tells the rows'
        // buttons apart.
        remove->setAccessibleName(QStringLiteral("Remove ") + id);
        connect(remove, &QToolButton::clicked, this, [this, id] {
            // Takes out each copy of the id. The chosen model is left alone, so removing its row
            // does not change which model answers.
            m_store.updateSettings([&id](ClaudeSettings& settings) { settings.openRouterSavedModels.removeAll(id); });
        });
        line->addWidget(remove);
        m_savedRows->addWidget(row);
    }
}

// Saves the typed key and, if that succeeds, has the store learn that a key is there. The rows
// switch only when the store reports the change.
void OpenRouterSettingsSection::saveKey()
{
    const Status saved = OpenRouterKeyStore::save(m_keyField->text());
    if (!saved) {
        // The typed key stays for correction; nothing stored changes.
        m_keyError->setText(saved.error().message);
        m_keyError->show();
        return;
    }
    // Removes the key from the widget once it is stored, and disables Save through textChanged.
    m_keyField->clear();
    m_keyError->clear();
    m_keyError->hide();
    noteKeyPresence();
}

// Looks for a key again and does not assume that none is left: the environment variable may still
// supply one after the stored key is gone.
void OpenRouterSettingsSection::removeKey()
{
    OpenRouterKeyStore::remove();
    noteKeyPresence();
}

// Tells the store whether a key exists, at once where that can be known without the keyring,
// otherwise through a callback when the search ends.
void OpenRouterSettingsSection::noteKeyPresence()
{
    // The condition tests whether the answer is known, not what it is: a known "no key" also
    // enters this branch and sets false.
    if (const auto known = OpenRouterKeyStore::presenceWithoutKeyring()) {
        m_store.setHasOpenRouterKey(*known);
        return;
    }
    // The callback captures the store's pointer and not the section, since it needs nothing else.
    ClaudeSettingsStore* store = &m_store;
    OpenRouterKeyStore::findKey(this, [store](bool found) { store->setHasOpenRouterKey(found); });
}

// Hands the typed text to chooseOpenRouterModel() as it stands, without trimming it here. It is
// copied first because the lambda refers to it, and the field is cleared only after the update,
// which also disables Use.
void OpenRouterSettingsSection::useTypedModel()
{
    const QString typed = m_modelField->text();
    m_store.updateSettings([&typed](ClaudeSettings& settings) { settings.chooseOpenRouterModel(typed); });
    m_modelField->clear();
}

void OpenRouterSettingsSection::runTest()
{
    // The disabled button already prevents a second click; this guard holds for any other caller
    // too.
    if (m_testRunning)
        return;
    // The running state is set before the request starts, because the callback undoes it and must
    // find it set even if it is called at once.
    m_testRunning = true;
    m_testing->show();
    m_test->setEnabled(false);
    // The answer can arrive after the section is destroyed. The pointer is null then, and the
    // callback leaves without touching anything.
    QPointer<OpenRouterSettingsSection> self(this);
    m_store.testOpenRouter([self](Result<QString, AssistantError> result) {
        if (!self)
            return;
        // Has to be cleared before refresh(), which reads it to decide whether Test is enabled.
        // refresh() also checks the key again, as it may have been removed during the test.
        self->m_testRunning = false;
        self->m_testing->hide();
        self->showTestResult(result);
        self->refresh();
    });
}

void OpenRouterSettingsSection::showTestResult(const Result<QString, AssistantError>& result)
{
    // The reply and the error's words come from the service: plain text.
    m_testResult->setText(result ? *result : errorDescription(result.error()));
    // Colour and height limit are set for each result, since the same label shows successes and
    // failures in turn.
    setTint(m_testResult, result ? green() : red());
    // A reply gets two lines and an error three, so there is more room for the reason of a
    // failure.
    capLines(m_testResult, result ? 2 : 3);
    m_testResult->show();
}
