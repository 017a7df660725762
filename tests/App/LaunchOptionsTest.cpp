/*
 * Feeds a table of command lines to LaunchOptions::parse and compares the mode, the file list and
 * the reimport flag. The headless self-test needs both its flags, in either order, and wins over
 * an import; with neither headless mode chosen, the test-host flag decides between the two
 * remaining modes.
 */
#include "App/LaunchOptions.h"

#include <gtest/gtest.h>

namespace {

struct ModeCase
{
    const char* name;
    QStringList arguments;
    // Passed to parse beside the arguments, so no case depends on how the tests themselves were
    // started.
    bool testHost;
    LaunchOptions::Mode mode;
    QStringList files;
    bool reimport;
};

class LaunchOptionsModes : public ::testing::TestWithParam<ModeCase>
{
};

using M = LaunchOptions::Mode;

// Files are the arguments after the first --import that do not start with two dashes: in the last
// row a.epub comes too early and is dropped, while the second --import is skipped. --reimport
// counts on either side of --import.
const ModeCase kCases[] = {
    { "NoArguments", { "verdanth" }, false, M::Gui, {}, false },
    { "TestHost", { "verdanth" }, true, M::TestHost, {}, false },
    { "SelfTestHeadless", { "verdanth", "--headless", "--self-test" }, false, M::HeadlessSelfTest, {}, false },
    { "SelfTestWinsOverImport", { "verdanth", "--self-test", "--headless", "--import", "x.epub" }, false,
        M::HeadlessSelfTest, {}, false },
    { "LoneSelfTestIsGui", { "verdanth", "--self-test" }, false, M::Gui, {}, false },
    { "LoneHeadlessIsGui", { "verdanth", "--headless" }, true, M::TestHost, {}, false },
    { "ImportLastImportsNothing", { "verdanth", "--import" }, false, M::HeadlessImport, {}, false },
    { "ReimportAfterImport", { "verdanth", "--import", "a.epub", "--reimport", "b.epub" }, false, M::HeadlessImport,
        { "a.epub", "b.epub" }, true },
    { "ReimportBeforeImport", { "verdanth", "--reimport", "--import", "a.epub" }, false, M::HeadlessImport,
        { "a.epub" }, true },
    { "SingleDashCountsAsFile", { "verdanth", "--import", "-x.epub", "--other" }, false, M::HeadlessImport,
        { "-x.epub" }, false },
    { "OnlyAfterFirstImport", { "verdanth", "a.epub", "--import", "b.epub", "--import", "c.epub" }, false,
        M::HeadlessImport, { "b.epub", "c.epub" }, false },
};

} // namespace

TEST_P(LaunchOptionsModes, SelectsModeAndFiles)
{
    const ModeCase& c = GetParam();
    const LaunchOptions options = LaunchOptions::parse(c.arguments, c.testHost);
    EXPECT_EQ(options.mode, c.mode);
    EXPECT_EQ(options.files, c.files);
    EXPECT_EQ(options.reimport, c.reimport);
}

// The case name becomes part of the test's name, so it must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Table, LaunchOptionsModes, ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });
