/*
 * Sorts navigations by click and scheme; the last line is the default, so a clicked relative
 * address, which has no scheme, is cancelled.
 */
#include "Features/Reader/ReaderLinkPolicy.h"

ReaderLinkPolicy::Decision ReaderLinkPolicy::decide(const QUrl& url, bool linkActivated)
{
    if (!linkActivated || url.isEmpty())
        return Decision::allow;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("file"))
        return Decision::allow;
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto"))
        return Decision::openExternally;
    return Decision::cancel;
}
