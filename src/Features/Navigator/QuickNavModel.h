#pragma once

#include "Core/Canon/ReferenceSuggestion.h"
#include "Core/Store/VersionRecord.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

class ReaderController;
class ReferenceParser;

// The state of one window's go-to field: the typed text and up to five suggestions read from it, opened in
// the version being read or in another installed Bible that holds the book. Main thread only.
class QuickNavModel : public QObject
{
    Q_OBJECT
public:
    static constexpr int kLimit = 5;

    explicit QuickNavModel(ReaderController* reader, QObject* parent = nullptr);

    ReaderController* reader() const { return m_reader; }
    const QString& text() const { return m_text; }
    // Every assignment, also of the same text, reads the suggestions again and selects the first.
    void setText(const QString& text);
    const QList<ReferenceSuggestion>& suggestions() const { return m_suggestions; }
    int selection() const { return m_selection; }
    void setSelection(int selection);

    // Moves the highlighted row by any step, wrapping both ways; nothing without suggestions.
    void move(int step);
    // Opens the suggestion at the index (the highlighted one without) and empties the text; false when the
    // index is outside the list or no installed Bible holds the book.
    bool jump(std::optional<int> index = std::nullopt);
    // The version the suggestion would open in; companion editions never are. The list asks for every row on
    // every draw, so answers are kept until the text, the position or the library changes.
    std::optional<VersionRecord> targetVersion(const ReferenceSuggestion& suggestion) const;
    // The version being read, when there is a position.
    std::optional<VersionRecord> currentVersion() const;

Q_SIGNALS:
    void textChanged();
    void suggestionsChanged();
    void selectionChanged();

private:
    void update();
    ReferenceParser parser() const;
    std::optional<VersionRecord> findTarget(const ReferenceSuggestion& suggestion) const;
    bool holdsBook(const VersionRecord& version, const QString& bookId) const;
    void forgetTargets() const;

    ReaderController* m_reader;
    QString m_text;
    QList<ReferenceSuggestion> m_suggestions;
    int m_selection = 0;
    // By suggestion id; cleared by update(), a move of the reader and a library change.
    mutable QHash<QString, std::optional<VersionRecord>> m_targets;
    // The book ids of each version read so far; cleared when the installed versions change.
    mutable QHash<QString, QSet<QString>> m_heldBooks;
};
