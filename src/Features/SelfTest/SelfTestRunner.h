#pragma once

#include <cstdint>

// Runs the self-test's checks and reports them.
class SelfTestRunner
{
public:
    // Opens the library of AppPaths::shared() itself; prints the report on standard output.
    // Returns 0 when no check failed, 1 when one did, 2 when the library did not open.
    static int32_t runHeadless();
};
