/*
 * Turns typed text into reference suggestions and opens the chosen one in a version that holds its
 * book. setText() runs update(), which parses the text and resets the selection; move() changes
 * the selection and jump() opens it, then clears the text. Suggestions are canonical references,
 * and they are mapped to a version's own numbering only once that version is being considered. Two
 * caches back the choice of version: the target for each suggestion, and the book ids each version
 * holds.
 */
#include "Features/Navigator/QuickNavModel.h"

#include "Core/Canon/Canon.h"
#include "Core/Canon/ReferenceParser.h"
#include "Core/Canon/Versification.h"
#include "Core/Store/ScriptureRepository.h"
#include "Features/Reader/ReaderController.h"
#include "Features/Search/HorizontalSpace.h"

namespace {

const QString kCompanionKind = QStringLiteral("companion");

// A suggestion without a verse is mapped through verse 1, so the verse in the result means
// something only if the suggestion had one.
Versification::NativeVerse nativeVerse(const VersionRecord& version, const ReferenceSuggestion& suggestion)
{
    const Versification scheme = Versification::load(version.versificationScheme);
    return scheme.native(VerseRef { suggestion.bookId, suggestion.chapter, suggestion.verse.value_or(1) });
}

} // namespace

QuickNavModel::QuickNavModel(ReaderController* reader, QObject* parent)
    : QObject(parent)
    , m_reader(reader)
{
    // The target depends on the version being read, so a new position makes the stored ones stale;
    // the books each version holds stay valid until the versions themselves change.
    connect(m_reader, &ReaderController::positionChanged, this, [this] { forgetTargets(); });
    connect(m_reader, &ReaderController::versionsChanged, this, [this] {
        m_heldBooks.clear();
        forgetTargets();
    });
}

void QuickNavModel::setText(const QString& text)
{
    const bool changed = text != m_text;
    m_text = text;
    if (changed)
        Q_EMIT textChanged();
    // Runs for unchanged text too, since the books and the position that feed the parser may have
    // changed. textChanged has gone out by now, so its listeners still see the earlier
    // suggestions.
    update();
}

void QuickNavModel::setSelection(int selection)
{
    if (selection == m_selection)
        return;
    m_selection = selection;
    Q_EMIT selectionChanged();
}

void QuickNavModel::update()
{
    forgetTargets();
    QList<ReferenceSuggestion> next;
    // The trimmed text only decides emptiness; the parser gets the text as typed.
    if (!HorizontalSpace::isBlank(m_text)) {
        std::optional<QString> currentBook;
        // The position uses the version's own numbering while the parser works with canonical
        // books, hence the mapping through the chapter's first verse.
        if (const auto& position = m_reader->position())
            currentBook = m_reader->versification().canonical(position->bookId, position->chapter, 1).bookId;
        next = parser().suggestions(m_text, currentBook, kLimit);
    }
    if (next != m_suggestions) {
        m_suggestions = std::move(next);
        Q_EMIT suggestionsChanged();
    }
    // Comes after the new list is in place, so a listener to selectionChanged finds index 0 in the
    // current suggestions.
    setSelection(0);
}

ReferenceParser QuickNavModel::parser() const
{
    QHash<QString, QString> names;
    QHash<QString, qint64> counts;
    for (const VersionBook& book : m_reader->books()) {
        names.insert(book.bookId, book.nativeName);
        counts.insert(book.bookId, book.chapterCount);
    }
    // A version with its own numbering counts chapters differently from the canonical references offered.
    if (!m_reader->versification().byNative().isEmpty())
        counts.clear();
    return ReferenceParser(Canon::shared(), names, counts);
}

void QuickNavModel::move(int step)
{
    const auto count = qint64(m_suggestions.size());
    if (count == 0)
        return;
    // Modulo that stays non-negative for any step, also one of several times the count.
    const qint64 next = ((qint64(m_selection) + step) % count + count) % count;
    setSelection(int(next));
}

// Without an index the selected suggestion is used. On false nothing was opened and the typed text
// stays.
bool QuickNavModel::jump(std::optional<int> index)
{
    const int at = index.value_or(m_selection);
    if (at < 0 || at >= m_suggestions.size())
        return false;
    const ReferenceSuggestion suggestion = m_suggestions[at];
    const std::optional<VersionRecord> target = targetVersion(suggestion);
    if (!target)
        return false;
    const Versification::NativeVerse mapped = nativeVerse(*target, suggestion);
    // The mapped verse is dropped when none was asked for; otherwise a chapter reference would
    // open as if its first verse had been typed.
    const std::optional<qint64> verse = suggestion.verse ? std::optional<qint64>(mapped.verse) : std::nullopt;
    m_reader->open(ReadingPosition { target->id, mapped.book, mapped.chapter, verse }, verse, verse.has_value(), true);
    // Empty text also empties the suggestions, by way of update().
    setText(QString());
    return true;
}

std::optional<VersionRecord> QuickNavModel::currentVersion() const
{
    const auto& position = m_reader->position();
    if (!position)
        return std::nullopt;
    // The version being read may have gone from the list, in which case there is no current
    // version.
    for (const VersionRecord& version : m_reader->versions()) {
        if (version.id == position->versionId)
            return version;
    }
    return std::nullopt;
}

std::optional<VersionRecord> QuickNavModel::targetVersion(const ReferenceSuggestion& suggestion) const
{
    const QString key = suggestion.id();
    const auto cached = m_targets.constFind(key);
    if (cached != m_targets.constEnd())
        return cached.value();
    std::optional<VersionRecord> target = findTarget(suggestion);
    // A result of no version is stored as well, so the search is not repeated for that suggestion
    // until forgetTargets() runs.
    m_targets.insert(key, target);
    return target;
}

// Tries the version being read, then the preferred Bible version, then the others in the reader's
// order. Companions are left out of the first and the last step.
std::optional<VersionRecord> QuickNavModel::findTarget(const ReferenceSuggestion& suggestion) const
{
    if (suggestion.inCurrentVersion) {
        // The parser already found the book among the open version's books.
        if (auto current = currentVersion(); current && current->kind != kCompanionKind)
            return current;
    }
    std::vector<VersionRecord> candidates;
    // The preferred version may come up again in the loop below; that costs little, as the books
    // read for it are kept.
    if (auto preferred = m_reader->preferredBibleVersion())
        candidates.push_back(*preferred);
    for (const VersionRecord& version : m_reader->versions()) {
        if (version.kind != kCompanionKind)
            candidates.push_back(version);
    }
    for (const VersionRecord& candidate : candidates) {
        // Mapped anew for each candidate, because the book that holds a reference depends on that
        // version's numbering scheme.
        if (holdsBook(candidate, nativeVerse(candidate, suggestion).book))
            return candidate;
    }
    return std::nullopt;
}

// Reads a version's books from the database at the first question and answers later ones from the
// set, until versionsChanged clears it.
bool QuickNavModel::holdsBook(const VersionRecord& version, const QString& bookId) const
{
    auto held = m_heldBooks.constFind(version.id);
    if (held == m_heldBooks.constEnd()) {
        QSet<QString> ids;
        // A failed read counts as no books; it is not kept, so the next look tries again.
        auto books = ScriptureRepository(m_reader->database()).books(version.id);
        if (!books)
            return false;
        for (const VersionBook& book : *books)
            ids.insert(book.bookId);
        held = m_heldBooks.insert(version.id, ids);
    }
    return held->contains(bookId);
}

void QuickNavModel::forgetTargets() const
{
    m_targets.clear();
}
