#pragma once

#include <QString>

class QSettings;

// One-time copy of the preferences that earlier builds kept under another identifier.
namespace LegacyDefaults {
inline constexpr const char* kFlagKey = "VDMigratedLegacyDefaults";
inline constexpr const char* kLegacyIdentifier = "org.verdanth.Verdanth-legacy";

// Copies every legacy key that the store has no value for; the flag is set before copying, so the copy
// is tried at most once.
void migrateIfNeeded(QSettings& store, QSettings& legacy, const QString& ownIdentifier);
// The user's own and legacy preference scopes.
void migrateIfNeeded();
} // namespace LegacyDefaults
