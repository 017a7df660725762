#pragma once

#include "Core/Store/VersionRecord.h"

#include <QString>

#include <vector>

// How a version is named where the user picks or sees it. Abbreviations come from rules that give two KJV
// editions the same "KJV", so where one is shared the name adds what tells the versions apart: the title,
// or the id when the titles are the same too.
namespace VersionNames {

// "KJV — King James Version", the id added in parentheses when another version has the same abbreviation and
// title.
QString listed(const VersionRecord& version, const std::vector<VersionRecord>& all);

// "KJV", or "KJV (King James Version)" when the abbreviation is shared, "KJV (eng-kjv)" when the title is too.
QString shortName(const VersionRecord& version, const std::vector<VersionRecord>& all);

} // namespace VersionNames
