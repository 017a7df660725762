#pragma once

#include "Core/Store/AppDatabase.h"
#include "Core/Store/VerseSearchIndex.h"

#include <QElapsedTimer>

#include <memory>

// Builds the verse index on the library's write connection, as a build reads it in the application, and gives how
// long that took in `ms`.
inline Result<std::shared_ptr<const VerseSearchIndex>> timedIndexBuild(AppDatabase& database, double& ms)
{
    QElapsedTimer clock;
    clock.start();
    auto built = database.writer().read([](SqliteConnection& c) -> Result<std::shared_ptr<const VerseSearchIndex>> {
        return VerseSearchIndex::build(c);
    });
    ms = double(clock.nsecsElapsed()) / 1e6;
    return built;
}
