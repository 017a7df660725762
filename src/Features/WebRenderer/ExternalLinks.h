#pragma once

#include <QUrl>

#include <functional>
#include <optional>

// Addresses that leave the application's pages open in the user's own programs, and only these kinds:
// http, https and mailto (scheme compared as written).
namespace ExternalLinks {

bool isAllowed(const QUrl& url);
// The same test on an address as a page wrote it: the scheme must be written exactly so (no case folding).
std::optional<QUrl> parseAllowed(const QString& text);
// Opens an allowed address with the desktop's handler; false for any other address.
bool open(const QUrl& url);

// Tests replace the desktop handler; an empty function restores it.
void setOpenerForTesting(std::function<void(const QUrl&)> opener);

} // namespace ExternalLinks
