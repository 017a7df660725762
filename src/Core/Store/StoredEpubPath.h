#pragma once

#include "Core/Store/VersionRecord.h"
#include "Core/Support/AppPaths.h"
#include "Core/Support/Result.h"

#include <QString>

// The one way to turn a version id or a stored epubPath into a file under epubs/. A version id comes from the
// user's file name, a catalogue entry or the database, so it is checked before it names a file.
namespace StoredEpubPath {
// Whether the id can name a file: not empty, no "/", "\" or NUL, and not "." or "..".
Status checkId(const QString& versionId);
// "epubs/<id>.epub", relative to the data root.
Result<QString> relativePath(const QString& versionId);
// The absolute path of "epubs/<id>.epub" under the data root.
Result<QString> absolutePath(const AppPaths& paths, const QString& versionId);
// The absolute path of a stored epubPath, which must name a file directly inside epubs/.
Result<QString> resolve(const AppPaths& paths, const QString& epubPath);
// The version's stored copy: its epubPath, or "epubs/<id>.epub" when it has none.
Result<QString> fileOf(const AppPaths& paths, const VersionRecord& version);
// Whether the version's stored copy is not there to be read (an import killed in an older release, a file deleted
// by hand, a restored backup, which holds no EPUBs).
bool isMissing(const AppPaths& paths, const VersionRecord& version);
} // namespace StoredEpubPath
