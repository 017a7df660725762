#pragma once

#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QAction;
class QMenu;
class QMenuBar;
class QWidget;
class WindowState;

// The application's menu commands. Each main window has its own menu bar; apart from About, New Window,
// Settings, Quit and the update check, every command acts on the focused main window's state and is
// disabled without one. Enabling and changing titles are recomputed whenever the focused window or a value
// they read changes.
class AppCommands : public QObject
{
    Q_OBJECT
public:
    // When a command is enabled.
    enum class Rule {
        always,
        window,
        selection,
        position,
        versions,
        back,
        forward,
        previousChapter,
        nextChapter,
    };

    // One menu item of the table: the menu it stands in, its title, its key and its rule.
    struct Item
    {
        QString menu;
        QString title; // "-" for a separator
        QKeySequence key; // the one the menu shows
        Rule rule = Rule::always;
        QString id;
        QList<QKeySequence> alternates; // further keys that run the same command
    };

    static constexpr const char* kLicenseAddress = "https://verdanth.org/license";

    AppCommands();

    // Adds the menus to a window's menu bar.
    void addMenus(QMenuBar* menuBar);
    // Gives a window without menus (the settings window) the application's shortcuts: New Window, Settings,
    // Quit and Close, and Escape to close it.
    void addApplicationShortcuts(QWidget* window);
    // Lets Quit's key quit from every window of the application, sheets and dialogs among them, where no menu or
    // window shortcut takes it first; not while an application-modal dialog waits for its answer.
    void quitFromEveryWindow();

    // Whether a rule holds for the focused window state (none: no focused main window).
    static bool isEnabled(Rule rule, const WindowState* state);
    // Whether what the command acts through exists in the window (the annotation commands need its controller).
    static bool isAvailable(const QString& id, const WindowState* state);
    // The menus with their items in order, as addMenus builds them (submenus shown as one item).
    static QList<Item> table();
    // The key the menu shows for a command id (empty for an unknown id or a command without one), for texts
    // that name it elsewhere, such as toolbar tooltips.
    static QKeySequence keyOf(const QString& id);
    // Recomputes every enabled state, changing title and the Version submenu for the focused window.
    void refresh();
    // Where the commands find the focused window state; tests replace it.
    void setFocusSource(std::function<WindowState*()> source);

    // The About panel with a link to the licence agreement.
    static void showAbout(QWidget* parent);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

Q_SIGNALS:
    void newWindowRequested();
    void settingsRequested();
    void quitRequested();

private:
    struct Bound
    {
        QPointer<QAction> action;
        Rule rule;
        QString id;
    };

    QAction* add(QMenu* menu, const Item& item, std::function<void(WindowState*)> action);
    void perform(const std::function<void(WindowState*)>& action);
    void observe(WindowState* state);
    void fillVersionMenu(QMenu* menu, WindowState* state);

    std::function<WindowState*()> m_focused;
    QList<Bound> m_actions;
    QList<QPointer<QMenu>> m_versionMenus;
    QList<QPointer<QMenu>> m_highlightMenus;
    QPointer<WindowState> m_observed;
    QList<QMetaObject::Connection> m_observations;
    bool m_quitFromEveryWindow = false;
};
