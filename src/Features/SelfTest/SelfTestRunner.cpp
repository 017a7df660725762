/*
 * Assembles the self-test's checks, runs them one after another and gives a report, or printed
 * text and an exit code when there is no window. A check is a closure that blocks and returns a
 * detail, a failure, a skip or an error; resultOf() times it and maps that to a status. The
 * installed versions, the AI settings and the tool's path are read when the list is built, most
 * other things when a check runs. checks() wraps the heavy checks with inTurn(), so their order
 * must be kept, while the live-prompt switch is shared by the whole process.
 */
#include "Features/SelfTest/SelfTestRunner.h"

#include "Core/Backup/BackupService.h"
#include "Core/Canon/Canon.h"
#include "Core/Canon/ReferenceParser.h"
#include "Core/Canon/Versification.h"
#include "Core/ClaudeBridge/AIProvider.h"
#include "Core/ClaudeBridge/AssistantStream.h"
#include "Core/ClaudeBridge/AutoModel.h"
#include "Core/ClaudeBridge/ClaudeCLI.h"
#include "Core/ClaudeBridge/ClaudeRunner.h"
#include "Core/ClaudeBridge/ClaudeSettings.h"
#include "Core/ClaudeBridge/OpenRouterClient.h"
#include "Core/ClaudeBridge/OpenRouterKeyStore.h"
#include "Core/Companion/CompanionRepository.h"
#include "Core/Store/AppDatabase.h"
#include "Core/Store/ScriptureRepository.h"
#include "Core/Store/SqliteConnection.h"
#include "Core/Store/SqliteStatement.h"
#include "Core/Support/AppLog.h"
#include "Core/Support/AppPaths.h"
#include "Core/Update/ReleaseInfo.h"
#include "Core/Update/UpdateFeed.h"
#include "Core/Update/UpdateHttp.h"
#include "Core/Update/UpdateLocation.h"
#include "Core/Update/UpdateManifest.h"
#include "Core/Update/UpdateVersion.h"
#include "Features/Window/LicensesView.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace {

// The report starts a new heading whenever the group changes, so checks that share one of these
// names have to stay next to each other in the list.
const QString kDatabase = QStringLiteral("Database");
const QString kResources = QStringLiteral("Resources");
const QString kCanon = QStringLiteral("Canon");
const QString kVersions = QStringLiteral("Versions");
const QString kPerformance = QStringLiteral("Performance");
const QString kUpdater = QStringLiteral("Updater");
const QString kClaude = QStringLiteral("Claude");
const QString kOpenRouter = QStringLiteral("OpenRouter");
const QString kLivePrompt = QStringLiteral("Reply with OK");
const QString kNotSetUp = QStringLiteral("AI not set up");
const QString kLiveOff = QStringLiteral("optional; enable to send a test prompt");

// The environment is read once, at the first call, and only the exact value "1" turns the switch
// on; later changes go through the setter. It is atomic because a check may read it on another
// thread than the one that sets it.
std::atomic_bool& liveSwitch()
{
    static std::atomic_bool value(qgetenv("VERDANTH_SELFTEST_LIVE") == "1");
    return value;
}

// How a request found no network, in words: the codes are another platform's numbering, meaningless to a reader.
QString offlineText(int code)
{
    QString words;
    switch (code) {
    case UpdateHttp::kCannotFindHost:
        words = QStringLiteral("host not found");
        break;
    case UpdateHttp::kTimedOut:
        words = QStringLiteral("timed out");
        break;
    case UpdateHttp::kNetworkConnectionLost:
        words = QStringLiteral("connection closed");
        break;
    case UpdateHttp::kCannotConnectToHost:
        words = QStringLiteral("connection refused");
        break;
    default:
        words = QStringLiteral("no network");
        break;
    }
    return QStringLiteral("offline (") + words + u')';
}

// A date as the locale writes it with the month's short name ("9 Dec 2025", "Dec 9, 2025"): the locale's numeric
// short form reads differently from one country to the next, and Qt has no form between that and the long one.
QString abbreviatedDate(const QDate& date, const QLocale& locale)
{
    // Only the order of the letters in the numeric pattern counts. "yyyy-MM-dd" has its year first
    // and gives "2025 Dec 9", "M/d/yy" gives "Dec 9, 2025", and "dd/MM/yyyy" falls through to "9
    // Dec 2025".
    const QString numeric = locale.dateFormat(QLocale::ShortFormat);
    const qsizetype day = numeric.indexOf(u'd');
    const qsizetype month = numeric.indexOf(u'M');
    const qsizetype year = numeric.indexOf(u'y');
    // A letter that is missing has position -1. Without a day or a month in the pattern neither
    // test holds, and the day-first form is used.
    if (year >= 0 && year < month && year < day)
        return locale.toString(date, QStringLiteral("yyyy MMM d"));
    if (month >= 0 && month < day)
        return locale.toString(date, QStringLiteral("MMM d, yyyy"));
    return locale.toString(date, QStringLiteral("d MMM yyyy"));
}

// Serves messages and also the search phrase in bibleCheck(). It escapes nothing, which is enough
// for that phrase because firstLongWord() returns letters only.
QString quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Each database check runs the health check afresh.
SelfTestCheck healthCheck(const std::shared_ptr<AppDatabase>& database, const QString& name,
    std::function<SelfTestOutcome(const AppDatabase::Health&)> verdict)
{
    // The closure shares the database, so it stays open for as long as the check exists. When the
    // health check itself fails, its error becomes the outcome and the verdict is not asked.
    return { kDatabase, name, [database, verdict = std::move(verdict)]() -> SelfTestOutcome {
                auto health = database->checkHealth();
                if (!health)
                    return fail(health.error());
                return verdict(*health);
            } };
}

// Counts characters as a reader sees them: an "e" followed by a combining accent and an "a" are
// three QChars but count as 2. An empty text counts as 0.
int graphemeCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

// The first word of three or more letters, or none.
QString firstLongWord(const QString& text)
{
    // "In the beginning" gives "the", since "In" is dropped at the space for being too short.
    // Whatever is not a letter ends a word, so "don't" gives "don".
    QString word;
    for (const QChar c : text) {
        if (c.isLetter()) {
            word += c;
            continue;
        }
        if (word.size() >= 3)
            return word;
        word.clear();
    }
    // A word that ends with the text has no character after it to close it, so it is judged here.
    return word.size() >= 3 ? word : QString();
}

// Returns the first verse with text, taking books in the version's own order. A version without
// such a verse gives an empty string and no error, which bibleCheck() then meets as a verse
// without a usable word.
Result<QString> firstStoredVerse(AppDatabase& database, const QString& versionId)
{
    return database.writer().read([&](SqliteConnection& c) -> Result<QString> {
        auto statement = c.prepare(QStringLiteral(
            "SELECT v.text FROM verse v JOIN version_book b ON b.versionId = v.versionId AND b.bookId = v.bookId "
            "WHERE v.versionId = ? AND v.text <> '' ORDER BY b.ordinal, v.chapter, v.verse LIMIT 1"));
        if (!statement)
            return fail(statement.error());
        statement->bind(1, versionId);
        auto row = statement->step();
        if (!row)
            return fail(row.error());
        return *row ? statement->text(0) : QString();
    });
}

// Maps each book to its number of different chapters. Without DISTINCT this would count verses.
// Rows of chapter 0 are left out, and a book without rows is absent from the map rather than
// present with 0.
Result<QHash<QString, qint64>> distinctChapters(AppDatabase& database, const QString& versionId)
{
    return database.writer().read([&](SqliteConnection& c) -> Result<QHash<QString, qint64>> {
        auto statement = c.prepare(QStringLiteral("SELECT bookId, count(DISTINCT chapter) AS n FROM verse "
                                                  "WHERE versionId = ? AND chapter > 0 GROUP BY bookId"));
        if (!statement)
            return fail(statement.error());
        statement->bind(1, versionId);
        QHash<QString, qint64> counts;
        const Status status = statement->forEachRow([&] {
            if (!statement->isNull(1))
                counts.insert(statement->text(0), statement->int64(1));
        });
        // An error part-way through the rows discards what was gathered, so the caller does not
        // compare half a count.
        if (!status)
            return fail(status.error());
        return counts;
    });
}

// The version's books, in its order, that hold no verse at all.
Result<QStringList> booksWithoutVerses(AppDatabase& database, const QString& versionId)
{
    return database.writer().read([&](SqliteConnection& c) -> Result<QStringList> {
        // The numbered parameter ?1 stands in both the outer and the inner query and is bound
        // once.
        auto statement = c.prepare(QStringLiteral(
            "SELECT b.bookId FROM version_book b WHERE b.versionId = ?1 AND NOT EXISTS "
            "(SELECT 1 FROM verse v WHERE v.versionId = ?1 AND v.bookId = b.bookId) ORDER BY b.ordinal"));
        if (!statement)
            return fail(statement.error());
        statement->bind(1, versionId);
        QStringList books;
        const Status status = statement->forEachRow([&] { books << statement->text(0); });
        if (!status)
            return fail(status.error());
        return books;
    });
}

// Passes only if the companion has sections and each one has at least one passage. With 50
// sections of which 2 have none, the detail reads "2 stories without passages".
SelfTestOutcome companionCheck(const std::shared_ptr<AppDatabase>& database, const VersionRecord& version)
{
    auto sections = CompanionRepository(database).sections(version.id);
    if (!sections)
        return fail(sections.error());
    if (sections->isEmpty())
        return fail(SelfTestFailure { QStringLiteral("no stories") });
    const auto unlinked = std::count_if(sections->cbegin(), sections->cend(),
        [](const CompanionRepository::SectionSummary& section) { return section.spans.isEmpty(); });
    if (unlinked == 0)
        return QString(QString::number(sections->size()) + QStringLiteral(" stories, all linked to passages"));
    return fail(SelfTestFailure { QString::number(unlinked) + QStringLiteral(" stories without passages") });
}

// Goes from cheap structure to content: books exist, books hold verses, chapter counts agree with
// the canon, sample chapters have HTML, and a search finds something. The first stage that fails
// ends the check with its own message.
SelfTestOutcome bibleCheck(
    const std::shared_ptr<AppDatabase>& database, const Canon& canon, const VersionRecord& version)
{
    const ScriptureRepository scripture(database);
    auto books = scripture.books(version.id);
    if (!books)
        return fail(books.error());
    if (books->empty())
        return fail(SelfTestFailure { QStringLiteral("no books") });
    const auto bookCount = qsizetype(books->size());

    // The chapter counts below compare only the books that hold verses, and the sample reads stored chapters:
    // neither notices a book whose verses are all gone, which search and every verse action then miss.
    if (version.verseLevel) {
        auto empty = booksWithoutVerses(*database, version.id);
        if (!empty)
            return fail(empty.error());
        if (!empty->isEmpty())
            return fail(
                SelfTestFailure { QStringLiteral("books without verses: ") + empty->join(QStringLiteral(", ")) });
    }
    auto chapters = distinctChapters(*database, version.id);
    if (!chapters)
        return fail(chapters.error());
    if (version.verseLevel) {
        // Notes follow the canon's order, so the same library always reads the same.
        QStringList notes;
        for (const Book& book : canon.books()) {
            const auto it = chapters->constFind(book.id);
            // Only books that the version holds and that lie outside the dc testament are
            // compared, so a New Testament alone passes. A version with 149 chapters of Psalms
            // gets the note "PSA 149/150".
            if (it == chapters->constEnd() || book.testament == Testament::dc || *it == book.chapters)
                continue;
            notes << book.id + QLatin1Char(' ') + QString::number(*it) + QLatin1Char('/')
                    + QString::number(book.chapters);
        }
        if (!notes.isEmpty())
            return fail(
                SelfTestFailure { QStringLiteral("chapter counts differ: ") + notes.join(QStringLiteral(", ")) });
    }

    // Samples the first three and the last two books. The ranges overlap in a short version: with
    // 4 books the indexes are 0, 1, 2, 2, 3, and with one book 0, 0, so a chapter is simply read
    // twice.
    QList<QString> sample;
    for (qsizetype i = 0; i < std::min<qsizetype>(3, bookCount); ++i)
        sample << (*books)[size_t(i)].bookId;
    for (qsizetype i = std::max<qsizetype>(0, bookCount - 2); i < bookCount; ++i)
        sample << (*books)[size_t(i)].bookId;
    for (const QString& bookId : sample) {
        auto numbers = scripture.chapterNumbers(version.id, bookId);
        if (!numbers)
            return fail(numbers.error());
        // The first listed chapter is used because a book need not begin at 1. When none is
        // listed, 1 is asked for, so that a failure can still name a place such as "JHN 1".
        const int number = numbers->isEmpty() ? 1 : numbers->first();
        auto chapter = scripture.chapter(version.id, bookId, number);
        if (!chapter)
            return fail(chapter.error());
        const QString where = bookId + QLatin1Char(' ') + QString::number(number);
        // A chapter that does not exist and one with empty HTML fail alike.
        if (!*chapter || (*chapter)->html.isEmpty())
            return fail(SelfTestFailure { where + QStringLiteral(" has no content") });
        // Verse-level chapters must carry verse references in their HTML; chapter-level ones are
        // not held to that.
        if (version.verseLevel && !(*chapter)->html.contains(QLatin1String("data-ref=")))
            return fail(SelfTestFailure { where + QStringLiteral(" has no verse markup") });
    }

    // A chapter-level version passes here, before the search, which works on verses.
    if (!version.verseLevel)
        return QString(QString::number(bookCount) + QStringLiteral(" books, chapter-level (no verse search)"));
    const auto passText = [bookCount](const QString& word, qint64 count) -> QString {
        return QString::number(bookCount) + QStringLiteral(" books, search ") + quoted(word) + QStringLiteral(": ")
            + QString::number(count) + QStringLiteral(" verses");
    };
    const QString god = QStringLiteral("God");
    auto count = scripture.searchCount(version.id, god);
    if (!count)
        return fail(count.error());
    if (*count >= 1)
        return QString(passText(god, *count));
    // A Bible in another language need not hold the English word: try one of its own.
    auto verse = firstStoredVerse(*database, version.id);
    if (!verse)
        return fail(verse.error());
    const QString word = firstLongWord(*verse);
    if (word.isEmpty())
        return fail(
            SelfTestFailure { QStringLiteral("search for ") + quoted(god) + QStringLiteral(" returned nothing") });
    // Within double quotes the word is a phrase in SQLite's full-text queries, where a word such
    // as NOT is text and not an operator.
    count = scripture.searchCount(version.id, quoted(word));
    if (!count)
        return fail(count.error());
    if (*count >= 1)
        return QString(passText(word, *count));
    // Reached when even a word taken from the version's own stored text is not found, so a filled
    // verse table with an empty search index ends here.
    return fail(SelfTestFailure { QStringLiteral("search for ") + quoted(god) + QStringLiteral(" and ") + quoted(word)
        + QStringLiteral(" returned nothing") });
}

// Reads an answer to its end and judges it: the last result's text must hold "OK" in any case. An answer still
// running at the limit is stopped (the tool with its whole process group, or the request) and fails.
SelfTestOutcome judgeReply(AssistantStream& stream, int limitMs)
{
    QString reply;
    // Each result event replaces the text before it, so the last one is judged. If none arrives,
    // the reply stays empty and fails as unexpected.
    QObject::connect(&stream, &AssistantStream::eventReceived, &stream, [&reply](const ClaudeEvent& event) {
        if (event.kind == ClaudeEvent::Kind::result)
            reply = event.text;
    });
    QElapsedTimer clock;
    clock.start();
    // A wait may return before the answer has ended, so the remaining time is worked out afresh:
    // at 59,990 of 60,000 ms it waits 10 more. The lower bound of 1 covers a clock that passes the
    // limit between the loop's test and the subtraction.
    while (!stream.isFinished() && clock.elapsed() < limitMs)
        stream.waitForFinished(int(std::max<qint64>(1, limitMs - clock.elapsed())));
    if (!stream.isFinished()) {
        stream.cancel();
        // The tool gets its grace period to end on SIGTERM before it is killed.
        stream.waitForFinished(ClaudeRunner::kStopGraceMs + 30000);
        // Dividing by 1000.0 keeps fractions, so 1500 ms prints as "1.5 s" and 60000 as "60 s".
        return fail(SelfTestFailure {
            QStringLiteral("no reply within ") + QString::number(limitMs / 1000.0) + QStringLiteral(" s") });
    }
    // An error is judged before the text, so a stream that failed does not pass on what it had
    // already said.
    if (stream.error())
        return fail(Error { errorDescription(*stream.error()) });
    // "ok." and "Okay" pass as well as "OK". Only the first 20 characters go into the detail,
    // which keeps the report's line short.
    if (reply.toUpper().contains(QLatin1String("OK")))
        return QString(QStringLiteral("replied \"") + reply.left(20) + u'"');
    return fail(SelfTestFailure { QStringLiteral("unexpected reply: ") + reply.left(80) });
}

// Runs one check on the calling thread and times it. The duration covers the whole call, including
// any wait for another thread or another self-test.
SelfTestResult resultOf(const SelfTestCheck& check)
{
    SelfTestResult result;
    result.id = QUuid::createUuid();
    result.group = check.group;
    result.name = check.name;
    QElapsedTimer timer;
    timer.start();
    // Calling an empty std::function would throw, so a check without one counts as passed with no
    // detail.
    SelfTestOutcome outcome = check.run ? check.run() : SelfTestOutcome(QString());
    result.duration = double(timer.nsecsElapsed()) / 1e9;
    if (outcome) {
        result.status = SelfTestResult::Status::pass;
        result.detail = *outcome;
    } else {
        // Only a skip keeps its own status. A check's own failure and an error from a service both
        // become a fail, and the text tells them apart.
        result.status = outcome.error().kind == SelfTestError::Kind::skip ? SelfTestResult::Status::skip
                                                                          : SelfTestResult::Status::fail;
        result.detail = outcome.error().text;
    }
    return result;
}

} // namespace

// The switch governs the live prompt of both providers, OpenRouter's included.
bool SelfTestRunner::liveClaudeRoundTrip()
{
    return liveSwitch().load();
}

// Also affects lists that are already built, since the live checks ask for the switch when they
// run.
void SelfTestRunner::setLiveClaudeRoundTrip(bool on)
{
    liveSwitch().store(on);
}

QList<SelfTestCheck> SelfTestRunner::checks(const std::shared_ptr<AppDatabase>& database)
{
    return checks(database, ProbeSetting {});
}

QList<SelfTestCheck> SelfTestRunner::checks(const std::shared_ptr<AppDatabase>& database, const ProbeSetting& setting)
{
    // The library's health reads the whole file and the page checks start a web engine: run by many self-tests at
    // once, they would slow down each other's timed checks.
    QList<SelfTestCheck> heavy = coreChecks(database);
    // The heavy checks form one list so that inTurn() takes a single turn, before the first of
    // them, and ends it after the last.
    heavy << canonChecks() << versionChecks(database) << readerChecks(database, setting);
    // Without a folder in the setting the turn is kept in the data root. The argument of
    // value_or() is evaluated in either case, so AppPaths is asked for even when a folder is
    // given.
    QList<SelfTestCheck> list
        = inTurn(heavy, setting.turnFolder.value_or(AppPaths::shared().root()), setting.turnWaitMs);
    // These checks stay outside the turn and run without waiting for another self-test.
    list << claudeChecks(database) << networkChecks(configuredNetworkTargets()) << updaterChecks();
    return list;
}

// Wraps checks so that the first one takes the turn and the last one ends it. The returned list
// has to be run whole and in order: leaving out the first would run the rest without a turn, and
// leaving out the last would not end it. An empty list stays empty.
QList<SelfTestCheck> SelfTestRunner::inTurn(const QList<SelfTestCheck>& checks, const QString& folder, int waitLimitMs)
{
    // Nothing is taken yet: building a list costs no turn, and one that is never run holds nobody
    // up. All the wrapped checks share this one object.
    auto turn = std::make_shared<SelfTestTurn>(folder, waitLimitMs);
    // Whether this run's take() failed, and with what; the checks after the first skip with the same reason.
    auto refused = std::make_shared<std::optional<SelfTestError>>();
    QList<SelfTestCheck> list;
    for (qsizetype i = 0; i < checks.size(); ++i) {
        // In a list of one check both flags are true, so that check takes the turn and ends it.
        const bool first = i == 0;
        const bool last = i == checks.size() - 1;
        list << SelfTestCheck { checks[i].group, checks[i].name,
            [turn, refused, run = checks[i].run, first, last]() -> SelfTestOutcome {
                // The guard ends the turn on every way out of the last check: a pass, a failure or
                // a refused turn.
                const auto endTurn = qScopeGuard([&turn, last] {
                    if (last)
                        turn->end();
                });
                if (first) {
                    // Clears what an earlier run of the same list left behind, so running it again
                    // asks for the turn anew.
                    refused->reset();
                    if (auto taken = turn->take(); !taken)
                        *refused = taken.error();
                }
                if (*refused)
                    return fail(**refused);
                // A check without a function passes with an empty detail here as it does in
                // resultOf(), so wrapping does not change the outcome.
                SelfTestOutcome outcome = run ? run() : SelfTestOutcome(QString());
                // Only the first check can have waited, so only its detail mentions it.
                const QString note = first ? turn->waitNote() : QString();
                if (note.isEmpty())
                    return outcome;
                if (!outcome) {
                    // The error is copied and just its text grows, so a skip stays a skip and a
                    // failure a failure.
                    SelfTestError error = outcome.error();
                    error.text += QStringLiteral("; ") + note;
                    return fail(error);
                }
                // A check that passed without a detail shows the note alone, so the line does not
                // begin with a semicolon.
                return QString(outcome->isEmpty() ? note : *outcome + QStringLiteral("; ") + note);
            } };
    }
    return list;
}

QList<SelfTestCheck> SelfTestRunner::coreChecks(
    const std::shared_ptr<AppDatabase>& database, const QString& resourcesDirectory)
{
    QList<SelfTestCheck> list;
    list << healthCheck(database, QStringLiteral("Opens and migrations are current"),
        [](const AppDatabase::Health& health) -> SelfTestOutcome {
            if (!health.pendingMigrations.isEmpty())
                return fail(SelfTestFailure {
                    QStringLiteral("pending migrations: ") + health.pendingMigrations.join(QStringLiteral(", ")) });
            return QString(QStringLiteral("applied: ") + health.appliedMigrations.join(QStringLiteral(", ")));
        });
    list << healthCheck(
        database, QStringLiteral("PRAGMA integrity_check"), [](const AppDatabase::Health& health) -> SelfTestOutcome {
            // SQLite answers "ok" when it finds nothing wrong; any other answer describes the
            // problem and is shown as it is.
            if (health.integrity != QLatin1String("ok"))
                return fail(SelfTestFailure { health.integrity });
            return QStringLiteral("ok");
        });
    list << healthCheck(
        database, QStringLiteral("FTS consistency"), [](const AppDatabase::Health& health) -> SelfTestOutcome {
            // Problems are looked at before the busy tables: if one index is damaged and another
            // could not be checked, the result is a failure and not a skip.
            if (!health.ftsProblems.isEmpty())
                return fail(SelfTestFailure { health.ftsProblems.join(QStringLiteral("; ")) });
            // Not damage: the check could not have its turn.
            if (!health.ftsBusy.isEmpty())
                return fail(SelfTestSkip { health.ftsBusy.join(QStringLiteral(", "))
                    + QStringLiteral(" not checked: other programs kept the library busy for ")
                    + QString::number(AppDatabase::kHealthBusyWaitMs / 1000) + QStringLiteral(" s") });
            return QStringLiteral("verse_fts, notes_fts ok");
        });
    list << SelfTestCheck { kResources, QStringLiteral("Bundled resource folders present"),
        [resourcesDirectory]() -> SelfTestOutcome {
            // An empty path has to be caught here, because QDir reads it as the current directory
            // and the folders would be looked for wherever the program was started.
            if (resourcesDirectory.isEmpty())
                return fail(SelfTestFailure { QStringLiteral("no resource URL") });
            const QStringList names = { QStringLiteral("web"), QStringLiteral("canon"), QStringLiteral("catalog"),
                QStringLiteral("claude") };
            // Missing names are collected instead of stopping at the first, so one run tells
            // everything that is absent.
            QStringList missing;
            for (const QString& name : names) {
                if (!QFileInfo::exists(QDir(resourcesDirectory).filePath(name)))
                    missing << name;
            }
            if (!missing.isEmpty())
                return fail(SelfTestFailure { QStringLiteral("missing: ") + missing.join(QStringLiteral(", ")) });
            return names.join(QStringLiteral(", "));
        } };
    list << SelfTestCheck { kResources, QStringLiteral("License document bundled"),
        [resourcesDirectory]() -> SelfTestOutcome {
            // An empty resource path is treated like a missing document and is not handed to QDir,
            // for the reason given in the check above.
            const auto text = resourcesDirectory.isEmpty()
                ? std::nullopt
                : LicensesView::bundledMarkdown(QDir(resourcesDirectory).filePath(QStringLiteral("web")));
            if (!text)
                return fail(SelfTestFailure { QStringLiteral("web/licenses.md is missing") });
            // Two headings from different parts of the document must be present, so a file that
            // was cut short does not pass just by existing.
            if (!text->contains(QLatin1String("## Third-party software"))
                || !text->contains(QLatin1String("## MIT License")))
                return fail(SelfTestFailure { QStringLiteral("web/licenses.md is incomplete") });
            return QString(QString::number(graphemeCount(*text)) + QStringLiteral(" characters"));
        } };
    return list;
}

QList<SelfTestCheck> SelfTestRunner::canonChecks()
{
    return canonChecks(Canon::shared(), BundleResources::directory());
}

QList<SelfTestCheck> SelfTestRunner::canonChecks(const Canon& canon, const QString& resourcesDirectory)
{
    // The closures keep this address and not a copy, so the canon passed in has to live until the
    // last of these checks has run.
    const Canon* shared = &canon;
    QList<SelfTestCheck> list;
    list << SelfTestCheck { kCanon, QStringLiteral("Book catalog loads"),
        [shared]() -> SelfTestOutcome {
            const auto books = shared->books().size();
            qsizetype protestant = 0;
            qint64 verses = 0;
            for (const Book& book : shared->books()) {
                // Books of the dc testament count toward the total of at least 85, but not toward
                // the 66 books and their verses.
                if (book.testament == Testament::dc)
                    continue;
                ++protestant;
                for (qint64 count : book.versesPerChapter)
                    verses += count;
            }
            // The verse sum is exact, so a single chapter that is one verse short gives 31101 and
            // fails although both book counts are right.
            if (books >= 85 && protestant == 66 && verses == 31102)
                return QString(QString::number(books) + QStringLiteral(" books, 66-book canon has 31102 verses"));
            return fail(
                SelfTestFailure { QString::number(books) + QStringLiteral(" books, ") + QString::number(protestant)
                    + QStringLiteral(" protestant, ") + QString::number(verses) + QStringLiteral(" verses") });
        } };
    list << SelfTestCheck { kCanon, QStringLiteral("Reference parser passes its test vectors"),
        [shared]() -> SelfTestOutcome {
            const QStringList failures = ReferenceParser(*shared).failedCheckVectors();
            if (!failures.isEmpty())
                return fail(SelfTestFailure { failures.join(QStringLiteral("; ")) });
            return QString(QString::number(ReferenceParser::checkVectors().size()) + QStringLiteral(" vectors"));
        } };
    list << SelfTestCheck { kCanon, QStringLiteral("Versification maps load"),
        [resourcesDirectory]() -> SelfTestOutcome {
            // A map that could not be loaded shows itself by an empty table. The reference then
            // stays at its default, which fails the comparison below, so one test covers both a
            // missing and a wrong map.
            const Versification vulgate = Versification::load(QStringLiteral("vulgate"), resourcesDirectory);
            const VerseRef mapped
                = vulgate.byNative().isEmpty() ? VerseRef {} : vulgate.canonical(QStringLiteral("PSA"), 22, 1);
            // The Vulgate numbers most psalms one lower than the canon here, so its Psalm 22:1 has
            // to come out as 23:1.
            if (mapped.bookId != QLatin1String("PSA") || mapped.chapter != 23 || mapped.verse != 1)
                return fail(SelfTestFailure { QStringLiteral("vulgate map missing or wrong") });
            return QStringLiteral("kjv (identity), vulgate");
        } };
    list << SelfTestCheck { kCanon, QStringLiteral("Aliases resolve uniquely or are flagged ambiguous"),
        [shared]() -> SelfTestOutcome {
            const auto offending = shared->unexpectedAmbiguities();
            if (offending.isEmpty())
                return QString(QString::number(shared->aliasIndex().size()) + QStringLiteral(" aliases, ")
                    + QString::number(shared->intentionallyAmbiguous().size())
                    + QStringLiteral(" intentionally ambiguous"));
            QStringList entries;
            for (auto it = offending.cbegin(); it != offending.cend(); ++it)
                entries << it.key() + QStringLiteral(" \u2192 ") + it.value().join(QLatin1Char('/'));
            // Sorting makes the message the same from run to run, whatever order the entries come
            // in.
            std::sort(entries.begin(), entries.end());
            return fail(SelfTestFailure { entries.join(QStringLiteral(", ")) });
        } };
    return list;
}

QList<SelfTestCheck> SelfTestRunner::versionChecks(const std::shared_ptr<AppDatabase>& database)
{
    return versionChecks(database, Canon::shared());
}

// The library is read while the list is built, because each installed version becomes a check of
// its own. A version installed afterwards appears only in a new list.
QList<SelfTestCheck> SelfTestRunner::versionChecks(const std::shared_ptr<AppDatabase>& database, const Canon& canon)
{
    auto versions = ScriptureRepository(database).versions();
    // A failed read and an empty library both lead to one check that skips, so the group still has
    // a line in the report.
    if (!versions || versions->empty()) {
        return { SelfTestCheck { kVersions, QStringLiteral("Installed versions"),
            []() -> SelfTestOutcome { return fail(SelfTestSkip { QStringLiteral("no versions installed") }); } } };
    }
    const Canon* shared = &canon;
    QList<SelfTestCheck> list;
    for (const VersionRecord& version : *versions) {
        const bool companion = version.kind == QLatin1String("companion");
        // The id stands beside the abbreviation because two versions may share the latter.
        // Abbreviation KJV with id kjv gives "KJV (kjv)".
        const QString name = version.abbrev + QStringLiteral(" (") + version.id
            + (companion ? QStringLiteral(", companion)") : QStringLiteral(")"));
        // The version record is copied into the closure, as the list it comes from is gone by the
        // time the check runs. The canon is held by address, as in canonChecks().
        list << SelfTestCheck { kVersions, name, [database, shared, version, companion]() -> SelfTestOutcome {
                                   return companion ? companionCheck(database, version)
                                                    : bibleCheck(database, *shared, version);
                               } };
    }
    return list;
}

SelfTestCheck SelfTestRunner::searchCheck(const std::shared_ptr<AppDatabase>& database, double limitMs)
{
    return { kPerformance, QStringLiteral("Scripture search (one version) < 200 ms"),
        [database, limitMs]() -> SelfTestOutcome {
            const ScriptureRepository scripture(database);
            auto versions = scripture.versions();
            if (!versions)
                return fail(versions.error());
            // The first verse-level version that is no companion, the same choice as the reader's
            // render check makes.
            const auto version = std::find_if(versions->cbegin(), versions->cend(),
                [](const VersionRecord& v) { return v.verseLevel && v.kind != QLatin1String("companion"); });
            if (version == versions->cend())
                return fail(SelfTestSkip { QStringLiteral("no verse-level version installed") });
            // The clock starts after the version has been chosen, so only the search is timed.
            QElapsedTimer timer;
            timer.start();
            // A trailing star asks SQLite's full-text search for a prefix, so "shepherds" counts
            // as well as "shepherd".
            auto hits = scripture.searchCount(version->id, QStringLiteral("shepherd*"));
            const double ms = double(timer.nsecsElapsed()) / 1e6;
            if (!hits)
                return fail(hits.error());
            // The figure judges speed alone: a search without hits passes if it is quick enough,
            // and one that takes exactly the limit fails. The cast matches the count to %lld,
            // since a variadic call does not convert it.
            if (ms < limitMs)
                return QString::asprintf("%.1f ms, %lld hits", ms, static_cast<long long>(*hits));
            return fail(SelfTestFailure { QString::asprintf("%.0f ms", ms) });
        } };
}

// Settings, the tool's path and the provider in use are settled once, here, and copied into the
// checks, so they agree with each other. A change made after the list is built shows only in a new
// list, except for the stored key, which is read again when needed.
QList<SelfTestCheck> SelfTestRunner::claudeChecks(
    const std::shared_ptr<AppDatabase>& database, const QString& resourcesDirectory, int liveTimeoutMs)
{
    ClaudeSettings settings;
    // Settings that cannot be read and settings never saved are treated alike: the defaults stay.
    if (auto stored = database->setting<ClaudeSettings>(QStringLiteral("claude.settings")); stored && *stored)
        settings = **stored;
    const std::optional<QString> tool = ClaudeCLI::discover(settings.cliPath);
    const bool hasKey = OpenRouterKeyStore::load().has_value();
    const AIAvailability availability = AIAvailability::resolve(settings.provider, tool.has_value(), hasKey);
    // An empty value stands for no provider at all. The checks below depend on that to tell "not
    // set up" from "the other one is in use".
    const std::optional<AIProvider> inUse = availability.kind == AIAvailability::Kind::notSetUp
        ? std::nullopt
        : std::optional<AIProvider>(availability.provider);
    const bool claudeInUse = inUse == AIProvider::claudeCode;
    const bool openRouterInUse = inUse == AIProvider::openRouter;
    const QString liveName = QStringLiteral("Live round-trip (") + quoted(kLivePrompt) + u')';

    QList<SelfTestCheck> list;
    list << SelfTestCheck { kClaude, QStringLiteral("Worldview presets bundled"),
        [resourcesDirectory]() -> SelfTestOutcome {
            QStringList missing;
            for (ClaudePreset preset : ClaudePresets::all()) {
                const QString raw = ClaudePresets::rawValue(preset);
                QFile file(QDir(resourcesDirectory).filePath(QStringLiteral("claude/") + raw + QStringLiteral(".md")));
                // The path is tested before the file is opened, since a relative path would be
                // read from the current directory. A file that is empty or cannot be opened counts
                // as missing.
                const QString text = !resourcesDirectory.isEmpty() && file.open(QIODevice::ReadOnly)
                    ? QString::fromUtf8(file.readAll())
                    : QString();
                if (text.isEmpty())
                    missing << raw;
            }
            if (!missing.isEmpty())
                return fail(SelfTestFailure { QStringLiteral("missing: ") + missing.join(QStringLiteral(", ")) });
            return QString(QString::number(ClaudePresets::all().size()) + QStringLiteral(" presets"));
        } };
    // Gives the reason to skip, or nothing when Claude Code is the provider in use. It works on
    // the value found when the list was built.
    const auto claudeSkip = [inUse]() -> std::optional<SelfTestSkip> {
        if (!inUse)
            return SelfTestSkip { kNotSetUp };
        if (*inUse == AIProvider::openRouter)
            return SelfTestSkip { QStringLiteral("answering with OpenRouter") };
        return std::nullopt;
    };
    list << SelfTestCheck { kClaude, QStringLiteral("CLI binary found"), [claudeSkip, tool]() -> SelfTestOutcome {
                               if (auto skip = claudeSkip())
                                   return fail(*skip);
                               // A tool that is not found is an error in this check and only a
                               // skip in the next, so one missing tool makes one failure in the
                               // report.
                               if (!tool)
                                   return fail(Error { ClaudeError::notFound().errorDescription() });
                               return *tool;
                           } };
    list << SelfTestCheck { kClaude, QStringLiteral("claude --version"), [claudeSkip, tool]() -> SelfTestOutcome {
                               if (auto skip = claudeSkip())
                                   return fail(*skip);
                               if (!tool)
                                   return fail(SelfTestSkip { QStringLiteral("CLI not found") });
                               // Asking the tool for its version is asynchronous; result() blocks
                               // this thread until the answer is there.
                               auto version = ClaudeCLI::version(*tool).result();
                               if (!version)
                                   return fail(Error { version.error().errorDescription() });
                               return *version;
                           } };
    list << SelfTestCheck { kClaude, liveName, [inUse, claudeInUse, tool, liveTimeoutMs]() -> SelfTestOutcome {
                               if (!inUse)
                                   return fail(SelfTestSkip { kNotSetUp });
                               // The switch is looked at before the provider, so with live prompts
                               // off both live checks give the same reason, whichever provider is
                               // in use.
                               if (!SelfTestRunner::liveClaudeRoundTrip())
                                   return fail(SelfTestSkip { kLiveOff });
                               if (!claudeInUse || !tool)
                                   return fail(SelfTestSkip { QStringLiteral("Claude Code not in use") });
                               // The tool gets a new folder to work in, with a unique name so that
                               // self-tests running at the same time do not share one.
                               const QString folder = QDir(QDir::tempPath())
                                                          .filePath(QStringLiteral("VerdanthSelfTest-")
                                                              + QUuid::createUuid().toString(QUuid::WithoutBraces));
                               if (!QDir().mkpath(folder))
                                   return fail(Error { QStringLiteral("Couldn't create the folder ") + folder });
                               // Locals are destroyed in reverse order. Declared before the runner
                               // and the stream, this guard removes the folder after both are
                               // gone.
                               const auto removeFolder = qScopeGuard([folder] { QDir(folder).removeRecursively(); });
                               ClaudeRunner runner;
                               ClaudeRunner::Request request;
                               request.executable = *tool;
                               request.prompt = kLivePrompt;
                               request.workingDirectory = folder;
                               request.allowedTools = QStringLiteral("Read");
                               const std::unique_ptr<AssistantStream> stream = runner.run(request);
                               return judgeReply(*stream, liveTimeoutMs);
                           } };
    // The counterpart of claudeSkip: nothing when OpenRouter is in use, otherwise the reason to
    // skip.
    const auto openRouterSkip = [inUse]() -> std::optional<SelfTestSkip> {
        if (!inUse)
            return SelfTestSkip { kNotSetUp };
        if (*inUse == AIProvider::claudeCode)
            return SelfTestSkip { QStringLiteral("answering with Claude Code") };
        return std::nullopt;
    };
    list << SelfTestCheck { kOpenRouter, QStringLiteral("API key and model set"),
        [openRouterSkip, settings]() -> SelfTestOutcome {
            if (auto skip = openRouterSkip())
                return fail(*skip);
            // The key was there when the provider was resolved, or another would be in use unless
            // the settings chose this one. It is read again because it may have been removed
            // since.
            if (!OpenRouterKeyStore::load())
                return fail(Error { OpenRouterError::missingKey().errorDescription() });
            // A model chosen by name is shown as it is. In automatic mode the detail shows the
            // stored decision, or the built-in fallback while none has been made.
            if (!AutoModel::isAuto(settings.openRouterModel))
                return settings.openRouterModel;
            if (!settings.autoModel)
                return QString(QStringLiteral("Auto \u00b7 ") + QLatin1String(AutoModel::kFallbackModelId)
                    + QStringLiteral(" (built-in fallback; no decision yet)"));
            // The time of the decision is turned into local time before its date is taken, so a
            // choice made late in the evening shows the user's own day.
            return QString(QStringLiteral("Auto \u00b7 ") + settings.autoModel->modelId + QStringLiteral(" (chosen ")
                + abbreviatedDate(settings.autoModel->decidedAt.toLocalTime().date(), QLocale()) + u')');
        } };
    list << SelfTestCheck { kOpenRouter, liveName,
        [inUse, openRouterInUse, settings, liveTimeoutMs]() -> SelfTestOutcome {
            if (!inUse)
                return fail(SelfTestSkip { kNotSetUp });
            if (!SelfTestRunner::liveClaudeRoundTrip())
                return fail(SelfTestSkip { kLiveOff });
            const std::optional<QString> key = OpenRouterKeyStore::load();
            if (!openRouterInUse || !key)
                return fail(SelfTestSkip { QStringLiteral("OpenRouter not in use") });
            OpenRouterClient::Request request;
            request.apiKey = *key;
            // The model is picked in the order that the check above reports: the named one, then
            // the stored decision, then the fallback. Changing one of the two without the other
            // would make the report name a model that was not asked.
            request.model = !AutoModel::isAuto(settings.openRouterModel) ? settings.openRouterModel
                : settings.autoModel                                     ? settings.autoModel->modelId
                                     : QString::fromLatin1(AutoModel::kFallbackModelId);
            request.messages
                = { { QStringLiteral("user"), { OpenRouterClient::Message::Part::textPart(kLivePrompt) } } };
            // The client is declared before the stream, so it outlives the stream that it made.
            OpenRouterClient client;
            const std::unique_ptr<AssistantStream> stream = client.run(request);
            return judgeReply(*stream, liveTimeoutMs);
        } };
    return list;
}

// The order matters to configuredNetworkTargets(), which replaces the addresses by position.
const QList<SelfTestRunner::NetworkTarget>& SelfTestRunner::networkTargets()
{
    static const QList<NetworkTarget> targets = {
        { QStringLiteral("eBible.org"), QStringLiteral("https://ebible.org/Scriptures/translations.csv") },
        { QStringLiteral("Project Gutenberg"), QStringLiteral("https://www.gutenberg.org/ebooks/10") },
        { QStringLiteral("OpenStreetMap tiles"), QStringLiteral("https://tile.openstreetmap.org/0/0/0.png") },
    };
    return targets;
}

QList<SelfTestRunner::NetworkTarget> SelfTestRunner::configuredNetworkTargets(const QProcessEnvironment& environment)
{
    // Addresses are parted by any run of whitespace and empty parts are dropped, so a variable
    // that is unset or blank leaves the standard targets in place.
    const QStringList addresses = environment.value(QStringLiteral("VERDANTH_SELFTEST_NETWORK_TARGETS"))
                                      .split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    QList<NetworkTarget> targets = networkTargets();
    if (addresses.isEmpty())
        return targets;
    // With fewer addresses than targets, value() gives an empty string for the rest. One address
    // for three targets therefore leaves two that fail as "bad URL" instead of contacting the real
    // hosts; surplus addresses are ignored.
    for (qsizetype i = 0; i < targets.size(); ++i)
        targets[i].address = addresses.value(i);
    return targets;
}

QList<SelfTestCheck> SelfTestRunner::networkChecks(const QList<NetworkTarget>& targets, int timeoutMs)
{
    QList<SelfTestCheck> list;
    for (const NetworkTarget& target : targets) {
        list << SelfTestCheck { QStringLiteral("Network"), target.name + QStringLiteral(" reachable"),
            [address = target.address, timeoutMs]() -> SelfTestOutcome {
                const QUrl url(address, QUrl::StrictMode);
                // An address without a scheme still parses as a valid relative URL, so scheme and
                // host are tested too.
                if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
                    return fail(SelfTestFailure { QStringLiteral("bad URL") });
                // Its own client and loop, so the check can wait on any worker thread.
                QNetworkAccessManager manager;
                QNetworkRequest request(url);
                request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Verdanth/0.1 (Linux)"));
                // HEAD asks for the status and headers only, which is enough to tell that the host
                // answers.
                QNetworkReply* reply = manager.head(request);
                QEventLoop loop;
                QTimer limit;
                limit.setSingleShot(true);
                bool timedOut = false;
                QObject::connect(&limit, &QTimer::timeout, &loop, [&] {
                    // The flag is set before abort(), because aborting can emit finished() at once
                    // and end the loop. Afterwards only the flag tells the limit from an ordinary
                    // failure.
                    timedOut = true;
                    reply->abort();
                });
                QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
                limit.start(timeoutMs);
                // A reply that has already finished will not emit its signal again, and entering
                // the loop would leave it to the time limit to end it.
                if (!reply->isFinished())
                    loop.exec();
                limit.stop();
                const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
                const QNetworkReply::NetworkError error = reply->error();
                const QString description = reply->errorString();
                reply->deleteLater();
                // The status is judged before the error, as Qt also reports an error for an answer
                // such as 404, and that host was reached. Redirects count as reachable: 302 passes
                // and 404 fails as "HTTP 404". An answer cut off by the limit is not judged by its
                // status.
                if (!timedOut && status.isValid()) {
                    const int code = status.toInt();
                    const QString text = QStringLiteral("HTTP ") + QString::number(code);
                    if (code >= 200 && code <= 399)
                        return text;
                    return fail(SelfTestFailure { text });
                }
                // The code is 0 when the error has nothing to do with being offline; such errors
                // fall through to a failure below.
                const int offline = timedOut ? UpdateHttp::kTimedOut : UpdateHttp::offlineCode(error);
                // Refused connections fail: something answered, so the network is there.
                if (offline != 0 && offline != UpdateHttp::kCannotConnectToHost)
                    return fail(SelfTestSkip { offlineText(offline) });
                // Without a status and without an error the request ended but no HTTP answer came,
                // so the failure says 0 where the code would be.
                if (error == QNetworkReply::NoError)
                    return fail(SelfTestFailure { QStringLiteral("HTTP 0") });
                return fail(Error { description });
            } };
    }
    return list;
}

// The values are given by position, so their order has to follow the members of the struct. The
// program's folder is known only once an application object exists.
SelfTestRunner::UpdaterSetting SelfTestRunner::UpdaterSetting::current()
{
    return { UpdateFeed::builtInAddress(), QProcessEnvironment::systemEnvironment(),
        UpdateInstaller::installFolder(QCoreApplication::applicationDirPath()), AppPaths::shared().root() };
}

// The vectors pin these rules: parts compare as numbers, so 1.10 is newer than 1.9; a missing part
// is zero, so 1.2 and 1.2.0 are equal in both directions; equal versions are decided by the build,
// 14 over 13; and a first version that is malformed or empty is not newer.
const QList<SelfTestRunner::VersionVector>& SelfTestRunner::versionVectors()
{
    static const QList<VersionVector> vectors = {
        { QStringLiteral("1.2.0"), {}, QStringLiteral("1.1.9"), {}, true },
        { QStringLiteral("1.10"), {}, QStringLiteral("1.9"), {}, true },
        { QStringLiteral("1.2"), {}, QStringLiteral("1.2.0"), {}, false },
        { QStringLiteral("1.2.0"), {}, QStringLiteral("1.2"), {}, false },
        { QStringLiteral("1.2.0"), 14, QStringLiteral("1.2.0"), 13, true },
        { QStringLiteral("1.2.0"), 13, QStringLiteral("1.2.0"), 14, false },
        { QStringLiteral("1.x"), {}, QStringLiteral("1.0"), {}, false },
        { QString(), {}, QStringLiteral("1.0"), {}, false },
        { QStringLiteral("1.2.0-beta"), {}, QStringLiteral("1.0"), {}, false },
    };
    return vectors;
}

QList<SelfTestCheck> SelfTestRunner::updaterChecks()
{
    return updaterChecks(UpdaterSetting::current());
}

QList<SelfTestCheck> SelfTestRunner::updaterChecks(const UpdaterSetting& setting)
{
    // A copy built without a feed cannot update itself, so there is nothing to check: its updates come from
    // the system's packages.
    const auto feedUrl = [setting]() -> Result<QUrl, SelfTestError> {
        auto url = UpdateFeed::url(setting.builtInFeed, setting.environment);
        // Only a missing feed is a skip. An address that is present but cannot be used goes on as
        // an error with its own message. Both checks that need the feed share this closure and so
        // agree.
        if (!url && url.error().kind == UpdateFeed::FeedError::Kind::missing)
            return fail(SelfTestSkip {
                QStringLiteral("no update feed configured; updates come from the system's package manager") });
        if (!url)
            return fail(Error { url.error().message() });
        return *url;
    };
    QList<SelfTestCheck> list;
    list << SelfTestCheck { kUpdater, QStringLiteral("Feed URL parses"), [feedUrl]() -> SelfTestOutcome {
                               auto url = feedUrl();
                               if (!url)
                                   return fail(url.error());
                               return url->toString(QUrl::FullyEncoded);
                           } };
    list << SelfTestCheck { kUpdater, QStringLiteral("Version comparison vectors"),
        [isNewer = setting.isNewer]() -> SelfTestOutcome {
            QStringList notes;
            // Returns QString: a string-builder result would outlive the number it points to.
            const auto side = [](const QString& version, std::optional<qint64> build) -> QString {
                return version + u'(' + QString::number(build.value_or(0)) + u')';
            };
            for (const VersionVector& vector : versionVectors()) {
                // A vector without a build is compared with build 0.
                const bool newer = isNewer(
                    vector.first, vector.firstBuild.value_or(0), vector.second, vector.secondBuild.value_or(0));
                // The answer must equal the expected one, so a vector fails both when a newer
                // version is missed and when an older one is taken for newer. A note reads like
                // "1.2.0(14) vs 1.2.0(13)".
                if (newer != vector.firstIsNewer)
                    notes << side(vector.first, vector.firstBuild) + QStringLiteral(" vs ")
                            + side(vector.second, vector.secondBuild);
            }
            if (!notes.isEmpty())
                return fail(SelfTestFailure { notes.join(QStringLiteral("; ")) });
            return QString(QString::number(versionVectors().size()) + QStringLiteral(" vectors"));
        } };
    list << SelfTestCheck { kUpdater, QStringLiteral("Install location writable"), [setting]() -> SelfTestOutcome {
                               // Writability is reported for the folder that contains the
                               // installation: for an application in /opt/app this is /opt.
                               const QString parent = QFileInfo(setting.installFolder).absolutePath();
                               // No case fails: a location that cannot be written still passes
                               // with a warning as its detail, because updates are then offered as
                               // a download. The case that only breaks leads to the last return.
                               switch (UpdateInstaller::location(setting.installFolder, setting.dataRoot,
                                   QString::fromLatin1(AppLog::kBundleIdentifier))) {
                               case UpdateInstaller::Location::writable:
                                   return parent;
                               case UpdateInstaller::Location::translocatedOrReadOnly:
                                   break;
                               case UpdateInstaller::Location::notWritable:
                                   return QString(QStringLiteral("warning: ") + parent
                                       + QStringLiteral(" isn't writable; updates will be offered as a download"));
                               }
                               return QStringLiteral("warning: running from a read-only or package-managed "
                                                     "location; updates will be offered as a download");
                           } };
    list << SelfTestCheck { kUpdater, QStringLiteral("latest.json fetches and parses"),
        [feedUrl, timeoutMs = setting.feedTimeoutMs]() -> SelfTestOutcome {
            auto url = feedUrl();
            if (!url)
                return fail(url.error());
            // fetch() fills this in beside its error, and 0 means that the failure was not a
            // matter of being offline.
            int offline = 0;
            auto bytes = UpdateHttp::fetch(*url, UpdateHttp::userAgent(ReleaseInfo::builtIn().version),
                UpdateHttp::kFeedMaxBytes, UpdateHttp::kFeedTimeoutMs, &offline, timeoutMs);
            if (!bytes) {
                // Each code other than 0 skips here, a refused connection included, whereas
                // networkChecks() lets that one fail.
                if (bytes.error().code == UpdateHttp::kTransport && offline != 0)
                    return fail(SelfTestSkip { offlineText(offline) });
                // An answer that the fetch rejects as a bad response also skips, with the server's
                // message kept in the reason. What is left after these two tests is a real error.
                if (bytes.error().code == UpdateHttp::kBadServerResponse)
                    return fail(
                        SelfTestSkip { QStringLiteral("feed not published yet (") + bytes.error().message + u')' });
                return fail(bytes.error());
            }
            auto manifest = UpdateManifest::parse(*bytes, *url);
            if (!manifest)
                return fail(Error { manifest.error().message() });
            // A manifest without a Linux release is still valid and passes; the detail gives its
            // schema number instead of a version.
            if (!manifest->release)
                return QString(QStringLiteral("schema ") + QString::number(manifest->schema)
                    + QStringLiteral(", no Linux build published"));
            const LinuxRelease& release = *manifest->release;
            return QString(QStringLiteral("Linux ") + release.version + QStringLiteral(" (")
                + QString::number(release.build) + QStringLiteral("), ") + QString::number(release.file.size)
                + QStringLiteral(" bytes"));
        } };
    return list;
}

// Runs the checks in list order on the calling thread, as inTurn() needs it. A failure does not
// stop the run, so the report holds one result for each check.
SelfTestReport SelfTestRunner::run(const QList<SelfTestCheck>& checks)
{
    SelfTestReport report;
    report.startedAt = QDateTime::currentDateTimeUtc();
    for (const SelfTestCheck& check : checks)
        report.results << resultOf(check);
    report.finishedAt = QDateTime::currentDateTimeUtc();
    return report;
}

int32_t SelfTestRunner::runHeadless()
{
    return runHeadless(ProbeSetting {});
}

// Returns 0 when nothing failed, with skips allowed, 1 when at least one check failed, and 2 when
// the database could not be opened and no check ran.
int32_t SelfTestRunner::runHeadless(const ProbeSetting& setting)
{
    // Opening makes the data root's standard folders and, with the database set aside, a new empty one: either
    // stops the swap of a restore that is part-way done. That swap is the window's to finish.
    auto database = BackupService::hasPendingRestore(AppPaths::shared())
        ? Result<std::shared_ptr<AppDatabase>>(fail(QStringLiteral("a restore from a backup has not finished yet. "
                                                                   "Start Verdanth to finish it.")))
        : AppDatabase::open(AppPaths::shared());
    if (!database) {
        // Printed in the form of a report line, so someone reading the output finds the word FAIL
        // here too.
        const QByteArray line = "FAIL  Could not open database: " + database.error().message.toUtf8() + '\n';
        std::fputs(line.constData(), stdout);
        return 2;
    }
    const SelfTestReport report = run(checks(*database, setting));
    // The report's text has no final line feed, so one is added for the terminal. UTF-8 is needed
    // because the text contains dashes outside ASCII.
    const QByteArray text = report.text().toUtf8() + '\n';
    std::fputs(text.constData(), stdout);
    const bool passed = report.passed();
    AppLog::info(passed ? QStringLiteral("Headless self-test finished: passed")
                        : QStringLiteral("Headless self-test finished: failed"));
    return passed ? 0 : 1;
}
