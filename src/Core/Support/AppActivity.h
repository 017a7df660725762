#pragma once

// Work in progress over the whole application that quitting or restarting would cut short. Main thread only.
namespace AppActivity {
// Ask answers running in all windows; each window's Ask model keeps it.
int askAnswersRunning();
void addAskAnswerRunning(int change);
} // namespace AppActivity
