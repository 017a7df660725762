#pragma once

#include "Core/Store/NoteHit.h"
#include "Core/Store/ScriptureHit.h"

#include <QAbstractListModel>
#include <QList>

class ReaderController;
class SearchModel;

// The result list's rows over a search model's hits: a "Scripture" header and its verse hits, then a
// "Notes & Studies" header and its note hits, each section only when it has hits. Reads the model's lists in
// place and keeps no copy of them; resets whenever the model publishes.
class SearchResultsModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum class RowKind { header, scripture, note };
    enum Role {
        RowKindRole = Qt::UserRole + 1,
        SnippetRole, // the raw snippet with its match markers
        CaptionRole, // the version's abbreviation beside a verse reference
        SymbolRole, // the symbol of a note hit's kind
        SectionRole, // the title of the row's section
        IdRole, // the hit's identity
    };

    static QString scriptureTitle() { return QStringLiteral("Scripture"); }
    static QString notesTitle() { return QStringLiteral("Notes & Studies"); }

    SearchResultsModel(SearchModel* search, ReaderController* reader, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    RowKind rowKind(int row) const;
    // The hit of a row; null for a header or a row outside the list.
    const ScriptureHit* scriptureHit(int row) const;
    const NoteHit* noteHit(int row) const;
    // The row of a section's header, or -1.
    int headerRow(const QString& section) const;

private:
    struct Row
    {
        RowKind kind;
        int index; // into the model's list of that kind; -1 for a header
    };
    void rebuild();

    SearchModel* m_search;
    ReaderController* m_reader;
    QList<Row> m_rows;
};
