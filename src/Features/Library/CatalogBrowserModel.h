#pragma once

#include "Core/Support/AppPaths.h"
#include "Core/Support/Result.h"
#include "Features/Library/Catalog.h"
#include "Features/Library/CatalogEntry.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>

class AppDatabase;
class ImportCenter;

// The state behind the browser of installable translations: the recommended list or the public catalogue's whole
// list (downloaded, cached for a day in catalog-cache/translations.csv, parsed off the main thread), the search and
// filters, and each row's action through the import center. Lives on the main thread for as long as the browser is
// on screen; the loaded list goes with it.
class CatalogBrowserModel : public QObject
{
    Q_OBJECT
public:
    enum class Mode { Featured, EBible };

    struct LoadState
    {
        enum class Kind { Idle, Loading, Loaded, Failed };
        Kind kind = Kind::Idle;
        // The text shown when the load failed.
        QString message;
        friend bool operator==(const LoadState&, const LoadState&) = default;
    };

    // What the last cell of a row shows.
    struct Action
    {
        enum class Kind { Installed, Progress, Retry, Download };
        Kind kind = Kind::Download;
        double progress = 0;
        QUuid jobId;
        // The job's message, as the Retry button's tooltip.
        QString tooltip;
        friend bool operator==(const Action&, const Action&) = default;
    };

    // A cache file younger than this many seconds is read instead of downloading the list.
    static constexpr qint64 kCacheLifetimeSeconds = 86400;
    static constexpr const char* kCacheFile = "translations.csv";

    // "Recommended", "All eBible.org".
    static QString label(Mode mode);
    // Plain string order: canonical composition, then code points; no locale, no case folding.
    static bool plainLess(const QString& a, const QString& b);

    CatalogBrowserModel(ImportCenter& importCenter, std::shared_ptr<AppDatabase> database, AppPaths paths,
        Catalog catalog, QObject* parent = nullptr);
    ~CatalogBrowserModel() override;

    Mode mode() const { return m_mode; }
    // Switching to the public list loads it unless it is loaded already.
    void setMode(Mode mode);
    const QString& query() const { return m_query; }
    void setQuery(const QString& query);
    // "all", "ebible" or "gutenberg"; filters the recommended list only.
    const QString& source() const { return m_source; }
    void setSource(const QString& source);
    // "all" or a language label; filters the public list only.
    const QString& language() const { return m_language; }
    void setLanguage(const QString& language);

    const QList<CatalogEntry>& ebible() const { return m_ebible; }
    const LoadState& ebibleState() const { return m_ebibleState; }
    const QSet<QString>& installed() const { return m_installed; }
    const Catalog& catalog() const { return m_catalog; }

    // The rows of the current mode, then those the search and the mode's filter keep, in the same order.
    QList<CatalogEntry> entries() const;
    QList<CatalogEntry> filtered() const;
    // The distinct languages of the whole public list, in plain string order.
    QStringList languages() const;
    Action action(const CatalogEntry& entry) const;

    // Reads the ids of the installed versions; an unreadable library gives none.
    void refreshInstalled();
    // Loads the public list: at once when one is loaded and `force` is false; from the cache while it is younger
    // than a day; else downloads it. Only one load runs at a time: a request during a load is dropped.
    void loadEBible(bool force);

    void download(const CatalogEntry& entry);
    void cancel(const QUuid& jobId);
    void retry(const QUuid& jobId);

    QString cachePath() const;
    // For tests: what "now" is when the cache's age is measured.
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

Q_SIGNALS:
    void modeChanged();
    // The search text or a filter changed: the rows are to be drawn again.
    void filterChanged();
    void ebibleChanged();
    void ebibleStateChanged();
    void installedChanged();
    // A job moved on: the action cells are to be drawn again.
    void actionsChanged();
    // A load ended, after its results were applied.
    void loadFinished();

private:
    struct Keys;
    void finishLoad(const Result<QList<CatalogEntry>>& parsed);
    void setState(LoadState state);

    ImportCenter& m_importCenter;
    std::shared_ptr<AppDatabase> m_database;
    AppPaths m_paths;
    Catalog m_catalog;
    std::function<QDateTime()> m_clock;

    Mode m_mode = Mode::Featured;
    QString m_query;
    QString m_source = QStringLiteral("all");
    QString m_language = QStringLiteral("all");
    QList<CatalogEntry> m_ebible;
    LoadState m_ebibleState;
    QSet<QString> m_installed;
    bool m_loading = false;
    // The folded search texts of each row, computed once per list.
    std::unique_ptr<Keys> m_keys;
};
