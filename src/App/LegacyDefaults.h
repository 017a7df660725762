#pragma once

#include <QString>

#include <optional>

class QSettings;

// One-time copy of the preferences that earlier builds kept under another identifier.
namespace LegacyDefaults {
inline constexpr const char* kFlagKey = "VDMigratedLegacyDefaults";
inline constexpr const char* kLegacyIdentifier = "org.verdanth.Verdanth-legacy";

// Copies every legacy key that the store has no value for; the flag is set before copying, so the copy
// is tried at most once.
void migrateIfNeeded(QSettings& store, QSettings& legacy, const QString& ownIdentifier);
// The folder the user's preferences live in: XDG_CONFIG_HOME when it is an absolute path, else .config in HOME
// when that is one. A relative name would put the preferences wherever the process happens to start, so, as with
// the data root, there is then no folder at all.
std::optional<QString> preferencesFolder();
// The user's own and legacy preference scopes, kept in the given preferences folder.
void migrateIfNeeded(const QString& folder);
// Without a preferences folder, every QSettings of the process keeps its values in a private temporary folder,
// removed at exit, instead of wherever Qt would derive from a relative HOME: the values last for this run only.
// False when no such folder could be made; the preferences are then not kept at all.
bool keepPreferencesForThisRunOnly();
} // namespace LegacyDefaults
