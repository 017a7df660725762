/*
 * Keeps one unsynchronised running total that callers move by a signed change.
 */
#include "Core/Support/AppActivity.h"

namespace {

int g_askAnswersRunning = 0;

} // namespace

int AppActivity::askAnswersRunning()
{
    return g_askAnswersRunning;
}

void AppActivity::addAskAnswerRunning(int change)
{
    g_askAnswersRunning += change;
}
