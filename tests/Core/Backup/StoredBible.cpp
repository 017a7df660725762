/*
 * Test fixture that writes a sample EPUB, runs it through the real importer, and then reads back
 * the library's stored copy, so name and bytes come from the import rather than from the source
 * file.
 */
#include "StoredBible.h"

#include "Core/Canon/Canon.h"
#include "Core/EPUB/MiniBible.h"
#include "Core/Import/EPUBImporter.h"
#include "Core/Store/StoredEpubPath.h"
#include "Support/TestSupport.h"

#include <QFileInfo>

#include <gtest/gtest.h>

StoredBible StoredBible::import(
    const std::shared_ptr<AppDatabase>& database, const AppPaths& paths, const QString& folder, const QString& name)
{
    StoredBible stored;
    const QString bible = folder + QLatin1Char('/') + name + QStringLiteral(".epub");
    EXPECT_TRUE(MiniBible::write(bible, MiniBible::sample(name)));
    const Canon canon = Canon::loadOrEmpty(TestSupport::resourcesDir());
    auto imported = EPUBImporter(database, paths, canon, TestSupport::resourcesDir()).importEPUB(bible, {});
    // EXPECT rather than ASSERT, whose bare return does not compile in a function returning a
    // value.
    EXPECT_TRUE(imported);
    if (imported) {
        stored.fileName = QFileInfo(*StoredEpubPath::fileOf(paths, imported->version)).fileName();
        stored.bytes = TestSupport::readFile(paths.epubsDir() + QLatin1Char('/') + stored.fileName);
    }
    return stored;
}
