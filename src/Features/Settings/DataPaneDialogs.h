#pragma once

#include <QString>

#include <memory>
#include <optional>

class QWidget;

// The panels and the confirmation that the Data pane asks the user through; tests give scripted answers.
class DataPaneDialogs
{
public:
    virtual ~DataPaneDialogs() = default;
    // A save panel for ZIP files proposing the name; none when cancelled.
    virtual std::optional<QString> backupTarget(QWidget* parent, const QString& proposedName) = 0;
    // A folder chooser whose button reads "Export Here"; none when cancelled.
    virtual std::optional<QString> exportFolder(QWidget* parent) = 0;
    // A chooser of one ZIP file; none when cancelled.
    virtual std::optional<QString> backupToRestore(QWidget* parent) = 0;
    // "Restore this backup?" with the destructive "Restore and Relaunch"; false when dismissed.
    virtual bool confirmRestore(QWidget* parent) = 0;

    // The platform's file dialogs and a message box.
    static std::unique_ptr<DataPaneDialogs> platform();
};
