#pragma once

#include "Core/Support/Result.h"

#include <QString>

#include <optional>

// The file handling of attached files. The system's temporary folder is shared by every user of the machine, so
// copies wait in a folder of our own there (0700, owned by us, no symbolic link), each copy readable by its owner
// only (0600). Stored rows are outside input (a restored backup writes them): only copies inside that folder are
// ever copied on, and a stored file name is reduced to one plain path component.
namespace AskAttachments {
// Files below this size that are UTF-8 go inline; only this much is read to decide.
inline constexpr qint64 kInlineLimit = 400'000;

// <base>/verdanth-ask-<uid>, made when missing; refused when someone else owns it or it is not a plain folder.
Result<QString> privateFolder(const QString& base);
// The file's bytes copied in pieces to a new file (never an existing one) at `destination`, mode 0600. A failed
// copy leaves no file behind.
Status copyFile(const QString& source, const QString& destination);
// The last path component of a stored file name, "file" for none; none for "", "." or "..".
std::optional<QString> safeFileName(const std::optional<QString>& fileName);
// True when `path` is a regular file (not a link) directly inside `folder`.
bool isDirectlyInside(const QString& path, const QString& folder);
} // namespace AskAttachments
