/*
 * Runs StudyRepository against a library with a real database and assets folder: saving, listing,
 * deleting, and what must remain when a call is refused. Each test gets its own StudiesLibrary.
 * The repository under test comes from it, while exec(), count() and the search reach the same
 * data directly, to set up states or to see effects that the repository does not report.
 * StudiesChangedCounter follows the announcements: count() is still 0 right after a call, and
 * settled() gives the number once they have arrived.
 */
#include "StudiesLibrary.h"

#include "Core/Canon/Canon.h"
#include "Core/Store/SearchRepository.h"
#include "Core/Support/AppLog.h"
#include "Core/Support/AppPaths.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// The 125 milliseconds have to survive storage, because tests compare a whole Study with the one
// they saved.
const QDateTime kCreated(QDate(2026, 3, 1), QTime(9, 0, 0, 125), Qt::UTC);

// minutesLater moves updatedAt and leaves createdAt alone. Lists are sorted by updatedAt, so a
// higher number puts a Study nearer the top.
Study makeStudy(const QString& id, const QString& title, qint64 minutesLater = 0)
{
    Study study;
    study.id = id;
    study.title = title;
    study.question = QStringLiteral("What is asked in ") + title + u'?';
    study.answerMarkdown = QStringLiteral("The answer about ") + title + u'.';
    study.setTagList({ QStringLiteral("kings") });
    study.sourceSessionId = QStringLiteral("SESSION");
    study.createdAt = kCreated;
    study.updatedAt = kCreated.addSecs(60 * minutesLater);
    return study;
}

// The text has to be one that parse() accepts, since the result is dereferenced at once. The tests
// here save no Study named OTHER, so a link read back under the right id shows that save() put in
// its own.
StudyRef ref(const char* text, const QString& studyId = QStringLiteral("OTHER"))
{
    return *StudyRef::parse(QString::fromLatin1(text), studyId);
}

QStringList canonicals(const QList<StudyRef>& refs)
{
    QStringList texts;
    for (const StudyRef& r : refs)
        texts << r.canonical();
    return texts;
}

QStringList ids(const QList<Study>& studies)
{
    QStringList list;
    for (const Study& s : studies)
        list << s.id;
    return list;
}

class StudyStore : public ::testing::Test
{
protected:
    // addAsset() and some tests write files here directly, and QFile does not create a missing
    // folder.
    void SetUp() override { QDir().mkpath(lib.paths().assetsDir()); }

    // An asset row with its file in the assets folder.
    void addAsset(const QString& id, const QString& filename, bool withFile = true)
    {
        // Without a file there is just the row. That serves tests that write the file themselves,
        // or whose names are not meant to become files.
        if (withFile) {
            QFile file(lib.paths().assetsDir() + u'/' + filename);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("png bytes");
        }
        // A failed ASSERT leaves this helper but not the test that called it, which then runs on
        // with the failure recorded.
        ASSERT_TRUE(
            store.addAsset({ id, filename, QStringLiteral("image/png"), std::nullopt, std::nullopt, kCreated }));
    }
    qint64 count(const QString& sql) const { return lib.count(sql); }
    std::vector<NoteHit> searchStudies(const QString& text) const
    {
        // Goes through the search index and not the study table, so it shows whether the index
        // follows a save or a delete.
        auto hits = SearchRepository(lib.database(), Canon::shared())
                        .searchNotes(text, QSet<QString> { QStringLiteral("study") }, false, 10);
        // A failed search returns an empty list below. Without this check it would pass for a
        // Study that was not found.
        EXPECT_TRUE(hits.ok());
        return hits ? *hits : std::vector<NoteHit> {};
    }

    // Has to stay above store, which is built from it: members are initialised in the order they
    // are declared.
    StudiesLibrary lib;
    StudyRepository store = lib.repository();
};

// A row whose date does not read is left out of every list and logged once; the others are all listed.
TEST_F(StudyStore, AnUnreadableRowHidesNoOtherStudy)
{
    const QStringList newestFirst { "S1", "S2", "S3" };
    // 10 - i makes S1 ten minutes later than kCreated, S2 nine and S3 eight, so S1 is the newest
    // and heads the lists.
    for (qsizetype i = 0; i < newestFirst.size(); ++i)
        ASSERT_TRUE(store.save(makeStudy(newestFirst[i], newestFirst[i], 10 - i), { ref("1KI.3") }, {}));
    // Written straight into the table, with a text that cannot be read as a date.
    ASSERT_TRUE(lib.exec(QStringLiteral("UPDATE study SET updatedAt = 'soon' WHERE id = 'S2'")));
    // Two rounds of two lists meet the broken row four times, yet the log may name it once.
    for (int reload = 0; reload < 2; ++reload) {
        const auto all = store.studies();
        ASSERT_TRUE(all.ok()) << all.error().message.toStdString();
        EXPECT_EQ(ids(*all), (QStringList { "S1", "S3" }));
        const auto inKings = store.studies({ { QStringLiteral("1KI"), 3 } });
        ASSERT_TRUE(inKings.ok());
        EXPECT_EQ(ids(*inKings), (QStringList { "S1", "S3" }));
    }
    // The log has to be on disk before it is read as a file.
    AppLog::flush();
    const QString log
        = QString::fromUtf8(TestSupport::readFile(AppPaths::shared().path(QStringLiteral("logs/app.log"))));
    // The log lies under the shared app paths and not under lib.paths(), so another test that
    // breaks a Study named S2 in the same run could disturb this count.
    EXPECT_EQ(log.count(QStringLiteral("Skipped a study row that does not read: The study S2")), 1)
        << log.toStdString();
}

TEST_F(StudyStore, SaveInsertsThenUpdatesInPlace)
{
    StudiesChangedCounter changes;
    Study study = makeStudy(QStringLiteral("S1"), QStringLiteral("Solomon"));
    ASSERT_TRUE(store.save(study, { ref("1KI.3") }, {}));
    // Observers see the change only after the call has returned.
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(changes.settled(), 1);
    EXPECT_EQ(store.study(QStringLiteral("S1"))->value(), study);

    study.title = QStringLiteral("Solomon's wisdom");
    // An update can also clear a field and move createdAt back, so the second save has to write
    // these columns again and not keep the first values.
    study.sourceSessionId.reset();
    study.createdAt = kCreated.addDays(-1);
    study.updatedAt = kCreated.addDays(1);
    ASSERT_TRUE(store.save(study, { ref("1KI.3") }, {}));
    EXPECT_EQ(changes.settled(), 2);
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM study")), 1);
    EXPECT_EQ(store.study(QStringLiteral("S1"))->value(), study);
    // An unknown id is not an error: the call succeeds and its result holds no Study.
    EXPECT_EQ(store.study(QStringLiteral("nope"))->has_value(), false);
}

TEST_F(StudyStore, LinksAreReplacedOncePerCanonicalTextUnderTheSavedId)
{
    const Study study = makeStudy(QStringLiteral("S1"), QStringLiteral("Kings"));
    // 1KI.2.10-12 is given twice and stored once, at its first place. The others keep the order in
    // which they were passed.
    ASSERT_TRUE(store.save(study, { ref("1KI.2.10-12"), ref("1KI.3"), ref("1KI.2.10-12"), ref("JHN.3.16") }, {}));
    const auto saved = store.refs(QStringLiteral("S1"));
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ(canonicals(*saved),
        (QStringList { QStringLiteral("1KI.2.10-12"), QStringLiteral("1KI.3"), QStringLiteral("JHN.3.16") }));
    for (const StudyRef& r : *saved)
        EXPECT_EQ(r.studyId, QStringLiteral("S1"));

    // The list given replaces the old one as a whole, so an empty list removes the references.
    // Asset links behave differently, as the next test shows.
    ASSERT_TRUE(store.save(study, {}, {}));
    EXPECT_TRUE(store.refs(QStringLiteral("S1"))->isEmpty());
}

TEST_F(StudyStore, AssetLinksAreAddedNeverRemovedBySave)
{
    addAsset(QStringLiteral("A1"), QStringLiteral("a1.png"));
    addAsset(QStringLiteral("A2"), QStringLiteral("a2.png"));
    const Study study = makeStudy(QStringLiteral("S1"), QStringLiteral("Maps"));
    // A1 twice in one call and again in the next is still one link. The save without assets takes
    // nothing away, so A1 is still there when A2 joins it, which makes two.
    ASSERT_TRUE(store.save(study, {}, { QStringLiteral("A1"), QStringLiteral("A1") }));
    ASSERT_TRUE(store.save(study, {}, { QStringLiteral("A1") }));
    ASSERT_TRUE(store.save(study, {}, {}));
    ASSERT_TRUE(store.save(study, {}, { QStringLiteral("A2") }));
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM study_asset WHERE studyId = 'S1'")), 2);
}

TEST_F(StudyStore, RefusedSaveChangesNothingAndAnnouncesNothing)
{
    Study study = makeStudy(QStringLiteral("S1"), QStringLiteral("Before"));
    ASSERT_TRUE(store.save(study, { ref("1KI.3") }, {}));
    // Created after the first save, so the 0 expected below stands for the two refused ones.
    StudiesChangedCounter changes;

    Study changed = study;
    changed.title = QStringLiteral("After");
    // The asset id has no row, so the save fails. The new title and JHN.3 from the same call must
    // not remain either: a save takes effect as a whole or not at all.
    EXPECT_FALSE(store.save(changed, { ref("JHN.3") }, { QStringLiteral("no-such-asset") }).ok());
    // The same for a Study that did not exist yet, where no row S2 and no reference may be left
    // behind.
    EXPECT_FALSE(store
                     .save(makeStudy(QStringLiteral("S2"), QStringLiteral("New")), { ref("JHN.3") },
                         { QStringLiteral("no-such-asset") })
                     .ok());

    EXPECT_EQ(changes.settled(), 0);
    EXPECT_EQ(store.study(QStringLiteral("S1"))->value(), study);
    EXPECT_FALSE(store.study(QStringLiteral("S2"))->has_value());
    EXPECT_EQ(canonicals(*store.refs(QStringLiteral("S1"))), QStringList { QStringLiteral("1KI.3") });
    EXPECT_TRUE(store.refs(QStringLiteral("S2"))->isEmpty());
}

TEST_F(StudyStore, StudiesOfChaptersAreListedOnceNewestFirst)
{
    // Two of these references lie in the chapters asked for below, so a plain join would list OLD
    // twice.
    ASSERT_TRUE(store.save(makeStudy(QStringLiteral("OLD"), QStringLiteral("Old"), 0),
        { ref("JHN.3.16"), ref("JHN.4"), ref("GEN.1") }, {}));
    ASSERT_TRUE(store.save(makeStudy(QStringLiteral("NEW"), QStringLiteral("New"), 5), { ref("JHN.4.1-3") }, {}));
    ASSERT_TRUE(store.save(makeStudy(QStringLiteral("ELSE"), QStringLiteral("Else"), 9), { ref("JHN.5") }, {}));

    // A reference to verses counts for its chapter: JHN.4.1-3 brings in NEW. ELSE is the newest of
    // the three but has just JHN.5, so it is missing here.
    const QList<ChapterRef> chapters { { QStringLiteral("JHN"), 3 }, { QStringLiteral("JHN"), 4 } };
    EXPECT_EQ(ids(*store.studies(chapters)), (QStringList { QStringLiteral("NEW"), QStringLiteral("OLD") }));
    EXPECT_EQ(
        ids(*store.studies()), (QStringList { QStringLiteral("ELSE"), QStringLiteral("NEW"), QStringLiteral("OLD") }));
    // The order is that of saving and not of the Bible: GEN.1 comes after JHN.4.
    EXPECT_EQ(canonicals(*store.allRefs()),
        (QStringList { QStringLiteral("JHN.3.16"), QStringLiteral("JHN.4"), QStringLiteral("GEN.1"),
            QStringLiteral("JHN.4.1-3"), QStringLiteral("JHN.5") }));

    // No chapters: no query at all, so even a broken table is not noticed.
    ASSERT_TRUE(lib.exec(QStringLiteral("DROP TABLE study_ref")));
    // Proves that a query for real chapters now fails, so the success below can come only from not
    // asking the database.
    EXPECT_FALSE(store.studies(chapters).ok());
    const auto empty = store.studies(QList<ChapterRef> {});
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->isEmpty());
}

TEST_F(StudyStore, DeleteRemovesLinksIndexRowAssetsAndFiles)
{
    addAsset(QStringLiteral("A1"), QStringLiteral("a1.png"));
    addAsset(QStringLiteral("A2"), QStringLiteral("a2.png"));
    addAsset(QStringLiteral("SHARED"), QStringLiteral("shared.png"));
    ASSERT_TRUE(store.save(makeStudy(QStringLiteral("S1"), QStringLiteral("Tabernacle")),
        { ref("EXO.25"), ref("EXO.26") }, { QStringLiteral("A1"), QStringLiteral("A2"), QStringLiteral("SHARED") }));
    ASSERT_TRUE(store.save(
        makeStudy(QStringLiteral("S2"), QStringLiteral("Temple")), { ref("1KI.6") }, { QStringLiteral("SHARED") }));
    // The Study has to be in the index first, or the empty search after the deletion would prove
    // nothing.
    ASSERT_EQ(searchStudies(QStringLiteral("Tabernacle")).size(), 1u);
    EXPECT_EQ(searchStudies(QStringLiteral("Tabernacle"))[0].refId, QStringLiteral("S1"));

    // Created after the two saves, so the single announcement expected is that of the deletion.
    StudiesChangedCounter changes;
    ASSERT_TRUE(store.deleteStudy(QStringLiteral("S1")));
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(changes.settled(), 1);

    EXPECT_FALSE(store.study(QStringLiteral("S1"))->has_value());
    EXPECT_TRUE(store.refs(QStringLiteral("S1"))->isEmpty());
    EXPECT_TRUE(searchStudies(QStringLiteral("Tabernacle")).empty());
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM study_asset WHERE studyId = 'S1'")), 0);
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM asset WHERE id IN ('A1', 'A2')")), 0);
    const QDir assets(lib.paths().assetsDir());
    EXPECT_FALSE(assets.exists(QStringLiteral("a1.png")));
    EXPECT_FALSE(assets.exists(QStringLiteral("a2.png")));
    // The other Study still links the shared image.
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM asset WHERE id = 'SHARED'")), 1);
    EXPECT_TRUE(assets.exists(QStringLiteral("shared.png")));
}

TEST_F(StudyStore, FailedDeleteKeepsFilesAndAnnouncesNothing)
{
    addAsset(QStringLiteral("A1"), QStringLiteral("a1.png"));
    ASSERT_TRUE(store.save(makeStudy(QStringLiteral("S1"), QStringLiteral("Kept")), {}, { QStringLiteral("A1") }));
    // The trigger makes SQLite abort the deletion of the row. A removed file could not be brought
    // back by a rollback, so files may go only once the deletion in the database has succeeded.
    ASSERT_TRUE(lib.exec(
        QStringLiteral("CREATE TRIGGER refuse BEFORE DELETE ON study BEGIN SELECT RAISE(ABORT, 'refused'); END")));
    StudiesChangedCounter changes;
    EXPECT_FALSE(store.deleteStudy(QStringLiteral("S1")).ok());
    EXPECT_EQ(changes.settled(), 0);
    EXPECT_TRUE(QFile::exists(lib.paths().assetsDir() + QStringLiteral("/a1.png")));
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM asset")), 1);
}

TEST_F(StudyStore, DeletingAnUnknownIdStillAnnounces)
{
    StudiesChangedCounter changes;
    // Success means that no such Study exists afterwards, whether or not there was a row. The
    // announcement does not depend on it either.
    EXPECT_TRUE(store.deleteStudy(QStringLiteral("missing")).ok());
    EXPECT_EQ(changes.settled(), 1);
}

TEST_F(StudyStore, CascadeAndTriggerFollowARowDeletedInTheDatabase)
{
    addAsset(QStringLiteral("A1"), QStringLiteral("a1.png"));
    ASSERT_TRUE(store.save(
        makeStudy(QStringLiteral("S1"), QStringLiteral("Tabernacle")), { ref("EXO.25") }, { QStringLiteral("A1") }));
    // Goes past StudyRepository, so the schema alone has to clear the links and the index row.
    // SQLite cascades only where foreign keys are switched on, so this also covers that setting of
    // the connection. The asset's row and file are not looked at here.
    ASSERT_TRUE(lib.exec(QStringLiteral("DELETE FROM study WHERE id = 'S1'")));
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM study_ref")), 0);
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM study_asset")), 0);
    EXPECT_TRUE(searchStudies(QStringLiteral("Tabernacle")).empty());
}

// A restored backup can carry any text as an asset's file name: deleting its Study must remove nothing outside
// the assets folder.
TEST_F(StudyStore, HostileAssetNamesRemoveNothingOutsideTheAssetsFolder)
{
    const QString root = lib.paths().root();
    QDir().mkpath(lib.paths().assetsDir() + QStringLiteral("/sub"));
    // The second file lies below the assets folder but not directly in it. An asset is a plain
    // name in that folder, so a path further down counts as outside too.
    const QStringList outside { root + QStringLiteral("/keep.txt"),
        lib.paths().assetsDir() + QStringLiteral("/sub/x.png") };
    for (const QString& path : outside) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("keep");
    }
    // Parent steps, an absolute path, a subfolder, the two dot names, an empty name, and a
    // backslash, which separates folders on Windows.
    const QStringList names { QStringLiteral("../library.sqlite"), QStringLiteral("../keep.txt"),
        root + QStringLiteral("/keep.txt"), QStringLiteral("sub/x.png"), QStringLiteral(".."), QStringLiteral("."),
        QString(), QStringLiteral("..\\keep.txt") };
    QStringList assetIds;
    for (int i = 0; i < names.size(); ++i) {
        assetIds << QStringLiteral("H%1").arg(i);
        // Rows H0 to H7 are added without files, since these names are not meant to be written to
        // disk.
        addAsset(assetIds.last(), names[i], false);
    }
    ASSERT_TRUE(store.save(makeStudy(QStringLiteral("S1"), QStringLiteral("Hostile")), {}, assetIds));

    // The deletion itself still has to succeed: a name that may not be removed is passed over and
    // does not stop the call.
    ASSERT_TRUE(store.deleteStudy(QStringLiteral("S1")));
    EXPECT_TRUE(QFile::exists(lib.paths().databaseFile()));
    for (const QString& path : outside)
        EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
    // Joined to the folder's path, "." and the empty name both lead to the assets folder itself.
    EXPECT_TRUE(QDir(lib.paths().assetsDir()).exists());
    // The rows go all the same.
    EXPECT_EQ(count(QStringLiteral("SELECT count(*) FROM asset")), 0);
    // A new repository reads an empty list, so the database still works and the Study is gone from
    // it.
    EXPECT_TRUE(lib.repository().studies()->isEmpty());
}

TEST_F(StudyStore, AssetFileFoundIgnoringCaseAsTheSchemeFindsIt)
{
    // Written by a build that kept capitals; the engine asks for the name in lower case.
    QFile file(lib.paths().assetsDir() + QStringLiteral("/MAP.PNG"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // The row says map.png while the file is MAP.PNG. Where the file system tells case apart,
    // looking for the exact name would find nothing and leave the file behind. Elsewhere both
    // names reach the same file, and this test passes without that search.
    addAsset(QStringLiteral("A2"), QStringLiteral("map.png"), false);
    ASSERT_TRUE(store.save(makeStudy(QStringLiteral("S1"), QStringLiteral("Case")), {}, { QStringLiteral("A2") }));
    ASSERT_TRUE(store.deleteStudy(QStringLiteral("S1")));
    EXPECT_FALSE(QFile::exists(lib.paths().assetsDir() + QStringLiteral("/MAP.PNG")));
}

} // namespace
