#pragma once

#include "Core/Store/NoteHit.h"
#include "Core/Store/ScriptureHit.h"

#include "Features/Search/PinnedHeaderListView.h"

class ReaderController;
class SearchModel;
class SearchResultDelegate;
class SearchResultsModel;

// The result list of the search screen: the two sections of hits with their headers pinned to the top while
// their section scrolls under them, rows laid out in batches as they come into view, a hover highlight, and
// one signal per kind of hit clicked (or activated from the keyboard).
class SearchResultsView : public PinnedHeaderListView
{
    Q_OBJECT
public:
    SearchResultsView(SearchModel* search, ReaderController* reader, QWidget* parent = nullptr);

    SearchResultsModel* resultsModel() const { return m_model; }

Q_SIGNALS:
    void scriptureHitClicked(const ScriptureHit& hit);
    void noteHitClicked(const NoteHit& hit);

protected:
    QRect pinnedRect(QString* section = nullptr) const override;
    void paintPinnedHeader(QPainter* painter, const QRect& rect, const QString& section) const override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void activate(const QModelIndex& index);
    // The first batch of rows laid out fills the viewport even with every row at its shortest, and no more,
    // so the first screen of a new search is drawn without measuring rows below it.
    void fitBatchToViewport();

    SearchResultsModel* m_model;
    SearchResultDelegate* m_delegate;
};
