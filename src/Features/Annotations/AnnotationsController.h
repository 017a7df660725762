#pragma once

#include "Core/Annotations/AnnotationRepository.h"
#include "Core/Annotations/CopyFormat.h"
#include "Features/Annotations/InspectorValues.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

class ReaderController;

// The annotation features of one main window: joins the reader page to the annotation store (payload,
// selection actions, note markers), holds the sidebar's lists, the note draft and the Ask seed, opens canonical
// references in a suitable version and copies verses with their reference. Main thread only. Refreshes the page
// and reloads its lists on every "Verdanth.annotationsChanged", never inside the call that wrote.
class AnnotationsController : public QObject
{
    Q_OBJECT
public:
    using ShowInspector = std::function<void(InspectorMode)>;
    struct ParsedRef
    {
        VerseRef start;
        bool hasVerse = false;
        friend bool operator==(const ParsedRef&, const ParsedRef&) = default;
    };

    // Installs its hooks on the reader, which must outlive it.
    explicit AnnotationsController(ReaderController* reader, QObject* parent = nullptr);
    ~AnnotationsController() override;

    ReaderController* reader() const { return m_reader; }
    const AnnotationRepository& repo() const { return m_repo; }

    const QList<Favorite>& favorites() const { return m_favorites; }
    const QList<Highlight>& bookHighlights() const { return m_bookHighlights; }
    const QList<VerseNote>& bookNotes() const { return m_bookNotes; }
    bool isFavorite() const { return m_isFavorite; }
    const std::optional<NoteDraft>& noteDraft() const { return m_noteDraft; }
    const std::optional<AskSeed>& askSeed() const { return m_askSeed; }
    void setNoteDraft(std::optional<NoteDraft> draft);
    // Writes the draft's text; nothing without a draft.
    void setDraftMarkdown(const QString& markdown);
    void setAskSeed(std::optional<AskSeed> seed);
    void setShowInspector(ShowInspector callback);
    const ShowInspector& showInspector() const { return m_showInspector; }

    void reload();
    void handle(
        const QString& action, const std::optional<QString>& color, const QList<VerseRef>& refs, const QString& text);
    // Both save a draft they replace first, so no typing is lost; when that save fails the draft stays.
    void openNote(const QString& id);
    void startNote(const VerseRange& range);
    // Ok also when there was nothing to save; the error is logged as well. A stored note is written only when its
    // text differs from the stored one, so reading a note never changes its date. When the note was changed
    // elsewhere since this window read it: with no typing here the draft takes the other text; with typing here
    // both texts are stored, this window's first, separated by a rule. When the note was deleted elsewhere: with no
    // typing here the draft is cleared and nothing stored; typing here is stored as a new note of the same passage.
    Status saveDraft();
    NoteConflict noteConflict() const { return m_noteConflict; }
    // Why the draft's last save failed; none once a save went through or the draft was replaced.
    const std::optional<QString>& noteSaveError() const { return m_noteSaveError; }
    // What separates this window's text from the other window's when a save keeps both.
    static const QString& keptBothSeparator();
    void deleteDraftNote();
    void toggleFavorite();
    void navigate(const VerseRef& ref, bool flash, bool chapterOnly);
    static std::optional<ParsedRef> parseRef(const QString& text);

    void copyWithReference(const QList<VerseRef>& refs, const QString& text, CopyFormat format);
    void copyChapter(std::optional<qint64> from, std::optional<qint64> to);
    // The clipboard gets the text as text/plain only.
    static void writeClipboard(const QString& text);

Q_SIGNALS:
    void favoritesChanged();
    void bookHighlightsChanged();
    void bookNotesChanged();
    void isFavoriteChanged();
    void noteDraftChanged();
    void noteConflictChanged();
    void noteSaveErrorChanged();
    // A highlight or its removal was not stored; the message says so to the user.
    void annotationFailed(const QString& message);
    void askSeedChanged();
    void showInspectorChanged();
    // A note was started for typing: the editor takes the keyboard.
    void noteEditingRequested();

private:
    void annotationsChanged();
    void setFavorites(QList<Favorite> favorites);
    void setBookHighlights(QList<Highlight> highlights);
    void setBookNotes(QList<VerseNote> notes);
    void setIsFavorite(bool value);
    void draftFrom(const VerseNote& note);
    void setNoteConflict(NoteConflict conflict);
    void setNoteSaveError(std::optional<QString> error);
    // The stored note changed to `stored` (by this window or another): reloads, records or keeps the typing.
    void storedTextIs(const QString& stored);
    // The draft's note is no longer stored: keeps unsaved typing as a new draft of the passage, else clears it.
    void draftNoteDeleted();
    void callShowInspector(InspectorMode mode);

    ReaderController* m_reader;
    AnnotationRepository m_repo;
    QList<Favorite> m_favorites;
    QList<Highlight> m_bookHighlights;
    QList<VerseNote> m_bookNotes;
    bool m_isFavorite = false;
    std::optional<NoteDraft> m_noteDraft;
    // The draft note's text as this window last read or wrote it; none for a new draft or when not known.
    std::optional<QString> m_draftBase;
    NoteConflict m_noteConflict = NoteConflict::none;
    std::optional<QString> m_noteSaveError;
    std::optional<AskSeed> m_askSeed;
    ShowInspector m_showInspector;
    QMetaObject::Connection m_observer;
};
