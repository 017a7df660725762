/*
 * Runs the zip writer and extractor against real files in a fresh temporary directory. Ordinary
 * folders are packed and unpacked again and compared by name and content. The refusal tests build
 * archives with ZipBuilder whose names, modes, sizes or checksums are wrong, or take a stored
 * fixture, and hand them to extract under chosen Limits. Their outcome is judged by the returned
 * status, by what is left on disk and, where a removed file would hide the work done, by the
 * number of bytes this process wrote.
 */
#include "Core/Backup/BackupZip.h"

#include "Core/EPUB/ZipBuilder.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <zip.h>

#include <functional>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

using TestSupport::writeFile;

// Every path below the folder, relative, folders with a trailing "/".
QStringList listing(const QString& folder)
{
    QStringList names;
    // Hidden and System entries are asked for so that leftover dot files, pipes and dangling links
    // show up too. Links to folders are listed but not descended into, because FollowSymlinks is
    // not set.
    QDirIterator it(
        folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        names << QDir(folder).relativeFilePath(it.filePath())
                + (it.fileInfo().isDir() ? QStringLiteral("/") : QString());
    }
    // The iterator promises no order, so the names are sorted before callers compare them with
    // fixed lists.
    names.sort();
    return names;
}

// Plain copies of what libzip reports, because the name it hands out belongs to the open archive
// and is gone after zip_close. The size is the uncompressed one.
struct ZipEntryFacts
{
    QString name;
    quint16 method;
    qint64 size;
};

std::vector<ZipEntryFacts> readEntries(const QString& path)
{
    std::vector<ZipEntryFacts> facts;
    int error = 0;
    // ZIP_CHECKCONS makes libzip compare the archive's headers with each other while opening, so
    // an inconsistent file gives null here. The caller then sees a failed expectation and an empty
    // list. EXPECT is used because ASSERT cannot return from a function that has a result.
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    EXPECT_NE(archive, nullptr);
    if (!archive)
        return facts;
    // Walks by index, so the result keeps the order of the archive's directory and a caller can
    // check the order as well as the names.
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, zip_uint64_t(i), 0, &stat);
        facts.push_back({ QString::fromUtf8(stat.name), stat.comp_method, qint64(stat.size) });
    }
    zip_close(archive);
    return facts;
}

TEST(BackupZip, WritesStoredEntriesWithRelativeNamesAndReadsThemBack)
{
    auto dir = TestSupport::makeTempDir();
    const QString staging = dir->filePath(QStringLiteral("staging"));
    const QString assets = dir->filePath(QStringLiteral("live-assets"));
    // A run of one letter would shrink greatly under compression, so the ZIP_CM_STORE check below
    // means something for this entry.
    writeFile(staging + QStringLiteral("/library.sqlite"), QByteArray(100000, 'x'));
    writeFile(staging + QStringLiteral("/export/notes.md"), "# Notes\n");
    // The explicit length and the byte 0x89, which is not valid UTF-8 here, make this a check that
    // content passes through as raw bytes. The accented file name below does the same for names.
    writeFile(assets + QStringLiteral("/ab12.png"), QByteArray("\x89PNG\r\n", 6) + QByteArray(5000, '\1'));
    writeFile(assets + QStringLiteral("/nested/é.jpg"), "jpeg");

    const QString archive = dir->filePath(QStringLiteral("out.zip"));
    ASSERT_TRUE(BackupZip::write({ { staging, QString() }, { assets, QStringLiteral("assets") } }, archive));

    QStringList names;
    for (const ZipEntryFacts& entry : readEntries(archive)) {
        names << entry.name;
        EXPECT_EQ(entry.method, ZIP_CM_STORE) << entry.name.toStdString();
    }
    // Sources come in the order given, here staging before assets, sorted within each and with a
    // folder ahead of its contents. The "assets" prefix gets a folder entry of its own, while the
    // empty prefix adds none.
    EXPECT_EQ(names,
        (QStringList { "export/", "export/notes.md", "library.sqlite", "assets/", "assets/ab12.png", "assets/nested/",
            "assets/nested/é.jpg" }));

    const QString out = dir->filePath(QStringLiteral("out"));
    QDir().mkpath(out);
    ASSERT_TRUE(BackupZip::extract(archive, out));
    // The same seven names as above, but in the sorted order of listing(), so "assets/" now comes
    // first.
    EXPECT_EQ(listing(out),
        (QStringList { "assets/", "assets/ab12.png", "assets/nested/", "assets/nested/é.jpg", "export/",
            "export/notes.md", "library.sqlite" }));
    EXPECT_EQ(TestSupport::readFile(out + QStringLiteral("/assets/ab12.png")),
        TestSupport::readFile(assets + QStringLiteral("/ab12.png")));
    EXPECT_EQ(TestSupport::readFile(out + QStringLiteral("/library.sqlite")), QByteArray(100000, 'x'));
}

TEST(BackupZip, WriteRefusesAnExistingTargetAndLeavesItAlone)
{
    auto dir = TestSupport::makeTempDir();
    const QString staging = dir->filePath(QStringLiteral("staging"));
    writeFile(staging + QStringLiteral("/a"), "a");
    const QString archive = dir->filePath(QStringLiteral("out.zip"));
    // The target holds known text, so the comparison at the end catches truncation as well as
    // removal or replacement.
    writeFile(archive, "earlier");
    EXPECT_FALSE(BackupZip::write({ { staging, QString() } }, archive));
    EXPECT_EQ(TestSupport::readFile(archive), "earlier");
}

TEST(BackupZip, WriteFailsOnAFifoWithoutLeavingAFile)
{
    auto dir = TestSupport::makeTempDir();
    const QString staging = dir->filePath(QStringLiteral("staging"));
    writeFile(staging + QStringLiteral("/a"), "a");
    // A pipe is neither a file nor a folder. Opening it for reading would block, as nothing writes
    // to it, so it has to be recognised by its type. The ordinary file "a" sorts before it, so
    // work on the archive may already have begun when the pipe is met.
    ASSERT_EQ(::mkfifo(QFile::encodeName(staging + QStringLiteral("/pipe")).constData(), 0600), 0);
    const QString archive = dir->filePath(QStringLiteral("out.zip"));
    EXPECT_FALSE(BackupZip::write({ { staging, QString() } }, archive));
    EXPECT_FALSE(QFileInfo::exists(archive));
}

// Fills in name and data and leaves the other fields at their defaults, so that a case changes
// just the one property it is about.
ZipBuilder::Entry entry(const QByteArray& name, const QByteArray& data)
{
    ZipBuilder::Entry e;
    e.name = name;
    e.data = data;
    return e;
}

struct HostileCase
{
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits or underscores, as GoogleTest requires.
    const char* name;
    // A function rather than finished bytes, so an archive is built when its own test runs and not
    // while the table is initialised.
    std::function<QByteArray()> archive;
    // A file that must not exist afterwards, relative to the extraction folder.
    const char* absent = nullptr;
};

class HostileArchive : public testing::TestWithParam<HostileCase>
{
};

TEST_P(HostileArchive, FailsAndWritesNothingOutsideOrPartial)
{
    auto dir = TestSupport::makeTempDir();
    const QString path = dir->filePath(QStringLiteral("hostile.zip"));
    writeFile(path, GetParam().archive());
    // Two levels deep on purpose: from sandbox/out, "../x" leads to sandbox/x and "../../x" to x
    // in the temporary directory. Both places are checked below, and both still lie inside the
    // temporary directory.
    const QString out = dir->filePath(QStringLiteral("sandbox/out"));
    QDir().mkpath(out);
    BackupZip::Limits limits;
    // 1 MiB. It lies above the content of the cases that are about names or types, and below the 2
    // MiB of OverTheByteLimit and the 3 MiB of LyingSize.
    limits.maxTotalBytes = 1 << 20;
    EXPECT_FALSE(BackupZip::extract(path, out, limits));
    // Nothing escaped the folder.
    for (const QString& name : listing(dir->filePath(QStringLiteral("sandbox"))))
        EXPECT_TRUE(name.startsWith(QStringLiteral("out/"))) << name.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir->filePath(QStringLiteral("x"))));
    EXPECT_FALSE(QFileInfo::exists(dir->filePath(QStringLiteral("sandbox/x"))));
    // A null absent means that the case names no particular file. The outcome and the places
    // outside the folder are still checked.
    if (GetParam().absent) {
        EXPECT_FALSE(QFileInfo::exists(out + u'/' + QLatin1String(GetParam().absent))) << GetParam().absent;
    }
}

QByteArray flippedByte()
{
    // Stored without compression so that the offset can be worked out: the data fills bytes 44 to
    // 4043 and byte 2044 is changed. All lengths stay right, which leaves the checksum as the only
    // sign of damage.
    QByteArray bytes = ZipBuilder().add(QStringLiteral("library.sqlite"), QByteArray(4000, 'a'), false).build();
    // The stored data starts after the 30-byte local header and the 14-byte name.
    bytes[30 + 14 + 2000] = 'b';
    return bytes;
}

const HostileCase kHostileCases[] = {
    { "NotAZip", [] { return QByteArray("SQLite format 3\0 but no archive", 32); } },
    { "Empty", [] { return QByteArray(); } },
    { "FlippedByte", flippedByte, "library.sqlite" },
    { "WrongCrcDeflated",
        [] {
            // The data inflates properly to its full 70,000 bytes and only the checksum disagrees,
            // so the mismatch can be known only once the whole entry has been read. The output
            // must be gone by then.
            auto e = entry("library.sqlite", QByteArray(70000, 'q'));
            e.deflate = true;
            e.crcOverride = 1234;
            return ZipBuilder().add(e).build();
        },
        "library.sqlite" },
    { "ParentName", [] { return ZipBuilder().add(QStringLiteral("../x"), "escape").build(); } },
    { "ParentInside", [] { return ZipBuilder().add(QStringLiteral("a/../../x"), "escape").build(); } },
    { "AbsoluteName",
        [] { return ZipBuilder().add(QStringLiteral("ok"), "fine").add(QStringLiteral("/tmp/x"), "abs").build(); },
        "ok" },
    { "OutwardSymlink",
        [] {
            // The data of a link entry is its target. If the link were created, the second entry
            // would be written through it and out of the folder.
            auto e = entry("assets", "../../x");
            e.symlink = true;
            return ZipBuilder().add(e).add(QStringLiteral("assets/x"), "through the link").build();
        },
        "assets" },
    { "InwardSymlink",
        [] {
            // The target lies inside the folder and exists, yet extraction must still fail: where
            // a link points makes no difference.
            auto e = entry("library.sqlite", "export/notes.md");
            e.symlink = true;
            return ZipBuilder().add(QStringLiteral("export/notes.md"), "n").add(e).build();
        },
        "library.sqlite" },
    { "Fifo",
        [] {
            // The octal mode combines the POSIX type for a pipe, 010000, with the permissions
            // 0644.
            auto e = entry("library.sqlite", "");
            e.unixMode = 010644;
            return ZipBuilder().add(e).build();
        },
        "library.sqlite" },
    { "FolderMarkedAsFile",
        [] {
            // The trailing slash says folder while the type bits 0100000 say regular file. Such a
            // contradiction is refused, not settled in favour of one of them.
            auto e = entry("assets/", "");
            e.unixMode = 0100644;
            return ZipBuilder().add(e).build();
        },
        "assets" },
    { "DuplicateName",
        [] { return ZipBuilder().add(QStringLiteral("a"), "one").add(QStringLiteral("a"), "two").build(); } },
    { "FileThenFolder",
        [] { return ZipBuilder().add(QStringLiteral("a"), "one").add(QStringLiteral("a/b"), "two").build(); } },
    { "EmptyPart", [] { return ZipBuilder().add(QStringLiteral("a//b"), "one").build(); } },
    { "OverTheByteLimit",
        [] { return ZipBuilder().add(QStringLiteral("library.sqlite"), QByteArray(2 << 20, 'z'), true).build(); },
        "library.sqlite" },
    { "LyingSize",
        [] {
            // The declared 100 bytes are far below the 1 MiB limit, so a check of declared sizes
            // alone would let this entry pass. The 3 MiB show only while inflating.
            auto e = entry("library.sqlite", QByteArray(3 << 20, 'z'));
            e.deflate = true;
            e.declaredSizeOverride = 100;
            return ZipBuilder().add(e).build();
        },
        "library.sqlite" },
};

INSTANTIATE_TEST_SUITE_P(Cases, HostileArchive, testing::ValuesIn(kHostileCases),
    [](const testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

} // namespace

namespace {

TEST(BackupZip, ExpansionIsBoundedByTheArchivesOwnSize)
{
    auto dir = TestSupport::makeTempDir();
    const QString path = dir->filePath(QStringLiteral("bomb.zip"));
    writeFile(path, ZipBuilder().addZeros(QStringLiteral("library.sqlite"), 64 << 20).build());
    const QString out = dir->filePath(QStringLiteral("out"));
    QDir().mkpath(out);
    BackupZip::Limits limits;
    // Far below 64 MiB, so this allowance cannot admit the archive by itself and the expansion
    // factor has to decide.
    limits.minimumAllowance = 1 << 20;
    // The whole archive's bound alone, not the one of each entry.
    limits.maxEntryExpansion = 0;
    // 64 MiB of zeros deflate to well under 1/32 of that: refused although far below the absolute bound.
    EXPECT_FALSE(BackupZip::extract(path, out, limits));
    EXPECT_FALSE(QFileInfo::exists(out + QStringLiteral("/library.sqlite")));
    // Deflate reaches at most about 1,032 to 1, so 2,000 times the archive's size covers the 64
    // MiB. The same file now passes, which ties the earlier refusal to the factor.
    limits.maxExpansion = 2000;
    EXPECT_TRUE(BackupZip::extract(path, out, limits));
}

} // namespace

namespace {

using TestSupport::bytesWrittenByThisProcess;

TEST(BackupZip, AnEntryThatInflatesPastItsDeclaredSizeStopsThere)
{
    auto dir = TestSupport::makeTempDir();
    const QString path = dir->filePath(QStringLiteral("bomb.zip"));
    constexpr quint32 kDeclared = 1000;
    // 5 GiB of zeros behind a declared 1,000 bytes.
    writeFile(path,
        ZipBuilder()
            .addDeflated(QStringLiteral("library.sqlite"), ZipBuilder::deflatedZeros(5 << 10),
                ZipBuilder::crc32(QByteArray()), kDeclared)
            .build());
    const QString out = dir->filePath(QStringLiteral("out"));
    QDir().mkpath(out);

    // The counter covers the whole process, so it is read after the archive has been created and
    // only the difference is used.
    const qint64 before = bytesWrittenByThisProcess();
    const Status extracted = BackupZip::extract(path, out);
    const qint64 written = bytesWrittenByThisProcess() - before;
    ASSERT_FALSE(extracted);
    // The checksum given is that of empty data and would not match either. The wording shows that
    // the size was what stopped the extraction.
    EXPECT_TRUE(extracted.error().message.contains(QStringLiteral("declares")))
        << extracted.error().message.toStdString();
    // 1,000 + 1,048,576 = 1,049,576 bytes at most. The file is absent afterwards in any case, so
    // only this count tells an early stop from 5 GiB written and then deleted.
    EXPECT_LT(written, kDeclared + (1 << 20));
    EXPECT_FALSE(QFileInfo::exists(out + QStringLiteral("/library.sqlite")));
}

TEST(BackupZip, ExtractionNeverPlansMoreThanTheFreeSpace)
{
    auto dir = TestSupport::makeTempDir();
    const QString path = dir->filePath(QStringLiteral("big.zip"));
    writeFile(path,
        ZipBuilder()
            .add(QStringLiteral("export/notes.md"), QByteArray(3000, 'n'), false)
            .add(QStringLiteral("library.sqlite"), QByteArray(3000, 'x'), false)
            .build());
    const QString out = dir->filePath(QStringLiteral("out"));
    QDir().mkpath(out);
    BackupZip::Limits limits;
    QString asked;
    // Reports 5,000 bytes free. Each entry of 3,000 would fit alone but the two need 6,000, so the
    // sum must be compared.
    limits.freeBytes = [&](const QString& folder) -> std::optional<qint64> {
        asked = folder;
        return 5000;
    };
    const Status extracted = BackupZip::extract(path, out, limits);
    ASSERT_FALSE(extracted);
    EXPECT_EQ(extracted.error().code, BackupZip::kNotEnoughSpace);
    EXPECT_EQ(asked, out);
    // Even the first entry, which would have fitted, is not written: the comparison comes before
    // any output.
    EXPECT_TRUE(listing(out).isEmpty());

    // Exactly the 6,000 bytes needed, which is enough: the bound is inclusive.
    limits.freeBytes = [](const QString&) -> std::optional<qint64> { return 6000; };
    EXPECT_TRUE(BackupZip::extract(path, out, limits));
}

TEST(BackupZip, WriteAndExtractReportProgressAndStopWhenCancelled)
{
    auto dir = TestSupport::makeTempDir();
    const QString staging = dir->filePath(QStringLiteral("staging"));
    for (int i = 0; i < 8; ++i)
        writeFile(staging + QStringLiteral("/assets/%1.png").arg(i), QByteArray(300000, char('a' + i)));
    const QString archive = dir->filePath(QStringLiteral("out.zip"));
    QList<double> written;
    BackupZip::Observer observer;
    observer.progress = [&](double fraction) { written << fraction; };
    ASSERT_TRUE(BackupZip::write({ { staging, QString() } }, archive, observer));
    ASSERT_GE(written.size(), 3);
    // Progress may repeat a value but must not go back, and the last report is exactly 1.0.
    EXPECT_TRUE(std::is_sorted(written.cbegin(), written.cend()));
    EXPECT_DOUBLE_EQ(written.last(), 1.0);

    const QString out = dir->filePath(QStringLiteral("out"));
    QDir().mkpath(out);
    QList<double> extracted;
    observer.progress = [&](double fraction) { extracted << fraction; };
    ASSERT_TRUE(BackupZip::extract(archive, out, {}, observer));
    ASSERT_GE(extracted.size(), 8);
    EXPECT_TRUE(std::is_sorted(extracted.cbegin(), extracted.cend()));
    EXPECT_DOUBLE_EQ(extracted.last(), 1.0);

    // A flag set half-way stops both, and neither leaves its file behind.
    std::atomic_bool cancelled = false;
    // The observer holds only a pointer, so the flag must outlive both calls below. It is set from
    // inside the progress callback, which means it has to be looked at during the work and not
    // just at the start.
    observer.cancelled = &cancelled;
    observer.progress = [&](double fraction) {
        if (fraction > 0.4)
            cancelled = true;
    };
    const QString second = dir->filePath(QStringLiteral("second.zip"));
    const Status stoppedWrite = BackupZip::write({ { staging, QString() } }, second, observer);
    ASSERT_FALSE(stoppedWrite);
    EXPECT_EQ(stoppedWrite.error().code, BackupZip::kCancelled);
    // The wildcards and the Hidden filter also catch a temporary file named after the target, not
    // just second.zip.
    EXPECT_EQ(QDir(dir->path()).entryList({ QStringLiteral("*second*") }, QDir::Files | QDir::Hidden), QStringList());

    // The stopped write left the flag set. Without this reset the extraction could end at once
    // instead of part of the way through.
    cancelled = false;
    const QString again = dir->filePath(QStringLiteral("again"));
    QDir().mkpath(again);
    const Status stoppedExtract = BackupZip::extract(archive, again, {}, observer);
    ASSERT_FALSE(stoppedExtract);
    EXPECT_EQ(stoppedExtract.error().code, BackupZip::kCancelled);
    // The full listing has nine names, the folder and eight pictures. Pictures finished before the
    // stop may remain, so the test asks for fewer and not for none.
    EXPECT_LT(listing(again).size(), listing(out).size());
}

} // namespace

namespace {

// A few kilobytes or megabytes that claim gigabytes: refused from what the entry declares against what it holds,
// before anything is inflated, whatever room the disk has.
TEST(BackupZip, ACompressedEntryClaimingFarMoreThanItHoldsWritesNothing)
{
    struct Case
    {
        const char* name;
        // Returns void because ASSERT_TRUE needs that inside a lambda. A failure there leaves the
        // lambda only, and the test goes on.
        std::function<void(const QString& path)> make;
    };
    const Case cases[] = {
        { "bzip2, 1,583 bytes declaring 1,936 MiB",
            [](const QString& path) {
                ASSERT_TRUE(QFile::copy(TestSupport::fixture(QStringLiteral("backup/bzip2-bomb.zip")), path));
            } },
        { "deflate, 2 MB declaring 1,936 MiB",
            [](const QString& path) {
                // Size and checksum are truthful here: 1,936 MiB is 2,030,043,136 bytes, which
                // still fits the 32-bit size. Only the ratio between declared and held bytes gives
                // a reason to refuse.
                writeFile(path,
                    ZipBuilder()
                        .addDeflated(QStringLiteral("library.sqlite"), ZipBuilder::deflatedZeros(1936),
                            ZipBuilder::crc32OfZeros(1936), quint32(1936) << 20)
                        .build());
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto dir = TestSupport::makeTempDir();
        const QString path = dir->filePath(QStringLiteral("bomb.zip"));
        c.make(path);
        const QString out = dir->filePath(QStringLiteral("out"));
        QDir().mkpath(out);
        BackupZip::Limits limits;
        // Claims 1 TiB free, so the refusal cannot come from a lack of space.
        limits.freeBytes = [](const QString&) -> std::optional<qint64> { return qint64(1) << 40; };

        const qint64 before = bytesWrittenByThisProcess();
        const Status extracted = BackupZip::extract(path, out, limits);
        const qint64 written = bytesWrittenByThisProcess() - before;
        ASSERT_FALSE(extracted);
        EXPECT_EQ(extracted.error().code, BackupZip::kTooLarge) << extracted.error().message.toStdString();
        EXPECT_LT(written, 1 << 20);
        EXPECT_TRUE(listing(out).isEmpty());

        // Without the bound of each entry the whole archive's bound still holds, if only after writing.
        limits.maxEntryExpansion = 0;
        const Status unbounded = BackupZip::extract(path, out, limits);
        ASSERT_FALSE(unbounded);
        EXPECT_EQ(unbounded.error().code, BackupZip::kTooLarge);
    }
}

// An entry that must start with given bytes is refused on its first buffer, so none of it reaches the disk.
TEST(BackupZip, AnEntryThatStartsWrongIsRefusedBeforeItIsWritten)
{
    auto dir = TestSupport::makeTempDir();
    const QString path = dir->filePath(QStringLiteral("wrong.zip"));
    writeFile(path,
        ZipBuilder()
            .add(QStringLiteral("export/notes.md"), "# Notes")
            .add(QStringLiteral("library.sqlite"), QByteArray(8 << 20, 'x'), false)
            .build());
    const QString out = dir->filePath(QStringLiteral("out"));
    QDir().mkpath(out);
    BackupZip::Limits limits;
    // The literal has 15 characters; the length of 16 takes in its terminating zero byte, which
    // belongs to the SQLite file header.
    limits.requiredHeads.append({ QStringLiteral("library.sqlite"), QByteArray("SQLite format 3", 16) });

    const qint64 before = bytesWrittenByThisProcess();
    const Status extracted = BackupZip::extract(path, out, limits);
    const qint64 written = bytesWrittenByThisProcess() - before;
    ASSERT_FALSE(extracted);
    EXPECT_EQ(extracted.error().code, BackupZip::kWrongContent);
    // The notes before it may be written, but the bound stays far below the 8 MiB of the refused
    // entry.
    EXPECT_LT(written, 1 << 20);
    EXPECT_FALSE(QFileInfo::exists(out + QStringLiteral("/library.sqlite")));

    // The same entry starting as it must goes through.
    writeFile(path,
        ZipBuilder().add(QStringLiteral("library.sqlite"), QByteArray("SQLite format 3", 16) + "rest", false).build());
    const QString again = dir->filePath(QStringLiteral("again"));
    QDir().mkpath(again);
    EXPECT_TRUE(BackupZip::extract(path, again, limits));
}

} // namespace
