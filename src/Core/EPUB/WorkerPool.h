#pragma once

#include <functional>

// Parallel work on the application's shared thread pool (Qt's global pool), so that imports running side by side
// share the cores instead of each starting threads of its own.
namespace WorkerPool {

// Calls work on the caller's thread and on up to `helpers` threads of the shared pool at once, and returns when
// every call has returned. work pulls its own items until none are left, so the caller's call alone gets through
// everything when the pool is busy: calls that have not started by the time the caller's call returns are taken
// back, never waited for.
void run(int helpers, const std::function<void()>& work);

// The number of calls worth making for the machine: every core.
int idealConcurrency();

} // namespace WorkerPool
