#pragma once

#include <QList>
#include <QString>

#include <optional>

// Dotted version texts ("1.4.2"): read as lists of numbers and ordered group by group, so 1.10 is above 1.9.
namespace UpdateVersion {

// The groups' values, or nothing when a group is empty, holds anything but ASCII digits or passes 64 bits.
// Blanks and tabs around the text are allowed; line breaks are not.
std::optional<QList<qint64>> parts(const QString& text);
// Negative, zero or positive as `a` is below, equal to or above `b` (missing groups count as 0); nothing when
// either text does not read.
std::optional<int> compare(const QString& a, const QString& b);
// Whether the release `version` (`build`) is newer than `than` (`thanBuild`): by version first, then by build.
// Never newer when either version does not read.
bool isNewer(const QString& version, qint64 build, const QString& than, qint64 thanBuild);
// Whether the running C library (gnu_get_libc_version(), or `running` when given) is at least `minimum`,
// read as major.minor.patch; a minimum that does not read is always met.
bool osAtLeast(const QString& minimum, const std::optional<QString>& running = std::nullopt);
// The running C library's version, such as "2.36".
QString libcVersion();

} // namespace UpdateVersion
