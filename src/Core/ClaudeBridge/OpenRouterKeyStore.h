#pragma once

#include "Core/Support/Result.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

// The user's OpenRouter API key. Normally in the keyring (Secret Service through qtkeychain, service
// "Verdanth.OpenRouter", key "api-key"); with VERDANTH_DATA_DIR set or under a unit-test host in the file
// openrouter-key of the data root, readable by its owner only, and the keyring is never touched. Nor is it with
// HOME empty or relative: no key is found there and a save fails.
// VERDANTH_OPENROUTER_KEY, when not empty, is the key that load() gives in either mode.
//
// Every call decides the mode anew and caches nothing. The synchronous keyring calls wait in a local event loop;
// the window's thread uses the asynchronous ones instead (findKey, loadAsync), which never wait: a locked keyring
// may keep its unlock prompt open for as long as the user leaves it.
namespace OpenRouterKeyStore {
inline constexpr const char* kService = "Verdanth.OpenRouter";
inline constexpr const char* kAccount = "api-key";
inline constexpr const char* kFileName = "openrouter-key";
inline constexpr const char* kEnvironmentVariable = "VERDANTH_OPENROUTER_KEY";
// The descriptor through which a relaunch hands the variable's key to the new instance (KeyHandOver).
inline constexpr const char* kHandOverVariable = "VERDANTH_OPENROUTER_KEY_FD";

// Moves a key given in VERDANTH_OPENROUTER_KEY out of the process's environment into memory, so that no process
// Verdanth starts (the web engine's, a browser opened for a link, the assistant's tools) inherits it. Called first
// thing at start; the key still reads as the variable's. A key the previous instance handed over through
// VERDANTH_OPENROUTER_KEY_FD is taken the same way, and the descriptor closed.
void takeKeyFromEnvironment();
// The variable's key: the live variable when set and not empty, else the one taken at start.
QString environmentKey();
// Forgets the key taken at start. Tests only.
void forgetTakenKeyForTesting();

// Never fails: anything unreadable reads as no key.
std::optional<QString> load();
// Stores the trimmed key; a key that is blank once trimmed removes the stored one instead.
// Fails with "Couldn't save the key in the keyring: <message>" when the keyring refuses (nothing is stored in
// the clear then), or with the file's error in override mode.
Status save(const QString& key);
// Never fails; removing a missing key does nothing.
void remove();

// What an asynchronous read found.
struct KeyRead
{
    std::optional<QString> key;
    // A key is stored but the keyring stayed locked (the unlock was refused or could not be asked for).
    bool locked = false;
};

// Whether a key is stored, when that is known without the keyring (the variable, or the file in override mode).
std::optional<bool> presenceWithoutKeyring();
// Whether a key is stored, learned without unlocking the keyring or reading the secret (a locked item counts).
// Where no Secret Service answers the search, the key is read instead, which may ask to unlock: call it once the
// first window is up. `done` runs later on the context's thread, unless the context is gone.
void findKey(QObject* context, std::function<void(bool)> done);
// Reads the key without waiting on this thread; `done` runs later on the context's thread. A locked keyring is
// asked to unlock only when a key is stored.
void loadAsync(QObject* context, std::function<void(KeyRead)> done);

// Stands in for the keyring in tests: `find` and `read` answer findKey and loadAsync (after the variable, in every
// mode). Cleared with empty functions.
struct TestKeyring
{
    std::function<void(std::function<void(bool)>)> find;
    std::function<void(std::function<void(KeyRead)>)> read;
};
void setKeyringForTesting(TestKeyring keyring);

bool overrideMode();
// The key file in override mode; absent otherwise.
std::optional<QString> overrideFile();

// Called with the temporary file's path before it replaces the key file. Tests only.
void setBeforeReplaceHookForTesting(std::function<void(const QString&)> hook);
} // namespace OpenRouterKeyStore
