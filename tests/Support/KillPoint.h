#pragma once

#include "Core/Support/Result.h"

#include <QString>

#include <functional>

// A process killed between two of its file changes, inside one test process: the hook that code calls before each
// change throws, so none of that code's own failure handling runs, as after a kill. Only descriptors held by
// objects on the way out (a lock's) are closed, as the kernel closes them when a process dies.
namespace KillPoint {

struct Kill
{
};

using Hook = std::function<Status(const QString& from, const QString& to)>;

// Throws Kill at its step'th call, counting from 1; lets every other call through.
Hook at(int step);

} // namespace KillPoint
