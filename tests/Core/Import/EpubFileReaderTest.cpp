/*
 * Checks that a path is read into memory whole with its SHA-256, or refused with a message that
 * names the file. Reads go through a helper that runs them on another thread with a time limit,
 * because pipes and devices could otherwise block or never end. The fixture supplies a temporary
 * folder for the files, links and pipes, and the byte bound is tried with small limits as well as
 * the real one.
 */
#include "Core/Import/EpubFileReader.h"

#include "Support/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString sha256(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Reads on another thread so that a read that blocks fails the test instead of hanging it.
Result<EpubFileReader::Contents> readWithin(const QString& path, qint64 maxBytes = EpubFileReader::kMaxBytes)
{
    // Captures by value, so the thread has its own path and limit.
    auto reading = std::async(std::launch::async, [=] { return EpubFileReader::read(path, maxBytes); });
    // Returning after the time limit would not help: the destructor of a future from std::async
    // waits for the task, and so for the same blocked read.
    if (reading.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "reading " << path.toStdString() << " blocked";
        std::abort(); // the blocked thread cannot be joined
    }
    return reading.get();
}

class EpubFileReaderTest : public testing::Test
{
protected:
    void SetUp() override { m_dir = TestSupport::makeTempDir(); }

    // The file is closed when the function returns, so the bytes are on disk before a test reads
    // the path.
    QString write(const QString& name, const QByteArray& bytes) const
    {
        QFile file(m_dir->filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }

    std::unique_ptr<QTemporaryDir> m_dir;
};

TEST_F(EpubFileReaderTest, ReadsARegularFileWholeWithItsHash)
{
    // The 17 extra bytes keep the length from being a multiple of a usual block size, so a lost
    // last block would show. The pattern runs through all 256 byte values, zero included, since 7
    // is odd.
    QByteArray bytes;
    for (int i = 0; i < 3 * 1024 * 1024 + 17; ++i)
        bytes.append(char(i * 7));
    const QString path = write(QStringLiteral("Bible.epub"), bytes);
    // A link to a regular file is read like the file.
    ASSERT_EQ(::symlink(QFile::encodeName(path).constData(),
                  QFile::encodeName(m_dir->filePath(QStringLiteral("link.epub"))).constData()),
        0);
    for (const QString& name : { QStringLiteral("Bible.epub"), QStringLiteral("link.epub") }) {
        const auto contents = readWithin(m_dir->filePath(name));
        ASSERT_TRUE(contents) << contents.error().message.toStdString();
        EXPECT_EQ(contents->bytes, bytes);
        EXPECT_EQ(contents->contentHash, sha256(bytes));
    }
    // An empty file is no error here: it gives no bytes and the hash of empty input.
    const auto empty = readWithin(write(QStringLiteral("empty.epub"), {}));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->contentHash, sha256({}));
}

TEST_F(EpubFileReaderTest, RefusesWhatIsNotARegularFileWithoutBlocking)
{
    // Opening a pipe for reading normally waits for a writer, and none ever comes here. The link
    // must be judged by its target, while the message keeps the link's own name.
    const QString fifo = m_dir->filePath(QStringLiteral("pipe.epub"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString fifoLink = m_dir->filePath(QStringLiteral("pipe-link.epub"));
    ASSERT_EQ(::symlink(QFile::encodeName(fifo).constData(), QFile::encodeName(fifoLink).constData()), 0);
    ASSERT_TRUE(QDir(m_dir->path()).mkdir(QStringLiteral("Books")));

    // The two devices differ in how they read: /dev/zero never ends and /dev/null ends at once.
    // Both must be refused for what they are and not for their size. The folder with a trailing
    // slash must still be called Books.
    const struct
    {
        QString path;
        QString message;
    } cases[] = {
        { fifo, QStringLiteral("Could not read pipe.epub: it is not a regular file.") },
        { fifoLink, QStringLiteral("Could not read pipe-link.epub: it is not a regular file.") },
        { QStringLiteral("/dev/zero"), QStringLiteral("Could not read zero: it is not a regular file.") },
        { QStringLiteral("/dev/null"), QStringLiteral("Could not read null: it is not a regular file.") },
        { m_dir->filePath(QStringLiteral("Books")), QStringLiteral("Could not read Books: it is a folder.") },
        { m_dir->filePath(QStringLiteral("Books/")), QStringLiteral("Could not read Books: it is a folder.") },
        { QStringLiteral("/"), QStringLiteral("Could not read /: it is a folder.") },
        { m_dir->filePath(QStringLiteral("gone.epub")),
            QStringLiteral("Could not read gone.epub: No such file or directory.") },
        { QString(), QStringLiteral("No file was named.") },
    };
    for (const auto& c : cases) {
        const auto contents = readWithin(c.path);
        ASSERT_FALSE(contents) << c.path.toStdString();
        EXPECT_EQ(contents.error().message, c.message) << c.path.toStdString();
    }
}

TEST_F(EpubFileReaderTest, StopsAtTheByteBound)
{
    // Refused by its size before a byte is read.
    const QString big = write(QStringLiteral("big.epub"), QByteArray(4096, 'x'));
    // One byte too many for the limit. The message gives the limit in whole megabytes, so 4095
    // bytes appear as 0 MB.
    const auto refused = readWithin(big, 4095);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
        QStringLiteral("Could not read big.epub: it is larger than 0 MB, far more than any EPUB Bible."));
    // The bound is inclusive: 4096 bytes pass a limit of 4096.
    const auto exact = readWithin(big, 4096);
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->bytes.size(), 4096);

    // A file whose size reads as 0 is still cut off while it is read.
    const auto status = readWithin(QStringLiteral("/proc/self/status"), 16);
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().message.endsWith(QStringLiteral("far more than any EPUB Bible.")))
        << status.error().message.toStdString();

    // The bound holds for the real limit too: a sparse file past it is refused at once.
    QFile sparse(m_dir->filePath(QStringLiteral("huge.epub")));
    ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
    // Extends the file without writing its content, so the test need not fill 512 MB. One byte
    // past the limit is the smallest size that must be refused.
    ASSERT_TRUE(sparse.resize(EpubFileReader::kMaxBytes + 1));
    sparse.close();
    const auto huge = readWithin(sparse.fileName());
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().message,
        QStringLiteral("Could not read huge.epub: it is larger than 512 MB, far more than any EPUB Bible."));
}

TEST(EpubFileReaderName, IsTheLastComponentOrThePathItself)
{
    EXPECT_EQ(EpubFileReader::displayName(QStringLiteral("/tmp/a/Bible.epub")), QStringLiteral("Bible.epub"));
    // Trailing slashes are dropped before the last component is taken. The root has no component,
    // so it stands for itself, and an empty path is shown as a pair of quotes to keep messages
    // readable.
    EXPECT_EQ(EpubFileReader::displayName(QStringLiteral("/tmp/a/Books//")), QStringLiteral("Books"));
    EXPECT_EQ(EpubFileReader::displayName(QStringLiteral("/")), QStringLiteral("/"));
    EXPECT_EQ(EpubFileReader::displayName(QString()), QStringLiteral("\"\""));
}

} // namespace
