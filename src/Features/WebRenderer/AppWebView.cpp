/*
 * Adds sheet keys and a Copy-only context menu to the web engine's view. The constructor makes
 * both key actions disabled, and showEvent switches them by the kind of window the view is in.
 * Their handlers look up that window anew when triggered, so they hold no pointer to a dialog or
 * button.
 */
#include "Features/WebRenderer/AppWebView.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDialog>
#include <QKeySequence>
#include <QMenu>
#include <QPushButton>
#include <QWebEnginePage>

AppWebView::AppWebView(QWidget* parent)
    : QWebEngineView(parent)
{
    // Shortcuts of the view and its children come before the page sees the key; they stay off outside a sheet, so
    // that the reader's page keeps Escape for itself.
    m_escape = new QAction(this);
    m_escape->setShortcut(QKeySequence(Qt::Key_Escape));
    m_escape->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    m_escape->setEnabled(false);
    connect(m_escape, &QAction::triggered, this, [this] {
        if (auto* sheet = qobject_cast<QDialog*>(window()))
            sheet->reject();
    });
    addAction(m_escape);
    m_confirm = new QAction(this);
    // Return is the main key and Enter the one on the keypad; Qt treats them as different keys.
    m_confirm->setShortcuts({ QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter) });
    m_confirm->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    m_confirm->setEnabled(false);
    connect(m_confirm, &QAction::triggered, this, [this] {
        // Searches the whole window at the moment of the key press, so a button disabled or hidden
        // since then doesn't count. Without a match nothing happens. The return keeps the loop
        // from touching buttons that the click may have deleted.
        for (QPushButton* button : window()->findChildren<QPushButton*>()) {
            if (button->isDefault() && button->isEnabled() && button->isVisible()) {
                button->click();
                return;
            }
        }
    });
    addAction(m_confirm);
}

void AppWebView::showEvent(QShowEvent* event)
{
    QWebEngineView::showEvent(event);
    // Decided here because the view may be constructed before it is placed in its final window; a
    // move to another window is picked up at the next show.
    const bool inSheet = qobject_cast<QDialog*>(window()) != nullptr;
    m_escape->setEnabled(inSheet);
    m_confirm->setEnabled(inSheet);
}

QMenu* AppWebView::createContextMenu()
{
    if (!page() || !page()->hasSelection())
        return nullptr;
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("pageMenu"));
    QAction* copy = menu->addAction(QStringLiteral("Copy"));
    copy->setObjectName(QStringLiteral("copy"));
    copy->setShortcut(QKeySequence::Copy);
    // The menu doesn't block, so the page may be gone by the time Copy is chosen and is checked
    // again.
    connect(copy, &QAction::triggered, this, [this] {
        if (page())
            page()->triggerAction(QWebEnginePage::Copy);
    });
    return menu;
}

void AppWebView::contextMenuEvent(QContextMenuEvent* event)
{
    // Accepted even when no menu follows, so the right-click isn't passed on to a parent widget.
    event->accept();
    QMenu* menu = createContextMenu();
    if (!menu)
        return;
    // popup returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}
