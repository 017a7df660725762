#pragma once

#include "Core/Annotations/AnnotationRecords.h"
#include "Core/Annotations/HighlightColor.h"
#include "Core/Canon/Canon.h"
#include "Core/Canon/ChapterRef.h"
#include "Core/Support/Result.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>

#include <functional>
#include <memory>
#include <optional>

class AppDatabase;

// The store of highlights, verse notes and favorites. A small value over the library database and a canon;
// any number of them over one database see the same rows. Synchronous on the caller's thread (the main
// thread in the app); logs nothing. Every write is one transaction and, once it has succeeded, queues one
// "Verdanth.annotationsChanged" on the application bus (also when it changed no row); a failed write posts none.
class AnnotationRepository
{
public:
    AnnotationRepository(std::shared_ptr<AppDatabase> database, Canon canon);

    const std::shared_ptr<AppDatabase>& database() const { return m_database; }
    const Canon& canon() const { return m_canon; }

    // Paints the range in the colour, or clears it without one, rebuilding the touching rows of the book as runs.
    Status setHighlight(const VerseRange& range, std::optional<HighlightColor> color) const;
    // The rows that cover one of the chapters (by chapter only); natural order.
    Result<QList<Highlight>> highlights(const QList<ChapterRef>& chapters) const;
    Result<QList<Highlight>> allHighlights() const;
    // The rows of one book by chapter, then first verse, then store order.
    Result<QList<Highlight>> highlightsOfBook(const QString& bookId) const;
    Status deleteHighlight(const QString& id) const;

    // Updates the Markdown of the note with the id, or inserts a note (with that id, or a new one).
    Result<VerseNote> saveNote(
        const std::optional<QString>& id, const VerseRange& range, const QString& markdown) const;
    Result<std::optional<VerseNote>> note(const QString& id) const;
    Result<std::optional<VerseNote>> note(const VerseRange& exactly) const;
    // Ordered by chapter, then first verse.
    Result<QList<VerseNote>> notes(const QList<ChapterRef>& chapters) const;
    Result<QList<VerseNote>> allNotes() const;
    Result<QList<VerseNote>> notesOfBook(const QString& bookId) const;
    Status deleteNote(const QString& id) const;

    // By sortOrder, then createdAt.
    Result<QList<Favorite>> favorites() const;
    Result<std::optional<Favorite>> favorite(const ChapterRef& chapter) const;
    // True when a favorite was added, false when one was removed.
    Result<bool> toggleFavorite(const ChapterRef& chapter) const;
    // An empty label stores NULL.
    Status renameFavorite(const QString& id, const QString& label) const;
    Status reorderFavorites(const QStringList& ids) const;
    Status deleteFavorite(const QString& id) const;

    // {"highlights": [...], "notes": [...]} for the reader page; each half empty when its read fails.
    QJsonObject readerPayload(const QList<ChapterRef>& chapters) const;

    // For tests: the clock of the writes.
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

private:
    template <typename T> T announced(T result) const;
    QDateTime now() const;

    std::shared_ptr<AppDatabase> m_database;
    Canon m_canon;
    std::function<QDateTime()> m_clock;
};
