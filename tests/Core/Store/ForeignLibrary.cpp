/*
 * Proves that opening the library over another program's database is refused without side effects.
 * The file names and their bytes are taken before the open and compared again after it.
 */
#include "ForeignLibrary.h"

#include "Core/Store/AppDatabase.h"
#include "Support/TestSupport.h"

#include <QDir>

#include <vector>

#include <gtest/gtest.h>

namespace ForeignLibrary {

QStringList filesBeside(const AppPaths& paths)
{
    return QDir(paths.root()).entryList({ QStringLiteral("library.sqlite*") }, QDir::Files, QDir::Name);
}

void expectRefusedAndLeftAlone(const AppPaths& paths, const QStringList& names)
{
    ASSERT_EQ(filesBeside(paths), names);
    // Read into memory before the open, because afterwards the disk could no longer show what the
    // files held.
    std::vector<QByteArray> before;
    for (const QString& name : names)
        before.push_back(TestSupport::readFile(QDir(paths.root()).filePath(name)));

    auto db = AppDatabase::open(paths);
    ASSERT_FALSE(db.ok());
    EXPECT_EQ(db.error().message,
        paths.databaseFile()
            + QStringLiteral(" was made by another program and is not a Verdanth library. It was left unchanged."));
    ASSERT_EQ(filesBeside(paths), names);
    for (qsizetype i = 0; i < names.size(); ++i)
        EXPECT_EQ(TestSupport::readFile(QDir(paths.root()).filePath(names[i])), before[size_t(i)])
            << names[i].toStdString();
}

} // namespace ForeignLibrary
