#pragma once

#include "Core/Store/NoteHit.h"
#include "Core/Store/ScriptureHit.h"
#include "Core/Store/SearchScope.h"
#include "Core/Support/Result.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AppDatabase;
class ReaderController;
class SearchRepository;

// The state behind one search screen: query, options, the hits and counts of the last completed search, whether
// one is running and how the last one ended. schedule() waits for a pause in typing, runs the search on the
// thread pool with copies of everything it needs and publishes on the main thread; a newer schedule() drops an
// older outcome. Main thread only; a model freed mid-search simply never hears back.
class SearchModel : public QObject
{
    Q_OBJECT
public:
    static constexpr int kPauseMs = 150;
    static constexpr int kScriptureLimit = 500;
    static constexpr int kNotesLimit = 200;

    enum class Kind { all, scripture, notes, studies };
    enum class ScopeChoice { whole, ot, nt, dc, book, chapter, range };

    struct Options
    {
        Kind kind = Kind::all;
        ScopeChoice scope = ScopeChoice::whole;
        QString rangeFrom = QStringLiteral("GEN");
        QString rangeTo = QStringLiteral("DEU");
        bool wholeWord = false;
        bool currentVersionOnly = true;
        QSet<QString> selectedVersions;

        bool operator==(const Options&) const = default;
    };

    // What one search runs on, fixed when it is scheduled.
    struct Request
    {
        QString query; // untrimmed
        Options options;
        QStringList versionIds;
        SearchScope scope = SearchScope::wholeBible();
        // Set once the search is superseded or its model goes; the store then stops the query in progress.
        std::shared_ptr<const std::atomic<bool>> cancelled;
    };

    struct Outcome
    {
        std::vector<ScriptureHit> scripture;
        qint64 total = 0;
        std::vector<NoteHit> notes;
        // total is a lower bound; the count follows from the Counter.
        bool totalPending = false;
    };

    // Runs one request; called on a pool thread, so it must hold only copies.
    using Searcher = std::function<Result<Outcome>(const Request&)>;
    // Counts the verses of a request whose outcome left the total pending; on the pool thread too.
    using Counter = std::function<Result<qint64>(const Request&)>;

    explicit SearchModel(std::shared_ptr<AppDatabase> database, QObject* parent = nullptr);
    // Builds the library's in-memory verse index once the launch has settled (the first chapter is on screen), so
    // that the first search typed finds it ready instead of waiting on the full-text index: the part of the version
    // the reader has open first, which a search of that version (the default) takes long before the whole is
    // ready. Nothing happens when the reader is gone by then.
    static void prepareAfterLaunch(ReaderController* reader, const std::shared_ptr<AppDatabase>& database);
    // For tests: searches through the given function instead of the library.
    explicit SearchModel(Searcher searcher, QObject* parent = nullptr);
    SearchModel(Searcher searcher, Counter counter, QObject* parent = nullptr);
    ~SearchModel() override;

    static const QList<Kind>& kinds();
    static const QList<ScopeChoice>& scopeChoices();
    static QString rawValue(Kind kind);
    static QString rawValue(ScopeChoice scope);
    // The note kinds a kind searches: none for scripture only, every kind (no filter) for all.
    static std::optional<QSet<QString>> noteKinds(Kind kind);
    // The versions and scope of a search from the reader's state now (main thread).
    static Request request(const QString& query, const Options& options, const ReaderController& reader);
    // The work of one request against the store; with countLater a count of many verses is left pending.
    static Result<Outcome> run(const SearchRepository& repo, const Request& request, bool countLater = false);
    static Result<qint64> count(const SearchRepository& repo, const Request& request);
    // "12 verses · 1 note · 35 ms", in the C locale's digits whatever the user's locale; "2000+ verses" while
    // the count is pending.
    static QString summary(const QString& query, Kind kind, qint64 total, qsizetype noteCount, double elapsedMs,
        bool totalPending = false);
    static QString errorText(const QString& description);

    const QString& query() const { return m_query; }
    void setQuery(const QString& query);
    const Options& options() const { return m_options; }
    void setOptions(const Options& options);
    int focusRequest() const { return m_focusRequest; }
    void requestFocus();

    const std::vector<ScriptureHit>& scripture() const { return m_scripture; }
    const std::vector<NoteHit>& notes() const { return m_notes; }
    qint64 total() const { return m_total; }
    bool isSearching() const { return m_isSearching; }
    // The hits are shown and the verses are still being counted.
    bool isCounting() const { return m_isCounting; }
    const std::optional<QString>& error() const { return m_error; }
    double elapsedMs() const { return m_elapsedMs; }
    QString summary() const;

    // Supersedes any earlier search and returns at once; the search starts after the pause.
    void schedule(const ReaderController& reader);
    // The pause in typing that starts a search (kPauseMs unless a test sets its own).
    void setPauseMs(int ms) { m_pause.setInterval(ms); }

    // For tests and benchmarks: how many searches reached the pool.
    int searchesStarted() const { return m_searchesStarted; }

Q_SIGNALS:
    void queryChanged();
    void optionsChanged();
    void focusRequestChanged();
    void isSearchingChanged();
    // The hits, total, error or time changed: a search published or the query was emptied.
    void resultsChanged();
    // The count that followed the hits arrived (total, time or error changed; the hits did not).
    void countChanged();

private:
    void start();
    void publish(quint64 generation, const Result<Outcome>& outcome);
    void publishCount(quint64 generation, const Result<qint64>& total);
    void setSearching(bool searching);
    void cancelRunning();

    QString m_query;
    Options m_options;
    int m_focusRequest = 0;
    std::vector<ScriptureHit> m_scripture;
    std::vector<NoteHit> m_notes;
    qint64 m_total = 0;
    bool m_isSearching = false;
    bool m_isCounting = false;
    std::optional<QString> m_error;
    double m_elapsedMs = 0;

    Searcher m_searcher;
    Counter m_counter;
    QTimer m_pause;
    // Moved on by every schedule(); an outcome of an older generation is dropped.
    quint64 m_generation = 0;
    std::optional<Request> m_pending;
    // The cancel flag of the search on the pool, if any.
    std::shared_ptr<std::atomic<bool>> m_running;
    QElapsedTimer m_started;
    int m_searchesStarted = 0;
};
