#pragma once

#include <QString>

// The MIME types of the files the asset scheme serves, by extension (compared in lower case). Shared by the
// scheme handler, which serves the files, and the Study image import, which records them.
namespace AssetMime {
// "image/png", "image/jpeg", "image/gif", "image/webp", "image/svg+xml", "application/pdf", else
// "application/octet-stream".
QString forExtension(const QString& extension);
} // namespace AssetMime
