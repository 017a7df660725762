/*
 * Connects the reader page with the stored highlights, notes and favorites. Reader actions arrive
 * in handle, which changes the repository, fills the clipboard or opens a draft. The
 * annotationsChanged notification refreshes the page, reloads the lists and compares the open
 * draft with its stored note. Three members work together there: m_noteDraft is the text on
 * screen, m_draftBase the stored text this window last knew, and m_noteConflict what became of a
 * clash between them. Draft changes go through setNoteDraft, and the base is set after it, because
 * a change of note clears the base.
 */
#include "Features/Annotations/AnnotationsController.h"

#include "Core/Annotations/CopyComposer.h"
#include "Core/Store/ScriptureRepository.h"
#include "Core/Support/AppLog.h"
#include "Core/Support/AppNotifications.h"
#include "Features/Reader/ReaderController.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <algorithm>

namespace {

const QString kCompanion = QStringLiteral("companion");

// Drops the rows of other books and sorts the rest by their first verse. The sort is stable, so
// rows that start at the same verse keep the order the repository gave them.
template <typename R> QList<R> ofBookInOrder(QList<R> rows, const QString& bookId)
{
    rows.removeIf([&](const R& row) { return row.bookId != bookId; });
    std::stable_sort(rows.begin(), rows.end(), [](const R& a, const R& b) {
        return VerseRef { a.bookId, a.chapter, a.verseStart } < VerseRef { b.bookId, b.chapter, b.verseStart };
    });
    return rows;
}

} // namespace

AnnotationsController::AnnotationsController(ReaderController* reader, QObject* parent)
    : QObject(parent)
    , m_reader(reader)
    , m_repo(reader->database(), Canon::shared())
{
    // The provider holds its own copy of the repository instead of `this`, so the reader can call
    // it without depending on this controller's lifetime.
    const AnnotationRepository store = m_repo;
    m_reader->setAnnotationProvider(
        [store](const QList<ChapterRef>& chapters) { return store.readerPayload(chapters); });
    // The reader holds these callbacks and may outlive this object; the QPointer turns null on
    // destruction, and a late call then does nothing.
    QPointer<AnnotationsController> self(this);
    m_reader->setOnSelectionAction([self](const QString& action, const std::optional<QString>& color,
                                       const QList<VerseRef>& refs, const QString& text) {
        if (self)
            self->handle(action, color, refs, text);
    });
    m_reader->setOnOpenNote([self](const QString& id) {
        if (self)
            self->openNote(id);
    });
    m_observer = connect(&AppNotifications::instance(), &AppNotifications::annotationsChanged, this,
        &AnnotationsController::annotationsChanged);
    // The notification reports later changes only, so the first state is loaded here.
    reload();
}

AnnotationsController::~AnnotationsController()
{
    // QObject would drop the connection as well, but only in its own destructor, after this
    // class's members are gone.
    disconnect(m_observer);
}

void AnnotationsController::annotationsChanged()
{
    m_reader->refreshAnnotations();
    reload();
    if (m_noteDraft && m_noteDraft->id) {
        // The outer result tells whether the read worked, the inner optional whether the note
        // exists. Only a read that worked and found nothing counts as a deletion; a failed read
        // leaves the draft alone.
        auto stored = m_repo.note(*m_noteDraft->id);
        if (stored && !stored->has_value())
            draftNoteDeleted();
        else if (stored)
            storedTextIs((*stored)->markdown);
    }
}

// Weighs three texts: typed, stored now, and the base. With base "a", typed "a" and stored "b",
// the draft takes over "b". Typed "c" and stored "a" is ordinary unsaved typing. Typed "c" and
// stored "b" is a conflict; the base then stays "a", so that saveDraft still sees that both sides
// changed.
void AnnotationsController::storedTextIs(const QString& stored)
{
    if (!m_noteDraft)
        return;
    const QString& typed = m_noteDraft->markdown;
    if (typed == stored) {
        m_draftBase = stored;
        if (m_noteConflict == NoteConflict::changedElsewhere)
            setNoteConflict(NoteConflict::none);
        return;
    }
    // Without a base there is nothing to show that the stored text changed, so no conflict is
    // reported.
    if (!m_draftBase || *m_draftBase == stored)
        return;
    if (typed == *m_draftBase) {
        // Nothing typed here since the last read or write: show the other window's text.
        m_draftBase = stored;
        // The draft's id is unchanged, so setNoteDraft keeps the base just set, and listeners find
        // draft and base equal.
        setDraftMarkdown(stored);
        if (m_noteConflict == NoteConflict::changedElsewhere)
            setNoteConflict(NoteConflict::none);
        return;
    }
    setNoteConflict(NoteConflict::changedElsewhere);
}

void AnnotationsController::draftNoteDeleted()
{
    if (!m_noteDraft)
        return;
    const QString& typed = m_noteDraft->markdown;
    // Without a base, any text that isn't blank counts as unsaved.
    const bool unsaved = !typed.trimmed().isEmpty() && (!m_draftBase || typed != *m_draftBase);
    if (!unsaved) {
        // Nothing of this window's own would be lost, and the deleted note must not come back.
        setNoteDraft(std::nullopt);
        return;
    }
    // The old id stays deleted: a save under it would bring back the note the other window removed.
    NoteDraft kept = *m_noteDraft;
    kept.id.reset();
    // Losing its id makes the draft a different note to setNoteDraft, which clears the base and
    // the conflict. The new conflict must therefore be set after this call.
    setNoteDraft(kept);
    setNoteConflict(NoteConflict::deletedElsewhere);
}

const QString& AnnotationsController::keptBothSeparator()
{
    static const QString separator = QStringLiteral("\n\n---\n\n");
    return separator;
}

// An equal value returns early without a signal, so a reload that finds nothing new doesn't
// disturb listeners. setFavorites, setBookHighlights, setBookNotes and setIsFavorite work the same
// way.
void AnnotationsController::setNoteConflict(NoteConflict conflict)
{
    if (conflict == m_noteConflict)
        return;
    m_noteConflict = conflict;
    Q_EMIT noteConflictChanged();
}

void AnnotationsController::setNoteSaveError(std::optional<QString> error)
{
    if (error == m_noteSaveError)
        return;
    m_noteSaveError = std::move(error);
    Q_EMIT noteSaveErrorChanged();
}

void AnnotationsController::setFavorites(QList<Favorite> favorites)
{
    if (favorites == m_favorites)
        return;
    m_favorites = std::move(favorites);
    Q_EMIT favoritesChanged();
}

void AnnotationsController::setBookHighlights(QList<Highlight> highlights)
{
    if (highlights == m_bookHighlights)
        return;
    m_bookHighlights = std::move(highlights);
    Q_EMIT bookHighlightsChanged();
}

void AnnotationsController::setBookNotes(QList<VerseNote> notes)
{
    if (notes == m_bookNotes)
        return;
    m_bookNotes = std::move(notes);
    Q_EMIT bookNotesChanged();
}

void AnnotationsController::setIsFavorite(bool value)
{
    if (value == m_isFavorite)
        return;
    m_isFavorite = value;
    Q_EMIT isFavoriteChanged();
}

void AnnotationsController::setNoteDraft(std::optional<NoteDraft> draft)
{
    if (draft == m_noteDraft)
        return;
    // What is known of the stored text belongs to one note; a draft not yet stored is known by its passage.
    const bool sameNote
        = draft && m_noteDraft && draft->id == m_noteDraft->id && (draft->id || draft->range == m_noteDraft->range);
    // A draft that receives its id at its first save counts as a different note too, so its base,
    // conflict and error are reset; saveDraft sets the base and any conflict again afterwards.
    if (!sameNote)
        m_draftBase.reset();
    m_noteDraft = std::move(draft);
    // Runs once the new draft is in place, so listeners to these two signals already see the note
    // they concern.
    if (!sameNote) {
        setNoteConflict(NoteConflict::none);
        setNoteSaveError(std::nullopt);
    }
    Q_EMIT noteDraftChanged();
}

void AnnotationsController::setDraftMarkdown(const QString& markdown)
{
    if (!m_noteDraft)
        return;
    // Edits a copy because setNoteDraft compares the new draft with the current one; a change made
    // in place would look like no change and send no signal.
    NoteDraft draft = *m_noteDraft;
    draft.markdown = markdown;
    setNoteDraft(draft);
}

void AnnotationsController::setAskSeed(std::optional<AskSeed> seed)
{
    if (seed == m_askSeed)
        return;
    m_askSeed = std::move(seed);
    Q_EMIT askSeedChanged();
}

void AnnotationsController::setShowInspector(ShowInspector callback)
{
    m_showInspector = std::move(callback);
    Q_EMIT showInspectorChanged();
}

void AnnotationsController::callShowInspector(InspectorMode mode)
{
    if (m_showInspector)
        m_showInspector(mode);
}

void AnnotationsController::reload()
{
    auto favorites = m_repo.favorites();
    setFavorites(favorites ? *favorites : QList<Favorite>());
    const std::optional<ReadingPosition>& position = m_reader->position();
    if (!position) {
        setBookHighlights({});
        setBookNotes({});
        setIsFavorite(false);
        return;
    }
    // The position uses the open version's own numbering, while the annotations are looked up by
    // canonical book, so the book id is converted first, with verse 1 standing for the chapter.
    const QString book = m_reader->versification().canonical(position->bookId, position->chapter, 1).bookId;
    auto highlights = m_repo.highlightsOfBook(book);
    setBookHighlights(ofBookInOrder(highlights ? *highlights : QList<Highlight>(), book));
    auto notes = m_repo.notesOfBook(book);
    setBookNotes(ofBookInOrder(notes ? *notes : QList<VerseNote>(), book));
    const QList<ChapterRef> chapters = m_reader->canonicalChapters();
    bool favorite = false;
    if (!chapters.isEmpty()) {
        // The open chapter can correspond to several canonical ones. The first stands for it, as
        // in toggleFavorite, so the state shown and the toggle concern the same chapter.
        auto found = m_repo.favorite(chapters.first());
        favorite = found && found->has_value();
    }
    setIsFavorite(favorite);
}

void AnnotationsController::handle(
    const QString& action, const std::optional<QString>& color, const QList<VerseRef>& refs, const QString& text)
{
    // Applies to every action, copying and favorites included: without a range from the references
    // nothing happens.
    const std::optional<VerseRange> range = VerseRange::fromRefs(refs);
    if (!range)
        return;
    if (action == QLatin1String("highlight") || action == QLatin1String("clear")) {
        std::optional<HighlightColor> paint;
        // A missing or unknown color becomes yellow. For "clear" `paint` stays empty, which is how
        // setHighlight is told to remove.
        if (action == QLatin1String("highlight"))
            paint = HighlightColors::fromRawValue(color.value_or(QString())).value_or(HighlightColor::yellow);
        if (Status s = m_repo.setHighlight(*range, paint); !s) {
            AppLog::error(QStringLiteral("Annotation action %1: %2").arg(action, s.error().message));
            Q_EMIT annotationFailed((paint ? QStringLiteral("Couldn't save the highlight: %1")
                                           : QStringLiteral("Couldn't remove the highlight: %1"))
                                        .arg(s.error().message));
        }
    } else if (action == QLatin1String("note")) {
        startNote(*range);
    } else if (action == QLatin1String("copy")) {
        writeClipboard(text);
    } else if (action == QLatin1String("copyRef")) {
        copyWithReference(refs, text, CopyFormat::current());
    } else if (action == QLatin1String("ask")) {
        // Set before the inspector opens, so the seed is already there when the callback runs.
        setAskSeed(AskSeed { refs, text, m_reader->nativeLabel(refs) });
        callShowInspector(InspectorMode::ask);
    } else if (action == QLatin1String("favorite")) {
        toggleFavorite();
    }
}

void AnnotationsController::draftFrom(const VerseNote& note)
{
    setNoteDraft(NoteDraft { note.id, note.range(), note.markdown });
    // Must follow setNoteDraft, which clears the base when the note changes. For a draft of this
    // same note it moves the base to the text just read.
    m_draftBase = note.markdown;
}

void AnnotationsController::openNote(const QString& id)
{
    // The draft being replaced is stored first (also when it is this very note, so its last typing is kept); when
    // it cannot be, it stays on screen with the failure rather than vanish unsaved.
    if (m_noteDraft && !saveDraft()) {
        callShowInspector(InspectorMode::note);
        return;
    }
    // Read after the save, so reopening the note being edited shows its newest text. If the note
    // is gone or can't be read, the current draft stays open.
    auto found = m_repo.note(id);
    if (!found || !found->has_value())
        return;
    draftFrom(**found);
    callShowInspector(InspectorMode::note);
}

void AnnotationsController::startNote(const VerseRange& range)
{
    if (m_noteDraft && !saveDraft()) {
        callShowInspector(InspectorMode::note);
        return;
    }
    // Read after the save: saving a new draft of this very range has just stored the note.
    auto found = m_repo.note(range);
    // A range that already has a note continues that note instead of starting an empty draft
    // beside it.
    if (found && found->has_value())
        draftFrom(**found);
    else
        setNoteDraft(NoteDraft { std::nullopt, range, QString() });
    callShowInspector(InspectorMode::note);
    // This is what sets startNote apart from openNote, which shows a note without asking for
    // editing.
    Q_EMIT noteEditingRequested();
}

// Success also covers cases where nothing is written: no draft, a blank one without an id, or
// unchanged text. openNote and startNote rely on the result to decide whether the draft may be
// replaced. A stored note whose text was emptied has an id, so it isn't treated as a blank new
// one.
Status AnnotationsController::saveDraft()
{
    if (!m_noteDraft)
        return {};
    // A copy, because draftNoteDeleted and signal handlers can replace or clear m_noteDraft while
    // this method runs.
    const NoteDraft draft = *m_noteDraft;
    if (!draft.id && draft.markdown.trimmed().isEmpty()) {
        setNoteSaveError(std::nullopt);
        return {};
    }
    QString text = draft.markdown;
    bool keptBoth = false;
    if (draft.id) {
        auto stored = m_repo.note(*draft.id);
        // Deleted elsewhere before this window heard of it: the draft is now cleared or a new note's.
        if (stored && !stored->has_value()) {
            draftNoteDeleted();
            // The second call can't come back to this branch: draftNoteDeleted has either cleared
            // the draft or taken its id away.
            return m_noteDraft ? saveDraft() : Status {};
        }
        if (stored) {
            const QString current = (*stored)->markdown;
            // Unchanged text is not written again: its date tells when it was last changed, not read.
            if (draft.markdown == current
                || (m_draftBase && *m_draftBase != current && draft.markdown == *m_draftBase)) {
                // When the change was made only elsewhere, this puts the stored text on screen
                // instead of writing the old text over it.
                storedTextIs(current);
                setNoteSaveError(std::nullopt);
                return {};
            }
            // Changed here and in another window since this one read it: neither text may be lost.
            if (m_draftBase && *m_draftBase != current) {
                // With base "a", typed "b" and stored "c", the note becomes "b", the separator,
                // then "c".
                text = draft.markdown + keptBothSeparator() + current;
                keptBoth = true;
            }
        }
    }
    // Noted before the save, because giving the draft its id below makes setNoteDraft clear the
    // conflict.
    const bool afterDelete = !draft.id && m_noteConflict == NoteConflict::deletedElsewhere;
    auto saved = m_repo.saveNote(draft.id, draft.range, text);
    if (!saved) {
        AppLog::error(QStringLiteral("Saving note: %1").arg(saved.error().message));
        // Draft and base are left as they were, so the typed text stays on screen and can be saved
        // again.
        setNoteSaveError(saved.error().message);
        return fail(saved.error());
    }
    setNoteSaveError(std::nullopt);
    // Looked up afresh after the save and matched by range, since a new draft has no id to match
    // yet. With the id set, the next save goes to this note.
    if (m_noteDraft && m_noteDraft->range == saved->range()) {
        NoteDraft updated = *m_noteDraft;
        updated.id = saved->id;
        setNoteDraft(updated);
    }
    if (m_noteDraft && m_noteDraft->id == saved->id) {
        // The base is the text the repository returned, so the next comparison starts from what
        // was stored.
        m_draftBase = saved->markdown;
        if (keptBoth) {
            // Only a joined text is put back into the draft; otherwise the draft keeps what was
            // typed. The conflict follows it, to describe the text already on screen.
            setDraftMarkdown(saved->markdown);
            setNoteConflict(NoteConflict::keptBoth);
        }
        if (afterDelete)
            setNoteConflict(NoteConflict::keptAsNew);
    }
    return {};
}

void AnnotationsController::deleteDraftNote()
{
    if (m_noteDraft && m_noteDraft->id)
        (void)m_repo.deleteNote(*m_noteDraft->id);
    // Clearing an open draft also resets its base, conflict and save error; a draft without an id
    // is simply dropped.
    setNoteDraft(std::nullopt);
}

void AnnotationsController::toggleFavorite()
{
    const QList<ChapterRef> chapters = m_reader->canonicalChapters();
    if (chapters.isEmpty())
        return;
    auto toggled = m_repo.toggleFavorite(chapters.first());
    if (!toggled) {
        AppLog::error(QStringLiteral("Favorite: %1").arg(toggled.error().message));
        return;
    }
    // The toggle returns the new state, so no second read is needed.
    setIsFavorite(*toggled);
}

// Tries the open version first, or the preferred Bible when a companion is open, then the other
// versions that aren't companions. The first one holding the verse's book is opened; if none does,
// the reader stays where it is.
void AnnotationsController::navigate(const VerseRef& ref, bool flash, bool chapterOnly)
{
    const std::vector<VersionRecord>& versions = m_reader->versions();
    std::optional<VersionRecord> current;
    if (const std::optional<ReadingPosition>& position = m_reader->position()) {
        for (const VersionRecord& version : versions) {
            if (version.id == position->versionId)
                current = version;
        }
    }
    if (current && current->kind == kCompanion)
        current = m_reader->preferredBibleVersion();
    QList<VersionRecord> candidates;
    if (current)
        candidates.append(*current);
    for (const VersionRecord& version : versions) {
        if (version.kind != kCompanion && (!current || version.id != current->id))
            candidates.append(version);
    }
    const ScriptureRepository scripture(m_reader->database());
    for (const VersionRecord& candidate : candidates) {
        // Each version may number the passage differently, so the canonical reference is converted
        // for each candidate before its books are searched.
        const Versification scheme = Versification::load(candidate.versificationScheme);
        const Versification::NativeVerse native = scheme.native(ref);
        auto books = scripture.books(candidate.id);
        if (!books)
            continue;
        const bool hasBook = std::any_of(
            books->begin(), books->end(), [&](const VersionBook& book) { return book.bookId == native.book; });
        if (!hasBook)
            continue;
        // With chapterOnly the verse is left out of both the position and the separate verse
        // argument, so the chapter opens without a target verse.
        const std::optional<qint64> verse = chapterOnly ? std::nullopt : std::optional<qint64>(native.verse);
        m_reader->open(ReadingPosition { candidate.id, native.book, native.chapter, verse }, verse, flash, true);
        return;
    }
}

std::optional<AnnotationsController::ParsedRef> AnnotationsController::parseRef(const QString& text)
{
    QString piece = text;
    // Takes the first part of a range that isn't empty: for a book id X, "X.1.3-X.1.5" is read as
    // "X.1.3".
    for (const QString& part : text.split(QLatin1Char('-'))) {
        if (!part.isEmpty()) {
            piece = part;
            break;
        }
    }
    const QStringList parts = piece.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (parts.size() < 2 || !Canon::shared().contains(parts[0]))
        return std::nullopt;
    bool ok = false;
    const qint64 chapter = parts[1].toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    qint64 verse = 1;
    bool hasVerse = false;
    if (parts.size() > 2) {
        // An unreadable verse doesn't fail the whole text: "X.1.q" gives verse 1 with hasVerse
        // false, just as "X.1" does, so a caller can tell a chapter from its first verse.
        const qint64 parsed = parts[2].toLongLong(&ok, 10);
        if (ok) {
            verse = parsed;
            hasVerse = true;
        }
    }
    return ParsedRef { VerseRef { parts[0], chapter, verse }, hasVerse };
}

void AnnotationsController::writeClipboard(const QString& text)
{
    // The clipboard takes ownership of this object in setMimeData, so it isn't deleted here.
    auto* data = new QMimeData;
    data->setData(QStringLiteral("text/plain"), text.toUtf8());
    QGuiApplication::clipboard()->setMimeData(data);
}

void AnnotationsController::copyWithReference(const QList<VerseRef>& refs, const QString& text, CopyFormat format)
{
    // The verse lines are fetched only for the format that numbers verses; the others pass an
    // empty list.
    const std::vector<VerseLine> lines
        = format == CopyFormat::verseNumbers ? m_reader->verseLines(refs) : std::vector<VerseLine>();
    writeClipboard(CopyComposer::withReference(m_reader->nativeLabel(refs), text, format, lines));
}

void AnnotationsController::copyChapter(std::optional<qint64> from, std::optional<qint64> to)
{
    const std::optional<ReadingPosition>& position = m_reader->position();
    if (!position)
        return;
    CopyComposer::ChapterSource source;
    // The book id serves as the name until a match in the version's book list replaces it.
    source.bookName = position->bookId;
    for (const VersionBook& book : m_reader->books()) {
        if (book.bookId == position->bookId) {
            source.bookName = book.nativeName;
            break;
        }
    }
    source.chapter = position->chapter;
    for (const VersionRecord& version : m_reader->versions()) {
        if (version.id == position->versionId)
            source.abbrev = version.abbrev;
    }
    source.lines = m_reader->chapterVerseLines();
    // When the composer returns no text, the clipboard keeps its earlier content.
    if (auto text = CopyComposer::chapter(source, from, to, CopyFormat::current()))
        writeClipboard(*text);
}
