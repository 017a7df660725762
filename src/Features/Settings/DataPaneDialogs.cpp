/*
 * Asks the Data pane's questions with Qt's file dialogs and a message box, each built on the
 * stack, run modally and gone when its method returns. The choosers differ in how they set up
 * their dialog; chosen() then runs it and turns a dismissal into an empty optional.
 */
#include "Features/Settings/DataPaneDialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace {

const QString kZipFilter = QStringLiteral("ZIP archives (*.zip *.ZIP)");

class PlatformDialogs : public DataPaneDialogs
{
public:
    std::optional<QString> backupTarget(QWidget* parent, const QString& proposedName) override
    {
        QFileDialog dialog(parent, QStringLiteral("Back Up"), QDir::homePath() + u'/' + proposedName, kZipFilter);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        // Added on accepting when the typed name has no suffix: "Mine" becomes "Mine.zip", while
        // "Mine.bak" stays as typed.
        dialog.setDefaultSuffix(QStringLiteral("zip"));
        dialog.setFileMode(QFileDialog::AnyFile);
        return chosen(dialog);
    }

    std::optional<QString> exportFolder(QWidget* parent) override
    {
        QFileDialog dialog(parent, QStringLiteral("Export Notes & Studies as Markdown"), QDir::homePath());
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
        dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Export Here"));
        return chosen(dialog);
    }

    std::optional<QString> backupToRestore(QWidget* parent) override
    {
        QFileDialog dialog(parent, QStringLiteral("Restore from Backup"), QDir::homePath(), kZipFilter);
        dialog.setFileMode(QFileDialog::ExistingFile);
        return chosen(dialog);
    }

    bool confirmRestore(QWidget* parent) override
    {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Restore this backup?"),
            QStringLiteral("Restore this backup?"), QMessageBox::Cancel, parent);
        box.setTextFormat(Qt::PlainText);
        box.setInformativeText(QStringLiteral("Your current library is moved aside (kept in the library folder) and "
                                              "replaced by the backup. Verdanth then relaunches."));
        QPushButton* restore = box.addButton(QStringLiteral("Restore and Relaunch"), QMessageBox::DestructiveRole);
        // Pressing Return therefore cancels; replacing the library takes a deliberate press of the
        // other button.
        box.setDefaultButton(QMessageBox::Cancel);
        box.exec();
        // The return value of exec() does not identify a button added with its own text, so the
        // pressed one is compared by pointer. Escape counts as Cancel and gives false.
        return box.clickedButton() == restore;
    }

private:
    static std::optional<QString> chosen(QFileDialog& dialog)
    {
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        return dialog.selectedFiles().first();
    }
};

} // namespace

std::unique_ptr<DataPaneDialogs> DataPaneDialogs::platform()
{
    return std::make_unique<PlatformDialogs>();
}
