#include "Core/EPUB/EPUBParser.h"

#include "Core/Canon/BookTitleMatcher.h"
#include "Core/Canon/Canon.h"
#include "Core/EPUB/WorkerPool.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <numeric>
#include <thread>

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
    const auto text = package.string(firstBookFile);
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

Result<ParsedVersion, EPUBError> EPUBParser::parse(
    const EPUBPackage& package, const Progress& progress, const std::atomic<bool>* cancel) const
{
    auto report = [&](double fraction, const QString& text) {
        if (progress)
            progress(fraction, text);
    };
    const SourceProfile profile = detectProfile(package, *m_canon);
    report(0.05, profileProgressText(profile));

    auto [jobs, matter] = profile == SourceProfile::ebible ? ebibleJobs(package) : tocJobs(package);
    if (jobs.isEmpty())
        return fail(EPUBError::noBooksFound());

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
    const int threads = threadCount();
    auto read = package.utf8Strings(files, threads);
    if (!read)
        return fail(read.error());
    const BookParser::Texts& texts = read.value();

    // Largest books first, so the last books to finish are short ones and every core stays busy.
    std::vector<qsizetype> order(size_t(jobs.size()));
    std::iota(order.begin(), order.end(), 0);
    std::vector<qint64> sizes(order.size(), 0);
    for (qsizetype i = 0; i < jobs.size(); ++i) {
        for (const QString& file : jobs[i].files)
            sizes[size_t(i)] += texts.value(file).size();
    }
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) { return sizes[a] > sizes[b]; });

    const QString titlePrefix = package.metadata().title;
    std::vector<std::optional<BookParser::BookResult>> results(order.size());
    std::mutex lock;
    std::condition_variable changed;
    // Under the lock: the next job to take, how many were taken and finished, and the books not yet reported.
    size_t nextJob = 0;
    size_t claimed = 0;
    size_t completed = 0;
    bool stop = false;
    std::deque<qsizetype> finished;
    std::optional<EPUBError> firstError;
    qsizetype reported = 0;
    const std::thread::id callerThread = std::this_thread::get_id();

    // Progress is reported only on the caller's thread, as books finish in whatever order.
    auto reportFinished = [&](std::unique_lock<std::mutex>& guard) {
        while (!finished.empty()) {
            const qsizetype index = finished.front();
            finished.pop_front();
            ++reported;
            const QString name = results[size_t(index)]->book.nativeName;
            guard.unlock();
            report(0.1 + 0.8 * double(reported) / double(jobs.size()), QStringLiteral("Parsed ") + name);
            guard.lock();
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
            size_t k = 0;
            {
                std::lock_guard guard(lock);
                if (stop || nextJob >= order.size())
                    break;
                k = nextJob++;
                ++claimed;
                if (cancel && cancel->load()) {
                    stopWith(EPUBError::cancelled());
                    ++completed;
                    break;
                }
            }
            const qsizetype index = order[k];
            std::optional<BookParser::BookResult> result;
            std::optional<EPUBError> error;
            try {
                result = BookParser::parseBook(jobs[index], texts, profile, m_versification, *m_canon, titlePrefix);
            } catch (const std::exception& exception) {
                error = EPUBError::readFailed(QString::fromUtf8(exception.what()));
            }
            {
                std::unique_lock guard(lock);
                if (error) {
                    stopWith(*error);
                } else {
                    results[size_t(index)] = std::move(result);
                    finished.push_back(index);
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

    ParsedVersion version;
    version.metadata = package.metadata();
    version.profile = profile;
    version.frontBackMatter = matter;
    version.verseLevel = true;
    QSet<QString> accepted;
    for (size_t i = 0; i < results.size(); ++i) {
        BookParser::BookResult& result = *results[i];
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
    if (version.books.isEmpty())
        return fail(EPUBError::noBooksFound());
    if (auto check = checkBibleStructure(version.books, *m_canon); !check)
        return fail(check.error());
    return version;
}
