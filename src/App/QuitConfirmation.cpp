#include "App/QuitConfirmation.h"

#include "Features/Library/ImportCenter.h"

#include <QMessageBox>
#include <QPushButton>

namespace {

std::optional<bool>& nextAnswer()
{
    static std::optional<bool> answer;
    return answer;
}

} // namespace

bool QuitConfirmation::confirm(QWidget* parent, const ImportCenter* importCenter)
{
    if (!importCenter || !importCenter->hasRunningJobs())
        return true;
    if (const std::optional<bool> answer = std::exchange(nextAnswer(), std::nullopt))
        return *answer;
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Quit now?"),
        QStringLiteral("An import is still running. Quitting stops it."), QMessageBox::NoButton, parent);
    QPushButton* quit = box.addButton(QStringLiteral("Quit"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    return box.clickedButton() == quit;
}

void QuitConfirmation::setNextAnswer(std::optional<bool> answer)
{
    nextAnswer() = answer;
}

bool QuitConfirmation::hasNextAnswer()
{
    return nextAnswer().has_value();
}
