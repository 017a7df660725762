#pragma once

#include <QObject>

// The state of one main window and the target of the menu commands. Holds nothing yet.
class WindowState : public QObject
{
    Q_OBJECT
public:
    explicit WindowState(QObject* parent = nullptr);
};

// The focused main window's state, for the menu commands: absent when no main window is active.
namespace FocusedValues {
WindowState* windowState();
}
