/*
 * Maps a file extension to its MIME type; the extension is expected without its dot, so "PNG"
 * gives image/png, while ".png", an empty text or an unlisted extension gives the general binary
 * type.
 */
#include "Core/WebRenderer/AssetMime.h"

QString AssetMime::forExtension(const QString& extension)
{
    const QString ext = extension.toLower();
    if (ext == QLatin1String("png"))
        return QStringLiteral("image/png");
    if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg"))
        return QStringLiteral("image/jpeg");
    if (ext == QLatin1String("gif"))
        return QStringLiteral("image/gif");
    if (ext == QLatin1String("webp"))
        return QStringLiteral("image/webp");
    if (ext == QLatin1String("svg"))
        return QStringLiteral("image/svg+xml");
    if (ext == QLatin1String("pdf"))
        return QStringLiteral("application/pdf");
    return QStringLiteral("application/octet-stream");
}
