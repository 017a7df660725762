/*
 * Builds a hook that keeps its own call count and throws Kill when that count reaches the step.
 */
#include "Support/KillPoint.h"

namespace KillPoint {

Hook at(int step)
{
    return [step, calls = 0](const QString&, const QString&) mutable -> Status {
        if (++calls == step)
            throw Kill();
        return {};
    };
}

} // namespace KillPoint
