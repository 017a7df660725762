#pragma once

#include <QObject>

class QMenuBar;

// The application's menu commands. Each main window has its own menu bar; the commands that concern a
// window act on the focused one.
class AppCommands : public QObject
{
    Q_OBJECT
public:
    AppCommands();

    // Adds the menus to a window's menu bar.
    void addMenus(QMenuBar* menuBar);

Q_SIGNALS:
    void newWindowRequested();
    void settingsRequested();
    void quitRequested();
};
