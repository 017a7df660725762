/*
 * Decides whether a quit needs the user's consent and obtains it. confirm() gathers the running
 * work and the unsaved writing, and message() turns them into text; an empty text lets the quit go
 * ahead unasked. Otherwise a stored answer is used up, or a modal box asks.
 */
#include "App/QuitConfirmation.h"

#include "Core/Support/AppActivity.h"
#include "Features/Library/ImportCenter.h"

#include <QMessageBox>
#include <QPushButton>

namespace {

// One slot shared by the setter, the query and confirm(); empty means that the box is shown.
std::optional<bool>& nextAnswer()
{
    static std::optional<bool> answer;
    return answer;
}

QString runningMessage(bool importing, int askAnswers)
{
    if (!importing && askAnswers == 0)
        return {};
    const QString answers
        = askAnswers == 1 ? QStringLiteral("an Ask AI answer") : QStringLiteral("%1 Ask AI answers").arg(askAnswers);
    if (importing && askAnswers > 0)
        return QStringLiteral("An import and ") + answers + QStringLiteral(" are still running. Quitting stops them.");
    if (importing)
        return QStringLiteral("An import is still running. Quitting stops it.");
    if (askAnswers == 1)
        return QStringLiteral("An Ask AI answer is still running. Quitting stops it.");
    return answers + QStringLiteral(" are still running. Quitting stops them.");
}

} // namespace

QString QuitConfirmation::message(bool importing, int askAnswers, const QStringList& unsaved)
{
    QStringList parts = unsaved;
    if (const QString running = runningMessage(importing, askAnswers); !running.isEmpty())
        parts.prepend(running);
    return parts.join(QLatin1Char('\n'));
}

bool QuitConfirmation::confirm(QWidget* parent, const ImportCenter* importCenter, const QStringList& unsaved)
{
    // A null import center counts as no import running.
    const bool importing = importCenter && importCenter->hasRunningJobs();
    const int answers = AppActivity::askAnswersRunning();
    const QString text = message(importing, answers, unsaved);
    if (text.isEmpty())
        return true;
    // The exchange empties the slot, so a stored answer serves one question. A quit with nothing
    // to ask has returned already and leaves it stored.
    if (const std::optional<bool> answer = std::exchange(nextAnswer(), std::nullopt))
        return *answer;
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Quit now?"), text, QMessageBox::NoButton, parent);
    QPushButton* quit = box.addButton(QStringLiteral("Quit"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // Enter and Escape both lead to Cancel, so only an explicit choice of Quit returns true.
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
