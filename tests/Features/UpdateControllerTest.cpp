#include "Features/Updates/UpdateController.h"

#include "ShellTestEnvironment.h"

#include <gtest/gtest.h>

TEST(UpdateController, StartsOncePerProcessAndNeverUnderATestHost)
{
    UpdateController& controller = UpdateController::shared();
    EXPECT_EQ(&controller, &UpdateController::shared());
    {
        ScopedEnv host("XCTestConfigurationFilePath", "");
        controller.start();
        EXPECT_FALSE(controller.isStarted());
    }
    controller.start();
    EXPECT_TRUE(controller.isStarted());
    controller.start();
    EXPECT_TRUE(controller.isStarted());
    controller.installOnQuitIfNeeded(); // nothing staged: returns at once
}
