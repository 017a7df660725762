/*
 * Checks that a library interrupted in mid-save is recovered by the window's environment, the
 * headless import and the headless self-test alike. It commits a known version, fakes the
 * interrupted save once, and keeps the bytes of the database and its journal. Those bytes are put
 * back before each way in, because a successful opening rolls the journal back and so uses up the
 * damaged state.
 */
#include "Core/Store/AppDatabase.h"
#include "Features/Environment/AppEnvironment.h"

#include "Support/KilledWriter.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <functional>

#include <gtest/gtest.h>

// A save killed part-way (a headless import stopped with SIGKILL) leaves the library half written beside a hot
// rollback journal. Every way in opens it with its last committed rows.

TEST(InterruptedSave, WindowAndHeadlessModesOpenTheLastCommittedLibrary)
{
    auto dir = TestSupport::makeTempDir();
    const QString root = dir->filePath(QStringLiteral("lib"));
    const AppPaths paths(root);
    const QString file = paths.databaseFile();
    {
        // The scope closes the library before the interrupted save is staged on its file.
        auto db = AppDatabase::open(paths);
        ASSERT_TRUE(db.ok()) << db.error().message.toStdString();
        ASSERT_TRUE(KilledWriter::commitVersion(**db, 120).ok());
    }
    KilledWriter::leaveHotJournal(file, KilledWriter::kLibrarySave);
    const QByteArray halfWritten = TestSupport::readFile(file);
    const QByteArray journal = TestSupport::readFile(file + QStringLiteral("-journal"));

    const QStringList environment { QStringLiteral("VERDANTH_DATA_DIR=") + root };
    const struct
    {
        const char* name;
        std::function<void()> open;
    } ways[] = {
        { "window",
            [&] {
                AppEnvironment window { paths };
                ASSERT_TRUE(window.database()) << window.startupError().value_or(QString()).toStdString();
                KilledWriter::expectCommittedRows(*window.database(), 120);
            } },
        { "headless import",
            [&] {
                const auto run = TestSupport::runVerdanth({ QStringLiteral("--import") }, environment);
                EXPECT_EQ(run.exitCode, 0) << run.out.constData();
            } },
        { "headless self-test",
            [&] {
                const auto run = TestSupport::runVerdanth(
                    { QStringLiteral("--self-test"), QStringLiteral("--headless") }, environment);
                // Other checks may fail on this small library, so only the status for a library
                // that cannot be opened is ruled out.
                EXPECT_NE(run.exitCode, 2) << run.out.constData();
                EXPECT_FALSE(run.out.contains("Could not open database")) << run.out.constData();
            } },
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        // Write-ahead files left by the previous way belong to a different state of the database
        // and must not be combined with the restored one.
        for (const char* suffix : { "-wal", "-shm" })
            QFile::remove(file + QLatin1String(suffix));
        TestSupport::writeFile(file, halfWritten);
        TestSupport::writeFile(file + QStringLiteral("-journal"), journal);

        way.open();
        // The headless ways show only a status and output, so the rows are read here after each of
        // them.
        auto reopened = AppDatabase::open(paths);
        ASSERT_TRUE(reopened.ok()) << reopened.error().message.toStdString();
        KilledWriter::expectCommittedRows(**reopened, 120);
    }
}
