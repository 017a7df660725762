#pragma once

#include "Core/ClaudeBridge/AIProvider.h"
#include "Features/Controls/RoundedCard.h"

#include <QStringList>
#include <QUrl>
#include <QWidget>

class ClaudeSettingsStore;
class QHBoxLayout;
class QLabel;
class QPushButton;

// Tells why Ask AI cannot answer now and offers the remedies: the other provider, installing Claude Code,
// adding an OpenRouter key, or looking again. It keeps no state: it follows the store and changes only the
// store and the settings tab preference. The compact form (for the welcome sheet) has no title, no margin,
// no background and regular-size buttons.
class AISetupCard : public RoundedCard
{
    Q_OBJECT
public:
    AISetupCard(ClaudeSettingsStore& store, bool compact, QWidget* parent = nullptr);

    static const QUrl& installURL();
    static QString title(const AIAvailability& availability);
    static QString message(const AIAvailability& availability);
    // The labels of the buttons for the state, "Check Again" last.
    static QStringList buttonLabels(const AIAvailability& availability);
    // The state of a stored OpenRouter key whose keyring stayed locked when a request needed it.
    static bool showsLockedKeyring(const ClaudeSettingsStore& store);
    static QString lockedTitle();
    static QString lockedMessage();
    static QStringList lockedButtonLabels(bool claudeCodeFound);

Q_SIGNALS:
    // The settings window should open; the tab to show is already in the preference.
    void settingsRequested();

private:
    void refresh();
    void press(const QString& label);

    ClaudeSettingsStore& m_store;
    bool m_compact;
    QLabel* m_title = nullptr;
    QLabel* m_message = nullptr;
    QHBoxLayout* m_buttons = nullptr;
    QPushButton* m_checkAgain = nullptr;
    QStringList m_shownLabels;
};
