#pragma once

#include "Core/Support/Result.h"

#include <QString>

class DatabaseWriter;

// UpdateInstaller, part two: the copy of the library database taken just before an update replaces the program,
// so the library as the old version left it survives whatever the new version's migrations do.
namespace UpdateInstaller {

inline constexpr int kBackupsKept = 2;

// updates/backups below the data root.
QString backupFolder(const QString& updatesFolder);
// Copies the live database into updates/backups/pre-<version>-<build>.sqlite with SQLite's online backup. The copy
// is written under a temporary name and renamed over the target only once it is complete, so a failed copy leaves
// an earlier backup of that name, and every other, as it was. Then prunes to kBackupsKept. Returns the file.
Result<QString> backupDatabase(
    DatabaseWriter& database, const QString& updatesFolder, const QString& version, const QString& build);
// Deletes all but the `keep` newest backups (files named "pre-…" with the extension "sqlite"), by modification
// time; other entries are never touched. Never fails.
void pruneBackups(const QString& folder, int keep);

} // namespace UpdateInstaller
