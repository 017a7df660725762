#pragma once

#include "Core/Support/Result.h"

#include <QString>

#include <functional>
#include <optional>

// The user's OpenRouter API key. Normally in the keyring (Secret Service through qtkeychain, service
// "Verdanth.OpenRouter", key "api-key"); with VERDANTH_DATA_DIR set or under a unit-test host in the file
// openrouter-key of the data root, readable by its owner only, and the keyring is never touched.
// VERDANTH_OPENROUTER_KEY, when not empty, is the key that load() gives in either mode.
//
// Every call decides the mode anew and caches nothing. Keyring calls wait in a local event loop, so the window
// keeps painting (and a locked keyring can show its unlock prompt) while the call looks synchronous; they must
// run on a thread with an event loop, normally the main thread.
namespace OpenRouterKeyStore {
inline constexpr const char* kService = "Verdanth.OpenRouter";
inline constexpr const char* kAccount = "api-key";
inline constexpr const char* kFileName = "openrouter-key";

// Never fails: anything unreadable reads as no key.
std::optional<QString> load();
// Stores the trimmed key; a key that is blank once trimmed removes the stored one instead.
// Fails with "Couldn't save the key in the keyring: <message>" when the keyring refuses (nothing is stored in
// the clear then), or with the file's error in override mode.
Status save(const QString& key);
// Never fails; removing a missing key does nothing.
void remove();

bool overrideMode();
// The key file in override mode; absent otherwise.
std::optional<QString> overrideFile();

// Called with the temporary file's path before it replaces the key file. Tests only.
void setBeforeReplaceHookForTesting(std::function<void(const QString&)> hook);
} // namespace OpenRouterKeyStore
