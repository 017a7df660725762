/*
 * Decides for each request of a web page whether it may load, and blocks the rest. The constructor
 * resolves the readable folders once into path prefixes; interceptRequest then asks allows, which
 * judges by scheme and ends in a refusal, so a new scheme stays blocked until a branch admits it.
 */
#include "Features/WebRenderer/WebRequestPolicy.h"

#include <QFileInfo>
#include <QUrl>

WebRequestPolicy::WebRequestPolicy(Rules rules, QObject* parent)
    : QWebEngineUrlRequestInterceptor(parent)
    , m_rules(std::move(rules))
{
    for (const QString& folder : m_rules.readableFolders) {
        const QString canonical = QFileInfo(folder).canonicalFilePath();
        // A folder that does not exist resolves to an empty path and is dropped. The closing slash
        // keeps /a/book from also matching /a/book2/x.
        if (!canonical.isEmpty())
            m_folders << (canonical.endsWith(QLatin1Char('/')) ? canonical : canonical + QLatin1Char('/'));
    }
}

QString WebRequestPolicy::mapTileHost()
{
    return QStringLiteral("tile.openstreetmap.org");
}

bool WebRequestPolicy::allows(const QUrl& url, QWebEngineUrlRequestInfo::ResourceType type) const
{
    const QString scheme = url.scheme();
    if (scheme == QLatin1String("data") || scheme == QLatin1String("blob"))
        return true;
    if (scheme == QLatin1String("asset"))
        return m_rules.allowAssets;
    if (scheme == QLatin1String("file")) {
        // Links resolved here, so a link inside a folder cannot reach outside it.
        const QString path = QFileInfo(url.toLocalFile()).canonicalFilePath();
        // A file that does not exist resolves to nothing and is refused.
        if (path.isEmpty())
            return false;
        for (const QString& folder : m_folders) {
            if (path.startsWith(folder))
                return true;
        }
        return false;
    }
    if (scheme == QLatin1String("https") && m_rules.allowMapTiles && type == QWebEngineUrlRequestInfo::ResourceTypeImage
        && url.host().compare(mapTileHost(), Qt::CaseInsensitive) == 0)
        return true;
    return false;
}

void WebRequestPolicy::interceptRequest(QWebEngineUrlRequestInfo& info)
{
    if (!allows(info.requestUrl(), info.resourceType()))
        info.block(true);
}
