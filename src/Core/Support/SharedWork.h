#pragma once

#include <cstddef>
#include <functional>

// Work a search shares out between its own thread and a few threads of the global pool that are free at that
// moment. The calling thread always works too and never waits for a thread to become free: with the pool busy
// (or the machine), it does the work alone, and a helper the machine runs late finds nothing left.
namespace SharedWork {

// Threads of the pool one piece of work may take beside its caller's: a few, leaving the rest of the machine to
// the rest of the application.
std::size_t helpers();

// Calls work(worker, item) for every item in [0, count), worker 0 being the calling thread and 1… the helpers
// (at most `helpers`); returns when every item is done.
void forEach(
    std::size_t count, std::size_t helpers, const std::function<void(std::size_t worker, std::size_t item)>& work);

} // namespace SharedWork
