/*
 * Checks the update controller that the whole process shares: when it starts, and which running
 * work it names as the reason for being busy. Both tests use that one instance, so a start made in
 * the first is still in effect in the second.
 */
#include "Features/Updates/UpdateController.h"

#include "Core/Support/AppActivity.h"
#include "Features/Environment/AppEnvironment.h"
#include "Features/Library/ImportCenter.h"
#include "ShellTestEnvironment.h"
#include "Support/Eventually.h"

#include <gtest/gtest.h>

TEST(UpdateController, StartsOncePerProcessAndNeverUnderATestHost)
{
    UpdateController& controller = UpdateController::shared();
    EXPECT_EQ(&controller, &UpdateController::shared());
    {
        // The variable is set for this block only, so the start after it is no longer refused.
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

TEST(UpdateController, SharedControllerSeesTheApplicationsImports)
{
    UpdateController& controller = UpdateController::shared();
    ImportCenter* imports = AppEnvironment::shared().importCenter();
    ASSERT_NE(imports, nullptr);
    EXPECT_FALSE(controller.busyReason());

    // The job counts as running until its result comes back through the event loop.
    imports->importFiles({ QStringLiteral("/nonexistent/missing.epub") });
    ASSERT_TRUE(imports->hasRunningJobs());
    EXPECT_EQ(controller.busyReason(), QStringLiteral("An import is still running."));
    AppActivity::addAskAnswerRunning(1);
    // With an import and an answer both running, the answer is the one named.
    EXPECT_EQ(controller.busyReason(), QStringLiteral("An Ask AI answer is still coming in."));
    // The count is kept for the whole process, so each +1 needs its -1 or later checks would still
    // see a running answer.
    AppActivity::addAskAnswerRunning(-1);

    ASSERT_EVENTUALLY(!imports->hasRunningJobs(), 30000);
    EXPECT_FALSE(controller.busyReason());
}
