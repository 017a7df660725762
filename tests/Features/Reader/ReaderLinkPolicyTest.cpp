/*
 * Runs a table of links through the policy. Clicked web and mail links open outside, clicked links
 * of other foreign schemes are cancelled, and local or empty ones are allowed.
 */
#include "Features/Reader/ReaderLinkPolicy.h"

#include <gtest/gtest.h>

TEST(ReaderLinkPolicy, ClickedOutsideLinksLeaveThePageAndEverythingElseLoads)
{
    using D = ReaderLinkPolicy::Decision;
    const struct
    {
        const char* name;
        const char* url;
        // False for loads the user did not click. These are allowed even for a web address that a
        // click would send outside.
        bool clicked;
        D expected;
    } cases[] = {
        { "WebLink", "https://example.org/page", true, D::openExternally },
        { "PlainHttp", "http://example.org", true, D::openExternally },
        { "Mail", "mailto:someone@example.org", true, D::openExternally },
        { "FileLink", "file:///usr/share/verdanth/web/reader.html#x", true, D::allow },
        { "OtherScheme", "javascript:alert(1)", true, D::cancel },
        { "CustomScheme", "ftp://example.org/x", true, D::cancel },
        { "ClickWithoutUrl", "", true, D::allow },
        { "PageLoad", "file:///usr/share/verdanth/web/reader.html", false, D::allow },
        { "ScriptNavigation", "https://example.org", false, D::allow },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReaderLinkPolicy::decide(QUrl(QLatin1String(c.url)), c.clicked), c.expected) << c.name;
}
