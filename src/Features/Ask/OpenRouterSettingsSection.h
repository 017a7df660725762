#pragma once

#include "Core/ClaudeBridge/AssistantError.h"
#include "Core/Support/Result.h"

#include <QGroupBox>

#include <optional>

class ClaudeSettingsStore;
class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
struct AutoModelDecision;

// The OpenRouter section of the Assistant settings: the API key (saved only by "Save", never into the settings),
// the model that answers (automatic, picked from the list, or typed), the user's own models, the web search and
// cost switches and a live test. What is typed and the last results live only as long as the section.
class OpenRouterSettingsSection : public QGroupBox
{
    Q_OBJECT
public:
    explicit OpenRouterSettingsSection(ClaudeSettingsStore& store, QWidget* parent = nullptr);

    // The first text of the automatic choice's details, ending in ".".
    static QString autoDetailsText(const std::optional<AutoModelDecision>& decision, const QString& autoModelDetail);
    // "<name>: about <cost> per typical question".
    static QString candidateText(const QString& name, double estimatedCost);
    // Where the key in use comes from: the environment variable, the key file of a set data folder, the keyring.
    static QString keySourceText();

    // Gives the key field the keyboard focus when it is shown.
    void focusKeyField();

Q_SIGNALS:
    void chooseModelRequested();

private:
    void refresh();
    void refreshAutoDetails();
    void refreshSavedModels();
    void saveKey();
    void removeKey();
    void noteKeyPresence();
    void useTypedModel();
    void runTest();
    void showTestResult(const Result<QString, AssistantError>& result);

    ClaudeSettingsStore& m_store;
    QWidget* m_keySaved = nullptr;
    QLabel* m_keySavedText = nullptr;
    QWidget* m_keyEntry = nullptr;
    QLineEdit* m_keyField = nullptr;
    QPushButton* m_saveKey = nullptr;
    QLabel* m_keyError = nullptr;
    QLabel* m_keysLink = nullptr;
    QLabel* m_modelName = nullptr;
    QWidget* m_autoDetails = nullptr;
    QLabel* m_autoText = nullptr;
    QVBoxLayout* m_candidates = nullptr;
    QPushButton* m_useAuto = nullptr;
    QLineEdit* m_modelField = nullptr;
    QPushButton* m_useModel = nullptr;
    QWidget* m_savedBlock = nullptr;
    QVBoxLayout* m_savedRows = nullptr;
    QStringList m_shownSaved;
    QString m_shownChosen;
    QCheckBox* m_webSearch = nullptr;
    QCheckBox* m_showCost = nullptr;
    QLabel* m_testResult = nullptr;
    QProgressBar* m_testing = nullptr;
    QPushButton* m_test = nullptr;
    bool m_testRunning = false;
};
