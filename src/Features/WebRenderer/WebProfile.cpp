/*
 * Makes the engine profile that pages share and does the set-up that must come before the
 * application object. prepareBeforeApplication() runs first and notes whether drawing is in
 * software; shared() builds the profile on first use and logs that note.
 */
#include "Features/WebRenderer/WebProfile.h"

#include "Core/Support/AppLog.h"
#include "Core/Support/AppPaths.h"
#include "Features/WebRenderer/AssetSchemeHandler.h"
#include "Features/WebRenderer/GraphicsSetup.h"
#include "Features/WebRenderer/PageAccessibility.h"

#include <QCoreApplication>
#include <QPointer>
#include <QWebEngineProfile>

namespace {

bool g_drawsInSoftware = false;

} // namespace

QWebEngineProfile* WebProfile::create(const QString& assetsDirectory, QObject* parent)
{
    // Without a storage name the profile is off the record: no cache, cookies or storage on disk.
    auto* profile = new QWebEngineProfile(parent);
    profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    profile->setSpellCheckEnabled(false);
    // The handler is a child of the profile and so is deleted along with it.
    profile->installUrlSchemeHandler(QByteArrayLiteral("asset"), new AssetSchemeHandler(assetsDirectory, profile));
    return profile;
}

QWebEngineProfile* WebProfile::shared()
{
    // A QPointer, because the application object owns the profile: once that deletes it, this
    // reads as null instead of dangling.
    static QPointer<QWebEngineProfile> profile;
    if (!profile) {
        if (g_drawsInSoftware)
            AppLog::info(QStringLiteral("Pages are drawn in software: this machine has no GPU render node"));
        profile = create(AppPaths::shared().assetsDir(), QCoreApplication::instance());
    }
    return profile;
}

void WebProfile::prepareBeforeApplication()
{
    // The engine accepts custom schemes only before the application object exists; the environment
    // variables must likewise be in place before the engine reads them.
    AssetSchemeHandler::registerScheme();
    g_drawsInSoftware = GraphicsSetup::applyBeforeApplication();
    PageAccessibility::applyBeforeApplication();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}
