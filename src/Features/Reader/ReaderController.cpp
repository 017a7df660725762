/*
 * Moves a reader from place to place. The ways in, such as start(), libraryChanged(),
 * openFirstBook() and openRetelling(), settle on a position and pass it to open(), which records
 * history, loads books and chapter numbers, clamps the chapter, renders it, and then takes care of
 * recent places, the delayed save and read-ahead. Companion editions branch off to openStory(),
 * where a position's chapter holds a story's idx. Settings are written on one background thread
 * shared by all readers, and chapters read ahead on a second pool return to the main thread before
 * they enter the cache.
 */
#include "Features/Reader/ReaderController.h"

#include "Core/Canon/Canon.h"
#include "Core/Store/AppDatabase.h"
#include "Features/Reader/ReaderPage.h"
#include "Features/Reader/ReaderSettingsStore.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <map>
#include <mutex>

namespace {

const QString kPositionKey = QStringLiteral("reader.position");
const QString kRecentKey = QStringLiteral("reader.recent");
const QString kLastBibleKey = QStringLiteral("reader.lastBibleVersion");
const QString kDefaultVersionKey = QStringLiteral("library.defaultVersion");
const QString kStoryBook = QStringLiteral("STORY");
const QString kCompanionKind = QStringLiteral("companion");

// The verse is left out on purpose: a move within one chapter is no new step in the history.
bool sameChapter(const ReadingPosition& a, const ReadingPosition& b)
{
    return a.versionId == b.versionId && a.bookId == b.bookId && a.chapter == b.chapter;
}

// A book the canon does not know counts as not deuterocanonical, so visibleBooks() keeps it.
bool isDeuterocanonical(const QString& bookId)
{
    const Book* book = Canon::shared().book(bookId);
    return book && book->testament == Testament::dc;
}

// Falls back to the raw id for a book the canon does not know.
QString canonName(const QString& bookId)
{
    const Book* book = Canon::shared().book(bookId);
    return book ? book->name : bookId;
}

// A stored list of places; anything that does not decode counts as no list.
std::optional<QList<ReadingPosition>> decodePlaces(const QJsonValue& value)
{
    if (!value.isArray())
        return std::nullopt;
    QList<ReadingPosition> places;
    for (const QJsonValue& item : value.toArray()) {
        auto place = JsonCodec<ReadingPosition>::decode(item);
        if (!place)
            return std::nullopt;
        places.append(*place);
    }
    return places;
}

QJsonArray encodePlaces(const QList<ReadingPosition>& places)
{
    QJsonArray array;
    for (const ReadingPosition& place : places)
        array.append(JsonCodec<ReadingPosition>::encode(place));
    return array;
}

// The recent list of each library as this process last wrote it, while that write still waits for its turn.
struct PendingRecent
{
    QList<ReadingPosition> list;
    // Writes queued but not yet finished; the entry is removed when this reaches 0.
    int writes = 0;
};

// Guards the map below, which the main thread fills and the settings writer's thread empties.
std::mutex& pendingRecentMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Keyed by the address of the database object, so readers that share one AppDatabase share one
// entry. Hold pendingRecentMutex() for every access.
std::map<const AppDatabase*, PendingRecent>& pendingRecent()
{
    static std::map<const AppDatabase*, PendingRecent> pending;
    return pending;
}

// The list still waiting to be written wins over the stored row, which is older until the writer
// catches up. The lock is released before the database is read. A failed read, a missing row and
// an undecodable one all give an empty list.
QList<ReadingPosition> latestRecent(const AppDatabase& database)
{
    {
        std::lock_guard lock(pendingRecentMutex());
        if (auto found = pendingRecent().find(&database); found != pendingRecent().end())
            return found->second.list;
    }
    if (auto row = database.settingJson(kRecentKey); row && row->has_value())
        return decodePlaces(**row).value_or(QList<ReadingPosition>());
    return {};
}

// `entry` first, then the places of `first` and of `second` not already listed (one per chapter), capped.
QList<ReadingPosition> mergeRecent(
    const ReadingPosition& entry, const QList<ReadingPosition>& first, const QList<ReadingPosition>& second)
{
    QList<ReadingPosition> merged { entry };
    for (const QList<ReadingPosition>* source : { &first, &second }) {
        for (const ReadingPosition& other : *source) {
            // The version is not compared: with Genesis 3 of one version as the entry, Genesis 3
            // of another is dropped. Whichever place comes first in the order entry, first, second
            // keeps its version.
            const bool taken = std::any_of(merged.begin(), merged.end(),
                [&](const ReadingPosition& p) { return p.bookId == other.bookId && p.chapter == other.chapter; });
            if (!taken)
                merged.append(ReadingPosition { other.versionId, other.bookId, other.chapter, std::nullopt });
        }
    }
    if (merged.size() > ReaderController::kRecentLimit)
        merged.resize(ReaderController::kRecentLimit);
    return merged;
}

} // namespace

const QString ReaderController::kImportMessage
    = QStringLiteral("Import an EPUB Bible to start reading (File \u25B8 Import EPUB\u2026).");

// The repositories are built from m_database, as the parameter is empty once moved from;
// m_database must therefore be initialised before them. The settings store and the page may both
// be null.
ReaderController::ReaderController(std::shared_ptr<AppDatabase> database, ReaderSettingsStore* settingsStore,
    std::unique_ptr<ReaderPage> page, QObject* parent)
    : QObject(parent)
    , m_database(std::move(database))
    , m_settingsStore(settingsStore)
    , m_repo(m_database)
    , m_companions(m_database)
    , m_page(std::move(page))
{
    // Each start() of a running timer begins the delay again, so paging quickly through chapters
    // ends in one write, of the last place.
    m_saveTimer.setSingleShot(true);
    m_saveTimer.setInterval(kSaveDelayMs);
    connect(&m_saveTimer, &QTimer::timeout, this, &ReaderController::writePosition);
    // A move made just before quitting must still be saved.
    if (QCoreApplication::instance())
        connect(
            QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &ReaderController::flushPendingSave);
    if (m_settingsStore) {
        // Hiding the deuterocanon changes which book the next chapter step leads to.
        m_showsDeuterocanon = m_settingsStore->settings().showDeuterocanon;
        connect(m_settingsStore, &ReaderSettingsStore::settingsChanged, this, [this] {
            // This signal also comes for theme, layout and preset changes; without the comparison
            // each of them would recompute the neighbours and announce a new book list.
            if (m_settingsStore->settings().showDeuterocanon == m_showsDeuterocanon)
                return;
            m_showsDeuterocanon = m_settingsStore->settings().showDeuterocanon;
            updateNeighbours();
            Q_EMIT visibleBooksChanged();
        });
    }
    if (m_page) {
        connect(m_page.get(), &ReaderPage::messageReceived, this, &ReaderController::handleMessage);
        connect(m_page.get(), &ReaderPage::pageReset, this, &ReaderController::handlePageReset);
    }
}

ReaderController::~ReaderController()
{
    // The page goes with the controller's members; nothing it says while going may reach a half-destroyed reader.
    if (m_page)
        m_page->disconnect(this);
    // The timer and the position are still alive in the destructor's body, so a save that is
    // waiting can be queued and finished here.
    flushPendingSave();
}

// MARK: State

void ReaderController::setVersions(std::vector<VersionRecord> versions)
{
    // The setters share one pattern: an equal value returns without a signal, and a new one is
    // stored before the signal goes out, so a listener that reads back sees the new state.
    if (versions == m_versions)
        return;
    m_versions = std::move(versions);
    Q_EMIT versionsChanged();
}

void ReaderController::setBooks(std::vector<VersionBook> books)
{
    if (books == m_books)
        return;
    m_books = std::move(books);
    Q_EMIT booksChanged();
}

void ReaderController::setPosition(std::optional<ReadingPosition> position)
{
    if (position == m_position)
        return;
    m_position = std::move(position);
    Q_EMIT positionChanged();
}

void ReaderController::setChapterNumbers(QList<int> numbers)
{
    if (numbers == m_chapterNumbers)
        return;
    m_chapterNumbers = std::move(numbers);
    Q_EMIT chapterNumbersChanged();
}

void ReaderController::setRecent(QList<ReadingPosition> recent)
{
    if (recent == m_recent)
        return;
    m_recent = std::move(recent);
    Q_EMIT recentChanged();
}

void ReaderController::setBackStack(QList<ReadingPosition> stack)
{
    if (stack == m_backStack)
        return;
    m_backStack = std::move(stack);
    Q_EMIT backStackChanged();
}

void ReaderController::setForwardStack(QList<ReadingPosition> stack)
{
    if (stack == m_forwardStack)
        return;
    m_forwardStack = std::move(stack);
    Q_EMIT forwardStackChanged();
}

// References and text are compared and announced separately. selectedRefsChanged goes out before
// the new text is stored, so a listener that needs both should also follow selectedTextChanged.
void ReaderController::setSelection(QList<VerseRef> refs, QString text)
{
    if (refs != m_selectedRefs) {
        m_selectedRefs = std::move(refs);
        Q_EMIT selectedRefsChanged();
    }
    if (text != m_selectedText) {
        m_selectedText = std::move(text);
        Q_EMIT selectedTextChanged();
    }
}

void ReaderController::setStories(QList<CompanionRepository::SectionSummary> stories)
{
    if (stories == m_stories)
        return;
    m_stories = std::move(stories);
    Q_EMIT storiesChanged();
}

// The pointer leads into m_versions and is valid only until setVersions() replaces the list; copy
// the record or its id to keep it longer. Null means no such version.
const VersionRecord* ReaderController::versionWithId(const QString& id) const
{
    const auto it
        = std::find_if(m_versions.begin(), m_versions.end(), [&](const VersionRecord& v) { return v.id == id; });
    return it == m_versions.end() ? nullptr : &*it;
}

// Null both without a position and when the position's version is not in the list, so a result
// that is not null implies that m_position is set.
const VersionRecord* ReaderController::openVersion() const
{
    return m_position ? versionWithId(m_position->versionId) : nullptr;
}

bool ReaderController::isCompanion(const QString& versionId) const
{
    const VersionRecord* version = versionWithId(versionId);
    return version && version->kind == kCompanionKind;
}

// Like the two readers below, this turns a failed read into an empty list, which callers treat the
// same as a version without content.
std::vector<VersionBook> ReaderController::readBooks(const QString& versionId) const
{
    auto books = m_repo.books(versionId);
    return books ? std::move(books).value() : std::vector<VersionBook>();
}

QList<int> ReaderController::readChapterNumbers(const QString& versionId, const QString& bookId) const
{
    auto numbers = m_repo.chapterNumbers(versionId, bookId);
    return numbers ? std::move(numbers).value() : QList<int>();
}

QList<CompanionRepository::SectionSummary> ReaderController::readStories(const QString& versionId) const
{
    auto stories = m_companions.sections(versionId);
    return stories ? std::move(stories).value() : QList<CompanionRepository::SectionSummary>();
}

// A failed read and a key that was never set look the same to the caller.
std::optional<QString> ReaderController::readStringSetting(const QString& key) const
{
    auto value = m_database->setting<QString>(key);
    return value ? *value : std::nullopt;
}

// Without a version the "kjv" scheme is used.
Versification ReaderController::versificationOf(const VersionRecord* version)
{
    return Versification::load(version ? version->versificationScheme : QStringLiteral("kjv"));
}

// MARK: Opening

void ReaderController::open(
    const ReadingPosition& place, std::optional<qint64> scrollTo, bool flash, bool recordHistory)
{
    // A copy, because setPosition() replaces m_position further down while the old place is still
    // compared.
    const std::optional<ReadingPosition> current = m_position;
    // A real move to another chapter pushes the old place on the back stack and clears the forward
    // stack, as the places ahead no longer follow from here. At kHistoryLimit the oldest place
    // gives way.
    if (recordHistory && current && !sameChapter(*current, place)) {
        QList<ReadingPosition> back = m_backStack;
        back.append(*current);
        if (back.size() > kHistoryLimit)
            back.removeFirst();
        setBackStack(std::move(back));
        setForwardStack({});
    }

    if (isCompanion(place.versionId)) {
        openStory(place);
        return;
    }

    // Books are read again only when the version changes. Companions have left by now, so the last
    // Bible setting never names one that is listed as a companion; preferredBibleVersion() reads
    // it back. The id is captured by value, since the write runs later on another thread.
    if (!current || current->versionId != place.versionId) {
        setBooks(readBooks(place.versionId));
        writeSetting([versionId = place.versionId](
                         const AppDatabase& database) { (void)database.setSetting(kLastBibleKey, versionId); });
    }

    const bool hasBook = std::any_of(
        m_books.begin(), m_books.end(), [&](const VersionBook& book) { return book.bookId == place.bookId; });
    // The position still moves, so the message and the version agree, but the place is neither
    // noted as recent nor scheduled for saving.
    if (!hasBook) {
        setPosition(place);
        const VersionRecord* version = versionWithId(place.versionId);
        showMessage(canonName(place.bookId) + QStringLiteral(" is not in ")
            + (version ? version->abbrev : QStringLiteral("this version")) + QLatin1Char('.'));
        updateNeighbours();
        return;
    }

    // The numbers are reused within one book of one version; an empty list is read again, as it
    // may come from a failed read.
    if (!current || current->bookId != place.bookId || current->versionId != place.versionId
        || m_chapterNumbers.isEmpty())
        setChapterNumbers(readChapterNumbers(place.versionId, place.bookId));

    // Clamped to the first and last chapter: with chapters 1 to 50, 60 opens 50 and 0 opens 1.
    // Without any numbers the chapter is taken as given.
    qint64 chapter = place.chapter;
    if (!m_chapterNumbers.isEmpty())
        chapter = std::min<qint64>(m_chapterNumbers.last(), std::max<qint64>(m_chapterNumbers.first(), chapter));

    setPosition(ReadingPosition { place.versionId, place.bookId, chapter, place.verse });
    // From here on the clamped position is used, not the requested one, so a chapter that was out
    // of range never reaches the recent list.
    noteRecent(*m_position);
    // An explicit scroll target wins over the verse of the place.
    render(scrollTo ? scrollTo : place.verse, flash);
    savePositionSoon();
    // Neighbours before read-ahead: prefetchNeighbours() works from m_next and m_previous, which
    // must fit the new position.
    updateNeighbours();
    prefetchNeighbours();
}

// A story's idx is not its place in the list: with stories 2, 5 and 9, idx 5 gives 1. No value
// means no story carries that number.
std::optional<qsizetype> ReaderController::storyListIndex(qint64 idx) const
{
    for (qsizetype i = 0; i < m_stories.size(); ++i) {
        if (m_stories[i].idx == idx)
            return i;
    }
    return std::nullopt;
}

void ReaderController::openStory(const ReadingPosition& place)
{
    const std::optional<ReadingPosition> current = m_position;
    // The loaded stories are kept only if both the old position and the list itself belong to this
    // version; the list alone may be left over from an earlier companion.
    const bool keep = current && current->versionId == place.versionId && !m_stories.isEmpty()
        && m_stories.first().versionId == place.versionId;
    if (!keep) {
        setStories(readStories(place.versionId));
        setBooks({});
    }
    if (m_stories.isEmpty()) {
        setPosition(place);
        showMessage(QStringLiteral("This companion edition has no stories."));
        updateNeighbours();
        return;
    }

    // Stories are numbered by their idx everywhere (positions, messages, retellings); a number that no story
    // carries opens the nearest story after it, or the last one.
    qint64 idx = m_stories.last().idx;
    // Takes the first match, which relies on the stories being in ascending idx order. With
    // stories 2, 5 and 9, chapter 3 opens 5, and chapter 12 finds none and stays at 9.
    for (const CompanionRepository::SectionSummary& story : m_stories) {
        if (story.idx >= place.chapter) {
            idx = story.idx;
            break;
        }
    }
    setPosition(ReadingPosition { place.versionId, kStoryBook, idx, std::nullopt });
    QList<int> numbers;
    for (const CompanionRepository::SectionSummary& story : m_stories)
        numbers.append(story.idx);
    // The story numbers stand in for chapter numbers here, gaps included.
    setChapterNumbers(std::move(numbers));
    render(std::nullopt, false);
    savePositionSoon();
    updateNeighbours();
}

// Chapter 0 for a companion leaves the choice to openStory(), which takes the first story from
// there on. A version without books changes nothing and leaves the reader where it is.
void ReaderController::openFirstBook(const QString& versionId)
{
    if (isCompanion(versionId)) {
        open(ReadingPosition { versionId, kStoryBook, 0, std::nullopt });
        return;
    }
    const std::vector<VersionBook> books = readBooks(versionId);
    if (books.empty())
        return;
    auto book
        = std::find_if(books.begin(), books.end(), [](const VersionBook& b) { return !isDeuterocanonical(b.bookId); });
    // A version with nothing but deuterocanonical books opens at its first one.
    if (book == books.end())
        book = books.begin();
    const QList<int> numbers = readChapterNumbers(versionId, book->bookId);
    open(ReadingPosition { versionId, book->bookId, numbers.isEmpty() ? 1 : numbers.first(), std::nullopt });
}

// Uses the first section of this version that covers the chapters. If none does, or the read
// fails, idx stays 0 and openStory() picks the nearest story after it.
void ReaderController::openRetelling(const QList<ChapterRef>& chapters, const QString& versionId)
{
    auto sections = m_companions.sectionsCovering(chapters);
    qint64 idx = 0;
    if (sections) {
        for (const CompanionRepository::SectionSummary& section : *sections) {
            if (section.versionId == versionId) {
                idx = section.idx;
                break;
            }
        }
    }
    open(ReadingPosition { versionId, kStoryBook, idx, std::nullopt });
}

void ReaderController::start()
{
    // Recent places are loaded before anything is opened, because open() merges them into the list
    // it writes. The versions come next, since the saved place counts only if its version is still
    // there.
    if (auto stored = m_database->settingJson(kRecentKey); stored && stored->has_value())
        setRecent(decodePlaces(**stored).value_or(QList<ReadingPosition>()));
    reloadVersions();
    auto saved = m_database->setting<ReadingPosition>(kPositionKey);
    if (saved && saved->has_value() && versionWithId((*saved)->versionId)) {
        const ReadingPosition place = **saved;
        // Restoring a place is no move by the reader, so it neither flashes the verse nor adds to
        // the history.
        open(place, place.verse, false, false);
        return;
    }
    if (auto version = defaultVersion()) {
        openFirstBook(version->id);
        return;
    }
    showMessage(kImportMessage);
}

// Brings books and stories in line with the new version list. If the open version is gone, the
// position is cleared, which tells libraryChanged() to look for another place to open.
void ReaderController::reloadVersions()
{
    auto versions = m_repo.versions();
    setVersions(versions ? std::move(versions).value() : std::vector<VersionRecord>());
    if (m_position) {
        if (const VersionRecord* version = versionWithId(m_position->versionId)) {
            setBooks(readBooks(version->id));
            if (version->kind == kCompanionKind)
                setStories(readStories(version->id));
        } else {
            setPosition(std::nullopt);
            setBooks({});
        }
    }
    updateNeighbours();
}

void ReaderController::libraryChanged(const std::optional<QString>& versionId)
{
    // Without an id no cached chapter is dropped; followLibrary() clears the changed versions
    // itself before it calls this.
    if (versionId)
        m_cache.removeAll(*versionId);
    reloadVersions();
    if (m_position) {
        // A copy is needed: open() takes the place by reference and reads its verse after
        // setPosition() has overwritten m_position.
        const ReadingPosition place = *m_position;
        open(place, place.verse, false, false);
        return;
    }
    // With no place open, the version just added comes first, then the default one, then the
    // import message.
    if (versionId && versionWithId(*versionId)) {
        openFirstBook(*versionId);
        return;
    }
    if (auto version = defaultVersion()) {
        openFirstBook(version->id);
        return;
    }
    showMessage(kImportMessage);
}

// Compares the stored versions with the ones held and catches up if they differ. Returns false,
// with nothing touched, when they are equal or cannot be read.
bool ReaderController::followLibrary()
{
    auto stored = m_repo.versions();
    if (!stored || *stored == m_versions)
        return false;
    // A version removed and imported again keeps its id with other chapters: its cached ones are stale.
    for (const VersionRecord& held : m_versions) {
        const auto same = std::find(stored->begin(), stored->end(), held);
        if (same == stored->end())
            m_cache.removeAll(held.id);
    }
    std::optional<QString> added;
    // Must run before libraryChanged(), which replaces m_versions and would leave nothing that
    // looks new. If several versions were added, the first in the stored order is used.
    for (const VersionRecord& version : *stored) {
        if (!versionWithId(version.id)) {
            added = version.id;
            break;
        }
    }
    libraryChanged(added);
    return true;
}

// Tries the chosen default, then the first version that is no companion, then the first of any
// kind. The result is a copy, so it outlives a change of m_versions.
std::optional<VersionRecord> ReaderController::defaultVersion() const
{
    if (auto id = readStringSetting(kDefaultVersionKey)) {
        if (const VersionRecord* version = versionWithId(*id))
            return *version;
    }
    for (const VersionRecord& version : m_versions) {
        if (version.kind != kCompanionKind)
            return version;
    }
    if (!m_versions.empty())
        return m_versions.front();
    return std::nullopt;
}

// Never returns a companion: the last Bible read, then the default version, then the first Bible.
// The default is looked up among the Bibles again because defaultVersion() may return a companion.
std::optional<VersionRecord> ReaderController::preferredBibleVersion() const
{
    std::vector<VersionRecord> bibles;
    std::copy_if(m_versions.begin(), m_versions.end(), std::back_inserter(bibles),
        [](const VersionRecord& v) { return v.kind != kCompanionKind; });
    const auto find = [&](const QString& id) -> std::optional<VersionRecord> {
        for (const VersionRecord& version : bibles) {
            if (version.id == id)
                return version;
        }
        return std::nullopt;
    };
    if (auto last = readStringSetting(kLastBibleKey)) {
        if (auto version = find(*last))
            return version;
    }
    if (auto fallback = defaultVersion()) {
        if (auto version = find(fallback->id))
            return version;
    }
    if (!bibles.empty())
        return bibles.front();
    return std::nullopt;
}

std::vector<VersionBook> ReaderController::visibleBooks() const
{
    if (!m_settingsStore || m_settingsStore->settings().showDeuterocanon)
        return m_books;
    std::vector<VersionBook> books;
    std::copy_if(m_books.begin(), m_books.end(), std::back_inserter(books),
        [](const VersionBook& book) { return !isDeuterocanonical(book.bookId); });
    return books;
}

QString ReaderController::title() const
{
    if (!m_position)
        return QStringLiteral("Verdanth");
    const VersionRecord* version = openVersion();
    if (version && version->kind == kCompanionKind) {
        if (auto story = currentStory())
            return story->title;
        return version->title;
    }
    return displayName(*m_position);
}

// m_books holds the books of the open version only, so a place in another version gets the canon's
// name instead of the native one. An example is "Genesis 3".
QString ReaderController::displayName(const ReadingPosition& place) const
{
    QString name;
    if (m_position && place.versionId == m_position->versionId) {
        for (const VersionBook& book : m_books) {
            if (book.bookId == place.bookId) {
                name = book.nativeName;
                break;
            }
        }
    }
    if (name.isEmpty())
        name = canonName(place.bookId);
    return name + QLatin1Char(' ') + QString::number(place.chapter);
}

// The position can be dereferenced below because openVersion() is null without one.
std::optional<CompanionRepository::SectionSummary> ReaderController::currentStory() const
{
    const VersionRecord* version = openVersion();
    if (!version || version->kind != kCompanionKind)
        return std::nullopt;
    for (const CompanionRepository::SectionSummary& story : m_stories) {
        if (story.idx == m_position->chapter)
            return story;
    }
    return std::nullopt;
}

// Goes to the cache first and stores what it had to read. A chapter that is missing or fails to
// load is not cached, so the next request asks the database again.
std::optional<ChapterContent> ReaderController::content(const QString& versionId, const QString& bookId, int chapter)
{
    if (auto cached = m_cache.get(versionId, bookId, chapter)) {
        ++m_cacheStats.hits;
        return cached;
    }
    ++m_cacheStats.misses;
    auto stored = m_repo.chapter(versionId, bookId, chapter);
    if (!stored || !stored->has_value())
        return std::nullopt;
    m_cache.put(**stored);
    return **stored;
}

// MARK: Recent places and the saved position

void ReaderController::noteRecent(const ReadingPosition& place)
{
    if (place.bookId == kStoryBook)
        return;
    const ReadingPosition entry { place.versionId, place.bookId, place.chapter, std::nullopt };
    // Another window may have written the row since this one read it: merge, so neither loses the other's places.
    const QList<ReadingPosition> merged = mergeRecent(entry, latestRecent(*m_database), m_recent);
    setRecent(merged);
    {
        // Recorded before the write is queued, so another reader on the same database builds on
        // this list and not on the older row.
        std::lock_guard lock(pendingRecentMutex());
        PendingRecent& pending = pendingRecent()[m_database.get()];
        pending.list = merged;
        ++pending.writes;
    }
    writeSetting([merged](const AppDatabase& database) {
        (void)database.setSetting(kRecentKey, QJsonValue(encodePlaces(merged)));
        // Runs after the row is written, so latestRecent() finds the list either in the map or in
        // the database. With two writes queued, the first lowers the count from 2 to 1 and the
        // entry stays; the second removes it.
        std::lock_guard lock(pendingRecentMutex());
        auto found = pendingRecent().find(&database);
        if (found != pendingRecent().end() && --found->second.writes == 0)
            pendingRecent().erase(found);
    });
}

void ReaderController::savePositionSoon()
{
    m_saveTimer.start();
}

void ReaderController::writePosition()
{
    if (!m_position)
        return;
    // The position is copied into the job, as the reader may have moved on or be gone when the job
    // runs.
    writeSetting(
        [position = *m_position](const AppDatabase& database) { (void)database.setSetting(kPositionKey, position); });
}

// Turns a waiting save into a write at once, then blocks until the queue is empty. The queue is
// shared, so this also waits for writes made by other readers.
void ReaderController::flushPendingSave()
{
    if (m_saveTimer.isActive()) {
        m_saveTimer.stop();
        writePosition();
    }
    settingsWriter().waitForDone();
}

QThreadPool& ReaderController::settingsWriter()
{
    static QThreadPool* pool = [] {
        auto* made = new QThreadPool(QCoreApplication::instance());
        made->setMaxThreadCount(1);
        return made;
    }();
    return *pool;
}

void ReaderController::writeSetting(std::function<void(const AppDatabase&)> write)
{
    // One thread for every reader, so writes land in the order they were made. The window never waits for the
    // library's writer here: an import may hold it for seconds while it saves a whole Bible.
    settingsWriter().start([database = m_database, write = std::move(write)] { write(*database); });
}

// MARK: Read-ahead

QThreadPool& ReaderController::prefetchPool()
{
    // Two low-priority threads, kept apart from the settings writer so that slow chapter reads do
    // not hold up its queue.
    static QThreadPool* pool = [] {
        auto* made = new QThreadPool(QCoreApplication::instance());
        made->setMaxThreadCount(2);
        made->setThreadPriority(QThread::LowPriority);
        return made;
    }();
    return *pool;
}

void ReaderController::prefetchNeighbours()
{
    // The next chapter is queued before the previous one.
    for (const std::optional<ReadingPosition>& candidate : { m_next, m_previous }) {
        if (!candidate)
            continue;
        // Asks the cache directly and not through content(), so read-ahead leaves the hit and miss
        // counts alone. A hit also makes the neighbour recently used, which keeps it from being
        // dropped soon.
        if (m_cache.get(candidate->versionId, candidate->bookId, int(candidate->chapter)))
            continue;
        // The reader may be closed while the read runs. The worker only carries the guard along
        // and works on its own copy of the repository; the guard is tested on the main thread.
        QPointer<ReaderController> guard(this);
        ScriptureRepository repo = m_repo;
        const ReadingPosition place = *candidate;
        prefetchPool().start([guard, repo, place]() mutable {
            auto chapter = repo.chapter(place.versionId, place.bookId, int(place.chapter));
            if (!chapter || !chapter->has_value())
                return;
            // The cache belongs to the main thread, so the chapter is handed over as a queued
            // call. The application object is the target because the reader itself may no longer
            // exist by then.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [guard = std::move(guard), content = **chapter]() {
                    // The version may have been removed while the read was running.
                    if (guard && guard->versionWithId(content.versionId))
                        guard->m_cache.put(content);
                },
                Qt::QueuedConnection);
        });
    }
}
