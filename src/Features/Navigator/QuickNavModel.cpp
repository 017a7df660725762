#include "Features/Navigator/QuickNavModel.h"

#include "Core/Canon/Canon.h"
#include "Core/Canon/ReferenceParser.h"
#include "Core/Canon/Versification.h"
#include "Core/Store/ScriptureRepository.h"
#include "Features/Reader/ReaderController.h"

#include <QHash>

namespace {

// Spaces, tabs and the like, but not line breaks.
bool isBlankExceptBreaks(const QString& text)
{
    for (QChar c : text) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || !c.isSpace())
            return false;
    }
    return true;
}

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
}

void QuickNavModel::setText(const QString& text)
{
    const bool changed = text != m_text;
    m_text = text;
    if (changed)
        Q_EMIT textChanged();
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
    QList<ReferenceSuggestion> next;
    if (!m_text.isEmpty() && !isBlankExceptBreaks(m_text)) {
        std::optional<QString> currentBook;
        if (const auto& position = m_reader->position())
            currentBook = m_reader->versification().canonical(position->bookId, position->chapter, 1).bookId;
        next = parser().suggestions(m_text, currentBook, kLimit);
    }
    if (next != m_suggestions) {
        m_suggestions = std::move(next);
        Q_EMIT suggestionsChanged();
    }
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
    if (!m_reader->versification().byNative().isEmpty())
        counts.clear();
    return ReferenceParser(Canon::shared(), names, counts);
}

void QuickNavModel::move(int step)
{
    const auto count = int(m_suggestions.size());
    if (count == 0)
        return;
    setSelection(((m_selection + step) % count + count) % count);
}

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
    const std::optional<qint64> verse = suggestion.verse ? std::optional<qint64>(mapped.verse) : std::nullopt;
    m_reader->open(ReadingPosition { target->id, mapped.book, mapped.chapter, verse }, verse, verse.has_value(), true);
    setText(QString());
    return true;
}

std::optional<VersionRecord> QuickNavModel::currentVersion() const
{
    const auto& position = m_reader->position();
    if (!position)
        return std::nullopt;
    for (const VersionRecord& version : m_reader->versions()) {
        if (version.id == position->versionId)
            return version;
    }
    return std::nullopt;
}

std::optional<VersionRecord> QuickNavModel::targetVersion(const ReferenceSuggestion& suggestion) const
{
    const QString companion = QStringLiteral("companion");
    if (suggestion.inCurrentVersion) {
        if (auto current = currentVersion(); current && current->kind != companion)
            return current;
    }
    std::vector<VersionRecord> candidates;
    if (auto preferred = m_reader->preferredBibleVersion())
        candidates.push_back(*preferred);
    for (const VersionRecord& version : m_reader->versions()) {
        if (version.kind != companion)
            candidates.push_back(version);
    }
    const ScriptureRepository repo(m_reader->database());
    for (const VersionRecord& candidate : candidates) {
        const QString book = nativeVerse(candidate, suggestion).book;
        auto books = repo.books(candidate.id);
        if (!books)
            continue;
        for (const VersionBook& held : *books) {
            if (held.bookId == book)
                return candidate;
        }
    }
    return std::nullopt;
}
