/*
 * Turns a typed query into verse and note hits without blocking the interface. schedule() freezes
 * the query, options and reader state into a request and starts a timer; when it fires, start()
 * hands the request to the global thread pool, and queued calls bring results back to publish()
 * and, if the total was left open, publishCount(). A generation number ties both sides together:
 * schedule() raises it, and a result carrying an older one is dropped. A shared cancel flag, kept
 * until the last expected result arrives, lets a newer search or the destructor stop the work
 * early.
 */
#include "Features/Search/SearchModel.h"

#include "Core/Canon/Canon.h"
#include "Core/Store/AppDatabase.h"
#include "Core/Store/SearchRepository.h"
#include "Core/Store/SqliteConnection.h"
#include "Core/Store/VerseSearchIndexHolder.h"
#include "Core/Support/LaunchTrace.h"
#include "Features/Reader/ReaderController.h"
#include "Features/Search/HorizontalSpace.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

namespace {

// Below the reader's own work but above the read-ahead of chapters.
constexpr int kSearchPriority = 1;

} // namespace

// Each function captures its own repository by value, so a job on the pool doesn't reach into this
// model. The search passes countLater as true, which lets run() hand back hits with a provisional
// total; the second function supplies the full count afterwards. The database pointer is copied
// rather than moved because the body still needs it.
SearchModel::SearchModel(std::shared_ptr<AppDatabase> database, QObject* parent)
    : SearchModel([repo = SearchRepository(database, Canon::shared())](
                      const Request& request) { return run(repo, request, true); },
        [repo = SearchRepository(database, Canon::shared())](const Request& request) { return count(repo, request); },
        parent)
{
    // The search screen is up: the in-memory verse index gets built while the user types the first words.
    if (database)
        database->verseIndex().prepare();
}

// The callback holds the library weakly, so waiting for the launch to settle doesn't keep a closed
// library alive; lock() then holds it for the length of the prepare() call. The position is read
// when the callback runs, not when it is registered, so the version open at that moment is the one
// passed on.
void SearchModel::prepareAfterLaunch(ReaderController* reader, const std::shared_ptr<AppDatabase>& database)
{
    if (!database || !reader)
        return;
    Main::afterLaunch(reader, [reader, library = std::weak_ptr<AppDatabase>(database)] {
        if (auto open = library.lock()) {
            const std::optional<ReadingPosition>& position = reader->position();
            open->verseIndex().prepare(position ? position->versionId : QString());
        }
    });
}

// With an empty counter the checks in start() and publish() both come out false, so a total left
// pending by such a searcher is published as it stands and no count follows.
SearchModel::SearchModel(Searcher searcher, QObject* parent)
    : SearchModel(std::move(searcher), Counter(), parent)
{
}

SearchModel::SearchModel(Searcher searcher, Counter counter, QObject* parent)
    : QObject(parent)
    , m_searcher(std::move(searcher))
    , m_counter(std::move(counter))
{
    // Single shot, so one pause gives one search. schedule() stops and restarts the timer: at the
    // default 150 ms, calls at 0, 100 and 200 ms lead to one start() at about 350 ms.
    m_pause.setSingleShot(true);
    m_pause.setInterval(kPauseMs);
    connect(&m_pause, &QTimer::timeout, this, &SearchModel::start);
}

SearchModel::~SearchModel()
{
    // Without this, a search in progress would keep a pool thread busy for a result that nobody
    // receives.
    cancelRunning();
}

void SearchModel::cancelRunning()
{
    // Interrupting reaches the store inside FTS5's long steps, which the flag alone waits out.
    if (m_running)
        SqliteConnection::cancel(*m_running);
    // Gives up the model's share of the flag only. The request on the pool holds another, so the
    // worker can go on reading it.
    m_running.reset();
}

const QList<SearchModel::Kind>& SearchModel::kinds()
{
    static const QList<Kind> all { Kind::all, Kind::scripture, Kind::notes, Kind::studies };
    return all;
}

const QList<SearchModel::ScopeChoice>& SearchModel::scopeChoices()
{
    static const QList<ScopeChoice> all { ScopeChoice::whole, ScopeChoice::ot, ScopeChoice::nt, ScopeChoice::dc,
        ScopeChoice::book, ScopeChoice::chapter, ScopeChoice::range };
    return all;
}

// The switch has no default label, so compilers can warn when a new enumerator has no text here.
// The return after it is reached only by a value outside the enumerators.
QString SearchModel::rawValue(Kind kind)
{
    switch (kind) {
    case Kind::all:
        return QStringLiteral("All");
    case Kind::scripture:
        return QStringLiteral("Scripture");
    case Kind::notes:
        return QStringLiteral("Notes");
    case Kind::studies:
        return QStringLiteral("Studies");
    }
    return {};
}

QString SearchModel::rawValue(ScopeChoice scope)
{
    switch (scope) {
    case ScopeChoice::whole:
        return QStringLiteral("Whole Bible");
    case ScopeChoice::ot:
        return QStringLiteral("Old Testament");
    case ScopeChoice::nt:
        return QStringLiteral("New Testament");
    case ScopeChoice::dc:
        return QStringLiteral("Deuterocanon");
    case ScopeChoice::book:
        return QStringLiteral("Current Book");
    case ScopeChoice::chapter:
        return QStringLiteral("Current Chapter");
    case ScopeChoice::range:
        return QStringLiteral("Book Range\u2026");
    }
    return {};
}

// No value and an empty set mean opposite things: std::nullopt applies no filter, while an empty
// set admits no kind at all. run() skips the note search for scripture, so it doesn't depend on
// the empty set.
std::optional<QSet<QString>> SearchModel::noteKinds(Kind kind)
{
    switch (kind) {
    case Kind::all:
        return std::nullopt;
    case Kind::scripture:
        return QSet<QString>();
    case Kind::notes:
        return QSet<QString> { QStringLiteral("note"), QStringLiteral("favorite"), QStringLiteral("story") };
    case Kind::studies:
        return QSet<QString> { QStringLiteral("study") };
    }
    return std::nullopt;
}

// Resolves everything that depends on the reader, so that the pool thread needn't touch it. The
// cancel flag stays null here; start() fills it in just before the request leaves the main thread.
SearchModel::Request SearchModel::request(const QString& query, const Options& options, const ReaderController& reader)
{
    Request request { query, options, {}, SearchScope::wholeBible(), {} };
    const std::optional<ReadingPosition>& position = reader.position();
    // A selection counts only when currentVersionOnly is off and the set isn't empty. Otherwise
    // the open version is searched, or all the reader's versions when no chapter is open.
    if (options.currentVersionOnly || options.selectedVersions.isEmpty()) {
        if (position) {
            request.versionIds = { position->versionId };
        } else {
            for (const VersionRecord& version : reader.versions())
                request.versionIds.append(version.id);
        }
    } else {
        request.versionIds = options.selectedVersions.values();
    }

    std::optional<VerseRef> current;
    // Scopes are expressed in canonical numbering, whereas the position uses its version's own.
    // Verse 1 stands for the chapter, so a chapter numbered differently in that version is
    // searched under its canonical number.
    if (position)
        current = reader.versification().canonical(position->bookId, position->chapter, 1);
    switch (options.scope) {
    case ScopeChoice::whole:
        break;
    case ScopeChoice::ot:
        request.scope = SearchScope::oldTestament();
        break;
    case ScopeChoice::nt:
        request.scope = SearchScope::newTestament();
        break;
    case ScopeChoice::dc:
        request.scope = SearchScope::deuterocanon();
        break;
    // Without an open chapter there is no current book, and the scope stays at the whole Bible set
    // above; the chapter case below does the same.
    case ScopeChoice::book:
        if (current)
            request.scope = SearchScope::book(current->bookId);
        break;
    case ScopeChoice::chapter:
        if (current)
            request.scope = SearchScope::chapter(current->bookId, int(current->chapter));
        break;
    case ScopeChoice::range:
        request.scope = SearchScope::bookRange(options.rangeFrom, options.rangeTo);
        break;
    }
    return request;
}

// Kind::all runs both searches one after the other, and the first failure ends the run: if the
// verse search fails, the notes aren't searched and no partial outcome is returned. For notes or
// studies the verse part is skipped, so total stays 0 and totalPending false. A request without a
// cancel flag passes a null pointer to the store.
Result<SearchModel::Outcome> SearchModel::run(const SearchRepository& repo, const Request& request, bool countLater)
{
    Outcome outcome;
    const Kind kind = request.options.kind;
    const bool wholeWord = request.options.wholeWord;
    if (kind == Kind::all || kind == Kind::scripture) {
        auto verses = repo.searchScripture(request.query, request.versionIds, request.scope, wholeWord, kScriptureLimit,
            request.cancelled.get(), countLater);
        if (!verses)
            return fail(verses.error());
        outcome.scripture = std::move(verses->hits);
        outcome.total = verses->total;
        outcome.totalPending = verses->totalPending;
    }
    if (kind != Kind::scripture) {
        auto notes = repo.searchNotes(request.query, noteKinds(kind), wholeWord, kNotesLimit, request.cancelled.get());
        if (!notes)
            return fail(notes.error());
        outcome.notes = std::move(notes).value();
    }
    return outcome;
}

Result<qint64> SearchModel::count(const SearchRepository& repo, const Request& request)
{
    return repo.countScripture(
        request.query, request.versionIds, request.scope, request.options.wholeWord, request.cancelled.get());
}

// Singular needs an exact count of one: a total of 1 that is still pending gives "1+ verses",
// since more may follow. For Kind::all, a total of 1 that isn't pending, 3 notes and 35.4 ms, the
// result is "1 verse · 3 notes · 35 ms".
QString SearchModel::summary(
    const QString& query, Kind kind, qint64 total, qsizetype noteCount, double elapsedMs, bool totalPending)
{
    if (query.isEmpty())
        return {};
    QStringList parts;
    if (kind == Kind::all || kind == Kind::scripture) {
        parts << QString::number(total) + (totalPending ? QStringLiteral("+") : QString())
                + (total == 1 && !totalPending ? QStringLiteral(" verse") : QStringLiteral(" verses"));
    }
    if (kind != Kind::scripture)
        parts << QString::number(noteCount) + (noteCount == 1 ? QStringLiteral(" note") : QStringLiteral(" notes"));
    // QString::number formats in the C locale, as "%.0f" would.
    return parts.join(QStringLiteral(" \u00B7 ")) + QStringLiteral(" \u00B7 ") + QString::number(elapsedMs, 'f', 0)
        + QStringLiteral(" ms");
}

QString SearchModel::errorText(const QString& description)
{
    return QStringLiteral("Couldn't understand that search. Check quotes and AND/OR/NOT. (") + description
        + QLatin1Char(')');
}

QString SearchModel::summary() const
{
    return summary(m_query, m_options.kind, m_total, qsizetype(m_notes.size()), m_elapsedMs, m_isCounting);
}

// Stores the text and signals the change, but starts nothing; a search needs a call to schedule().
void SearchModel::setQuery(const QString& query)
{
    if (query == m_query)
        return;
    m_query = query;
    Q_EMIT queryChanged();
}

void SearchModel::setOptions(const Options& options)
{
    if (options == m_options)
        return;
    m_options = options;
    Q_EMIT optionsChanged();
}

// A counter rather than a flag, so that a second request is still a visible change even if nobody
// reset the first.
void SearchModel::requestFocus()
{
    ++m_focusRequest;
    Q_EMIT focusRequestChanged();
}

void SearchModel::setSearching(bool searching)
{
    if (searching == m_isSearching)
        return;
    m_isSearching = searching;
    Q_EMIT isSearchingChanged();
}

// The steps before the blank check retire the earlier search in every form it can have: waiting on
// the timer, pending, or running. Cancelling alone isn't enough, because a finished result may
// already sit in the event queue. Raising the generation covers that: with search 4 under way this
// call moves to 5, and publish(4) returns at once.
void SearchModel::schedule(const ReaderController& reader)
{
    m_pause.stop();
    ++m_generation;
    m_pending.reset();
    cancelRunning();
    // A blank query clears the results at once instead of waiting for the pause. For other queries
    // the old hits and the searching state stay as they are until the next search reports.
    if (HorizontalSpace::isBlank(m_query)) {
        m_scripture.clear();
        m_notes.clear();
        m_total = 0;
        m_isCounting = false;
        m_error.reset();
        setSearching(false);
        Q_EMIT resultsChanged();
        return;
    }
    // Chosen now: the search keeps these even when the reader moves on during the pause.
    m_pending = request(m_query, m_options, reader);
    m_pause.start();
}

void SearchModel::start()
{
    if (!m_pending)
        return;
    setSearching(true);
    // The clock starts before the job is queued, so the elapsed time includes any wait for a free
    // pool thread and the trip back, but not the typing pause.
    m_started.start();
    ++m_searchesStarted;
    const quint64 generation = m_generation;
    // Each search gets a fresh flag; reusing one would let an earlier cancellation stop the new
    // search. It has to be attached before the request is moved into the job below.
    m_running = std::make_shared<std::atomic<bool>>(false);
    m_pending->cancelled = m_running;
    const QPointer<SearchModel> model(this);
    // The pool thread owns copies only: the request and the search function (the store is a small value).
    QThreadPool::globalInstance()->start(
        [model, generation, request = *std::move(m_pending), searcher = m_searcher, counter = m_counter] {
            Result<Outcome> outcome = searcher(request);
            // Worked out before the outcome is moved into the queued call, after which it can't be
            // read. A failed search gets no count.
            const bool countNext = outcome && outcome->totalPending && counter;
            // Back to the main thread; the model is looked at only there. The hits go first: counting every
            // match of a common word can take longer than finding the ones shown.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [model, generation, outcome = std::move(outcome)] {
                    if (model)
                        model->publish(generation, outcome);
                },
                Qt::QueuedConnection);
            if (!countNext)
                return;
            // The same request carries the same cancel flag, so a newer search can stop the count
            // too. Qt delivers queued calls to one receiver in posting order, so publish() runs
            // before publishCount().
            Result<qint64> total = counter(request);
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [model, generation, total = std::move(total)] {
                    if (model)
                        model->publishCount(generation, total);
                },
                Qt::QueuedConnection);
        },
        kSearchPriority);
    // Moving out of the optional leaves it engaged with an emptied request, so it is reset to make
    // the check at the top of start() work.
    m_pending.reset();
}

// On failure the previous hits and total are left in place and the error is set beside them, so a
// view has to look at error() before the hits.
void SearchModel::publish(quint64 generation, const Result<Outcome>& outcome)
{
    if (generation != m_generation)
        return;
    m_elapsedMs = double(m_started.nsecsElapsed()) / 1e6;
    m_isCounting = outcome && outcome->totalPending && m_counter;
    // While a count is still to come the flag is kept, since cancelRunning() needs it to stop that
    // count.
    if (!m_isCounting)
        m_running.reset();
    if (outcome) {
        m_scripture = outcome->scripture;
        m_total = outcome->total;
        m_notes = outcome->notes;
        m_error.reset();
    } else {
        m_error = errorText(outcome.error().message);
    }
    setSearching(false);
    Q_EMIT resultsChanged();
}

// The elapsed time is measured again from the same start, so it grows to cover search and count
// together. The hits are untouched, which is why a separate signal is sent.
void SearchModel::publishCount(quint64 generation, const Result<qint64>& total)
{
    if (generation != m_generation)
        return;
    m_running.reset();
    m_isCounting = false;
    m_elapsedMs = double(m_started.nsecsElapsed()) / 1e6;
    if (total)
        m_total = *total;
    else
        m_error = errorText(total.error().message);
    Q_EMIT countChanged();
}
