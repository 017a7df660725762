#pragma once

#include <QUrl>

// What the reader's web page may do with a navigation. Pure, so the page implementation and tests share it.
namespace ReaderLinkPolicy {

enum class Decision {
    allow, // load it in the page
    openExternally, // cancel, and hand the address to the desktop's default handler
    cancel, // cancel and do nothing
};

// A clicked link to anything but a file leaves the page: web and mail addresses open outside, other schemes
// are refused. Every other navigation (the page's own load, file links, script navigations) is allowed.
Decision decide(const QUrl& url, bool linkActivated);

} // namespace ReaderLinkPolicy
