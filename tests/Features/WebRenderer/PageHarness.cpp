/*
 * Gives the page tests a way to wait on the event loop, to run a script and get its value back as
 * if the call were synchronous, and to use a real imported Bible. The library is built on first
 * use and then shared through one static object, from which the path, the database and the chapter
 * HTML are all read. Chapter payloads are put together from that HTML and a set of defaults.
 */
#include "PageHarness.h"

#include "Core/Canon/Canon.h"
#include "Core/Import/EPUBImporter.h"
#include "Core/Store/AppDatabase.h"
#include "Core/Store/ScriptureRepository.h"
#include "Support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QTimer>
#include <QWebEnginePage>

#include <gtest/gtest.h>

// The condition is tested before the clock, so one that already holds returns without handling any
// events. It may itself call evaluate(), which waits in a nested loop; the time limit is looked at
// between rounds, so a slow condition can overrun it.
bool PageHarness::waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

QVariant PageHarness::evaluate(QWebEnginePage* page, const QString& script, int timeoutMs)
{
    bool done = false;
    QVariant value;
    page->runJavaScript(script, [&](const QVariant& result) {
        value = result;
        done = true;
    });
    waitFor([&] { return done; }, timeoutMs);
    return value;
}

namespace {

struct ImportedLibrary
{
    // Deletes the folder when destroyed. Declared first so that it is destroyed last, after this
    // object has let go of the database stored in it.
    std::unique_ptr<QTemporaryDir> dir;
    std::shared_ptr<AppDatabase> database;
    PageHarness::Library library;
};

ImportedLibrary& imported()
{
    // Built once, by the first caller. Problems are reported with ADD_FAILURE, since ASSERT cannot
    // be used in a function that returns a value; the database then stays null, or the library
    // lacks the book, and later callers get empty chapters.
    static ImportedLibrary instance = [] {
        ImportedLibrary lib;
        lib.dir = TestSupport::makeTempDir();
        lib.library.root = lib.dir->path();
        AppPaths paths(lib.library.root);
        auto db = AppDatabase::open(paths);
        if (!db)
            ADD_FAILURE() << "library did not open";
        else
            lib.database = *db;
        const QString epub = TestSupport::sharedTestData(QStringLiteral("epub/ebible/eng-kjv.epub"));
        if (lib.database) {
            EPUBImporter importer(lib.database, paths, Canon::shared());
            auto result = importer.importEPUB(epub, {});
            if (!result)
                ADD_FAILURE() << "KJV import failed: " << result.error().message.toStdString();
        }
        return lib;
    }();
    return instance;
}

} // namespace

const PageHarness::Library& PageHarness::kjv()
{
    return imported().library;
}

std::shared_ptr<AppDatabase> PageHarness::kjvDatabase()
{
    return imported().database;
}

QString PageHarness::Library::chapterHtml(const QString& bookId, int chapter) const
{
    // Reads the shared import, not the root of the object it is called on.
    auto& lib = imported();
    if (!lib.database)
        return {};
    ScriptureRepository repo(lib.database);
    auto content = repo.chapter(QStringLiteral("eng-kjv"), bookId, chapter);
    // Two layers are unwrapped: the call can fail, and a call that succeeds can still hold no
    // chapter. Both give an empty string.
    if (!content || !content->has_value())
        return {};
    return (*content)->html;
}

QJsonObject PageHarness::chapterPayload(const QString& bookId, int chapter, const QJsonObject& extra)
{
    QJsonObject payload { { QStringLiteral("html"), kjv().chapterHtml(bookId, chapter) },
        { QStringLiteral("title"), QString(bookId + QLatin1Char(0x20) + QString::number(chapter)) },
        { QStringLiteral("subtitle"), QStringLiteral("King James Version") }, { QStringLiteral("bookId"), bookId },
        { QStringLiteral("chapter"), chapter }, { QStringLiteral("flash"), false },
        { QStringLiteral("annotations"),
            QJsonObject { { QStringLiteral("highlights"), QJsonArray() }, { QStringLiteral("notes"), QJsonArray() } } },
        { QStringLiteral("studies"), QJsonArray() }, { QStringLiteral("retellings"), QJsonArray() } };
    // Inserting replaces a whole top-level value and merges nothing: a title of "John 3" takes the
    // place of "JHN 3", and given annotations replace both empty lists together.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        payload.insert(it.key(), it.value());
    return payload;
}
