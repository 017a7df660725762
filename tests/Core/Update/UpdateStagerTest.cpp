/*
 * Checks the path an update takes from a feed release to an unpacked tree: choosing the archive's
 * file name, downloading it, comparing size, digest and signature, unpacking, and validating what
 * came out. The first tests call single steps with local files, while the Staging tests run the
 * whole chain against a loopback server that serves a signed archive. A table of hostile releases
 * goes through the same fixture, each row changing the served bytes, the feed's data or the
 * archive's contents. These tests list the files around the staging folder before and after, so a
 * stray write or deletion shows up as a difference. Signing keys are generated as the tests run,
 * and the public half is passed in, so staging here does not depend on the built-in key.
 */
#include "Core/Update/UpdateStager.h"
#include "Core/Update/UpdateHttp.h"
#include "Core/Update/UpdateIntegrity.h"

#include "Core/EPUB/ZipBuilder.h"
#include "ReleaseFixture.h"
#include "Support/FileSizeLimit.h"
#include "Support/LoopbackHttpServer.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

namespace {

// The id that the installed tree, the archives and the calls to the stager share; an archive with
// another id has to be refused.
const QString kId = QStringLiteral("org.verdanth.Verdanth");
// What a good archive's release file says. Version and build must agree with the feed's 1.5 and
// 30, and together they name the staging folder 1.5-30.
const ReleaseInfo kInfo { kId, QStringLiteral("1.5"), QStringLiteral("30") };

// Takes the expected text from StageError itself, so a change of wording there doesn't break the
// tests that care about the kind and value. Texts spelled out in full elsewhere in this file do
// pin the wording.
QString stageErrorText(UpdateStager::StageError::Kind kind, const QString& value)
{
    return UpdateStager::StageError { kind, value }.message();
}

// The name is used for a file inside the staging folder, so an address must not be able to supply
// a path or a parent folder.
TEST(UpdateStager, ArchiveNamesNeverLeaveTheStagingFolder)
{
    struct Case
    {
        const char* url;
        const char* name;
    };
    // The query is not part of the name. "%2E%2E" decodes to ".." and "..%2F..%2Fbackups" to a
    // path with slashes, so both fall back to update.zip, as do a leading dot, a space and an
    // empty last part. A plain word without a suffix, such as "backups", is kept.
    const Case cases[] = {
        { "https://u.example/Verdanth-1.5.zip", "Verdanth-1.5.zip" },
        { "https://u.example/dl/Verdanth-1.5.zip?token=1", "Verdanth-1.5.zip" },
        { "https://u.example/dl/%2E%2E", "update.zip" },
        { "https://u.example/dl/..%2F..%2Fbackups", "update.zip" },
        { "https://u.example/dl/.hidden.zip", "update.zip" },
        { "https://u.example/dl/", "update.zip" },
        { "https://u.example/dl/a%20b.zip", "update.zip" },
        { "https://u.example/dl/backups", "backups" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(UpdateStager::archiveName(QUrl(QString::fromUtf8(c.url))), QString::fromUtf8(c.name)) << c.url;
}

// The three checks are told apart by giving each a file that passes the ones before it. verify
// covers size and digest; the signature is a separate call, which is why verify succeeds below
// although the announced signature is empty.
TEST(UpdateIntegrity, SizeThenDigestThenSignature)
{
    auto dir = TestSupport::makeTempDir();
    const QString path = dir->filePath(QStringLiteral("a.zip"));
    // The file is closed, and so flushed, when the lambda returns, before anything reads it back.
    // ASSERT_TRUE leaves just the lambda, not the test, and needs it to return void.
    const auto write = [&](const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    };
    // An empty file, exactly 1 MiB and one byte more: a digest computed in pieces has to get the
    // empty input and a single trailing byte right.
    for (const qint64 size : { qint64(0), qint64(1) << 20, (qint64(1) << 20) + 1 }) {
        const QByteArray bytes(size, 'x');
        write(bytes);
        EXPECT_EQ(*UpdateIntegrity::sha256(path), QString::fromLatin1(ReleaseFixture::sha256Hex(bytes))) << size;
    }
    write(QByteArray());
    // Announces 10 bytes with the digest of "0123456789". The empty file on disk now fails on
    // size, before its digest matters.
    UpdateFile announced { QUrl(), 10, QString::fromLatin1(ReleaseFixture::sha256Hex("0123456789")), QByteArray() };
    const Status empty = UpdateIntegrity::verify(path, announced);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message, QStringLiteral("The download has the wrong size (0 bytes, expected 10)."));
    // Still 10 bytes, with the last digit changed, so the size check passes and the digest is what
    // fails.
    write("0123456780");
    EXPECT_EQ(UpdateIntegrity::verify(path, announced).error().message,
        QStringLiteral("The download is damaged (its SHA-256 doesn't match the update feed)."));
    write("0123456789");
    EXPECT_TRUE(UpdateIntegrity::verify(path, announced));

    const auto key = ReleaseFixture::KeyPair::generate();
    const QByteArray signature = ReleaseFixture::sign("0123456789", key.secretKey);
    EXPECT_TRUE(UpdateIntegrity::signatureValid(path, signature, key.publicKey));
    // The bytes and the signature are unchanged here; a different key pair alone has to make the
    // answer false.
    EXPECT_FALSE(UpdateIntegrity::signatureValid(path, signature, ReleaseFixture::KeyPair::generate().publicKey));
    // A signature cut to 63 bytes, and below it an empty public key, must read as not valid
    // instead of being handed on at the wrong length.
    EXPECT_FALSE(UpdateIntegrity::signatureValid(path, signature.left(63), key.publicKey));
    EXPECT_FALSE(UpdateIntegrity::signatureValid(path, signature, QByteArray()));
    // The project's own release key is built in.
    EXPECT_EQ(UpdateIntegrity::builtInPublicKey().size(), 32);
}

TEST(UpdateStager, ValidationNeedsOneTopFolderWithOurReleaseFile)
{
    // Creates the parent folders first, since QFile does not, so a case can name a nested path
    // directly.
    const auto write = [](const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    using Kind = UpdateStager::StageError::Kind;
    // One unpacked tree to validate: arrange fills the folder that stands in for the unpacked
    // archive, and message is the exact error expected.
    struct Case
    {
        const char* name;
        std::function<void(const QString& folder)> arrange;
        QString message; // empty: valid
    };
    // The builds are compared as numbers: "012" in the release file matches the 12 passed to
    // validate below.
    const QByteArray build012 = ReleaseInfo { kId, QStringLiteral("1.5"), QStringLiteral("012") }.toJson();
    // An error of kind appCount with "0" means no direct child folder counted as a release tree. A
    // release file that isn't JSON still makes its folder count, but the id then reads as "?", so
    // that case fails one step later with bundleId. The lambdas hold references to locals of this
    // test, so the table can't outlive it.
    const Case cases[] = {
        { "LeadingZeroBuild",
            [&](const QString& f) { write(f + QStringLiteral("/V/verdanth-release.json"), build012); }, QString() },
        { "ReleaseFileNotJson",
            [&](const QString& f) { write(f + QStringLiteral("/V/verdanth-release.json"), "<html>"); },
            stageErrorText(Kind::bundleId, QStringLiteral("?")) },
        { "ReleaseFileIsAFolder",
            [&](const QString& f) { QDir().mkpath(f + QStringLiteral("/V/verdanth-release.json")); },
            stageErrorText(Kind::appCount, QStringLiteral("0")) },
        { "TreeOneLevelDown",
            [&](const QString& f) { write(f + QStringLiteral("/V/W/verdanth-release.json"), kInfo.toJson()); },
            stageErrorText(Kind::appCount, QStringLiteral("0")) },
        { "LinkedTopFolder",
            [&](const QString& f) {
                // The folder is "app" in the temporary folder, so this lands beside it in
                // "elsewhere". The tree there is complete, which leaves the link as the reason it
                // is not counted.
                write(f + QStringLiteral("/../elsewhere/verdanth-release.json"), kInfo.toJson());
                QFile::link(f + QStringLiteral("/../elsewhere"), f + QStringLiteral("/V"));
            },
            stageErrorText(Kind::appCount, QStringLiteral("0")) },
        { "Empty", [](const QString&) {}, stageErrorText(Kind::appCount, QStringLiteral("0")) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto dir = TestSupport::makeTempDir();
        const QString folder = dir->filePath(QStringLiteral("app"));
        // Has to exist before arrange runs: the "Empty" case adds nothing, and the
        // "LinkedTopFolder" case goes through it with "..".
        QDir().mkpath(folder);
        c.arrange(folder);
        const auto tree = UpdateStager::validate(folder, kId, QStringLiteral("1.5"), 12);
        if (c.message.isEmpty())
            EXPECT_TRUE(tree) << tree.error().message.toStdString();
        else
            EXPECT_EQ(tree ? QString() : tree.error().message, c.message);
    }
}

// The target already holds "old", so the first download has to replace a file. The two refused
// ones after it must also take away what the successful one left.
TEST(UpdateHttp, DownloadReplacesTheTargetAndLeavesNothingWhenRefused)
{
    auto dir = TestSupport::makeTempDir();
    const QString source = dir->filePath(QStringLiteral("source.zip"));
    const QString target = dir->filePath(QStringLiteral("stage/update.zip"));
    QDir().mkpath(dir->filePath(QStringLiteral("stage")));
    for (const auto& [path, bytes] :
        { std::pair { source, QByteArray("new archive") }, std::pair { target, QByteArray("old") } }) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // The last argument is the most bytes accepted: 11 bytes pass a limit of 100 here and fail the
    // limit of 5 below.
    ASSERT_TRUE(UpdateHttp::download(QUrl::fromLocalFile(source), target, QString(), 100));
    EXPECT_EQ(TestSupport::readFile(target), QByteArray("new archive"));
    // A local file past the announced size is refused like an endless body.
    EXPECT_EQ(
        UpdateHttp::download(QUrl::fromLocalFile(source), target, QString(), 5).error().code, UpdateHttp::kTooLarge);

    LoopbackHttpServer server;
    // No route was set on this server, so the request is answered with 404, and the status becomes
    // the message.
    const Status refused = UpdateHttp::download(server.url(QStringLiteral("/missing.zip")), target, QString(), 100);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, QStringLiteral("HTTP 404"));
    // Hidden entries are listed too, so a leftover partial file with a leading dot would be
    // noticed as well.
    EXPECT_TRUE(
        QDir(dir->filePath(QStringLiteral("stage"))).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

// A disk that fills up during the download: the failure says why, and nothing of the download remains.
TEST(UpdateHttp, ADownloadThatCannotBeWrittenSaysWhy)
{
    auto dir = TestSupport::makeTempDir();
    const QString source = dir->filePath(QStringLiteral("source.zip"));
    // 3 MiB is above the 1 MiB file size limit set later and below the 4 MiB passed to the
    // download, so writing fails and not the check of the announced size. The source has to be
    // written before the limit applies.
    TestSupport::writeFile(source, QByteArray(3 << 20, 'z'));
    const QString stage = dir->filePath(QStringLiteral("stage"));
    QDir().mkpath(stage);
    LoopbackHttpServer server;
    server.route("/big.zip", LoopbackHttpServer::Response::file(source));
    // A local file and an HTTP address must report a failed write alike.
    for (const QUrl& url : { QUrl::fromLocalFile(source), server.url(QStringLiteral("/big.zip")) }) {
        SCOPED_TRACE(url.toString().toStdString());
        Status written;
        {
            // The inner block ends the limit's lifetime before the assertions run, so it covers
            // the download and nothing else.
            FileSizeLimit limit(1 << 20);
            written = UpdateHttp::download(url, stage + QStringLiteral("/update.zip"), QString(), 4 << 20);
        }
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().code, UpdateHttp::kFile);
        // "File too large" is the system's text for EFBIG, so this shows that the cause of the
        // failed write reaches the message.
        EXPECT_TRUE(written.error().message.contains(QStringLiteral("File too large")))
            << written.error().message.toStdString();
        EXPECT_TRUE(QDir(stage).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    }
}

// A data root with an installed tree beside it, and a loopback server that serves one release.
class Staging : public testing::Test
{
protected:
    void SetUp() override
    {
        // The folder helpers below go through m_dir, so it has to be set before the first of them
        // is called.
        m_dir = TestSupport::makeTempDir();
        ReleaseFixture::writeInstallTree(
            installFolder(), ReleaseInfo { kId, QStringLiteral("1.4"), QStringLiteral("27") });
        QDir().mkpath(updatesFolder() + QStringLiteral("/backups"));
        // A file next to the staging folder that staging must leave alone. Clearing too much under
        // updates would change the listing from outside().
        QFile keep(updatesFolder() + QStringLiteral("/backups/pre-1.3-20.sqlite"));
        ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
        keep.write("an earlier backup");
    }

    QString installFolder() const { return m_dir->filePath(QStringLiteral("Verdanth")); }
    QString updatesFolder() const { return m_dir->filePath(QStringLiteral("data/updates")); }
    // Version and build joined with a dash, as the stager names it; outside() leaves out the same
    // folder by its literal name, so the two must be changed together.
    QString stagingFolder() const { return updatesFolder() + QStringLiteral("/1.5-30"); }
    // Everything but the staging folder.
    QString outside() const
    {
        // Taken before and after a run and compared as a whole, so added, removed and renamed
        // files all show.
        return ReleaseFixture::treeListing(m_dir->path(), { QStringLiteral("data/updates/1.5-30") });
    }

    // Passes no log path; the test that reads the log calls UpdateStager::stage itself.
    Result<StagedUpdate> stage(const LinuxRelease& release, const QByteArray& publicKey)
    {
        return UpdateStager::stage(
            release, updatesFolder(), kId, UpdateHttp::userAgent(QStringLiteral("1.4")), publicKey);
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    LoopbackHttpServer m_server;
    // A new pair for each test, since GoogleTest builds a new fixture object each time.
    ReleaseFixture::KeyPair m_key = ReleaseFixture::KeyPair::generate();
};

TEST_F(Staging, AVerifiedReleaseUnpacksWithItsExecuteBitAndWithoutSetuid)
{
    // The archive's top folder name is kept on unpacking, which is why it returns as the last part
    // of staged->app.
    const QByteArray archive = ReleaseFixture::treeArchive(QStringLiteral("Verdanth-1.5"), kInfo);
    m_server.route("/dl/Verdanth-1.5.zip", LoopbackHttpServer::Response::bytes(200, archive));
    const LinuxRelease release = ReleaseFixture::release(
        archive, m_server.url(QStringLiteral("/dl/Verdanth-1.5.zip")), QStringLiteral("1.5"), 30, m_key.secretKey);
    const QString before = outside();

    const auto staged = stage(release, m_key.publicKey);
    ASSERT_TRUE(staged) << staged.error().message.toStdString();
    EXPECT_EQ(staged->folder, stagingFolder());
    EXPECT_EQ(staged->zip, stagingFolder() + QStringLiteral("/Verdanth-1.5.zip"));
    EXPECT_EQ(staged->app, stagingFolder() + QStringLiteral("/app/Verdanth-1.5"));
    EXPECT_EQ(outside(), before);
    // value(0) gives an empty entry if no request was recorded, so a missing request fails the
    // comparison instead of indexing past the end.
    EXPECT_EQ(m_server.userAgents().value(0), UpdateHttp::userAgent(QStringLiteral("1.4")).toUtf8());

    struct stat info;
    ASSERT_EQ(::stat(QFile::encodeName(staged->app + QStringLiteral("/bin/verdanth")).constData(), &info), 0);
    // The mask 07777 keeps the setuid, setgid and sticky bits along with the permissions, so
    // equality with 0555 requires those three to be clear. The execute bits stay and the owner
    // cannot write.
    EXPECT_EQ(info.st_mode & 07777, 0555u);
    ASSERT_EQ(
        ::stat(QFile::encodeName(staged->app + QStringLiteral("/share/verdanth/data.txt")).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0444u);
    ASSERT_EQ(::stat(QFile::encodeName(staged->app + QStringLiteral("/share")).constData(), &info), 0);
    // Folders keep write permission for the owner, which removing or replacing entries in them
    // requires, even when the files themselves are read-only.
    EXPECT_EQ(info.st_mode & 07777, 0755u);

    // A later run finds it again: checked and unpacked anew, so a tree changed since is not trusted.
    QFile::remove(staged->app + QStringLiteral("/share/verdanth/data.txt"));
    // The archive is still in the staging folder, so the deleted data.txt comes back from it and
    // the result equals the first one.
    const auto again = UpdateStager::existingStaged(release, updatesFolder(), kId, m_key.publicKey);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *staged);
    EXPECT_TRUE(QFileInfo::exists(staged->app + QStringLiteral("/share/verdanth/data.txt")));
    // The staged archive is judged by the key passed now: with another key, the same release is
    // not found.
    EXPECT_FALSE(
        UpdateStager::existingStaged(release, updatesFolder(), kId, ReleaseFixture::KeyPair().generate().publicKey));
    // The archive no longer has the announced size, so the unpacked tree beside it does not count
    // as staged.
    QFile::resize(staged->zip, 10);
    EXPECT_FALSE(UpdateStager::existingStaged(release, updatesFolder(), kId, m_key.publicKey));
}

// One row of the table below. serve runs inside the test, because the server's address and the key
// pair don't exist when the table is built.
struct HostileRelease
{
    const char* name;
    // Sets up the server's answer and returns the feed's release for it.
    std::function<LinuxRelease(LoopbackHttpServer&, const ReleaseFixture::KeyPair&)> serve;
    // May hold %1, which the test replaces with the announced archive size, known once serve has
    // built the archive.
    QString message;
};

// The version argument changes what the feed announces, not what the archive's release file says,
// so a mismatch can be made with a correct signature.
LinuxRelease serveSigned(LoopbackHttpServer& server, const ReleaseFixture::KeyPair& key, const QByteArray& archive,
    const QString& version = QStringLiteral("1.5"))
{
    server.route("/dl/u.zip", LoopbackHttpServer::Response::bytes(200, archive));
    return ReleaseFixture::release(archive, server.url(QStringLiteral("/dl/u.zip")), version, 30, key.secretKey);
}

// Apart from the extra entry the archive is a valid release, so a refusal must come from that
// entry.
QByteArray withEntry(ZipBuilder::Entry extra)
{
    ZipBuilder zip;
    zip.add(QStringLiteral("Verdanth-1.5/verdanth-release.json"), kInfo.toJson());
    zip.add(std::move(extra));
    return zip.build();
}

ZipBuilder::Entry entry(const QByteArray& name, const QByteArray& data = "x")
{
    ZipBuilder::Entry e;
    e.name = name;
    e.data = data;
    return e;
}

// What an archive that unpacks into something other than plain files and folders reads as.
const QString kForeignEntry = stageErrorText(UpdateStager::StageError::Kind::unzip,
    QStringLiteral("The archive holds something a Verdanth release never contains."));

// A wrong key, altered bytes and a missing signature are all reported with this one text.
const QString kNotSigned = stageErrorText(UpdateStager::StageError::Kind::signature,
    QStringLiteral("The archive is not signed with Verdanth's release key."));

// Objects in one source file are initialised in the order they are defined, so kId, kInfo and the
// two texts used here must stay above this table.
const HostileRelease kHostile[] = {
    { "AnotherKey",
        [](LoopbackHttpServer& s, const ReleaseFixture::KeyPair&) {
            // Signed with a key the test doesn't pass on; the test checks against the fixture's
            // own key.
            return serveSigned(s, ReleaseFixture::KeyPair::generate(), ReleaseFixture::treeArchive("V", kInfo));
        },
        kNotSigned },
    { "FlippedByteWithItsDigest",
        [](LoopbackHttpServer& s, const ReleaseFixture::KeyPair& key) {
            const QByteArray archive = ReleaseFixture::treeArchive("V", kInfo);
            LinuxRelease r = serveSigned(s, key, archive);
            QByteArray flipped = archive;
            // Flips one bit, so the length stays the same. The digest below is recomputed for the
            // changed bytes, while the signature still belongs to the original, leaving the
            // signature as the check that can catch it.
            flipped[100] = char(flipped[100] ^ 1);
            s.route("/dl/u.zip", LoopbackHttpServer::Response::bytes(200, flipped));
            r.file.sha256 = QString::fromLatin1(ReleaseFixture::sha256Hex(flipped));
            return r;
        },
        kNotSigned },
    { "NoSignature",
        [](LoopbackHttpServer& s, const ReleaseFixture::KeyPair& key) {
            LinuxRelease r = serveSigned(s, key, ReleaseFixture::treeArchive("V", kInfo));
            r.file.signature.clear();
            return r;
        },
        kNotSigned },
    { "CutOffBody",
        [](LoopbackHttpServer& s, const ReleaseFixture::KeyPair& key) {
            const QByteArray archive = ReleaseFixture::treeArchive("V", kInfo);
            LinuxRelease r = serveSigned(s, key, archive);
            // Sends 200 bytes while declaring the full length, so the missing rest has to be
            // reported and not taken for a short archive.
            auto cut = LoopbackHttpServer::Response::bytes(200, archive.left(200));
            cut.declaredLength = archive.size();
            s.route("/dl/u.zip", cut);
            return r;
        },
        QStringLiteral("The answer was cut off (200 of %1 bytes).") },
    { "EndlessBody",
        [](LoopbackHttpServer& s, const ReleaseFixture::KeyPair& key) {
            LinuxRelease r = serveSigned(s, key, ReleaseFixture::treeArchive("V", kInfo));
            LoopbackHttpServer::Response endless;
            // A body delimited by closing the connection announces no length, so the excess can be
            // found just by counting what arrives. The chunks come to 64 times 64 KiB, or 4 MiB.
            endless.framing = LoopbackHttpServer::Response::Framing::closeDelimited;
            for (int i = 0; i < 64; ++i)
                endless.chunks << QByteArray(64 * 1024, 'e');
            endless.stall = true;
            s.route("/dl/u.zip", endless);
            return r;
        },
        QStringLiteral("The server sent more than the %1 bytes expected.") },
    { "NotFound",
        [](LoopbackHttpServer& s, const ReleaseFixture::KeyPair& key) {
            LinuxRelease r = serveSigned(s, key, ReleaseFixture::treeArchive("V", kInfo));
            r.file.url = s.url(QStringLiteral("/dl/missing.zip"));
            return r;
        },
        QStringLiteral("HTTP 404") },
    { "ParentName",
        [](LoopbackHttpServer& s, const ReleaseFixture::KeyPair& key) {
            // From the "app" folder this name goes into Verdanth-1.5, back to app, then up to the
            // staging folder, so x would land outside the unpacked tree.
            return serveSigned(s, key, withEntry(entry("Verdanth-1.5/../../x")));
        },
        kForeignEntry },
    { "AbsoluteName",
        [](LoopbackHttpServer& s, const ReleaseFixture::KeyPair& key) {
            return serveSigned(s, key, withEntry(entry("/x")));
        },
        kForeignEntry },
    { "Link",
        [](LoopbackHttpServer& s, const ReleaseFixture::KeyPair& key) {
            // A zip entry for a symbolic link stores the target as its data, so this would place a
            // link to /bin/sh where the program belongs.
            auto link = entry("Verdanth-1.5/bin/verdanth", "/bin/sh");
            link.symlink = true;
            return serveSigned(s, key, withEntry(link));
        },
        kForeignEntry },
    { "DeviceEntry",
        [](LoopbackHttpServer& s, const ReleaseFixture::KeyPair& key) {
            auto device = entry("Verdanth-1.5/dev", "");
            // Octal 020000 is the file type of a character device; 0644 are its permissions.
            device.unixMode = 020644;
            return serveSigned(s, key, withEntry(device));
        },
        kForeignEntry },
    { "ZipBomb",
        [](LoopbackHttpServer& s, const ReleaseFixture::KeyPair& key) {
            ZipBuilder zip;
            zip.add(QStringLiteral("Verdanth-1.5/verdanth-release.json"), kInfo.toJson());
            // Name and type are ordinary here; the 64 MiB of zeros are what gets the entry
            // refused, with the same text as a foreign entry.
            zip.addZeros(QStringLiteral("Verdanth-1.5/bomb"), qint64(64) << 20, 1000);
            return serveSigned(s, key, zip.build());
        },
        kForeignEntry },
    { "TwoTopFolders",
        [](LoopbackHttpServer& s, const ReleaseFixture::KeyPair& key) {
            ZipBuilder zip;
            // Both folders are valid trees on their own, so the count of 2 is the error.
            zip.add(QStringLiteral("A/verdanth-release.json"), kInfo.toJson());
            zip.add(QStringLiteral("B/verdanth-release.json"), kInfo.toJson());
            return serveSigned(s, key, zip.build());
        },
        stageErrorText(UpdateStager::StageError::Kind::appCount, QStringLiteral("2")) },
    { "NoTopFolder",
        [](LoopbackHttpServer& s, const ReleaseFixture::KeyPair& key) {
            // The release file sits at the top of the archive with no folder around it, so the
            // count is 0.
            return serveSigned(
                s, key, ZipBuilder().add(QStringLiteral("verdanth-release.json"), kInfo.toJson()).build());
        },
        stageErrorText(UpdateStager::StageError::Kind::appCount, QStringLiteral("0")) },
    { "WrongId",
        [](LoopbackHttpServer& s, const ReleaseFixture::KeyPair& key) {
            return serveSigned(s, key,
                ReleaseFixture::treeArchive(
                    "V", ReleaseInfo { QStringLiteral("org.example.Evil"), kInfo.version, kInfo.build }));
        },
        stageErrorText(UpdateStager::StageError::Kind::bundleId, QStringLiteral("org.example.Evil")) },
    { "BuildNotANumber",
        [](LoopbackHttpServer& s, const ReleaseFixture::KeyPair& key) {
            // The message quotes the release file's own version and build, here 12b, and not the
            // 30 that the feed announces.
            return serveSigned(
                s, key, ReleaseFixture::treeArchive("V", ReleaseInfo { kId, kInfo.version, QStringLiteral("12b") }));
        },
        QStringLiteral("The update's version (1.5 (12b)) doesn't match the update feed.") },
    { "OtherVersion",
        [](LoopbackHttpServer& s, const ReleaseFixture::KeyPair& key) {
            // "1.5.0" and "1.5" are different versions to this check, even though they would rank
            // as equal number by number.
            return serveSigned(s, key, ReleaseFixture::treeArchive("V", kInfo), QStringLiteral("1.5.0"));
        },
        QStringLiteral("The update's version (1.5 (30)) doesn't match the update feed.") },
};

// Adds the table row as a parameter while keeping the fixture's folders, server and key.
class HostileStaging : public Staging, public testing::WithParamInterface<HostileRelease>
{
};

// Each fails with its text; the staging folder is gone and nothing else under the root changed.
TEST_P(HostileStaging, FailsWithItsTextAndChangesNothingOutside)
{
    // The row has to set up the server before stage is called, and its release is checked against
    // the fixture's public key whichever key signed it.
    const LinuxRelease release = GetParam().serve(m_server, m_key);
    const QString before = outside();
    const QString install = ReleaseFixture::treeListing(installFolder());
    const auto staged = stage(release, m_key.publicKey);
    ASSERT_FALSE(staged);
    const QString message = staged.error().message;
    // Just the texts with %1 go through arg, because QString warns when there is no place marker
    // to fill. For the cut-off body the result reads "200 of" the announced size.
    if (GetParam().message.contains(QStringLiteral("%1")))
        EXPECT_EQ(message, GetParam().message.arg(release.file.size));
    else
        EXPECT_EQ(message, GetParam().message);
    EXPECT_FALSE(QFileInfo::exists(stagingFolder()));
    EXPECT_EQ(outside(), before);
    EXPECT_EQ(ReleaseFixture::treeListing(installFolder()), install);
    EXPECT_FALSE(QFileInfo::exists(m_dir->filePath(QStringLiteral("x"))));
}

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, HostileStaging, testing::ValuesIn(kHostile),
    [](const testing::TestParamInfo<HostileRelease>& info) { return std::string(info.param.name); });

TEST_F(Staging, NothingStagesWithoutABuiltInKey)
{
    const QByteArray archive = ReleaseFixture::treeArchive(QStringLiteral("V"), kInfo);
    const LinuxRelease release = serveSigned(m_server, m_key, archive);
    // The release is correctly signed, so the empty key alone has to stop it, with a text of its
    // own and not the one for a bad signature.
    const auto staged = stage(release, QByteArray());
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error().message,
        stageErrorText(
            UpdateStager::StageError::Kind::signature, QStringLiteral("This copy of Verdanth has no release key.")));
}

// The user reads what went wrong in a sentence; which entry and why is in the update log.
TEST_F(Staging, AnUnpackingFailureSaysWhatInASentenceAndLogsTheDetail)
{
    const LinuxRelease release = serveSigned(m_server, m_key, withEntry(entry("Verdanth-1.5/../../x")));
    // Nothing in the test creates the logs folder, so writing the log has to make it.
    const QString log = m_dir->filePath(QStringLiteral("data/logs/update.log"));
    const auto staged = UpdateStager::stage(
        release, updatesFolder(), kId, UpdateHttp::userAgent(QStringLiteral("1.4")), m_key.publicKey, log);
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error().message,
        QStringLiteral("The update couldn't be unzipped. The archive holds something a Verdanth release never "
                       "contains. The details are in update.log."));
    const QByteArray logged = TestSupport::readFile(log);
    // The log line keeps the entry's name exactly as the archive has it, plus the reason, neither
    // of which appears in the sentence shown to the user.
    EXPECT_TRUE(logged.contains(" failed: Verdanth-1.5/../../x: not a relative name\n")) << logged.constData();
    EXPECT_FALSE(QFileInfo::exists(stagingFolder()));
}

TEST_F(Staging, AnEncodedParentNameDeletesNothing)
{
    // The archive once took the address's last part as its name, deleting whatever was there first.
    const QByteArray archive = ReleaseFixture::treeArchive(QStringLiteral("V"), kInfo);
    // The route is the decoded form of the address used below.
    m_server.route("/dl/..", LoopbackHttpServer::Response::bytes(200, archive));
    LinuxRelease release = ReleaseFixture::release(
        archive, m_server.url(QStringLiteral("/dl/%2E%2E")), QStringLiteral("1.5"), 30, m_key.secretKey);
    release.file.url = QUrl(m_server.url().toString() + QStringLiteral("dl/%2E%2E"));
    // Were ".." taken as the archive's name, it would resolve from data/updates/1.5-30 to
    // data/updates, the folder that holds the backups. The result of staging is ignored here, as
    // what counts is that nothing outside changed.
    const QString before = outside();
    (void)stage(release, m_key.publicKey);
    EXPECT_EQ(outside(), before);
    EXPECT_TRUE(QFileInfo::exists(updatesFolder() + QStringLiteral("/backups/pre-1.3-20.sqlite")));
}

} // namespace
