/*
 * Backs the translation browser with two lists, the catalogue's own entries and the public list,
 * and filters whichever one the mode selects. The public list is loaded by runLoad() on a pool
 * thread, from a cache file or a fresh download, and its result is queued back to the main thread,
 * where finishLoad() sorts it, rebuilds the search keys and emits the signals. Only the
 * main-thread side touches the model's fields; the worker gets a copied request. action() combines
 * the installed ids with the import center's jobs to say what can be done with an entry.
 */
#include "Features/Library/CatalogBrowserModel.h"

#include "Core/Store/ScriptureRepository.h"
#include "Features/Library/ByteCountText.h"
#include "Features/Library/CSV.h"
#include "Features/Library/Downloader.h"
#include "Features/Library/ImportCenter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Composing after lowercasing lets a search match however accents are stored: "E" followed by a
// combining acute accent and a ready-made "é" both end up as the same single character.
QString folded(const QString& text)
{
    return text.toLower().normalized(QString::NormalizationForm_C);
}

bool plainLessNormalized(QStringView a, QStringView b)
{
    // UTF-16 order differs from code point order only where a surrogate meets U+E000…U+FFFF.
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t x = a[i].unicode();
        const char16_t y = b[i].unicode();
        if (x == y)
            continue;
        // Surrogates stand for code points above U+FFFF, so the side holding one is the greater.
        // U+FF21 against U+1F600 compares FF21 with D83D: plain unit order would put the second
        // first, while this puts U+FF21 first.
        const bool xs = QChar::isSurrogate(x);
        const bool ys = QChar::isSurrogate(y);
        if (xs != ys)
            return ys;
        return x < y;
    }
    return a.size() < b.size();
}

// The header of the list names the three columns an entry needs.
bool hasRequiredColumns(const QString& text)
{
    // Only the first line is parsed, since the whole list goes through the CSV reader again in
    // parseEBibleCSV().
    const qsizetype end = text.indexOf(u'\n');
    const QList<QStringList> rows = CSV::parse(end < 0 ? text : text.left(end));
    if (rows.isEmpty())
        return false;
    const QStringList& header = rows.first();
    return header.contains(QStringLiteral("translationId")) && header.contains(QStringLiteral("title"))
        && header.contains(QStringLiteral("languageCode"));
}

Result<QString> readText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("%1: %2").arg(path, file.errorString()));
    const QByteArray bytes = file.readAll();
    // readAll() reports no failure of its own and may return just part of the file, so the error
    // state is checked before the bytes are used.
    if (file.error() != QFile::NoError)
        return fail(QStringLiteral("%1: %2").arg(path, file.errorString()));
    return QString::fromUtf8(bytes);
}

// Turns true when the application quits, so a download of the list does not hold up the exit.
const std::atomic_bool* quitting()
{
    static std::atomic_bool flag { false };
    // The static initialiser makes the connection once, however often loads start. The flag is
    // static too, so the pointer handed to a worker stays valid even if the model is destroyed
    // during the load.
    static const bool connected = [] {
        if (QCoreApplication* app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, [] { flag = true; });
        return true;
    }();
    (void)connected;
    return &flag;
}

// All that a worker needs, copied on the main thread beforehand, so that runLoad() never reaches
// into the model.
struct LoadRequest
{
    QString cachePath;
    QString url;
    QString pattern;
    bool force = false;
    QDateTime now;
    const std::atomic_bool* cancelled = nullptr;
};

// Everything of a load but applying its result: on a worker thread.
Result<QList<CatalogEntry>> runLoad(const LoadRequest& request)
{
    const QFileInfo info(request.cachePath);
    const QDateTime modified = info.exists() ? info.lastModified() : QDateTime();
    // A missing cache file leaves the time invalid and therefore counts as stale. The clock value
    // comes with the request, so the age is measured from the moment the load was asked for.
    const bool fresh = !request.force && modified.isValid()
        && modified.msecsTo(request.now) < CatalogBrowserModel::kCacheLifetimeSeconds * 1000;
    QString text;
    if (fresh) {
        auto read = readText(request.cachePath);
        if (!read)
            return fail(read.error());
        text = *read;
    } else {
        const QUrl url(request.url, QUrl::StrictMode);
        // Strict parsing still accepts relative addresses, so scheme and host are checked
        // separately before any folder is created or transfer started.
        if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
            return fail(DownloadError::http(0));
        const QString folder = info.absolutePath();
        if (!QDir().mkpath(folder))
            return fail(QStringLiteral("%1 could not be created.").arg(folder));
        // Downloaded beside the cache and moved over it only when whole and shaped like the list, so a failed or
        // cut-off transfer leaves the cache as it was.
        const QString partial = request.cachePath + QStringLiteral(".")
            + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".download");
        Status downloaded = Downloader::download(url, partial, {}, request.cancelled);
        if (!downloaded) {
            QFile::remove(partial);
            return fail(downloaded.error());
        }
        auto read = readText(partial);
        if (!read) {
            QFile::remove(partial);
            return fail(read.error());
        }
        if (!hasRequiredColumns(*read)) {
            QFile::remove(partial);
            return fail(QStringLiteral("The downloaded list has no translationId, title and languageCode columns."));
        }
        // std::rename() replaces an existing cache file, which QFile::rename() refuses to do. The
        // partial file lies in the same folder, so the move does not cross file systems.
        if (std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(request.cachePath).constData())
            != 0) {
            // Taken before the removal below, whose own system calls may overwrite errno.
            const QString reason = QString::fromLocal8Bit(std::strerror(errno));
            QFile::remove(partial);
            return fail(QStringLiteral("%1: %2").arg(request.cachePath, reason));
        }
        text = *read;
    }
    return Catalog::parseEBibleCSV(text, request.pattern);
}

} // namespace

// Folded title, abbreviation, id and language of each row of both lists, kept in step with the lists.
struct CatalogBrowserModel::Keys
{
    // Entry i here belongs to row i of the matching list. filtered() indexes both with the same
    // number, so replacing a list without its keys would give wrong matches or read past the end.
    QList<QStringList> featured;
    QList<QStringList> ebible;

    static QList<QStringList> of(const QList<CatalogEntry>& entries)
    {
        QList<QStringList> keys;
        keys.reserve(entries.size());
        for (const CatalogEntry& e : entries)
            keys.append({ folded(e.title), folded(e.abbrev), folded(e.id), folded(e.language) });
        return keys;
    }
};

QString CatalogBrowserModel::label(Mode mode)
{
    return mode == Mode::Featured ? QStringLiteral("Recommended")
                                  : QStringLiteral("All ") + QLatin1String(Catalog::kDisplayName);
}

// Normalizes both texts on each call; finishLoad() instead prepares the normalized forms once and
// sorts with plainLessNormalized() directly.
bool CatalogBrowserModel::plainLess(const QString& a, const QString& b)
{
    return plainLessNormalized(a.normalized(QString::NormalizationForm_C), b.normalized(QString::NormalizationForm_C));
}

CatalogBrowserModel::CatalogBrowserModel(
    ImportCenter& importCenter, std::shared_ptr<AppDatabase> database, AppPaths paths, Catalog catalog, QObject* parent)
    : QObject(parent)
    , m_importCenter(importCenter)
    , m_database(std::move(database))
    , m_paths(std::move(paths))
    , m_catalog(std::move(catalog))
    , m_clock([] { return QDateTime::currentDateTimeUtc(); })
    , m_keys(std::make_unique<Keys>())
{
    // Built once, because m_catalog is not replaced after construction; the public list's keys
    // follow in finishLoad().
    m_keys->featured = Keys::of(m_catalog.entries);
    connect(&m_importCenter, &ImportCenter::libraryRevisionChanged, this, &CatalogBrowserModel::refreshInstalled);
    // Passed on signal to signal: a job's progress or end changes what action() answers, so views
    // have to ask again.
    connect(&m_importCenter, &ImportCenter::jobsChanged, this, &CatalogBrowserModel::actionsChanged);
}

CatalogBrowserModel::~CatalogBrowserModel() = default;

void CatalogBrowserModel::setMode(Mode mode)
{
    if (mode == m_mode)
        return;
    m_mode = mode;
    Q_EMIT modeChanged();
    Q_EMIT filterChanged();
    // Started after the mode signals, so views have already switched to the public list when the
    // loading state arrives. A list that is already there is kept.
    if (mode == Mode::EBible)
        loadEBible(false);
}

void CatalogBrowserModel::setQuery(const QString& query)
{
    if (query == m_query)
        return;
    m_query = query;
    Q_EMIT filterChanged();
}

void CatalogBrowserModel::setSource(const QString& source)
{
    if (source == m_source)
        return;
    m_source = source;
    Q_EMIT filterChanged();
}

void CatalogBrowserModel::setLanguage(const QString& language)
{
    if (language == m_language)
        return;
    m_language = language;
    Q_EMIT filterChanged();
}

QList<CatalogEntry> CatalogBrowserModel::entries() const
{
    return m_mode == Mode::Featured ? m_catalog.entries : m_ebible;
}

QList<CatalogEntry> CatalogBrowserModel::filtered() const
{
    // The source filter applies to the recommended list only and the language filter to the public
    // list only, so each setting survives a change of mode without affecting the other list. "all"
    // turns either one off.
    const bool featured = m_mode == Mode::Featured;
    const QList<CatalogEntry>& rows = featured ? m_catalog.entries : m_ebible;
    const QList<QStringList>& keys = featured ? m_keys->featured : m_keys->ebible;
    const QString q = folded(m_query);
    QList<CatalogEntry> kept;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const CatalogEntry& entry = rows[i];
        if (featured && m_source != QLatin1String("all") && entry.source != m_source)
            continue;
        if (!featured && m_language != QLatin1String("all") && entry.language != m_language)
            continue;
        // The query is matched as one piece, not word by word, and one matching field is enough:
        // "WEB" is folded to "web" and finds the id "eng-web".
        if (!q.isEmpty()
            && !std::any_of(keys[i].cbegin(), keys[i].cend(), [&](const QString& key) { return key.contains(q); }))
            continue;
        kept.append(entry);
    }
    return kept;
}

QStringList CatalogBrowserModel::languages() const
{
    // The list is sorted by language first, so equal labels are neighbours already in order.
    QStringList labels;
    for (const CatalogEntry& entry : m_ebible) {
        if (labels.isEmpty() || labels.last() != entry.language)
            labels << entry.language;
    }
    return labels;
}

CatalogBrowserModel::Action CatalogBrowserModel::action(const CatalogEntry& entry) const
{
    // The library comes before the jobs, so an installed translation is shown as such even if an
    // old failed job for it remains.
    if (m_installed.contains(entry.id))
        return { Action::Kind::Installed, 0, {}, {} };
    if (auto job = m_importCenter.job(entry.id)) {
        switch (job->state) {
        case ImportCenter::Job::State::Running:
            return { Action::Kind::Progress, job->progress, job->id, {} };
        // A finished job already counts as installed, which covers the time until
        // refreshInstalled() has picked up the new version.
        case ImportCenter::Job::State::Done:
            return { Action::Kind::Installed, 0, job->id, {} };
        case ImportCenter::Job::State::Failed:
        case ImportCenter::Job::State::Cancelled:
            return { Action::Kind::Retry, 0, job->id, job->message };
        }
    }
    return { Action::Kind::Download, 0, {}, {} };
}

void CatalogBrowserModel::refreshInstalled()
{
    QSet<QString> ids;
    if (auto versions = ScriptureRepository(m_database).versions()) {
        for (const VersionRecord& version : *versions)
            ids.insert(version.id);
    }
    // A library revision can change without a translation coming or going; comparing the sets
    // spares views a needless refresh.
    if (ids == m_installed)
        return;
    m_installed = std::move(ids);
    Q_EMIT installedChanged();
}

QString CatalogBrowserModel::cachePath() const
{
    return m_paths.catalogCacheDir() + QLatin1Char('/') + QLatin1String(kCacheFile);
}

void CatalogBrowserModel::loadEBible(bool force)
{
    // An empty result does not count as loaded, so the next unforced call tries again.
    if (!force && !m_ebible.isEmpty())
        return;
    // A second load would write the cache file while this one reads or writes it.
    if (m_loading)
        return;
    // Set before the state signal, so a slot that asks for a load in response returns at the check
    // above.
    m_loading = true;
    setState({ LoadState::Kind::Loading, {} });
    const LoadRequest request { cachePath(), m_catalog.ebibleCatalogUrl, m_catalog.ebibleEpubUrlPattern, force,
        m_clock(), quitting() };
    // The model may be destroyed while the worker runs. The worker only carries this pointer
    // along; it is tested in the queued call on the main thread, where it cannot be cleared
    // between the test and the use.
    QPointer<CatalogBrowserModel> self(this);
    QThreadPool::globalInstance()->start([request, self] {
        Result<QList<CatalogEntry>> parsed = runLoad(request);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, parsed] {
                if (self)
                    self->finishLoad(parsed);
            },
            Qt::QueuedConnection);
    });
}

void CatalogBrowserModel::finishLoad(const Result<QList<CatalogEntry>>& parsed)
{
    // Cleared before any signal, so a slot reacting to the outcome can start another load. On
    // failure the previous list and its keys stay in place.
    m_loading = false;
    if (!parsed) {
        setState({ LoadState::Kind::Failed, parsed.error().message });
        Q_EMIT loadFinished();
        return;
    }
    // Carries normalized copies and the original position, so the sort neither normalizes at every
    // comparison nor moves whole entries.
    struct Sortable
    {
        QString language;
        QString title;
        qsizetype index;
    };
    std::vector<Sortable> order;
    order.reserve(size_t(parsed->size()));
    for (qsizetype i = 0; i < parsed->size(); ++i) {
        order.push_back({ parsed->at(i).language.normalized(QString::NormalizationForm_C),
            parsed->at(i).title.normalized(QString::NormalizationForm_C), i });
    }
    // Stable, so entries equal in both language and title keep the order of the downloaded list.
    // The language has to be the first key: languages() finds distinct labels by comparing
    // neighbours.
    std::stable_sort(order.begin(), order.end(), [](const Sortable& a, const Sortable& b) {
        if (a.language != b.language)
            return plainLessNormalized(a.language, b.language);
        return plainLessNormalized(a.title, b.title);
    });
    QList<CatalogEntry> sorted;
    sorted.reserve(parsed->size());
    for (const Sortable& s : order)
        sorted.append(parsed->at(s.index));
    m_ebible = std::move(sorted);
    // Replaced before ebibleChanged goes out, because a slot may call filtered(), which needs keys
    // that fit the new rows.
    m_keys->ebible = Keys::of(m_ebible);
    Q_EMIT ebibleChanged();
    setState({ LoadState::Kind::Loaded, {} });
    // English is preselected only while no language has been chosen, so a reload keeps the user's
    // choice. The search runs over the unsorted list and takes the first label beginning with
    // "English", for example "English (eng)".
    if (m_language == QLatin1String("all")) {
        const auto english = std::find_if(parsed->cbegin(), parsed->cend(),
            [](const CatalogEntry& e) { return e.language.startsWith(QStringLiteral("English")); });
        if (english != parsed->cend())
            setLanguage(english->language);
    }
    Q_EMIT filterChanged();
    Q_EMIT loadFinished();
}

void CatalogBrowserModel::setState(LoadState state)
{
    // An unchanged state emits nothing, and a new one is stored before the signal so that slots
    // read the current value.
    if (state == m_ebibleState)
        return;
    m_ebibleState = std::move(state);
    Q_EMIT ebibleStateChanged();
}

void CatalogBrowserModel::download(const CatalogEntry& entry)
{
    (void)m_importCenter.download(entry);
}

// Changes nothing in the model itself; views see the outcome through action() once the import
// center emits jobsChanged.
void CatalogBrowserModel::cancel(const QUuid& jobId)
{
    m_importCenter.cancel(jobId);
}

void CatalogBrowserModel::retry(const QUuid& jobId)
{
    m_importCenter.retry(jobId);
}
