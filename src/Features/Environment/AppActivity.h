#pragma once

// Work in progress over the whole application that a restart would interrupt. Main thread only.
namespace AppActivity {
// Ask answers streaming in over all windows: the Ask model adds 1 when an answer starts and takes 1 when it ends.
inline int askAnswersRunning = 0;
} // namespace AppActivity
