#include "Features/Window/AppCommands.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>

AppCommands::AppCommands()
    : QObject(nullptr)
{
}

void AppCommands::addMenus(QMenuBar* menuBar)
{
    QMenu* file = menuBar->addMenu(QStringLiteral("&File"));
    QAction* newWindow = file->addAction(QStringLiteral("New Window"), this, &AppCommands::newWindowRequested);
    newWindow->setShortcut(QKeySequence::New);
    QAction* close = file->addAction(QStringLiteral("Close Window"), menuBar, [] {
        if (QWidget* window = QApplication::activeWindow())
            window->close();
    });
    close->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    file->addSeparator();
    QAction* settings = file->addAction(QStringLiteral("Settings…"), this, &AppCommands::settingsRequested);
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    settings->setMenuRole(QAction::PreferencesRole);
    file->addSeparator();
    QAction* quit = file->addAction(QStringLiteral("Quit Verdanth"), this, &AppCommands::quitRequested);
    quit->setShortcut(QKeySequence::Quit);
    quit->setMenuRole(QAction::QuitRole);
}
