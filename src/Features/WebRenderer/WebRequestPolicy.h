#pragma once

#include <QStringList>
#include <QWebEngineUrlRequestInterceptor>

// What a page may load: local files only inside its folders, the asset scheme and inline data, and for the
// Markdown viewer the map tiles; everything else (other files, any remote address) is blocked.
class WebRequestPolicy : public QWebEngineUrlRequestInterceptor
{
    Q_OBJECT
public:
    struct Rules
    {
        QStringList readableFolders;
        bool allowAssets = false;
        bool allowMapTiles = false;
    };

    explicit WebRequestPolicy(Rules rules, QObject* parent = nullptr);

    bool allows(const QUrl& url, QWebEngineUrlRequestInfo::ResourceType type) const;
    void interceptRequest(QWebEngineUrlRequestInfo& info) override;

    // The one host that serves the tiles drawn under maps.
    static QString mapTileHost();

private:
    QStringList m_folders; // canonical, each ending in "/"
    Rules m_rules;
};
