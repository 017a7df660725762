/*
 * Checks reading a process's start from a stat line as Linux's /proc gives it, first by parsing
 * fixed lines and then by asking for the running test process. The first test needs no live
 * process; the second compares with the boot clock, so it depends on the order of its two
 * readings.
 */
#include "Core/Support/ProcessStart.h"

#include <gtest/gtest.h>

#include <time.h>

TEST(ProcessStart, ReadsTheStartTicksPastAnyCommandName)
{
    // After the name come the state S and 18 numbers; the start ticks are the next field, so
    // 987654 is found by counting from the closing parenthesis.
    const std::string_view tail = " S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 987654 19 20";
    const struct
    {
        std::string name;
        // Empty where the line is cut short, has no parentheses, holds a non-number such as 4x2,
        // or overflows long long.
        std::optional<long long> ticks;
    } cases[] = {
        { "1234 (verdanth)" + std::string(tail), 987654 },
        // A name may hold blanks and parentheses; only the last ")" ends it.
        { "1234 (a) b (c) d)" + std::string(tail), 987654 },
        { "1234 (x)  S  1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 42", 42 },
        { "1234 (verdanth) S 1 2 3", std::nullopt },
        { "1234 verdanth S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 42", std::nullopt },
        { "1234 (x) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 4x2 1", std::nullopt },
        { "1234 (x) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 99999999999999999999 1", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProcessStart::startTicks(c.name), c.ticks) << c.name;
}

TEST(ProcessStart, ThisProcessStartedBeforeNowOnTheBootClock)
{
    timespec now {};
    // Read before the start time is asked for: a start already in the past cannot exceed this
    // value.
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double uptime = double(now.tv_sec) + double(now.tv_nsec) / 1e9;
    const std::optional<double> started = ProcessStart::uptimeSeconds();
    ASSERT_TRUE(started.has_value());
    EXPECT_LE(*started, uptime);
    EXPECT_GT(*started, uptime - 3600.0) << "a test process started within the hour";
}
