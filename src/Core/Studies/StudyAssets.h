#pragma once

#include "Core/Studies/Study.h"

#include <QList>
#include <QString>

#include <optional>

// Copies the images an answer shows from the Ask conversation's session folder into the data root's assets
// folder, so a Study outlives its conversation, and points the Markdown at asset://<file name>.
namespace StudyAssets {

struct Copied
{
    QString markdown; // the rewritten text
    QList<AssetRecord> assets; // the images copied, in text order
};

// Reports nothing: an image that cannot be imported stays as it was. Without a session folder the text comes back
// unchanged. Only regular files that lie inside the session folder once every link is resolved are copied: the
// assistant writes that folder and may leave a symbolic link pointing anywhere.
Copied importImages(const QString& markdown, const std::optional<QString>& sessionFolder, const QString& assetsDir);

} // namespace StudyAssets
