#include "Features/WebRenderer/AppWebView.h"

#include <QContextMenuEvent>
#include <QKeySequence>
#include <QMenu>
#include <QWebEnginePage>

AppWebView::AppWebView(QWidget* parent)
    : QWebEngineView(parent)
{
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
    connect(copy, &QAction::triggered, this, [this] {
        if (page())
            page()->triggerAction(QWebEnginePage::Copy);
    });
    return menu;
}

void AppWebView::contextMenuEvent(QContextMenuEvent* event)
{
    event->accept();
    QMenu* menu = createContextMenu();
    if (!menu)
        return;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}
