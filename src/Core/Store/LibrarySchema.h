#pragma once

#include "Core/Store/DatabaseMigrator.h"

// The library schema as named migrations, applied in this order: v1, v2-companions, v3-ask-cost,
// v4-notes-fts-owner, v4-verse-by-version.
namespace LibrarySchema {
DatabaseMigrator migrator();
}
