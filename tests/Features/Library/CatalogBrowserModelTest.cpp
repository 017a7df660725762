/*
 * Tests the model behind the catalog window: loading and caching the public list, filtering its
 * rows, choosing a language, and deciding what each row's action cell offers. A loopback server
 * plays the public site, and a fixed clock decides how old the cached file is. Loads end with a
 * signal, so the tests start them through a helper that listens first. The action tests also run
 * real downloads through the import center, whose jobs the model turns into cell states.
 */
#include "Features/Library/CatalogBrowserModel.h"

#include "Core/Store/AppDatabase.h"
#include "Features/Library/ByteCountText.h"
#include "Features/Library/ImportCenter.h"
#include "Support/LoopbackHttpServer.h"
#include "Support/ScopedEnv.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using Kind = CatalogBrowserModel::Action::Kind;
using Response = LoopbackHttpServer::Response;
using State = CatalogBrowserModel::LoadState::Kind;

QString listPath()
{
    return TestSupport::sharedTestData(QStringLiteral("catalog/translations.csv"));
}

// One row against the 1035 of the full list, so the number of entries tells whether a load came
// from the cache or from the server.
const QByteArray kSmallList = "translationId,title,languageCode,languageNameInEnglish,Redistributable\n"
                              "zzz-one,Only One,zzz,Zed,True\n";

// A library, an import center and the public list served from the loopback server.
struct Fixture
{
    // The order of these members matters: the folder comes first, the temporary path points into
    // it and is then created, and the database needs the paths before the center can take both.
    std::unique_ptr<QTemporaryDir> dir = TestSupport::makeTempDir();
    ScopedEnv tmp { "TMPDIR", dir->filePath(QStringLiteral("tmp")) };
    // A member only so that the folder is made during initialisation, before the members below
    // could need it.
    bool made = QDir().mkpath(dir->filePath(QStringLiteral("tmp")));
    AppPaths paths { dir->filePath(QStringLiteral("lib")) };
    std::shared_ptr<AppDatabase> database = *AppDatabase::open(paths);
    LoopbackHttpServer server;
    ImportCenter center { database, paths };
    // Cache ages are measured against this moment and not against the machine's clock, so the
    // results do not change with the day of the run.
    QDateTime now = QDateTime(QDate(2026, 12, 15), QTime(12, 0), Qt::UTC);

    // The default answer; a test that needs another one sets the same route again.
    Fixture() { server.route("/translations.csv", Response::file(listPath())); }

    Catalog catalog() const
    {
        // Starts from the catalog that comes with the program and replaces only the two public
        // addresses, so list loads stay on this machine while the recommended entries remain the
        // real ones.
        Catalog catalog = Catalog::bundled();
        catalog.ebibleCatalogUrl = server.url(QStringLiteral("/translations.csv")).toString();
        catalog.ebibleEpubUrlPattern = server.url(QStringLiteral("/epub/{id}.epub")).toString();
        return catalog;
    }

    std::unique_ptr<CatalogBrowserModel> model(const Catalog& from)
    {
        // The model works with the fixture's center and its clock reads the fixture's time, so the
        // fixture must outlive it. Tests therefore declare the fixture first.
        auto made = std::make_unique<CatalogBrowserModel>(center, database, paths, from);
        made->setClock([this] { return now; });
        return made;
    }
    std::unique_ptr<CatalogBrowserModel> model() { return model(catalog()); }

    QString cache() const { return paths.catalogCacheDir() + QStringLiteral("/translations.csv"); }

    void writeCache(const QByteArray& bytes, qint64 ageSeconds) const
    {
        QDir().mkpath(paths.catalogCacheDir());
        QFile file(cache());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        // The bytes must reach the file before its time is set; a write left over until closing
        // would stamp it with the current time again.
        ASSERT_TRUE(file.flush());
        // A negative age puts the date in the future.
        ASSERT_TRUE(file.setFileTime(now.addSecs(-ageSeconds), QFileDevice::FileModificationTime));
    }
};

// Starts a load (or a mode switch) and waits until it has been applied.
bool waitForLoad(CatalogBrowserModel& model, const std::function<void()>& start)
{
    // The spy exists before the load starts, so a load that ends inside start() is counted too.
    // The wait runs only when nothing has arrived by then, as it would otherwise sit out the full
    // minute for a second signal.
    QSignalSpy finished(&model, &CatalogBrowserModel::loadFinished);
    start();
    return finished.count() > 0 || finished.wait(60000);
}

QStringList ids(const QList<CatalogEntry>& entries)
{
    QStringList out;
    for (const CatalogEntry& e : entries)
        out << e.id;
    return out;
}

TEST(CatalogBrowser, LoadsTheRealPublicListPicksEnglishAndCachesItAsDownloaded)
{
    Fixture f;
    auto model = f.model();
    EXPECT_EQ(model->ebibleState().kind, State::Idle);
    EXPECT_TRUE(f.server.requests().isEmpty()) << "the list is fetched only when its segment is picked";
    ASSERT_TRUE(waitForLoad(*model, [&] { model->setMode(CatalogBrowserModel::Mode::EBible); }));

    EXPECT_EQ(model->ebibleState().kind, State::Loaded);
    EXPECT_EQ(model->ebible().size(), 1035);
    // The public list gives no file sizes, so each entry must show a dash instead of an invented
    // number.
    for (const CatalogEntry& entry : model->ebible())
        ASSERT_EQ(ByteCountText::fileSize(entry.sizeEstimate), QStringLiteral("\u2014")) << entry.id.toStdString();
    const QStringList languages = model->languages();
    EXPECT_EQ(languages.size(), 869);
    // The apostrophe has a lower code point than the letters, so this name leads the list.
    EXPECT_EQ(languages.value(0), QStringLiteral("'Auhelawa (kud)"));
    // A strict comparison of neighbours proves the order and also that no language appears twice.
    for (qsizetype i = 1; i < languages.size(); ++i)
        ASSERT_TRUE(CatalogBrowserModel::plainLess(languages[i - 1], languages[i])) << i;
    EXPECT_EQ(model->language(), QStringLiteral("English (eng)"));
    EXPECT_EQ(model->filtered().size(), 46);
    // The cache holds the downloaded bytes themselves, not a list written anew from the parsed
    // entries.
    EXPECT_EQ(TestSupport::readFile(f.cache()), TestSupport::readFile(listPath()));
    EXPECT_EQ(f.server.requests().size(), 1);
    EXPECT_EQ(f.server.userAgents().value(0), QByteArray("Verdanth/0.1 (Linux)"));
    // Nothing but the cache file is left in its folder.
    EXPECT_EQ(
        QDir(f.paths.catalogCacheDir()).entryList(QDir::Files | QDir::Hidden), QStringList { "translations.csv" });

    // A loaded list is not loaded again by switching back and forth.
    model->setMode(CatalogBrowserModel::Mode::Featured);
    model->setMode(CatalogBrowserModel::Mode::EBible);
    // Gives an unwanted second request time to reach the server before the count.
    QTest::qWait(50);
    EXPECT_EQ(f.server.requests().size(), 1);
}

TEST(CatalogBrowser, TheCacheIsReadWhileYoungerThanADay)
{
    struct Case
    {
        const char* name;
        qint64 age;
        bool force;
        bool fetched;
    };
    // The limit is 86400 seconds: at 86399 the cache is read, at 86400 the list is fetched. A
    // future date counts as young, and force ignores the age altogether.
    const Case cases[] = {
        { "a second younger than a day", 86399, false, false },
        { "exactly a day", 86400, false, true },
        { "dated in the future", -3600, false, false },
        { "a minute old but forced", 60, true, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.writeCache(kSmallList, c.age);
        auto model = f.model();
        ASSERT_TRUE(waitForLoad(*model, [&] { model->loadEBible(c.force); }));
        EXPECT_EQ(model->ebibleState().kind, State::Loaded);
        EXPECT_EQ(f.server.requests().size(), c.fetched ? 1 : 0);
        EXPECT_EQ(model->ebible().size(), c.fetched ? 1035 : 1);
    }
}

TEST(CatalogBrowser, AFailedRefreshShowsItsTextAndLeavesTheCacheAsItWas)
{
    struct Case
    {
        const char* name;
        Response response;
        QString text;
    };
    Response cutOff = Response::bytes(200, TestSupport::readFile(listPath()).left(5000));
    // Announces 90000 bytes and sends 5000, so the connection closes in the middle of the list.
    cutOff.declaredLength = 90000;
    const Case cases[] = {
        { "server error", Response::text(500, "broken"), QStringLiteral("Download failed (HTTP 500).") },
        // Qt sees the connection close before the declared length: the downloader reports its transport error.
        { "cut off", cutOff, QStringLiteral("Connection closed") },
        { "not the list", Response::text(200, "<html>captive portal</html>"),
            QStringLiteral("The downloaded list has no translationId, title and languageCode columns.") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // A minute old, so the first load takes its single row from the cache and the server is
        // not asked.
        f.writeCache(kSmallList, 60);
        auto model = f.model();
        ASSERT_TRUE(waitForLoad(*model, [&] { model->loadEBible(false); }));
        ASSERT_EQ(model->ebible().size(), 1);

        f.server.route("/translations.csv", c.response);
        // Forced, because the cache is still young enough to be read without asking the server.
        ASSERT_TRUE(waitForLoad(*model, [&] { model->loadEBible(true); }));
        EXPECT_EQ(model->ebibleState().kind, State::Failed);
        EXPECT_EQ(model->ebibleState().message.toStdString(), c.text.toStdString());
        // A download replaces the cache only when it has proved to be a usable list, so after any
        // of these failures the old bytes are still there.
        EXPECT_EQ(TestSupport::readFile(f.cache()), kSmallList);
        // The cache file alone: no partial download is left beside it, hidden or not.
        EXPECT_EQ(QDir(f.paths.catalogCacheDir()).entryList(QDir::Files | QDir::Hidden).size(), 1);
        EXPECT_EQ(model->ebible().size(), 1) << "the list in memory stays";

        // An unforced request keeps the failure in view; a good refresh replaces it.
        model->loadEBible(false);
        // Checked without waiting, since the call must not start a load that would hide the
        // message.
        EXPECT_EQ(model->ebibleState().kind, State::Failed);
        f.server.route("/translations.csv", Response::file(listPath()));
        ASSERT_TRUE(waitForLoad(*model, [&] { model->loadEBible(true); }));
        EXPECT_EQ(model->ebible().size(), 1035);
    }
}

TEST(CatalogBrowser, AnInvalidListAddressFailsWithTheDownloadersText)
{
    Fixture f;
    Catalog catalog = f.catalog();
    // Only the list's address is changed. The load has to end with its signal in this case too, or
    // the wait would run out.
    catalog.ebibleCatalogUrl = QStringLiteral("not a url");
    auto model = f.model(catalog);
    ASSERT_TRUE(waitForLoad(*model, [&] { model->loadEBible(false); }));
    EXPECT_EQ(model->ebibleState(),
        (CatalogBrowserModel::LoadState { State::Failed, QStringLiteral("The server could not be reached.") }));
}

TEST(CatalogBrowser, OneLoadRunsAtATime)
{
    Fixture f;
    Response slow = Response::file(listPath());
    slow.chunks = { QByteArray() };
    // The delayed answer keeps the first load running while the further requests come in.
    slow.chunkDelayMs = 300;
    f.server.route("/translations.csv", slow);
    auto model = f.model();
    ASSERT_TRUE(waitForLoad(*model, [&] {
        // The second call is turned away although it is forced, and the switch of mode joins the
        // load already under way.
        model->loadEBible(true);
        model->loadEBible(true);
        model->setMode(CatalogBrowserModel::Mode::EBible);
    }));
    QTest::qWait(100);
    EXPECT_EQ(f.server.requests().size(), 1);
}

TEST(CatalogBrowser, SearchAndFiltersKeepTheRowOrder)
{
    Fixture f;
    auto model = f.model();
    ASSERT_TRUE(waitForLoad(*model, [&] { model->setMode(CatalogBrowserModel::Mode::EBible); }));

    // Loading has picked English, so the language filter must be opened before the whole list can
    // be searched.
    model->setLanguage(QStringLiteral("all"));
    model->setQuery(QStringLiteral("KJV"));
    EXPECT_TRUE(ids(model->filtered()).contains(QStringLiteral("eng-kjv")));
    // Blanks count: every language label holds one, hardly any text holds two in a row.
    model->setQuery(QStringLiteral(" "));
    EXPECT_EQ(model->filtered().size(), 1035);
    model->setQuery(QStringLiteral("  "));
    EXPECT_LT(model->filtered().size(), 1035);
    // The source filter means nothing to the public list.
    model->setQuery(QString());
    // Has no effect here but stays set, and applies again once the recommended list is shown
    // below.
    model->setSource(QStringLiteral("gutenberg"));
    EXPECT_EQ(model->filtered().size(), 1035);
    // A language that is not in the list leaves the table empty.
    model->setLanguage(QStringLiteral("Klingon (tlh)"));
    EXPECT_TRUE(model->filtered().isEmpty());
    model->setLanguage(QStringLiteral("English (eng)"));
    // Search text and language apply together: a match in another language must not appear.
    model->setQuery(QStringLiteral("king james"));
    for (const CatalogEntry& e : model->filtered())
        EXPECT_EQ(e.language, QStringLiteral("English (eng)"));

    // The recommended list, filtered by its source, keeps its file order.
    model->setMode(CatalogBrowserModel::Mode::Featured);
    model->setQuery(QString());
    const QList<CatalogEntry> gutenberg = model->filtered();
    for (const CatalogEntry& e : gutenberg)
        EXPECT_EQ(e.source, QStringLiteral("gutenberg"));
    model->setSource(QStringLiteral("all"));
    // Compares ids in sequence, so a changed order fails as well as a missing entry.
    EXPECT_EQ(ids(model->filtered()), ids(Catalog::bundled().entries));
}

TEST(CatalogBrowser, SearchMatchesCanonicallyEquivalentText)
{
    Fixture f;
    Catalog catalog = f.catalog();
    CatalogEntry entry;
    entry.id = QStringLiteral("fra-lsg");
    entry.title = QStringLiteral("La Sainte Bible, r\u00E9vision"); // composed é
    entry.abbrev = QStringLiteral("LSG");
    entry.language = QStringLiteral("French (fra)");
    entry.source = QStringLiteral("ebible");
    // The recommended list is shown from the start, so this one entry can be searched without a
    // load.
    catalog.entries = { entry };
    auto model = f.model(catalog);
    // The title holds é as one character, the query as E followed by a combining accent. They
    // match only if both sides are composed and compared without regard to case.
    model->setQuery(QStringLiteral("RE\u0301VISION")); // upper case, decomposed
    EXPECT_EQ(model->filtered().size(), 1);
    // Punctuation is part of the search, so the comma has to match too.
    model->setQuery(QStringLiteral("bible,"));
    EXPECT_EQ(model->filtered().size(), 1);
    model->setQuery(QStringLiteral("public domain"));
    EXPECT_TRUE(model->filtered().isEmpty()) << "licences are not searched";
}

TEST(CatalogBrowser, EveryLoadWithLanguageAllPicksTheFirstEnglishRow)
{
    Fixture f;
    // "English (eng)" sorts after "English (enm)"? No matter: the earliest CSV row decides.
    const QByteArray list = "translationId,title,languageCode,languageNameInEnglish,Redistributable\n"
                            "fra-x,French,fra,French,True\n"
                            "eng-y,Middle,enm,English Middle,True\n"
                            "eng-z,Modern,eng,English,True\n";
    f.server.route("/translations.csv", Response::bytes(200, list));
    auto model = f.model();
    ASSERT_TRUE(waitForLoad(*model, [&] { model->loadEBible(true); }));
    // The label joins the name and the code. The row "eng-y" comes before "eng-z" in the list, so
    // its language is picked.
    EXPECT_EQ(model->language(), QStringLiteral("English Middle (enm)"));
    // The choices are sorted although the pick follows the rows: after "English " the bracket
    // comes before the "M".
    EXPECT_EQ(model->languages(),
        (QStringList {
            QStringLiteral("English (eng)"), QStringLiteral("English Middle (enm)"), QStringLiteral("French (fra)") }));
    // "All languages" then Refresh: English again.
    model->setLanguage(QStringLiteral("all"));
    ASSERT_TRUE(waitForLoad(*model, [&] { model->loadEBible(true); }));
    EXPECT_EQ(model->language(), QStringLiteral("English Middle (enm)"));
    // A language other than "all" is never changed by a load.
    model->setLanguage(QStringLiteral("French (fra)"));
    ASSERT_TRUE(waitForLoad(*model, [&] { model->loadEBible(true); }));
    EXPECT_EQ(model->language(), QStringLiteral("French (fra)"));
}

TEST(CatalogBrowser, PlainOrderIsCodePointOrderAfterComposition)
{
    // By code point, "Z" comes before "a", then é, U+FFFD and U+1F600. The last pair matters most:
    // in UTF-16 the emoji begins with 0xD83D, which is below 0xFFFD, so comparing code units would
    // turn the two round.
    const QStringList ascending = { QStringLiteral("Zulu"), QStringLiteral("alpha"), QStringLiteral("\u00E9clair"),
        QStringLiteral("\uFFFDreplacement"), QStringLiteral("\U0001F600smile") };
    for (qsizetype i = 1; i < ascending.size(); ++i) {
        EXPECT_TRUE(CatalogBrowserModel::plainLess(ascending[i - 1], ascending[i])) << i;
        EXPECT_FALSE(CatalogBrowserModel::plainLess(ascending[i], ascending[i - 1])) << i;
    }
    // Neither is less than the other, so the composed and the decomposed é count as equal in the
    // sort.
    EXPECT_FALSE(CatalogBrowserModel::plainLess(QStringLiteral("e\u0301"), QStringLiteral("\u00E9")));
    EXPECT_FALSE(CatalogBrowserModel::plainLess(QStringLiteral("\u00E9"), QStringLiteral("e\u0301")));
}

TEST(CatalogBrowser, TheActionCellFollowsInstalledThenTheJobThenDownload)
{
    Fixture f;
    // A real book, so that its import can run through to the end.
    const QByteArray stories
        = TestSupport::readFile(TestSupport::fixture(QStringLiteral("companion/retold-stories.epub")));
    f.server.route("/epub/good.epub", Response::bytes(200, stories));
    f.server.route("/epub/missing.epub", Response::text(404, "gone"));
    Response stall = Response::bytes(200, stories.left(100));
    // Promises the whole book but stalls after 100 bytes, which keeps the job running until the
    // test cancels it.
    stall.declaredLength = stories.size();
    stall.stall = true;
    f.server.route("/epub/slow.epub", stall);

    // The id is also the file name in the address, so it selects one of the routes above.
    const auto entry = [&](const QString& id) {
        CatalogEntry e;
        e.id = id;
        e.title = id;
        e.abbrev = id.toUpper();
        e.language = QStringLiteral("English (eng)");
        e.source = QStringLiteral("ebible");
        e.url = f.server.url(QStringLiteral("/epub/%1.epub").arg(id)).toString();
        e.versificationScheme = QStringLiteral("kjv");
        return e;
    };
    const auto waitFor = [&](const QString& id, ImportCenter::Job::State state) {
        // The job is looked up again on each try, and it may not exist yet, so that is tested
        // before its state.
        return QTest::qWaitFor([&] { return f.center.job(id) && f.center.job(id)->state == state; }, 60000);
    };

    // A job that is done shows "Installed" even before the installed set has been read.
    f.center.download(entry(QStringLiteral("good")));
    ASSERT_TRUE(waitFor(QStringLiteral("good"), ImportCenter::Job::State::Done));
    auto model = f.model();
    EXPECT_EQ(model->action(entry(QStringLiteral("good"))).kind, Kind::Installed);
    // The installed set stays empty until it is read from the database, so "Installed" above came
    // from the job alone.
    EXPECT_TRUE(model->installed().isEmpty());
    model->refreshInstalled();
    EXPECT_TRUE(model->installed().contains(QStringLiteral("good")));

    // An entry with no job and no installed version offers a download, with no progress, text or
    // job id.
    EXPECT_EQ(model->action(entry(QStringLiteral("new"))), (CatalogBrowserModel::Action { Kind::Download, 0, {}, {} }));

    model->download(entry(QStringLiteral("missing")));
    ASSERT_TRUE(waitFor(QStringLiteral("missing"), ImportCenter::Job::State::Failed));
    const auto failed = model->action(entry(QStringLiteral("missing")));
    EXPECT_EQ(failed.kind, Kind::Retry);
    // The job's failure text becomes the tooltip, and the job id travels with the action so that a
    // retry knows which job to repeat.
    EXPECT_EQ(failed.tooltip, QStringLiteral("Download failed (HTTP 404)."));
    EXPECT_EQ(failed.jobId, f.center.job(QStringLiteral("missing"))->id);

    QSignalSpy redraw(model.get(), &CatalogBrowserModel::actionsChanged);
    model->download(entry(QStringLiteral("slow")));
    // The redraw is announced within the call itself, so the row changes before the download has
    // moved.
    EXPECT_GT(redraw.count(), 0);
    const auto running = model->action(entry(QStringLiteral("slow")));
    EXPECT_EQ(running.kind, Kind::Progress);
    model->cancel(running.jobId);
    ASSERT_TRUE(waitFor(QStringLiteral("slow"), ImportCenter::Job::State::Cancelled));
    // A cancelled download offers the same way back as a failed one.
    EXPECT_EQ(model->action(entry(QStringLiteral("slow"))).kind, Kind::Retry);

    // An installed entry shows "Installed" whatever its job says.
    model->retry(failed.jobId);
    // A retry makes a new job with a new id. Waiting for that id first is necessary, because the
    // old job is already failed and would satisfy the next wait at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.center.job(QStringLiteral("missing"))->id != failed.jobId; }, 30000));
    ASSERT_TRUE(waitFor(QStringLiteral("missing"), ImportCenter::Job::State::Failed));
    // Adds the version directly, so the entry is installed while its latest job is still failed.
    ASSERT_TRUE(f.database->writer().write([](SqliteConnection& c) {
        return c.exec(
            QStringLiteral("INSERT INTO version(id, title, abbrev, language, source, versificationScheme, "
                           "verseLevel, parserVersion) VALUES ('missing', 'M', 'M', 'en', 'ebible', 'kjv', 1, 1)"));
    }));
    // The model keeps the installed set in memory, so the new row counts only after it has been
    // read again.
    model->refreshInstalled();
    EXPECT_EQ(model->action(entry(QStringLiteral("missing"))).kind, Kind::Installed);
}

} // namespace
