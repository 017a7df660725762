/*
 * Drives the first-run sheet through its own widgets, with a temporary library and a local HTTP
 * server standing behind the catalogue entries. The tests that open the sheet build an
 * ImportCenter, a ClaudeSettingsStore and a WelcomeView over one database, so what a click changes
 * can be read back from the sheet, the job list and the stored settings. Routes must be in place
 * before open(), because that call starts the downloads. Downloads and imports finish later and
 * are awaited with the EVENTUALLY macros, while the answer to a click is checked straight away.
 */
#include "Features/Library/WelcomeView.h"

#include "Core/Canon/Canon.h"
#include "Core/EPUB/MiniBible.h"
#include "Core/Import/EPUBImporter.h"
#include "Core/Store/AppDatabase.h"
#include "Core/Store/ScriptureRepository.h"
#include "Features/Ask/AISetupCard.h"
#include "Features/Ask/ClaudeSettingsStore.h"
#include "Features/Library/ClampedLabel.h"
#include "Features/Library/ImportCenter.h"
#include "Features/Library/WelcomeModel.h"
#include "ShellTestEnvironment.h"
#include "Support/Eventually.h"
#include "Support/LoopbackHttpServer.h"
#include "Support/ScopedEnv.h"
#include "Support/TestSupport.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using Response = LoopbackHttpServer::Response;
using RowStatus = WelcomeModel::Status;
using namespace std::chrono_literals;

const QString kWeb = QStringLiteral("eng-web");
const QString kWebWithoutDC = QStringLiteral("engwebp");
const QString kKjv = QStringLiteral("eng-kjv");

QSettings preferences()
{
    // QSettings can be neither copied nor moved, so this must stay a direct return of the new
    // object, which C++17 builds in the caller's place. Every call opens the same stored
    // preferences, which outlive a single Fixture.
    return QSettings(QStringLiteral("Verdanth"), QStringLiteral("Verdanth"));
}

// An empty library, a local catalogue server and the preference never set.
struct Fixture
{
    // The order of these members matters. They are built from top to bottom, so the directory
    // exists before the paths into it are formed, and TMPDIR is set before the database opens.
    // They are destroyed in reverse, so the server and this database handle go before the
    // directory object.
    std::unique_ptr<QTemporaryDir> dir = TestSupport::makeTempDir();
    ScopedEnv tmp { "TMPDIR", dir->filePath(QStringLiteral("tmp")) };
    bool made = QDir().mkpath(dir->filePath(QStringLiteral("tmp")));
    AppPaths paths { dir->filePath(QStringLiteral("lib")) };
    // Dereferenced without a check: a library that can't be opened is a broken setup, not a case
    // under test.
    std::shared_ptr<AppDatabase> database = *AppDatabase::open(paths);
    LoopbackHttpServer server;

    // The toggle test writes this preference outside the temporary directory, so without the
    // removal its last choice would decide which WEB a later test starts with.
    Fixture() { preferences().remove(QLatin1String(WelcomeModel::kWebWithDCKey)); }

    CatalogEntry entry(const QString& id, const QString& abbrev, qint64 size = 0) const
    {
        CatalogEntry e;
        e.id = id;
        e.title = QStringLiteral("Title of ") + id;
        e.abbrev = abbrev;
        e.language = QStringLiteral("English (eng)");
        e.source = QStringLiteral("ebible");
        // The path is built from the id, so the entry eng-web is fetched from /eng-web.epub. A
        // test's route has to use exactly that name.
        e.url = server.url(QStringLiteral("/") + id + QStringLiteral(".epub")).toString();
        e.license = QStringLiteral("Public Domain");
        e.versificationScheme = QStringLiteral("kjv");
        e.sizeEstimate = size;
        return e;
    }

    // The three first-run translations, each served from its own path.
    Catalog catalog() const
    {
        // Only the defaults and the entries are replaced; whatever else the fallback catalogue
        // holds stays. The ids in defaults must match those of the entries below.
        Catalog c = Catalog::fallback();
        c.defaults = { kWeb, kWebWithoutDC, kKjv };
        c.entries = { entry(kWeb, QStringLiteral("WEB")), entry(kWebWithoutDC, QStringLiteral("WEBP")),
            entry(kKjv, QStringLiteral("KJV"), 2711780) };
        return c;
    }

    QString miniBible() const
    {
        const QString path = dir->filePath(QStringLiteral("mini.epub"));
        // Written on the first call and reused after that, so one test can serve and import the
        // same file. EXPECT is used because ASSERT can't return from a function that has a result.
        if (!QFile::exists(path)) {
            EXPECT_TRUE(MiniBible::write(path, MiniBible::sample()));
        }
        return path;
    }

    std::optional<QString> defaultVersion() const
    {
        // The setting comes back in two layers, a read that may fail and a value that may be
        // absent. Both end as nullopt here, so callers can't tell a database error from a default
        // that was never set.
        auto stored = database->setting<QString>(QLatin1String(WelcomeModel::kDefaultVersionKey));
        return stored ? *stored : std::nullopt;
    }

    bool installed(const QString& id) const
    {
        // A failed lookup counts as not installed, just like a missing version, which lets the
        // function be polled while an import is running.
        auto version = ScriptureRepository(database).version(id);
        return version && version->has_value();
    }
};

// Splits a file into at most the given number of chunks with a pause between them, so that a
// download takes noticeable time. The number of pieces must not be zero.
Response drip(const QString& path, int pieces, int delayMs)
{
    const QByteArray bytes = TestSupport::readFile(path);
    Response response;
    // The added 1 rounds the piece up and keeps the loop's step above zero. For 100 bytes in 10
    // pieces the step is 11, giving nine chunks of 11 bytes and a last one of 1; 5 bytes in 10
    // pieces give only five chunks.
    const qsizetype piece = bytes.size() / pieces + 1;
    for (qsizetype at = 0; at < bytes.size(); at += piece)
        response.chunks.append(bytes.mid(at, piece));
    response.chunkDelayMs = delayMs;
    return response;
}

QString pg10()
{
    return TestSupport::sharedTestData(QStringLiteral("epub/gutenberg/pg10-images-3.epub"));
}

QString kjvEpub()
{
    return TestSupport::sharedTestData(QStringLiteral("epub/ebible/eng-kjv.epub"));
}

// The row of the sheet whose title names the entry.
QWidget* rowOf(WelcomeView& view, const QString& id)
{
    // Matching relies on the title prefix that Fixture::entry writes. An entry without a row gives
    // nullptr, which the toggle test uses to check that a row has gone.
    for (QWidget* row : view.findChildren<QWidget*>(QStringLiteral("welcomeRow"))) {
        if (row->findChild<QLabel*>(QStringLiteral("title"))->text() == QStringLiteral("Title of ") + id)
            return row;
    }
    return nullptr;
}

QString buttonText(WelcomeView& view, const char* name)
{
    // findChild searches all descendants and ignores visibility, so the label of a button on a
    // hidden step can be read too. A wrong name gives a null pointer here and crashes the test.
    return view.findChild<QPushButton*>(QLatin1String(name))->text();
}

} // namespace

TEST(Welcome, ShouldShowOnlyOnAFirstRunOverAnEmptyLibrary)
{
    Fixture f;
    // shouldShow answers false whenever this variable is set, as the end of the test checks. It
    // has to be cleared first, or the rows that expect the sheet would fail under such a host.
    ScopedEnv noTestHost("XCTestConfigurationFilePath", nullptr);
    struct Case
    {
        const char* name;
        const char* noOnboarding;
        std::optional<QByteArray> doneJson;
        bool withVersion;
        bool shows;
    };
    // Each row changes one condition of the empty library. Only the exact text 1 switches the
    // sheet off, and only a stored true counts as done: a stored false or a value of the wrong
    // type still shows it.
    const Case cases[] = {
        { "empty library", nullptr, std::nullopt, false, true },
        { "switched off by 1", "1", std::nullopt, false, false },
        { "true does not switch off", "true", std::nullopt, false, true },
        { "yes does not switch off", "yes", std::nullopt, false, true },
        { "done", nullptr, "true", false, false },
        { "done false", nullptr, "false", false, true },
        { "done row unreadable", nullptr, "\"soon\"", false, true },
        { "one version installed", nullptr, std::nullopt, true, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new library for each row keeps a stored flag or an imported version from deciding the
        // next one. The outer f stays empty for the checks after the loop.
        Fixture library;
        ScopedEnv off("VERDANTH_NO_ONBOARDING", c.noOnboarding);
        if (c.doneJson) {
            // The value is wrapped in an array because a JSON document is traditionally an object
            // or an array. The text true becomes [true], and first() takes the bare value out
            // again.
            ASSERT_TRUE(library.database->setSetting(QLatin1String(WelcomeModel::kOnboardingDoneKey),
                QJsonDocument::fromJson("[" + *c.doneJson + "]").array().first()));
        }
        if (c.withVersion) {
            EPUBImporter importer(library.database, library.paths, Canon::shared());
            ASSERT_TRUE(importer.importEPUB(library.miniBible(), EPUBImporter::Options()));
        }
        EXPECT_EQ(WelcomeView::shouldShow(library.database), c.shows);
    }
    // A unit-test host never shows the sheet.
    ScopedEnv onboarding("VERDANTH_NO_ONBOARDING", nullptr);
    EXPECT_TRUE(WelcomeView::shouldShow(f.database));
    ScopedEnv testHost("XCTestConfigurationFilePath", "/tmp/config");
    EXPECT_FALSE(WelcomeView::shouldShow(f.database));
}

// The first run as a user sees it: both translations install from an empty library while the sheet is open,
// the toggle trades the running WEB download for the other WEB, and Continue records that onboarding was done.
TEST(Welcome, InstallsTheDefaultsAndSwitchesTheWorldEnglishBible)
{
    Fixture f;
    ImportCenter center(f.database, f.paths);
    center.setRemovalDelay(60s);
    ClaudeSettingsStore claude(f.database);
    // The WEB with the deuterocanonical books stalls, so it is still running when the toggle changes.
    Response stalled = Response::bytes(200, QByteArray(1000, 'x'));
    // Only 1000 of the announced 2000000 bytes are sent, so the client keeps waiting for the rest
    // and the job can't finish by itself.
    stalled.declaredLength = 2000000;
    stalled.stall = true;
    f.server.route("/eng-web.epub", stalled);
    f.server.route("/engwebp.epub", Response::file(f.miniBible()));
    f.server.route("/eng-kjv.epub", drip(kjvEpub(), 10, 30));

    WelcomeView view(&center, f.database, claude, f.catalog());
    WelcomeModel& model = *view.model();
    // Building the view starts nothing; the downloads and the default version wait for open().
    EXPECT_FALSE(model.started());
    auto* toggle = view.findChild<QCheckBox*>(QStringLiteral("webWithDC"));
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_EQ(toggle->text(), "Include the deuterocanonical books in the World English Bible");
    view.open();
    EXPECT_EQ(view.windowModality(), Qt::WindowModal);
    EXPECT_TRUE(model.started());
    // The default version is stored before anything is installed, so it can name a version that is
    // still downloading.
    EXPECT_EQ(f.defaultVersion(), kWeb);
    ASSERT_TRUE(center.job(kWeb));
    ASSERT_TRUE(center.job(kKjv));
    EXPECT_EQ(center.jobs()[0].entry->id, kWeb) << "the WEB is asked for before the KJV";
    EXPECT_EQ(buttonText(view, "welcomeContinue"), "Continue in Background");
    // Sizes are shown in decimal megabytes: 2711780 bytes are 2.71 million, hence 2.7 MB, where
    // units of 1024 would give 2.6. The WEB entry has a size of 0, which is shown as a dash.
    EXPECT_EQ(rowOf(view, kKjv)->findChild<QLabel*>(QStringLiteral("detail"))->text(), "KJV · 2.7 MB · Public Domain");
    EXPECT_EQ(rowOf(view, kWeb)->findChild<QLabel*>(QStringLiteral("detail"))->text(), "WEB · — · Public Domain");
    // Showing the sheet again starts nothing more.
    view.hide();
    view.open();
    EXPECT_EQ(center.jobs().size(), 2);

    ASSERT_EQ_EVENTUALLY(model.row(*model.chosenWeb()).status, RowStatus::running, 30000);
    // The id is kept before the click because the job is gone from the list afterwards. The click
    // is handled before it returns, so the checks that follow don't wait.
    const QUuid webJob = center.job(kWeb)->id;
    toggle->click();
    EXPECT_FALSE(model.webWithDC());
    EXPECT_FALSE(preferences().value(QLatin1String(WelcomeModel::kWebWithDCKey)).toBool());
    EXPECT_FALSE(center.job(kWeb)) << "the running WEB job is cancelled and taken off the list";
    EXPECT_FALSE(std::any_of(
        center.jobs().cbegin(), center.jobs().cend(), [&](const ImportCenter::Job& job) { return job.id == webJob; }));
    EXPECT_EQ(f.defaultVersion(), kWebWithoutDC);
    ASSERT_TRUE(center.job(kWebWithoutDC));
    EXPECT_TRUE(rowOf(view, kWebWithoutDC));
    EXPECT_FALSE(rowOf(view, kWeb));

    // The sheet follows the jobs: it reads "Continue" once both have finished.
    ASSERT_EQ_EVENTUALLY(buttonText(view, "welcomeContinue"), QStringLiteral("Continue"), 60000);
    EXPECT_TRUE(model.allDone());
    EXPECT_TRUE(f.installed(kWebWithoutDC));
    EXPECT_TRUE(f.installed(kKjv));
    EXPECT_FALSE(f.installed(kWeb));
    for (const QString& id : { kWebWithoutDC, kKjv }) {
        auto* status = rowOf(view, id)->findChild<QWidget*>(QStringLiteral("installed"));
        // isVisibleTo asks whether the widget would show if the sheet did, so the check doesn't
        // depend on the sheet being on screen.
        EXPECT_TRUE(status->isVisibleTo(&view)) << id.toStdString();
    }

    // Back to the WEB with the deuterocanonical books, served in full this time: both WEBs end up installed.
    f.server.route("/eng-web.epub", Response::file(pg10()));
    toggle->click();
    EXPECT_TRUE(model.webWithDC());
    EXPECT_EQ(f.defaultVersion(), kWeb);
    EXPECT_EQ(buttonText(view, "welcomeContinue"), "Continue in Background");
    ASSERT_EVENTUALLY(f.installed(kWeb), 60000);
    ASSERT_EQ_EVENTUALLY(buttonText(view, "welcomeContinue"), QStringLiteral("Continue"), 30000);
    EXPECT_TRUE(f.installed(kWebWithoutDC));

    // Onboarding is recorded as done by this first button, on the way to the assistant step, not
    // when the sheet is closed at the end.
    QTest::mouseClick(view.findChild<QPushButton*>(QStringLiteral("welcomeContinue")), Qt::LeftButton);
    EXPECT_EQ(model.step(), 1);
    EXPECT_TRUE(view.findChild<QWidget*>(QStringLiteral("assistantStep"))->isVisibleTo(&view));
    EXPECT_FALSE(view.findChild<QWidget*>(QStringLiteral("versionsStep"))->isVisibleTo(&view));
    auto done = f.database->setting<bool>(QLatin1String(WelcomeModel::kOnboardingDoneKey));
    ASSERT_TRUE(done && done->has_value());
    EXPECT_TRUE(**done);
    EXPECT_FALSE(WelcomeView::shouldShow(f.database));
}

TEST(Welcome, AFailedDownloadOffersRetry)
{
    Fixture f;
    ImportCenter center(f.database, f.paths);
    ClaudeSettingsStore claude(f.database);
    f.server.route("/eng-web.epub", Response::text(500, "down"));
    // The KJV fails too and is never retried, which is why the button still doesn't read
    // "Continue" at the end.
    f.server.route("/eng-kjv.epub", Response::text(404, "gone"));
    WelcomeView view(&center, f.database, claude, f.catalog());
    view.open();
    ASSERT_EQ_EVENTUALLY(view.model()->row(*view.model()->chosenWeb()).status, RowStatus::failed, 30000);
    QWidget* row = rowOf(view, kWeb);
    auto* retry = row->findChild<QPushButton*>(QStringLiteral("retry"));
    ASSERT_TRUE(retry);
    EXPECT_TRUE(retry->isVisibleTo(&view));
    EXPECT_EQ(retry->text(), "Retry");
    auto* message = row->findChild<ClampedLabel*>(QStringLiteral("failedMessage"));
    EXPECT_EQ(message->text(), "Download failed (HTTP 500).");
    EXPECT_TRUE(message->isVisibleTo(&view));

    // Retry starts the same entry again, which now installs.
    f.server.route("/eng-web.epub", Response::file(f.miniBible()));
    // A retry makes a new job for the same entry. The old id is kept so that the failed job can't
    // be taken for the new one.
    const QUuid failed = center.job(kWeb)->id;
    QTest::mouseClick(retry, Qt::LeftButton);
    ASSERT_TRUE(center.job(kWeb));
    EXPECT_NE(center.job(kWeb)->id, failed);
    ASSERT_EVENTUALLY(f.installed(kWeb), 30000);
    ASSERT_EQ_EVENTUALLY(view.model()->row(*view.model()->chosenWeb()).status, RowStatus::installed, 30000);
    EXPECT_EQ(buttonText(view, "welcomeContinue"), "Continue in Background") << "the KJV is still missing";
}

TEST(Welcome, TheFallbackCatalogueInstallsNothing)
{
    Fixture f;
    ImportCenter center(f.database, f.paths);
    ClaudeSettingsStore claude(f.database);
    WelcomeView view(&center, f.database, claude, Catalog::fallback());
    view.open();
    // No job, no row and no default version come from this catalogue. With nothing to wait for,
    // the button reads "Continue" from the start.
    EXPECT_TRUE(center.jobs().isEmpty());
    EXPECT_TRUE(view.findChildren<QWidget*>(QStringLiteral("welcomeRow")).isEmpty());
    EXPECT_FALSE(f.defaultVersion());
    EXPECT_EQ(buttonText(view, "welcomeContinue"), "Continue");
}

TEST(Welcome, TheAssistantStepFollowsTheSettingsStore)
{
    Fixture f;
    ImportCenter center(f.database, f.paths);
    const QString tool = f.dir->filePath(QStringLiteral("claude"));
    {
        // The inner block closes the file before the script can be run: its text is flushed by
        // then, and Linux refuses to execute a file that is still open for writing.
        QFile file(tool);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\necho 2.0.0\n");
    }
    QFile::setPermissions(tool, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    struct Case
    {
        const char* name;
        QString cli;
        const char* key;
        QString status;
        bool card;
        QString button;
    };
    // The value none has to hide a Claude Code that is really installed, or the first and last
    // rows would depend on the machine. The card shows only when neither way of answering is set
    // up.
    const Case cases[] = {
        { "nothing set up", QStringLiteral("none"), nullptr,
            QStringLiteral("Claude Code wasn't found on this computer."), true, QStringLiteral("Skip") },
        { "Claude Code found", tool, nullptr,
            QStringLiteral("Claude Code is installed. Ask AI will answer with your Claude subscription."), false,
            QStringLiteral("Start Reading") },
        { "OpenRouter key", QStringLiteral("none"), "sk-or-test", QStringLiteral("Ask AI will answer with OpenRouter."),
            false, QStringLiteral("Start Reading") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both variables are set before the store and the view are built, so these start from the
        // values of their own row.
        ScopedEnv cli("VERDANTH_CLAUDE_CLI", c.cli);
        ScopedEnv key("VERDANTH_OPENROUTER_KEY", c.key);
        ClaudeSettingsStore claude(f.database);
        WelcomeView view(&center, f.database, claude, Catalog::fallback());
        view.open();
        QTest::mouseClick(view.findChild<QPushButton*>(QStringLiteral("welcomeContinue")), Qt::LeftButton);
        auto* status = view.findChild<QWidget*>(QStringLiteral("assistantStatus"));
        EXPECT_EQ(status->findChild<QLabel*>(QStringLiteral("text"))->text(), c.status);
        EXPECT_EQ(view.findChild<AISetupCard*>()->isVisibleTo(&view), c.card);
        EXPECT_EQ(buttonText(view, "welcomeAIDone"), c.button);
        if (c.card) {
            // Set up through the card's store, the step follows at once.
            claude.setHasOpenRouterKey(true);
            EXPECT_EQ(buttonText(view, "welcomeAIDone"), "Start Reading");
            EXPECT_FALSE(view.findChild<AISetupCard*>()->isVisibleTo(&view));
        }
        QTest::mouseClick(view.findChild<QPushButton*>(QStringLiteral("welcomeAIDone")), Qt::LeftButton);
        EXPECT_FALSE(view.isVisible());
        EXPECT_EQ(view.result(), QDialog::Accepted);
    }
}
