#include "Features/Window/WindowState.h"

#include <QApplication>
#include <QWidget>

WindowState::WindowState(QObject* parent)
    : QObject(parent)
{
}

WindowState* FocusedValues::windowState()
{
    // A main window publishes its state as a child of its content view.
    QWidget* active = QApplication::activeWindow();
    return active ? active->findChild<WindowState*>() : nullptr;
}
