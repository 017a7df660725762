/*
 * Composes version names by checking the other versions for the same abbreviation or title,
 * ignoring case, and adding only what is needed to tell them apart. A version is skipped by its
 * id, so the list passed in may include the version being named.
 */
#include "Features/Navigator/VersionNames.h"

namespace VersionNames {

namespace {

bool same(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool abbrevShared(const VersionRecord& version, const std::vector<VersionRecord>& all)
{
    for (const VersionRecord& other : all) {
        if (other.id != version.id && same(other.abbrev, version.abbrev))
            return true;
    }
    return false;
}

bool abbrevAndTitleShared(const VersionRecord& version, const std::vector<VersionRecord>& all)
{
    for (const VersionRecord& other : all) {
        if (other.id != version.id && same(other.abbrev, version.abbrev) && same(other.title, version.title))
            return true;
    }
    return false;
}

} // namespace

QString listed(const VersionRecord& version, const std::vector<VersionRecord>& all)
{
    QString text = version.abbrev + QStringLiteral(" \u2014 ") + version.title;
    if (abbrevAndTitleShared(version, all))
        text += QStringLiteral(" (") + version.id + QLatin1Char(')');
    return text;
}

QString shortName(const VersionRecord& version, const std::vector<VersionRecord>& all)
{
    if (!abbrevShared(version, all))
        return version.abbrev;
    // If three versions share an abbreviation and two of them also a title, those two are told
    // apart by id and the third by its title.
    const QString apart = abbrevAndTitleShared(version, all) ? version.id : version.title;
    return version.abbrev + QStringLiteral(" (") + apart + QLatin1Char(')');
}

} // namespace VersionNames
