#pragma once

#include "Core/ClaudeBridge/AIProvider.h"
#include "Features/Ask/OpenRouterModelPicker.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <optional>

class ClaudeSettingsStore;
class OpenRouterSettingsSection;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QToolButton;
class SegmentedControl;

// The Assistant tab of Settings: whether Ask AI can answer, which provider answers and its set-up (the Claude
// Code tool, or the OpenRouter section), the perspective and the user's additions, and the instructions the
// assistant receives. It keeps no settings of its own: every edit goes into the store at once. Each time it is
// shown it tests the tool again and, with OpenRouter ready, refreshes the automatic model and the model list.
class ClaudeSettingsView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kKeyFocusDelayMs = 150;

    // `resourcesDir` holds the instruction texts (the installed resources when empty).
    explicit ClaudeSettingsView(
        ClaudeSettingsStore& store, const QString& resourcesDir = QString(), QWidget* parent = nullptr);
    ~ClaudeSettingsView() override;

    // The section shown: the focus request's override, else the stored choice, else the ready provider, else
    // OpenRouter.
    static AIProvider shownProvider(std::optional<AIProvider> focusOverride, std::optional<AIProvider> storedChoice,
        const AIAvailability& availability);
    static QString providerCaption(AIProvider provider);
    static QString instructionsTitle(AIProvider provider);
    static QString presetLabel(int index);

    AIProvider shownProvider() const;
    // The wait between a focus request and the key field's focus.
    void setKeyFocusDelay(int milliseconds) { m_keyFocusDelayMs = milliseconds; }
    // The open model picker, if any.
    OpenRouterModelPicker* modelPicker() const { return m_picker; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* makeStatusSection();
    QGroupBox* makeClaudeCodeSection();
    QGroupBox* makePerspectiveSection();
    void refresh();
    void refreshClaudeCode();
    void refreshInstructions();
    void appear();
    void takeFocusRequest();
    void chooseProvider(AIProvider provider);
    void runTest();
    void showModelPicker();
    QString resourceText(const QString& name);

    ClaudeSettingsStore& m_store;
    QString m_resourcesDir;
    QHash<QString, QString> m_resourceTexts;
    std::optional<AIProvider> m_shownOverride;
    int m_testsRunning = 0;
    int m_keyFocusDelayMs = kKeyFocusDelayMs;
    // Moves on when the pane is hidden, so work started by an earlier showing stops there.
    quint64 m_appearance = 0;

    QLabel* m_status = nullptr;
    QPushButton* m_checkAgain = nullptr;
    SegmentedControl* m_providers = nullptr;
    QLabel* m_caption = nullptr;
    QGroupBox* m_claudeCode = nullptr;
    QLabel* m_cliPath = nullptr;
    QLabel* m_cliVersion = nullptr;
    QLabel* m_cliError = nullptr;
    QLabel* m_notFound = nullptr;
    QLineEdit* m_customPath = nullptr;
    QLabel* m_customPathError = nullptr;
    QProgressBar* m_testingIndicator = nullptr;
    QLineEdit* m_model = nullptr;
    OpenRouterSettingsSection* m_openRouter = nullptr;
    QComboBox* m_preset = nullptr;
    QPlainTextEdit* m_additions = nullptr;
    QToolButton* m_instructionsToggle = nullptr;
    QPlainTextEdit* m_instructions = nullptr;
    QPointer<OpenRouterModelPicker> m_picker;
};
