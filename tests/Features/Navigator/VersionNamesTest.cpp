/*
 * Checks how a version's long and short names grow when other versions in the same library would
 * otherwise read alike. Each table row supplies a library and the two names expected for its first
 * version. The test compares those names, then names every version in the library and requires the
 * results to be distinct.
 */
#include "Features/Navigator/VersionNames.h"

#include <gtest/gtest.h>

namespace {

// Sets only the three fields that the cases vary; the text is read as UTF-8.
VersionRecord version(const char* id, const char* abbrev, const char* title)
{
    VersionRecord v;
    v.id = QString::fromUtf8(id);
    v.abbrev = QString::fromUtf8(abbrev);
    v.title = QString::fromUtf8(title);
    return v;
}

// One row of the table. The order within the library matters, because the expected names belong to
// its first entry.
struct NamesCase
{
    const char* name;
    std::vector<VersionRecord> library;
    // For the first version of the library.
    const char* listed;
    const char* shortName;
};

// The rules give two KJV editions "KJV" and two WEBs "WEB"; an abbreviation typed by hand may differ in case only.
const NamesCase kCases[] = {
    { "AloneKeepsItsAbbreviation", { version("eng-kjv", "KJV", "King James Version"), version("web", "WEB", "World") },
        "KJV — King James Version", "KJV" },
    { "SharedAbbreviationAddsTheTitle",
        { version("eng-kjv", "KJV", "King James Version + Apocrypha"),
            version("pg10", "KJV", "The King James Version of the Bible") },
        "KJV — King James Version + Apocrypha", "KJV (King James Version + Apocrypha)" },
    { "SharedAbbreviationAndTitleAddTheId",
        { version("eng-web", "WEB", "World English Bible"), version("engwebp", "WEB", "World English Bible") },
        "WEB — World English Bible (eng-web)", "WEB (eng-web)" },
    { "CaseAloneDoesNotTellThemApart",
        { version("eng-web", "WEB", "World English Bible"), version("mine", "web", "world english bible") },
        "WEB — World English Bible (eng-web)", "WEB (eng-web)" },
};

class VersionNamesTable : public ::testing::TestWithParam<NamesCase>
{
};

TEST_P(VersionNamesTable, TellVersionsThatShareAnAbbreviationApart)
{
    const NamesCase& c = GetParam();
    // The expected text is decoded as UTF-8 because the listed names contain a dash outside ASCII.
    EXPECT_EQ(VersionNames::listed(c.library.front(), c.library), QString::fromUtf8(c.listed));
    EXPECT_EQ(VersionNames::shortName(c.library.front(), c.library), QString::fromUtf8(c.shortName));
    // Every version's names differ from every other's.
    QSet<QString> listed;
    QSet<QString> shortNames;
    for (const VersionRecord& v : c.library) {
        // Lower-casing before insertion makes names that differ only in case collapse into one
        // entry. In the last case plain "WEB" and "web" would leave one entry for two versions,
        // and the size check would fail.
        listed.insert(VersionNames::listed(v, c.library).toLower());
        shortNames.insert(VersionNames::shortName(v, c.library).toLower());
    }
    EXPECT_EQ(listed.size(), qsizetype(c.library.size()));
    EXPECT_EQ(shortNames.size(), qsizetype(c.library.size()));
}

// The row's name becomes part of the test's name, so it must be unique and made of letters and
// digits, without spaces.
INSTANTIATE_TEST_SUITE_P(Cases, VersionNamesTable, ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<NamesCase>& info) { return std::string(info.param.name); });

} // namespace
