#pragma once

#include <QHash>
#include <QList>
#include <QToolBar>

class QLineEdit;
class QToolButton;
class SegmentedControl;
class WindowState;

// The toolbar of a main window: history on the leading side, the tab picker in the centre, and chapter
// stepping, the go-to field, the favorite, the appearance popover and the Ask AI toggle on the trailing
// side. Every item acts on the window's own state; the shortcuts named in the tooltips are the menus'.
// When the window is narrower than the toolbar's natural width, trailing buttons move into a "More" menu
// rather than being clipped.
class MainWindowToolbar : public QToolBar
{
    Q_OBJECT
public:
    static constexpr int kGoToWidth = 200;

    explicit MainWindowToolbar(WindowState* state, QWidget* parent = nullptr);

    QLineEdit* goToField() const { return m_goTo; }
    QToolButton* appearanceButton() const { return m_appearance; }
    // What the appearance popover hangs from: its button, or the overflow button while that holds it.
    QToolButton* appearanceAnchor() const;
    QToolButton* overflowButton() const { return m_overflow; }

Q_SIGNALS:
    // The go-to field asked to give up the keyboard focus (Escape).
    void goToFocusReleased();
    // The arrows of the go-to field moved the selected suggestion.
    void suggestionMoved();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void fitItems();
    void setItemEnabled(QToolButton* button, bool enabled);
    void fillOverflowMenu();
    QToolButton* button(const QString& name, const QString& title, const QString& icon, const QString& help);

    WindowState* m_state;
    QToolButton* m_back = nullptr;
    QToolButton* m_forward = nullptr;
    SegmentedControl* m_tabs = nullptr;
    QToolButton* m_previous = nullptr;
    QToolButton* m_next = nullptr;
    QLineEdit* m_goTo = nullptr;
    QToolButton* m_favorite = nullptr;
    QToolButton* m_appearance = nullptr;
    QToolButton* m_ask = nullptr;
    QToolButton* m_overflow = nullptr;
    QAction* m_overflowAction = nullptr;
    // The buttons that may move into the overflow menu, the first to go first.
    QList<QToolButton*> m_overflowOrder;
    QHash<QWidget*, QAction*> m_actions;
    QHash<QToolButton*, bool> m_enabled;
};
