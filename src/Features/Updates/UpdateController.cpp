#include "Features/Updates/UpdateController.h"

#include "Core/Support/AppPaths.h"

UpdateController& UpdateController::shared()
{
    static UpdateController controller;
    return controller;
}

void UpdateController::start()
{
    if (m_started || AppPaths::isUnitTestHost())
        return;
    m_started = true;
}

void UpdateController::installOnQuitIfNeeded()
{
    // Nothing can be staged yet.
}
