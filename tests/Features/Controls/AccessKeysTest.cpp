/*
 * Runs lists of labels through the key assignment and compares the marked texts, then reads keys
 * back out of marked labels. Texts are served in list order, so an earlier text keeps its key and
 * a later one has to give way.
 */
#include "Features/Controls/AccessKeys.h"

#include <gtest/gtest.h>

namespace {

struct KeysCase
{
    // Also becomes part of the test's name, so it must be unique and hold only letters and digits.
    const char* name;
    QStringList texts;
    QStringList marked;
    // Lower-case keys already in use; 'v' blocks the "V" of "Version", so "e" is marked.
    QSet<QChar> taken = {};
};

const KeysCase kCases[] = {
    { "FirstLettersWhenFree", { "Import Report…", "Set as Default", "Remove…" },
        { "&Import Report…", "&Set as Default", "&Remove…" }, {} },
    { "NextWordStartWhenTheFirstIsTaken", { "KJV — King James Version", "KJV — The King James Version" },
        { "&KJV — King James Version", "KJV — &The King James Version" }, {} },
    { "AnyLetterWhenEveryWordStartIsTaken", { "Re-import", "Remove…" }, { "&Re-import", "R&emove…" }, {} },
    { "KeysTakenBeforeAreSkipped", { "Version" }, { "V&ersion" }, { QLatin1Char('v') } },
    { "CaseDoesNotMakeAKeyNew", { "abc", "ABC" }, { "&abc", "A&BC" }, {} },
    { "DigitsServeToo", { "1769", "1611" }, { "&1769", "1&611" }, {} },
    { "TheTextsOwnAmpersandStaysText", { "Faith & Works", "&" }, { "&Faith && Works", "&&" }, {} },
    { "NoKeyWhenNoneIsLeft", { "ab", "ba", "ab" }, { "&ab", "&ba", "ab" }, {} },
};

class AccessKeysTable : public ::testing::TestWithParam<KeysCase>
{
};

TEST_P(AccessKeysTable, MarksOneFreeKeyPerText)
{
    const KeysCase& c = GetParam();
    EXPECT_EQ(AccessKeys::assign(c.texts, c.taken), c.marked);
}

TEST(AccessKeys, KeyOfReadsTheMarkedLetterNotAnEscapedAmpersand)
{
    EXPECT_EQ(AccessKeys::keyOf(QStringLiteral("Re&move…")), QLatin1Char('m'));
    // The key comes back in lower case, and "&&" is skipped as a literal ampersand.
    EXPECT_EQ(AccessKeys::keyOf(QStringLiteral("Faith && &Works")), QLatin1Char('w'));
    EXPECT_EQ(AccessKeys::keyOf(QStringLiteral("Faith && Works")), QChar());
}

INSTANTIATE_TEST_SUITE_P(Cases, AccessKeysTable, ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<KeysCase>& info) { return std::string(info.param.name); });

} // namespace
