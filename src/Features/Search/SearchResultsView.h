#pragma once

#include "Core/Store/NoteHit.h"
#include "Core/Store/ScriptureHit.h"

#include <QListView>

class ReaderController;
class SearchModel;
class SearchResultDelegate;
class SearchResultsModel;

// The result list of the search screen: the two sections of hits with their headers pinned to the top while
// their section scrolls under them, rows laid out in batches as they come into view, a hover highlight, and
// one signal per kind of hit clicked (or activated from the keyboard).
class SearchResultsView : public QListView
{
    Q_OBJECT
public:
    SearchResultsView(SearchModel* search, ReaderController* reader, QWidget* parent = nullptr);

    SearchResultsModel* resultsModel() const { return m_model; }
    // The section whose header is pinned at the top now; empty while a header stands in its own place.
    QString pinnedSection() const;

Q_SIGNALS:
    void scriptureHitClicked(const ScriptureHit& hit);
    void noteHitClicked(const NoteHit& hit);

protected:
    void paintEvent(QPaintEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void activate(const QModelIndex& index);
    // Where the pinned header is drawn and for which section; an empty rect when none is pinned.
    QRect pinnedRect(QString* section = nullptr) const;

    SearchResultsModel* m_model;
    SearchResultDelegate* m_delegate;
};
