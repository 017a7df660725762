/*
 * Saves a Study with two images, backs its library up, restores the archive into a second library
 * and compares the two. snapshot() turns the rows and the asset files of a library into plain
 * values, so one comparison covers both database and disk. The restore has two steps: restore()
 * takes the archive while the target is open, and completePendingRestore() then runs between
 * close() and reopen().
 */
#include "StudiesLibrary.h"

#include "Core/Backup/BackupService.h"
#include "Core/Studies/StudyAssets.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// What a library holds about Studies, as values that stay usable after that library has closed or
// changed.
struct Snapshot
{
    QList<Study> studies;
    QList<StudyRef> refs;
    QStringList links; // "study|asset"
    QStringList assets; // every field of each asset row
    QMap<QString, QByteArray> files; // assets folder: name to bytes

    // Compares member by member, so a field added to this struct joins the comparison without
    // further work.
    bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(const StudiesLibrary& lib)
{
    Snapshot s;
    const StudyRepository store = lib.repository();
    // Dereferenced at once, so the library has to be open and readable when snapshot() is called.
    s.studies = *store.studies();
    s.refs = *store.allRefs();
    const auto rows = [&](const QString& sql) {
        return *lib.database()->writer().read([&](SqliteConnection& c) { return c.textColumn(sql); });
    };
    // A fixed order makes two databases compare equal when they hold the same rows stored in a
    // different sequence.
    s.links = rows(QStringLiteral("SELECT studyId || '|' || assetId FROM study_asset ORDER BY studyId, assetId"));
    // In SQLite, joining NULL with || makes the whole result NULL. ifnull puts '-' in its place,
    // so a row without source or attribution still shows its other fields.
    s.assets
        = rows(QStringLiteral("SELECT id || '|' || filename || '|' || mime || '|' || ifnull(sourceUrl, '-') || '|' "
                              "|| ifnull(attribution, '-') || '|' || createdAt FROM asset ORDER BY id"));
    const QDir folder(lib.paths().assetsDir());
    for (const QString& name : folder.entryList(QDir::Files))
        s.files.insert(name, TestSupport::readFile(folder.filePath(name)));
    return s;
}

// A Study with two images saved the way the save flow does it survives a backup and its restore in another library.
TEST(StudyBackup, StudyWithTwoImagesSurvivesBackupAndRestore)
{
    StudiesLibrary source;
    const QString session = source.paths().path(QStringLiteral("claude-workspace/sessions/ASK-1"));
    ASSERT_TRUE(QDir().mkpath(session + QStringLiteral("/assets")));
    for (const QString& name : { QStringLiteral("map.png"), QStringLiteral("Temple.PNG") }) {
        ASSERT_TRUE(QFile::copy(TestSupport::fixture(QStringLiteral("studies/session/assets/") + name),
            session + QStringLiteral("/assets/") + name));
    }

    // One image has a caption and the other has none, so both filled and empty source columns go
    // through the archive.
    const auto copied = StudyAssets::importImages(
        QStringLiteral("Gibeon:\n\n![map](assets/map.png)\n*Source: OpenStreetMap, https://www.openstreetmap.org "
                       "(ODbL)*\n\n![temple](assets/Temple.PNG)"),
        session, source.paths().assetsDir());
    ASSERT_EQ(copied.assets.size(), 2);
    const StudyRepository store = source.repository();
    QStringList assetIds;
    // The asset rows have to exist before the Study is saved, because save() links them by id and
    // fails for an id without a row.
    for (const AssetRecord& asset : copied.assets) {
        ASSERT_TRUE(store.addAsset(asset));
        assetIds << asset.id;
    }
    Study study;
    study.id = QStringLiteral("6B1D6C1E-0000-4000-8000-000000000001");
    study.title = QStringLiteral("Solomon at Gibeon");
    study.question = QStringLiteral("Where did Solomon ask for wisdom?");
    study.answerMarkdown = copied.markdown;
    study.setTagList({ QStringLiteral("kings"), QStringLiteral("wisdom") });
    study.sourceSessionId = QStringLiteral("ASK-1");
    // The 250 milliseconds would be lost by a store that keeps whole seconds, and the comparison
    // at the end would then fail.
    study.createdAt = QDateTime(QDate(2026, 12, 1), QTime(8, 30, 0, 250), Qt::UTC);
    study.updatedAt = study.createdAt.addSecs(90);
    ASSERT_TRUE(store.save(study,
        { *StudyRef::parse(QStringLiteral("1KI.3.4-15"), {}), *StudyRef::parse(QStringLiteral("2CH.1"), {}) },
        assetIds));
    const Snapshot before = snapshot(source);
    // Without this check, files missing on both sides would still compare equal.
    ASSERT_EQ(before.files.size(), 2);

    const auto archiveDir = TestSupport::makeTempDir();
    const QString archive = archiveDir->filePath(QStringLiteral("backup.zip"));
    ASSERT_TRUE(BackupService(source.database(), source.paths()).backup(archive));

    StudiesLibrary target;
    ASSERT_TRUE(BackupService(target.database(), target.paths()).restore(archive));
    target.close();
    auto swapped = BackupService::completePendingRestore(target.paths());
    ASSERT_TRUE(swapped.ok()) << swapped.error().message.toStdString();
    target.reopen();

    EXPECT_EQ(snapshot(target), before);
    // These two checks use the values written above instead of a snapshot, so a mistake common to
    // both snapshots would still be noticed.
    EXPECT_EQ(target.repository().refs(study.id)->size(), 2);
    EXPECT_EQ(target.repository().study(study.id)->value(), study);
}

} // namespace
