#include "Core/EPUB/EPUBParser.h"

#include "Core/Canon/BookTitleMatcher.h"
#include "Core/Canon/Canon.h"
#include "Core/EPUB/WorkerPool.h"

#include <QHash>
#include <QSet>

#include "Core/EPUB/HtmlDocument.h"

#include <malloc.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace {

// Host names that mark the layouts of Standard Ebooks, Project Gutenberg and the public translation catalogue.
const QString kStandardEbooksHost = QStringLiteral("standardebooks.org");
const QString kGutenbergHost = QStringLiteral("gutenberg.org");
const QString kCatalogueCertificate = QStringLiteral("ebible.org_certified.jpg");

// The last path component without its extension.
QString baseName(const QString& path)
{
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

constexpr int kNamedDuplicates = 5;

// One line per distinct warning, in the order each first came, with how often it came when more than once: a
// spine naming one file thousands of times would otherwise fill the report with copies of one line.
QStringList collapseRepeats(const QStringList& warnings)
{
    QStringList lines;
    QHash<QString, int> counts;
    for (const QString& warning : warnings) {
        if (counts[warning]++ == 0)
            lines.append(warning);
    }
    for (QString& line : lines) {
        if (const int times = counts.value(line); times > 1)
            line += QStringLiteral(" (%1 times)").arg(times);
    }
    return lines;
}

// Archives with several entries of one name are read as the ZIP tools read them, the first entry winning.
QString duplicateEntriesWarning(const QStringList& paths)
{
    QStringList named = paths.mid(0, kNamedDuplicates);
    if (paths.size() > kNamedDuplicates)
        named.append(QStringLiteral("and %1 more").arg(paths.size() - kNamedDuplicates));
    return (paths.size() == 1 ? QStringLiteral("An entry name appears more than once in the archive; the first "
                                               "entry was read: ")
                              : QStringLiteral("%1 entry names appear more than once in the archive; the first "
                                               "entry of each was read: ")
                                    .arg(paths.size()))
        + named.join(QStringLiteral(", "));
}

struct Start
{
    qsizetype spineIndex = 0;
    std::optional<QString> fragment;
    std::optional<QString> bookId;
    QString title;
    int depth = 0;
};

} // namespace

EPUBParser::EPUBParser(const Canon& canon, const Versification& versification)
    : m_canon(&canon)
    , m_versification(versification)
{
}

int EPUBParser::threadCount() const
{
    if (m_threads > 0)
        return m_threads;
    return WorkerPool::idealConcurrency();
}

QString EPUBParser::profileProgressText(SourceProfile profile)
{
    return QStringLiteral("Detected ") + sourceProfileRawValue(profile) + QStringLiteral(" layout");
}

SourceProfile EPUBParser::detectProfile(const EPUBPackage& package, const Canon& canon)
{
    const EPUBPackage::Metadata& metadata = package.metadata();
    const QString joined
        = (metadata.identifier + QLatin1Char(' ') + metadata.source + QLatin1Char(' ') + metadata.publisher).toLower();
    if (joined.contains(kStandardEbooksHost))
        return SourceProfile::standardebooks;
    if (joined.contains(kGutenbergHost))
        return SourceProfile::gutenberg;
    if (metadata.rights.toLower().contains(QLatin1String("gutenberg")))
        return SourceProfile::gutenberg;
    for (const QString& file : package.files()) {
        if (file.toLower().endsWith(kCatalogueCertificate))
            return SourceProfile::ebible;
    }
    qsizetype bookFiles = 0;
    QString firstBookFile;
    for (const QString& path : package.spine()) {
        if (canon.contains(baseName(path))) {
            if (bookFiles == 0)
                firstBookFile = path;
            ++bookFiles;
        }
    }
    if (bookFiles == 0 || 2 * bookFiles < package.spine().size() - 4)
        return SourceProfile::generic;
    // Only the part within the entry limit is looked at: a larger document is refused when the book is read, with
    // an error that says so, rather than here, where a failure to read means the generic layout.
    const auto text = package.head(firstBookFile);
    if (text && text->contains(QLatin1String("class=\"verse\"")))
        return SourceProfile::ebible;
    return SourceProfile::generic;
}

std::pair<QList<EPUBParser::BookJob>, QStringList> EPUBParser::ebibleJobs(const EPUBPackage& package) const
{
    QList<BookJob> jobs;
    QStringList matter;
    for (const QString& path : package.spine()) {
        const QString name = baseName(path);
        if (m_canon->contains(name))
            jobs.append(BookJob { name, std::nullopt, { path }, std::nullopt, std::nullopt });
        else
            matter.append(name);
    }
    return { jobs, matter };
}

std::pair<QList<EPUBParser::BookJob>, QStringList> EPUBParser::tocJobs(const EPUBPackage& package) const
{
    const BookTitleMatcher matcher(*m_canon, m_versification.scheme() == QLatin1String("vulgate"));
    QHash<QString, qsizetype> positions;
    for (qsizetype i = 0; i < package.spine().size(); ++i) {
        if (!positions.contains(package.spine()[i]))
            positions.insert(package.spine()[i], i);
    }

    QList<Start> starts;
    QStringList matter;
    std::optional<int> limit;
    for (const EPUBPackage::TOCEntry& entry : package.toc()) {
        const auto position = positions.constFind(entry.path);
        if (position == positions.constEnd())
            continue;
        if (const auto bookId = matcher.match(entry.title)) {
            // A repeated link into the same book, such as its first chapter, starts nothing new.
            if (!starts.isEmpty() && starts.last().bookId == bookId)
                continue;
            starts.append(Start { *position, entry.fragment, bookId, entry.title, entry.depth });
            limit = entry.depth;
        } else if (starts.isEmpty() || !limit || entry.depth <= *limit) {
            starts.append(Start { *position, entry.fragment, std::nullopt, entry.title, entry.depth });
            matter.append(entry.title);
            limit.reset();
        }
    }

    std::stable_sort(starts.begin(), starts.end(), [](const Start& a, const Start& b) {
        if (a.spineIndex != b.spineIndex)
            return a.spineIndex < b.spineIndex;
        return !a.fragment.has_value() && b.fragment.has_value();
    });

    QList<BookJob> jobs;
    const qsizetype spineLength = package.spine().size();
    for (qsizetype i = 0; i < starts.size(); ++i) {
        const Start& start = starts[i];
        if (!start.bookId)
            continue;
        const Start* next = i + 1 < starts.size() ? &starts[i + 1] : nullptr;
        const qsizetype end = !next ? spineLength : next->fragment ? next->spineIndex + 1 : next->spineIndex;
        BookJob job;
        job.bookId = *start.bookId;
        for (qsizetype p = start.spineIndex; p < std::max(start.spineIndex + 1, end); ++p)
            job.files.append(package.spine()[p]);
        job.startFragment = start.fragment;
        job.endFragment = next ? next->fragment : std::nullopt;
        if (m_canon->idsForAlias(start.title).size() == 1)
            job.nativeName = start.title;
        jobs.append(std::move(job));
    }
    return { jobs, matter };
}

Result<void, EPUBError> EPUBParser::checkBibleStructure(const QList<ParsedBook>& books, const Canon& canon)
{
    for (const ParsedBook& book : books) {
        for (const ParsedChapter& chapter : book.chapters) {
            if (!chapter.verses.isEmpty())
                return {};
        }
    }
    int candidates = 0;
    int matched = 0;
    for (const ParsedBook& book : books) {
        const Book* canonBook = canon.book(book.bookId);
        if (!canonBook || canonBook->chapters <= 1)
            continue;
        ++candidates;
        if (std::abs(qint64(book.chapters.size()) - canonBook->chapters) <= 1)
            ++matched;
    }
    if (candidates == 0)
        return {};
    if (double(matched) / double(candidates) < 0.6)
        return fail(EPUBError::notABible(matched, candidates));
    return {};
}

namespace {

// A document that several books of one round read, such as a whole Bible in one file cut at each book's anchor:
// parsed once, by the first book that needs it, and freed when the last of them has finished.
struct SharedDocument
{
    std::mutex lock;
    bool parsed = false;
    std::optional<HtmlDocument> document;
    QString error;
    int users = 0;
};

// Books at least this large give their memory back to the system when they are done (real books are well below).
constexpr qint64 kTrimAfterBytes = 4 * 1024 * 1024;

QString jobKey(const BookParser::BookJob& job)
{
    return job.bookId + QLatin1Char('\n') + job.files.join(QLatin1Char('\n')) + QLatin1Char('\n')
        + (job.startFragment ? QLatin1Char('#') + *job.startFragment : QStringLiteral("-")) + QLatin1Char('\n')
        + (job.endFragment ? QLatin1Char('#') + *job.endFragment : QStringLiteral("-"));
}

QSet<QString> uniqueFiles(const BookParser::BookJob& job)
{
    return QSet<QString>(job.files.cbegin(), job.files.cend());
}

} // namespace

Result<ParsedVersion, EPUBError> EPUBParser::parse(const EPUBPackage& package, const Progress& progress,
    const std::atomic<bool>* cancel, const HandOver& handOver) const
{
    auto report = [&](double fraction, const QString& text) {
        if (progress)
            progress(fraction, text);
    };
    auto cancelled = [&] { return cancel && cancel->load(); };
    const SourceProfile profile = detectProfile(package, *m_canon);
    report(0.05, profileProgressText(profile));

    auto [jobs, matter] = profile == SourceProfile::ebible ? ebibleJobs(package) : tocJobs(package);
    if (jobs.isEmpty())
        return fail(EPUBError::noBooksFound());
    if (cancelled())
        return fail(EPUBError::cancelled());

    QStringList files;
    {
        QSet<QString> seen;
        for (const BookJob& job : jobs) {
            for (const QString& file : job.files) {
                if (!seen.contains(file)) {
                    seen.insert(file);
                    files.append(file);
                }
            }
        }
    }
    // A save that takes the books as they are handed over needs a core of its own meanwhile.
    const int threads = handOver && m_threads == 0 ? std::max(1, threadCount() - 1) : threadCount();
    auto read = package.utf8Strings(files, threads);
    if (!read)
        return fail(read.error());
    const BookParser::Texts& texts = read.value();

    // A book's text is bounded like one entry's, and the books parsed at once hold no more text than that
    // together (a larger book still runs, by itself): a parsed document takes several times the memory of its
    // text.
    const qint64 maxBookBytes = package.limits().maxEntryBytes;
    std::vector<qint64> sizes(size_t(jobs.size()), 0);
    for (qsizetype i = 0; i < jobs.size(); ++i) {
        for (const QString& file : jobs[i].files)
            sizes[size_t(i)] += texts.value(file).size();
    }

    // Which jobs are parsed, round by round. The merge keeps a book's first job that has chapters, so a later job
    // of the same book matters only when the earlier ones gave none: each round parses, for every book still
    // without chapters, its next job, up to kMaxJobsPerBook in all. However often the spine or the table of
    // contents names a book, the work stays bounded by the canon; a job identical to one parsed is never parsed.
    enum class State { waiting, parsed, skipped };
    std::vector<State> states(size_t(jobs.size()), State::waiting);
    std::vector<std::optional<BookParser::BookResult>> results(size_t(jobs.size()));
    QHash<QString, int> tries;
    QSet<QString> booksDone;
    QSet<QString> parsedKeys;
    const QString titlePrefix = package.metadata().title;
    // Every job counts for progress, parsed or not, as in the merge.
    const double jobCount = double(jobs.size());
    qsizetype reported = 0;

    for (bool firstRound = true;; firstRound = false) {
        if (cancelled())
            return fail(EPUBError::cancelled());
        std::vector<qsizetype> round;
        QSet<QString> inRound;
        for (qsizetype i = 0; i < jobs.size(); ++i) {
            const QString& id = jobs[i].bookId;
            if (states[size_t(i)] != State::waiting || booksDone.contains(id) || inRound.contains(id))
                continue;
            const QString key = jobKey(jobs[i]);
            if (tries.value(id) >= kMaxJobsPerBook || parsedKeys.contains(key)) {
                states[size_t(i)] = State::skipped;
                continue;
            }
            if (sizes[size_t(i)] > maxBookBytes)
                return fail(EPUBError::bookTooLarge(id, maxBookBytes));
            ++tries[id];
            inRound.insert(id);
            parsedKeys.insert(key);
            round.push_back(i);
        }
        if (round.empty())
            break;

        // Files read by more than one book of the round are parsed once and shared.
        QHash<QString, int> users;
        for (const qsizetype i : round) {
            for (const QString& file : uniqueFiles(jobs[i])) {
                if (texts.contains(file))
                    ++users[file];
            }
        }
        std::unordered_map<QString, std::unique_ptr<SharedDocument>> shared;
        for (auto it = users.cbegin(); it != users.cend(); ++it) {
            if (it.value() > 1) {
                auto document = std::make_unique<SharedDocument>();
                document->users = it.value();
                shared.emplace(it.key(), std::move(document));
            }
        }

        // Largest books first, so the last books to finish are short ones and every core stays busy; books that
        // share documents go in reading order instead, so each shared document lives only while its books run, and
        // so do books handed over as they are parsed, so the save that takes them in order waits for none.
        std::vector<qsizetype> order = round;
        if (shared.empty() && !(firstRound && handOver))
            std::stable_sort(order.begin(), order.end(),
                [&](qsizetype a, qsizetype b) { return sizes[size_t(a)] > sizes[size_t(b)]; });

        // The job's documents in the order of its files, cut to its anchors; a shared one is read in place, or
        // copied when it has to be cut.
        auto documentsFor = [&](qsizetype index, std::vector<HtmlDocument>& owned,
                                std::vector<const HtmlDocument*>& documents) -> std::optional<EPUBError> {
            const BookJob& job = jobs[index];
            owned.reserve(size_t(job.files.size()));
            for (qsizetype k = 0; k < job.files.size(); ++k) {
                const QString& file = job.files[k];
                const auto text = texts.constFind(file);
                if (text == texts.constEnd())
                    continue;
                const std::optional<QString> from = k == 0 ? job.startFragment : std::nullopt;
                const std::optional<QString> to = k == job.files.size() - 1 ? job.endFragment : std::nullopt;
                if (const auto found = shared.find(file); found != shared.end()) {
                    SharedDocument& entry = *found->second;
                    {
                        std::lock_guard guard(entry.lock);
                        if (!entry.parsed) {
                            entry.parsed = true;
                            auto document = HtmlDocument::parse(*text);
                            if (document)
                                entry.document.emplace(std::move(document).value());
                            else
                                entry.error = document.error().message;
                        }
                    }
                    if (!entry.document)
                        return EPUBError::documentUnreadable(file, entry.error);
                    std::optional<HtmlDocument> cut;
                    if (from || to)
                        cut = BookParser::trimmedCopy(*entry.document, from, to);
                    if (cut) {
                        owned.push_back(std::move(*cut));
                        documents.push_back(&owned.back());
                    } else {
                        documents.push_back(&*entry.document);
                    }
                    continue;
                }
                auto document = HtmlDocument::parse(*text);
                if (!document)
                    return EPUBError::documentUnreadable(file, document.error().message);
                if (from || to)
                    BookParser::trim(document.value(), from, to);
                owned.push_back(std::move(document).value());
                documents.push_back(&owned.back());
            }
            return std::nullopt;
        };
        auto release = [&](qsizetype index) {
            for (const QString& file : uniqueFiles(jobs[index])) {
                const auto found = shared.find(file);
                if (found == shared.end())
                    continue;
                std::lock_guard guard(found->second->lock);
                if (--found->second->users == 0)
                    found->second->document.reset();
            }
        };

        std::mutex lock;
        std::condition_variable changed;
        // Under the lock: the next job to take, how many were taken, are running and finished, the text they
        // hold, and the books not yet reported.
        size_t nextJob = 0;
        size_t claimed = 0;
        size_t completed = 0;
        int running = 0;
        qint64 inFlight = 0;
        bool stop = false;
        std::deque<qsizetype> finished;
        std::optional<EPUBError> firstError;
        const std::thread::id callerThread = std::this_thread::get_id();

        // Progress is reported only on the caller's thread, as books finish in whatever order.
        auto reportFinished = [&](std::unique_lock<std::mutex>& guard) {
            while (!finished.empty()) {
                const qsizetype index = finished.front();
                finished.pop_front();
                ++reported;
                const QString name = results[size_t(index)]->book.nativeName;
                const double fraction = 0.1 + 0.8 * double(reported) / jobCount;
                guard.unlock();
                report(fraction, QStringLiteral("Parsed ") + name);
                guard.lock();
            }
        };
        // The first round's jobs are the first job of each book, so each of its books with chapters is kept unless
        // a later round adds a book before it.
        size_t handedOver = 0;
        auto handOverInOrder = [&] {
            while (firstRound && handOver && handedOver < round.size() && results[size_t(round[handedOver])]) {
                const ParsedBook& book = results[size_t(round[handedOver])]->book;
                if (!book.chapters.isEmpty())
                    handOver(book);
                ++handedOver;
            }
        };
        auto stopWith = [&](EPUBError error) {
            if (!firstError)
                firstError = std::move(error);
            stop = true;
        };

        const std::function<void()> work = [&] {
            const bool onCaller = std::this_thread::get_id() == callerThread;
            for (;;) {
                qsizetype index = 0;
                {
                    std::unique_lock guard(lock);
                    bool done = false;
                    for (;;) {
                        if (stop || nextJob >= order.size()) {
                            done = true;
                            break;
                        }
                        if (running == 0 || inFlight + sizes[size_t(order[nextJob])] <= maxBookBytes)
                            break;
                        if (onCaller && !finished.empty()) {
                            reportFinished(guard);
                            continue;
                        }
                        changed.wait(guard);
                    }
                    if (done)
                        break;
                    index = order[nextJob++];
                    ++claimed;
                    if (cancelled()) {
                        stopWith(EPUBError::cancelled());
                        ++completed;
                        break;
                    }
                    ++running;
                    inFlight += sizes[size_t(index)];
                }
                std::optional<BookParser::BookResult> result;
                std::optional<EPUBError> error;
                try {
                    std::vector<HtmlDocument> owned;
                    std::vector<const HtmlDocument*> documents;
                    error = documentsFor(index, owned, documents);
                    if (!error)
                        result = BookParser::parseDocuments(
                            jobs[index], documents, profile, m_versification, *m_canon, titlePrefix);
                } catch (const std::bad_alloc&) {
                    error = EPUBError::documentUnreadable(jobs[index].files.value(0), QStringLiteral("out of memory"));
                } catch (const std::exception& exception) {
                    error = EPUBError::readFailed(QString::fromUtf8(exception.what()));
                }
                release(index);
                // Each worker thread allocates from its own malloc arena, which keeps what a large document freed
                // for that thread alone; handed back now, a run of large books costs one document's memory, not
                // one per thread.
                if (sizes[size_t(index)] >= kTrimAfterBytes)
                    malloc_trim(0);
                {
                    std::unique_lock guard(lock);
                    --running;
                    inFlight -= sizes[size_t(index)];
                    if (error) {
                        stopWith(*error);
                    } else {
                        results[size_t(index)] = std::move(result);
                        finished.push_back(index);
                        handOverInOrder();
                    }
                    ++completed;
                    if (onCaller)
                        reportFinished(guard);
                }
                changed.notify_all();
            }
            if (!onCaller)
                return;
            // The books other threads are still parsing, each reported as it finishes.
            std::unique_lock guard(lock);
            for (;;) {
                reportFinished(guard);
                if (completed == claimed)
                    break;
                changed.wait(guard, [&] { return !finished.empty() || completed == claimed; });
            }
        };
        WorkerPool::run(std::max(1, std::min(threads, int(order.size()))) - 1, work);
        if (firstError)
            return fail(*firstError);

        for (const qsizetype i : round) {
            states[size_t(i)] = State::parsed;
            if (!results[size_t(i)]->book.chapters.isEmpty())
                booksDone.insert(jobs[i].bookId);
        }
    }

    // The jobs left unparsed finish now, under the name their book was parsed with.
    QHash<QString, QString> names;
    for (qsizetype i = 0; i < jobs.size(); ++i) {
        if (states[size_t(i)] == State::parsed && !names.contains(jobs[i].bookId))
            names.insert(jobs[i].bookId, results[size_t(i)]->book.nativeName);
    }
    for (qsizetype i = 0; i < jobs.size(); ++i) {
        if (states[size_t(i)] == State::parsed)
            continue;
        states[size_t(i)] = State::skipped;
        const Book* book = m_canon->book(jobs[i].bookId);
        const QString name = names.value(jobs[i].bookId, book ? book->name : jobs[i].bookId);
        report(0.1 + 0.8 * double(++reported) / jobCount, QStringLiteral("Parsed ") + name);
    }

    ParsedVersion version;
    version.metadata = package.metadata();
    version.profile = profile;
    version.frontBackMatter = matter;
    version.verseLevel = true;
    if (!package.duplicateEntries().isEmpty())
        version.warnings.append(duplicateEntriesWarning(package.duplicateEntries()));
    QSet<QString> accepted;
    for (qsizetype i = 0; i < jobs.size(); ++i) {
        if (states[size_t(i)] != State::parsed) {
            version.warnings.append(jobs[i].bookId + QStringLiteral(" appears more than once; later copy ignored"));
            continue;
        }
        BookParser::BookResult& result = *results[size_t(i)];
        version.warnings.append(result.warnings);
        if (result.book.chapters.isEmpty()) {
            version.warnings.append(result.book.bookId + QStringLiteral(": no chapters found"));
            continue;
        }
        if (accepted.contains(result.book.bookId)) {
            version.warnings.append(result.book.bookId + QStringLiteral(" appears more than once; later copy ignored"));
            continue;
        }
        accepted.insert(result.book.bookId);
        if (!result.verseLevel)
            version.verseLevel = false;
        version.books.append(std::move(result.book));
    }
    version.warnings = collapseRepeats(version.warnings);
    if (version.books.isEmpty())
        return fail(EPUBError::noBooksFound());
    if (auto check = checkBibleStructure(version.books, *m_canon); !check)
        return fail(check.error());
    return version;
}
