#pragma once

#include "Core/Store/DatabaseMigrator.h"

// The library schema as three named migrations: v1, v2-companions, v3-ask-cost.
namespace LibrarySchema {
DatabaseMigrator migrator();
}
