/*
 * Builds a temporary library by running the real importer on two EPUB files and gives every caller
 * the same object, so a change one test makes to its database is still there for later tests in
 * the process.
 */
#pragma once

#include "Core/Canon/Canon.h"
#include "Core/Import/EPUBImporter.h"
#include "Core/Store/AppDatabase.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

// A library holding the two real Bibles, imported once per process; eng-kjv is the default version.
struct Bibles
{
    // Declared first and so destroyed last, after this object has let go of the database stored
    // inside it.
    std::unique_ptr<QTemporaryDir> dir = TestSupport::makeTempDir();
    AppPaths paths { dir->filePath(QStringLiteral("lib")) };
    std::shared_ptr<AppDatabase> database = *AppDatabase::open(paths);
    QString gutenbergId;

    static Bibles& shared()
    {
        static Bibles bibles = [] {
            Bibles made;
            const EPUBImporter importer(made.database, made.paths, Canon::shared());
            auto kjv = importer.importEPUB(TestSupport::sharedTestData(QStringLiteral("epub/ebible/eng-kjv.epub")), {});
            EXPECT_TRUE(kjv);
            auto pg = importer.importEPUB(
                TestSupport::sharedTestData(QStringLiteral("epub/gutenberg/pg10-images-3.epub")), {});
            EXPECT_TRUE(pg);
            // Stays empty if the import failed; the EXPECT above records that without stopping the
            // set-up.
            made.gutenbergId = pg ? pg->version.id : QString();
            EXPECT_TRUE(made.database->setSetting(QStringLiteral("library.defaultVersion"), QStringLiteral("eng-kjv")));
            return made;
        }();
        return bibles;
    }
};
