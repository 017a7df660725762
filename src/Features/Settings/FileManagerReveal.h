#pragma once

#include <QString>

#include <functional>

// Shows a file or folder in the user's file manager, selected in its parent folder.
namespace FileManagerReveal {
struct Plan
{
    QString item; // the path itself, or its nearest ancestor that exists
    QString folder; // the folder holding `item`, opened when no file manager can select it
};
Plan plan(const QString& path);

// Asks the freedesktop file manager service to select the item; without that service, or when it refuses,
// opens the folder. Works for a path that does not exist: its nearest existing ancestor is shown instead.
void reveal(const QString& path);

// Replaces what reveal() does, for tests; an empty handler restores it.
void setHandlerForTesting(std::function<void(const QString&)> handler);
} // namespace FileManagerReveal
