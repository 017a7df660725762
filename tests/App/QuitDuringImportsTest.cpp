#include "Core/Store/SqliteConnection.h"
#include "GuiProcess.h"
#include "Support/Eventually.h"
#include "Support/TestSupport.h"
#include "XvfbServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The same archive with a different comment: the same Bible under a different content hash, so the library
// takes every copy as a version of its own.
QByteArray withZipComment(const QByteArray& zip, const QByteArray& comment)
{
    const qsizetype end = zip.lastIndexOf(QByteArrayLiteral("PK\x05\x06"));
    if (end < 0 || end + 22 > zip.size())
        return {};
    QByteArray out = zip.left(end + 20);
    out.append(char(comment.size() & 0xff)).append(char((comment.size() >> 8) & 0xff)).append(comment);
    return out;
}

// `count` distinct copies of the real Bibles in `folder`.
QStringList distinctBibles(const QString& folder, int count)
{
    const QList<QByteArray> bibles {
        TestSupport::readFile(TestSupport::sharedTestData(QStringLiteral("epub/ebible/eng-kjv.epub"))),
        TestSupport::readFile(TestSupport::sharedTestData(QStringLiteral("epub/gutenberg/pg10-images-3.epub"))),
    };
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        const QString path = QDir(folder).filePath(QStringLiteral("bible-%1.epub").arg(i + 1, 2, 10, QLatin1Char('0')));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write(withZipComment(bibles[i % bibles.size()], "copy " + QByteArray::number(i)));
        paths << path;
    }
    return paths;
}

QStringList stagedCopies(const QString& root)
{
    return QDir(root + QStringLiteral("/epubs"))
        .entryList({ QStringLiteral(".*.epub.*") }, QDir::Files | QDir::Hidden | QDir::System);
}

// Staged copies and copies under their final names: an import that has come this far is saving or has saved.
QStringList allCopies(const QString& root)
{
    return QDir(root + QStringLiteral("/epubs")).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

qint64 versionCount(const QString& root)
{
    if (!QFileInfo::exists(root + QStringLiteral("/library.sqlite")))
        return 0;
    auto connection = SqliteConnection::open(root + QStringLiteral("/library.sqlite"));
    if (!connection)
        return -1;
    auto count = (*connection)->scalar(QStringLiteral("SELECT count(*) FROM version"));
    return count ? *count : -1;
}

// What the library holds after the run: every version row has its stored copy, every stored copy its row, and
// no chapter or verse belongs to a version that is not there.
void expectConsistentLibrary(const QString& root)
{
    auto connection = SqliteConnection::open(root + QStringLiteral("/library.sqlite"));
    ASSERT_TRUE(connection) << connection.error().message.toStdString();
    auto versions = (*connection)->textColumn(QStringLiteral("SELECT id FROM version"));
    ASSERT_TRUE(versions);
    QSet<QString> expected;
    for (const QString& id : *versions)
        expected.insert(id + QStringLiteral(".epub"));
    const QStringList stored = QDir(root + QStringLiteral("/epubs")).entryList(QDir::Files);
    EXPECT_EQ(QSet<QString>(stored.begin(), stored.end()), expected);
    for (const char* table : { "chapter", "verse", "version_book" }) {
        auto orphans = (*connection)
                           ->scalar(QStringLiteral("SELECT count(*) FROM %1 WHERE versionId NOT IN "
                                                   "(SELECT id FROM version)")
                                        .arg(QLatin1String(table)));
        ASSERT_TRUE(orphans);
        EXPECT_EQ(*orphans, 0) << table;
    }
}

const QString kRemovedOne = QStringLiteral("[INFO] Removed copies left by interrupted imports: 1\n");

struct Round
{
    const char* name;
    int files;
    // Quit once a staged copy shows that some import is saving; else as soon as the files were handed over.
    bool whileSaving;
    // Quit by SIGTERM, as a session logout does: the same quit without the question.
    bool bySignal = false;
};

} // namespace

// Through the real program and the real quit path: files handed over by a second launch, Ctrl+Q, "Quit" chosen in
// the question (or SIGTERM, which asks nothing). The quit cancels the running imports and waits for them: the process
// ends normally (it used to crash now and then in static teardown), imports that had not saved stay unsaved, no staged
// copy is left.
TEST(QuitDuringImports, QuitCancelsRunningImportsAndEndsCleanly)
{
    XvfbServer x;
    ASSERT_TRUE(x.isRunning());
    auto dir = TestSupport::makeTempDir();
    const QStringList bibles = distinctBibles(dir->path(), 16);
    ASSERT_EQ(bibles.size(), 16);

    const Round rounds[] = {
        { "sixteen, while saving", 16, true },
        { "sixteen, while parsing", 16, false },
        { "five, while saving", 5, true },
        { "sixteen, while saving again", 16, true },
        { "five, while saving, by SIGTERM", 5, true, true },
    };
    int round = 0;
    for (const Round& r : rounds) {
        SCOPED_TRACE(r.name);
        const QString root = dir->filePath(QStringLiteral("lib-%1").arg(++round));
        GuiProcess app(root, x.environment() + QStringList { QStringLiteral("VERDANTH_TRACE_LAUNCH=1") });
        ASSERT_TRUE(app.start());
        ASSERT_TRUE(app.waitForLog(QStringLiteral("window appeared"))) << app.log().toStdString();
        const QString window = x.waitForWindow(QStringLiteral("Verdanth$"));
        ASSERT_FALSE(window.isEmpty());

        const auto handedOver = TestSupport::runVerdanth(bibles.mid(0, r.files), app.environment(), 60000);
        ASSERT_EQ(handedOver.exitCode, 0);
        ASSERT_TRUE(app.waitForLog(QStringLiteral("Files from another launch")));
        if (r.whileSaving) {
            ASSERT_EVENTUALLY(!allCopies(root).isEmpty(), 60000);
        }

        if (r.bySignal) {
            app.process().terminate();
            ASSERT_TRUE(app.process().waitForFinished(60000)) << "still running after SIGTERM";
            EXPECT_EQ(app.process().exitStatus(), QProcess::NormalExit) << "died on the signal";
            EXPECT_EQ(app.process().exitCode(), 0);
            // The signal is taken when the window's thread gets to it, which imports that save may delay.
            const QString log = app.log();
            const qsizetype taken = log.indexOf(QStringLiteral("[INFO] Quitting on SIGTERM"));
            ASSERT_GE(taken, 0) << log.toStdString();
            EXPECT_LE(log.mid(taken).count(QStringLiteral("[INFO] Imported ")), 1) << log.toStdString();
            EXPECT_LT(log.count(QStringLiteral("[INFO] Imported ")), r.files);
            EXPECT_EQ(stagedCopies(root), QStringList());
            expectConsistentLibrary(root);
            continue;
        }

        // As a user clicks into the window before typing: with no window manager nothing else focuses it.
        x.xdotool({ QStringLiteral("windowfocus"), window });
        ASSERT_TRUE(x.waitForFocus(window));
        x.xdotool({ QStringLiteral("key"), QStringLiteral("--window"), window, QStringLiteral("ctrl+q") });
        const QString question = x.waitForWindow(QStringLiteral("^Quit now\\?"), 30000);
        ASSERT_FALSE(question.isEmpty()) << app.log().toStdString();
        // Keys typed before the question is mapped and focused would go nowhere (Xvfb runs no window manager).
        x.xdotool({ QStringLiteral("windowfocus"), question });
        ASSERT_TRUE(x.waitForFocus(question)) << app.log().toStdString();
        // The question's default button is "Cancel"; Tab moves to "Quit".
        x.xdotool({ QStringLiteral("key"), QStringLiteral("Tab"), QStringLiteral("space") });
        // The answer is taken when the question closes. On a loaded machine the keys can reach the program
        // seconds after they were typed, and the imports that save meanwhile were saved before the answer.
        const QStringList findQuestion { QStringLiteral("search"), QStringLiteral("--onlyvisible"),
            QStringLiteral("--name"), QStringLiteral("^Quit now\\?") };
        ASSERT_EVENTUALLY(x.xdotool(findQuestion).isEmpty(), 30000);
        const int importedBeforeQuit = app.log().count(QStringLiteral("[INFO] Imported "));

        ASSERT_TRUE(app.process().waitForFinished(30000)) << "still running after Quit";
        EXPECT_EQ(app.process().exitStatus(), QProcess::NormalExit) << "crashed on quit";
        EXPECT_EQ(app.process().exitCode(), 0);
        // One import may have been committing at the moment of the answer; no other one saved after it.
        const int imported = app.log().count(QStringLiteral("[INFO] Imported "));
        EXPECT_LE(imported - importedBeforeQuit, 1) << app.log().toStdString();
        EXPECT_LT(imported, r.files);
        EXPECT_EQ(stagedCopies(root), QStringList());
        expectConsistentLibrary(root);
    }
}

// A copy left by a killed import is removed at the next start, headless or with windows, unless the import had
// saved its version; one that a running import holds is not.
TEST(QuitDuringImports, CopyOfAKilledImportIsRemovedAtTheNextStart)
{
    auto dir = TestSupport::makeTempDir();
    const QStringList bibles = distinctBibles(dir->path(), 2);
    const QString root = dir->filePath(QStringLiteral("lib"));
    const QStringList environment { QStringLiteral("VERDANTH_DATA_DIR=") + root,
        QStringLiteral("XDG_CONFIG_HOME=") + dir->filePath(QStringLiteral("config")),
        QStringLiteral("HOME=") + dir->path() };

    int removals = 0;
    for (const bool withWindows : { false, true }) {
        SCOPED_TRACE(withWindows ? "next start with windows" : "next start headless");
        const qint64 versionsBefore = versionCount(root);
        QProcess killed;
        GuiProcess::startVerdanth(killed, { QStringLiteral("--import"), bibles[withWindows ? 1 : 0] }, environment);
        ASSERT_TRUE(killed.waitForStarted(60000));
        ASSERT_EVENTUALLY(allCopies(root).size() > versionsBefore || killed.state() == QProcess::NotRunning, 60000);
        ASSERT_EQ(killed.state(), QProcess::Running) << "the import ended before it could be killed";
        killed.kill();
        killed.waitForFinished();
        ASSERT_EQ(allCopies(root).size(), versionsBefore + 1);
        // Almost always the kill comes during the save; one that came after its commit leaves nothing to remove.
        if (versionCount(root) == versionsBefore)
            ++removals;

        if (withWindows) {
            GuiProcess app(root, { QStringLiteral("VERDANTH_TRACE_LAUNCH=1") });
            ASSERT_TRUE(app.start());
            // The headless start before logged its line too.
            ASSERT_EQ_EVENTUALLY(app.log().count(kRemovedOne), removals, 30000);
            EXPECT_TRUE(app.waitForLog(QStringLiteral("window appeared"))) << app.log().toStdString();
        } else {
            const auto next = TestSupport::runVerdanth({ QStringLiteral("--import") }, environment);
            EXPECT_EQ(next.exitCode, 0);
            EXPECT_EQ(next.out, QByteArray());
            EXPECT_EQ(
                TestSupport::readFile(root + QStringLiteral("/logs/app.log")).count(kRemovedOne.toUtf8()), removals);
        }
        EXPECT_EQ(stagedCopies(root), QStringList());
        expectConsistentLibrary(root);
    }
}
