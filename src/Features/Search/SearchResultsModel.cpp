/*
 * Flattens the two hit lists of a search model into one table of rows, each a kind and an index
 * into the list of that kind. The table is rebuilt inside a model reset when the search model
 * signals new results, and every later question about a row goes through it to the hit itself. The
 * stored indexes fit only the lists they were built from, so the search model has to signal after
 * changing its lists and before rows are read again.
 */
#include "Features/Search/SearchResultsModel.h"

#include "Core/Canon/Canon.h"
#include "Features/Reader/ReaderController.h"
#include "Features/Search/HighlightedSnippet.h"
#include "Features/Search/SearchModel.h"
#include "Features/Search/SearchPresentation.h"

SearchResultsModel::SearchResultsModel(SearchModel* search, ReaderController* reader, QObject* parent)
    : QAbstractListModel(parent)
    , m_search(search)
    , m_reader(reader)
{
    connect(m_search, &SearchModel::resultsChanged, this, &SearchResultsModel::rebuild);
    // A change of versions touches only the abbreviation beside a verse and the accessible text
    // that contains it, so the rows are kept and no reset disturbs the view. Without the guard an
    // empty table would ask for a last row of -1.
    connect(m_reader, &ReaderController::versionsChanged, this, [this] {
        if (!m_rows.isEmpty())
            Q_EMIT dataChanged(index(0), index(int(m_rows.size()) - 1), { CaptionRole, Qt::AccessibleTextRole });
    });
    rebuild();
}

void SearchResultsModel::rebuild()
{
    beginResetModel();
    m_rows.clear();
    const auto verses = int(m_search->scripture().size());
    const auto notes = int(m_search->notes().size());
    // The 2 is for the headers. With 3 verses and 2 notes the table becomes header, 0, 1, 2,
    // header, 0, 1, which is the 7 rows reserved.
    m_rows.reserve(verses + notes + 2);
    if (verses > 0) {
        m_rows.append(Row { RowKind::header, -1 });
        for (int i = 0; i < verses; ++i)
            m_rows.append(Row { RowKind::scripture, i });
    }
    if (notes > 0) {
        m_rows.append(Row { RowKind::header, -1 });
        for (int i = 0; i < notes; ++i)
            m_rows.append(Row { RowKind::note, i });
    }
    endResetModel();
}

int SearchResultsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

SearchResultsModel::RowKind SearchResultsModel::rowKind(int row) const
{
    // Unlike the hit lookups below, this does not check the row: the caller must pass one from 0
    // to rowCount() - 1.
    return m_rows.at(row).kind;
}

const ScriptureHit* SearchResultsModel::scriptureHit(int row) const
{
    // A row of another kind gives null just like one out of range, so a caller can try one lookup
    // and then the other. With 3 verses, row 2 is the hit at index 1, because the header takes row
    // 0.
    if (row < 0 || row >= m_rows.size() || m_rows[row].kind != RowKind::scripture)
        return nullptr;
    return &m_search->scripture()[size_t(m_rows[row].index)];
}

const NoteHit* SearchResultsModel::noteHit(int row) const
{
    if (row < 0 || row >= m_rows.size() || m_rows[row].kind != RowKind::note)
        return nullptr;
    return &m_search->notes()[size_t(m_rows[row].index)];
}

int SearchResultsModel::headerRow(const QString& section) const
{
    for (int row = 0; row < m_rows.size(); ++row) {
        // The title comes from data(), so the rule for which section a header opens stays in one
        // place.
        if (m_rows[row].kind == RowKind::header && data(index(row), SectionRole).toString() == section)
            return row;
    }
    return -1;
}

Qt::ItemFlags SearchResultsModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return m_rows[index.row()].kind == RowKind::header ? Qt::ItemIsEnabled : Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QVariant SearchResultsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const int row = index.row();
    const Row& entry = m_rows[row];
    // A header belongs to the section it opens; the first header is always that of the first kind listed.
    const bool inScripture = entry.kind == RowKind::scripture
        || (entry.kind == RowKind::header && row == 0 && !m_search->scripture().empty());
    if (role == RowKindRole)
        return int(entry.kind);
    // Whatever is not in the scripture section counts as notes. With no verses and 2 notes, row 0
    // is a header but the verse list is empty, so it gets the notes title.
    if (role == SectionRole)
        return inScripture ? scriptureTitle() : notesTitle();
    // Headers leave here for every remaining role, so the code below deals with hits alone.
    if (entry.kind == RowKind::header)
        return role == Qt::DisplayRole || role == Qt::AccessibleTextRole ? data(index, SectionRole) : QVariant();

    if (const ScriptureHit* hit = scriptureHit(row)) {
        switch (role) {
        case Qt::DisplayRole:
            return SearchPresentation::scriptureReference(*hit, Canon::shared());
        case CaptionRole:
            return SearchPresentation::versionAbbrev(*hit, m_reader->versions());
        case SnippetRole:
            return hit->snippet;
        case IdRole:
            return hit->id();
        case Qt::AccessibleTextRole:
            // The snippet's match markers must not be read aloud, so it is parsed into runs and
            // joined again as plain text. The explicit QString matters where Qt's string builder
            // is on, since the sum is then not a string that QVariant accepts.
            return QString(SearchPresentation::scriptureReference(*hit, Canon::shared()) + QStringLiteral(", ")
                + SearchPresentation::versionAbbrev(*hit, m_reader->versions()) + QStringLiteral(", ")
                + snippetPlainText(highlightedSnippet(hit->snippet)));
        default:
            return {};
        }
    }
    // Only note rows get this far, as headers and verses have returned above, so the pointer is
    // used without a null check.
    const NoteHit* hit = noteHit(row);
    switch (role) {
    case Qt::DisplayRole:
        return SearchPresentation::noteTitle(*hit, Canon::shared());
    case SymbolRole:
        return SearchPresentation::noteSymbol(hit->kind);
    case SnippetRole:
        return hit->snippet;
    case IdRole:
        return hit->id();
    case Qt::AccessibleTextRole:
        return QString(SearchPresentation::noteTitle(*hit, Canon::shared()) + QStringLiteral(", ")
            + snippetPlainText(highlightedSnippet(hit->snippet)));
    default:
        return {};
    }
}
