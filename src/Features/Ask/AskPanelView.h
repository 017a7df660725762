#pragma once

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class AISetupCard;
class AskModel;
class ClaudeSettingsStore;
class ClaudeSwitchNote;
class QHBoxLayout;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class ReaderSettingsStore;
class VerticalSplit;
class WindowState;

// Where the reader talks with the assistant in a main window: a header with the history and provider menus
// over the transcript, and below a draggable divider either the composer with its context chips or, while no
// provider is ready, the set-up card. It keeps no conversation state: everything comes from the window's Ask
// model and the assistant settings, and every control calls one of their operations.
class AskPanelView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kHistoryLimit = 20;
    static constexpr double kDefaultSplitFraction = 0.68;

    AskPanelView(AskModel* model, WindowState* window, ReaderSettingsStore* readerSettings, QWidget* parent = nullptr);
    // Gives the transcript's web view back to its controller: it outlives every panel of the window.
    ~AskPanelView() override;

    // The platform's open panel and the "Add Passage" prompt; tests answer in their place. An empty list or no
    // text means the reader cancelled.
    std::function<QStringList(QWidget*)> chooseFiles;
    std::function<std::optional<QString>(QWidget*)> askPassage;

    QMenu* historyMenu() const { return m_historyMenu; }
    QMenu* providerMenu() const { return m_providerMenu; }
    QMenu* addContextMenu() const { return m_addContextMenu; }
    QToolButton* historyButton() const { return m_historyButton; }
    QToolButton* providerButton() const { return m_providerButton; }
    QPlainTextEdit* editor() const { return m_editor; }

    static QString placeholderText();
    static QString readingHelp(bool included);
    // "Will add: Rom 5:1-11, Jn 3:16"; empty when the question mentions no passage.
    static QString mentionPreview(const QStringList& mentions);
    // "New conversation (⇧⌥⌘A): …" with the platform's spelling of the shortcut.
    static QString newConversationHelp();

Q_SIGNALS:
    // The settings window should open on the tab already in the preferences.
    void settingsRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    QWidget* makeHeader();
    QWidget* makeComposer();
    QWidget* chip(
        const QString& label, const QString& symbol, bool active, const QString& help, std::function<void()> action);
    void applyTheme();
    void takeSeed();
    void startAppearanceWork();
    void chooseAndAddFiles();
    void promptPassage();

    void refreshHistory();
    void refreshProvider();
    void refreshNewConversation();
    void refreshFocusToggle();
    void refreshLowerPane();
    void refreshChips();
    void fitChips();
    void refreshAddContext();
    void refreshEditor();
    void refreshMentions();
    void refreshError();
    void refreshAction();

    QPointer<WindowState> m_window;
    QPointer<AskModel> m_model;
    ClaudeSettingsStore* m_claude = nullptr;
    ReaderSettingsStore* m_readerSettings = nullptr;
    // Each showing starts one appearance task; hiding the panel makes a task still waiting end there.
    quint64 m_shownGeneration = 0;

    VerticalSplit* m_split = nullptr;
    QWidget* m_transcript = nullptr;
    QToolButton* m_historyButton = nullptr;
    QMenu* m_historyMenu = nullptr;
    QToolButton* m_providerButton = nullptr;
    QMenu* m_providerMenu = nullptr;
    QToolButton* m_newConversation = nullptr;
    QToolButton* m_focusToggle = nullptr;
    QStackedWidget* m_lower = nullptr;
    AISetupCard* m_setupCard = nullptr;
    QWidget* m_setupPage = nullptr;
    QWidget* m_composer = nullptr;
    ClaudeSwitchNote* m_switchNote = nullptr;
    QScrollArea* m_chipScroll = nullptr;
    QWidget* m_chipRow = nullptr;
    QHBoxLayout* m_chipLayout = nullptr;
    QToolButton* m_addContext = nullptr;
    QMenu* m_addContextMenu = nullptr;
    QMenu* m_studyMenu = nullptr;
    QPlainTextEdit* m_editor = nullptr;
    QLabel* m_mentions = nullptr;
    QLabel* m_error = nullptr;
    QProgressBar* m_busy = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_send = nullptr;
    QPushButton* m_stop = nullptr;
};
