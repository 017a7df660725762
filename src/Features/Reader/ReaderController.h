#pragma once

#include "Core/Canon/ChapterRef.h"
#include "Core/Canon/ReadingPosition.h"
#include "Core/Canon/VerseRef.h"
#include "Core/Canon/Versification.h"
#include "Core/Companion/CompanionRepository.h"
#include "Core/Store/ChapterContent.h"
#include "Core/Store/ScriptureRepository.h"
#include "Core/Store/VerseLine.h"
#include "Core/Store/VersionBook.h"
#include "Core/Store/VersionRecord.h"
#include "Features/Reader/ChapterCache.h"
#include "Features/Reader/ReaderTheme.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AppDatabase;
class QThreadPool;
class ReaderPage;
class ReaderSettingsStore;

// The reading state of one main window: the installed versions, the open place (a chapter of a Bible or a
// story of a companion edition), history, recent places and the saved position, and the page that shows it.
// Every road to a passage ends in open(). Main thread only; only the read-ahead of neighbouring chapters leaves
// it, and its results come back before they touch the cache.
class ReaderController : public QObject
{
    Q_OBJECT
public:
    using VerseLine = ::VerseLine;
    using AnnotationProvider = std::function<QJsonObject(const QList<ChapterRef>&)>;
    using ListProvider = std::function<QJsonArray(const QList<ChapterRef>&)>;
    using IdCallback = std::function<void(const QString&)>;
    using SelectionAction = std::function<void(
        const QString& action, const std::optional<QString>& color, const QList<VerseRef>& refs, const QString& text)>;

    static constexpr int kSaveDelayMs = 600;
    static constexpr qsizetype kRecentLimit = 12;
    static constexpr qsizetype kHistoryLimit = 100;
    static const QString kImportMessage;

    // The page starts loading as it is made; calls made before it reports "ready" wait in order.
    ReaderController(std::shared_ptr<AppDatabase> database, ReaderSettingsStore* settingsStore,
        std::unique_ptr<ReaderPage> page, QObject* parent = nullptr);
    // Writes a pending position save at once.
    ~ReaderController() override;

    // The library the reader was built with; fixed for its life.
    const std::shared_ptr<AppDatabase>& database() const { return m_database; }

    // Observable state; each has its change signal below.
    const std::vector<VersionRecord>& versions() const { return m_versions; }
    const std::vector<VersionBook>& books() const { return m_books; }
    const std::optional<ReadingPosition>& position() const { return m_position; }
    const QList<int>& chapterNumbers() const { return m_chapterNumbers; }
    const QList<ReadingPosition>& recent() const { return m_recent; }
    const QList<ReadingPosition>& backStack() const { return m_backStack; }
    const QList<ReadingPosition>& forwardStack() const { return m_forwardStack; }
    const QList<VerseRef>& selectedRefs() const { return m_selectedRefs; }
    const QString& selectedText() const { return m_selectedText; }
    const QList<CompanionRepository::SectionSummary>& stories() const { return m_stories; }

    // Hooks of other components; each is used only while set.
    void setAnnotationProvider(AnnotationProvider provider) { m_annotationProvider = std::move(provider); }
    void setStudiesProvider(ListProvider provider) { m_studiesProvider = std::move(provider); }
    void setRetellingsProvider(ListProvider provider) { m_retellingsProvider = std::move(provider); }
    void setOnOpenNote(IdCallback callback) { m_onOpenNote = std::move(callback); }
    void setOnOpenStudy(IdCallback callback) { m_onOpenStudy = std::move(callback); }
    void setOnOpenPassage(IdCallback callback) { m_onOpenPassage = std::move(callback); }
    void setOnSelectionAction(SelectionAction callback) { m_onSelectionAction = std::move(callback); }

    // Opening and persistence.
    void start();
    void reloadVersions();
    void libraryChanged(const std::optional<QString>& versionId);
    // Catches up with versions that another process added, removed or replaced since the last look; true when
    // the library had changed.
    bool followLibrary();
    // scrollTo is a verse in the version's own numbering; without it the place's verse is used.
    void open(const ReadingPosition& place, std::optional<qint64> scrollTo = std::nullopt, bool flash = false,
        bool recordHistory = true);
    void openFirstBook(const QString& versionId);
    void openRetelling(const QList<ChapterRef>& chapters, const QString& versionId);
    std::optional<VersionRecord> defaultVersion() const;
    std::optional<VersionRecord> preferredBibleVersion() const;
    std::vector<VersionBook> visibleBooks() const;
    QString title() const;
    QString displayName(const ReadingPosition& place) const;
    std::optional<CompanionRepository::SectionSummary> currentStory() const;
    // Through the cache; a read from the store is cached.
    std::optional<ChapterContent> content(const QString& versionId, const QString& bookId, int chapter);
    // Writes the position now when a save is waiting, and waits until every settings write of the readers has
    // landed; for window close, quit, and whoever reads those rows next.
    void flushPendingSave();
    bool hasPendingSave() const { return m_saveTimer.isActive(); }

    // The page.
    ReaderPage* page() const { return m_page.get(); }
    bool pageReady() const { return m_pageReady; }
    ColorScheme colorScheme() const { return m_colorScheme; }
    // The colour behind the page for the theme in force; the view paints it, also before "ready".
    QColor pageBackground() const;
    void applySettings(ColorScheme scheme);
    void refreshAnnotations();
    void refreshStudies();

    // Queries on the open chapter.
    Versification versification() const;
    QList<ChapterRef> canonicalChapters() const;
    QString nativeLabel(const QList<VerseRef>& refs) const;
    std::vector<VerseLine> verseLines(const QList<VerseRef>& refs) const;
    std::vector<VerseLine> chapterVerseLines() const;
    QString chapterPlainText() const;

    // Navigation.
    void goBack();
    void goForward();
    // The place one chapter (or story) on or back, computed once per open; none at either end.
    std::optional<ReadingPosition> neighbour(int step) const;
    void stepChapter(int step);
    void stepBook(int step);
    void switchVersion(const QString& versionId);

    // How chapter lookups for the page fared since the controller was made.
    struct CacheStats
    {
        qint64 hits = 0;
        qint64 misses = 0;
    };
    CacheStats cacheStats() const { return m_cacheStats; }
    ChapterCache& cache() { return m_cache; }
    // The pool of the read-ahead; shared by every window.
    static QThreadPool& prefetchPool();
    static QThreadPool& settingsWriter();
    void writeSetting(std::function<void(const AppDatabase&)> write);

    // Whether the cold-launch line was written in this process.
    static bool loggedFirstRender();

Q_SIGNALS:
    void versionsChanged();
    void booksChanged();
    void positionChanged();
    void chapterNumbersChanged();
    void recentChanged();
    void backStackChanged();
    void forwardStackChanged();
    void selectedRefsChanged();
    void selectedTextChanged();
    void storiesChanged();
    // The reader settings hid or showed the deuterocanonical books of visibleBooks().
    void visibleBooksChanged();
    // The places that stepping leads to changed.
    void neighboursChanged();
    // The colour to paint behind the page, sent with every applySettings (before "ready" too).
    void pageBackgroundChanged(const QColor& color);
    // pageReady() changed: the page said "ready", or it was reset.
    void pageReadyChanged();

private:
    // State setters that notify only on change.
    void setVersions(std::vector<VersionRecord> versions);
    void setBooks(std::vector<VersionBook> books);
    void setPosition(std::optional<ReadingPosition> position);
    void setChapterNumbers(QList<int> numbers);
    void setRecent(QList<ReadingPosition> recent);
    void setBackStack(QList<ReadingPosition> stack);
    void setForwardStack(QList<ReadingPosition> stack);
    void setSelection(QList<VerseRef> refs, QString text);
    void setStories(QList<CompanionRepository::SectionSummary> stories);

    const VersionRecord* openVersion() const;
    const VersionRecord* versionWithId(const QString& id) const;
    bool isCompanion(const QString& versionId) const;
    std::vector<VersionBook> readBooks(const QString& versionId) const;
    QList<int> readChapterNumbers(const QString& versionId, const QString& bookId) const;
    QList<CompanionRepository::SectionSummary> readStories(const QString& versionId) const;
    std::optional<QString> readStringSetting(const QString& key) const;
    static Versification versificationOf(const VersionRecord* version);

    void openStory(const ReadingPosition& place);
    void noteRecent(const ReadingPosition& place);
    void savePositionSoon();
    void writePosition();
    void prefetchNeighbours();
    void updateNeighbours();
    std::optional<ReadingPosition> computeNeighbour(int step) const;
    std::optional<qsizetype> storyListIndex(qint64 idx) const;

    // Page bridge.
    void run(const QString& script, std::function<void(const QVariant&)> callback = {});
    void render(std::optional<qint64> scrollTo, bool flash);
    void renderStory();
    void showMessage(const QString& text);
    void handleMessage(const QJsonObject& message);
    void handlePageReset();
    QJsonObject annotationsFor(const QList<ChapterRef>& chapters) const;

    std::shared_ptr<AppDatabase> m_database;
    ReaderSettingsStore* m_settingsStore;
    ScriptureRepository m_repo;
    CompanionRepository m_companions;
    ChapterCache m_cache;
    CacheStats m_cacheStats;
    QTimer m_saveTimer;

    std::vector<VersionRecord> m_versions;
    std::vector<VersionBook> m_books;
    std::optional<ReadingPosition> m_position;
    QList<int> m_chapterNumbers;
    QList<ReadingPosition> m_recent;
    QList<ReadingPosition> m_backStack;
    QList<ReadingPosition> m_forwardStack;
    QList<VerseRef> m_selectedRefs;
    QString m_selectedText;
    QList<CompanionRepository::SectionSummary> m_stories;
    bool m_showsDeuterocanon = true;
    std::optional<ReadingPosition> m_next;
    std::optional<ReadingPosition> m_previous;

    AnnotationProvider m_annotationProvider;
    ListProvider m_studiesProvider;
    ListProvider m_retellingsProvider;
    IdCallback m_onOpenNote;
    IdCallback m_onOpenStudy;
    IdCallback m_onOpenPassage;
    SelectionAction m_onSelectionAction;

    std::unique_ptr<ReaderPage> m_page;
    bool m_pageReady = false;
    ColorScheme m_colorScheme = ColorScheme::light;
    struct PageCall
    {
        QString script;
        std::function<void(const QVariant&)> callback;
    };
    std::vector<PageCall> m_pendingCalls;
    // The message the page shows in place of a chapter, to show again after the page was reset.
    std::optional<QString> m_shownMessage;
};
