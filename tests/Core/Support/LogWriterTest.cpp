/*
 * Checks the log file's line format, its order and its behaviour when the file or folder is not
 * available. A writer takes a folder, creates it if needed and appends to app.log there; the tests
 * read or look for that file only after flush() or after the writer is destroyed, because append()
 * alone is not relied on to have written it. Failures must stay silent, so those tests look only
 * at what is on disk.
 */
#include "Core/Support/LogWriter.h"

#include "Support/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <thread>

TEST(LogWriter, LineFormat)
{
    // The 450 milliseconds do not appear in the stamp, which ends at whole seconds.
    const QDateTime when(QDate(2025, 3, 1), QTime(9, 14, 7, 450), Qt::UTC);
    EXPECT_EQ(LogWriter::formatLine(when, "INFO", QStringLiteral("Opened library at /x/library.sqlite")),
        QByteArray("2025-03-01T09:14:07Z [INFO] Opened library at /x/library.sqlite\n"));
    // A line feed inside the message is kept, so one entry can cover several lines of the file.
    EXPECT_EQ(LogWriter::formatLine(when, "ERROR", QStringLiteral("two\nlines é")),
        QByteArray("2025-03-01T09:14:07Z [ERROR] two\nlines \xc3\xa9\n"));
}

TEST(LogWriter, CreatesFolderAndAppendsAcrossRunsInOrder)
{
    auto dir = TestSupport::makeTempDir();
    const QString logs = dir->filePath(QStringLiteral("root/logs"));
    {
        // There is no flush() here: ending the block must be enough to get the line written, and
        // the second writer must append to it.
        LogWriter writer(logs);
        writer.append("INFO", QStringLiteral("first run"));
    }
    {
        LogWriter writer(logs);
        std::thread worker([&] {
            for (int i = 0; i < 200; ++i)
                writer.append("ERROR", QStringLiteral("worker %1").arg(i));
        });
        // Joining first fixes the order, as the main thread's line can then only come after all
        // 200 from the worker.
        worker.join();
        writer.append("INFO", QStringLiteral("main after worker"));
        writer.flush();
    }
    const QList<QByteArray> lines = TestSupport::readFile(logs + QStringLiteral("/app.log")).split('\n');
    ASSERT_EQ(lines.size(), 203); // 202 lines and the empty text after the last line feed
    const QRegularExpression shape(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ \[(INFO|ERROR)\] .+$)"));
    for (int i = 0; i < 202; ++i)
        EXPECT_TRUE(shape.match(QString::fromUtf8(lines[i])).hasMatch()) << lines[i].constData();
    EXPECT_TRUE(lines[0].endsWith("[INFO] first run"));
    for (int i = 0; i < 200; ++i)
        EXPECT_TRUE(lines[i + 1].endsWith(QStringLiteral("[ERROR] worker %1").arg(i).toUtf8()));
    EXPECT_TRUE(lines[201].endsWith("[INFO] main after worker"));
}

TEST(LogWriter, RemovedFileIsNotRecreatedWhileOpen)
{
    auto dir = TestSupport::makeTempDir();
    const QString file = dir->filePath(QStringLiteral("logs/app.log"));
    LogWriter writer(dir->filePath(QStringLiteral("logs")));
    writer.append("INFO", QStringLiteral("one"));
    // Makes sure the file exists before it is removed.
    writer.flush();
    ASSERT_TRUE(QFile::remove(file));
    writer.append("INFO", QStringLiteral("two"));
    writer.flush();
    EXPECT_FALSE(QFile::exists(file));
}

TEST(LogWriter, UncreatableFolderFailsSilently)
{
    auto dir = TestSupport::makeTempDir();
    QFile plain(dir->filePath(QStringLiteral("plain")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    // The logs folder would have to lie below a regular file, so it cannot be created; append()
    // and flush() must still return normally.
    LogWriter writer(dir->filePath(QStringLiteral("plain/logs")));
    writer.append("ERROR", QStringLiteral("lost"));
    writer.flush();
    EXPECT_FALSE(QFile::exists(dir->filePath(QStringLiteral("plain/logs/app.log"))));
}

TEST(LogWriter, WithoutALogsFolderWritesNothingInTheCurrentFolder)
{
    auto dir = TestSupport::makeTempDir();
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir->path()));
    {
        // Braces are needed, since with parentheses this would declare a function. The empty
        // folder must not turn into a relative app.log, which would land in the current folder.
        LogWriter writer { QString() };
        writer.append("ERROR", QStringLiteral("Failed to open library database: no data folder"));
        writer.flush();
    }
    // Leaves the temporary folder before it is deleted at the end of the test.
    QDir::setCurrent(previous);
    EXPECT_EQ(QDir(dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}
