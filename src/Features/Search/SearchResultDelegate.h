#pragma once

#include "Features/Search/HighlightedSnippet.h"

#include <QHash>
#include <QStyledItemDelegate>
#include <QTextLayout>

#include <memory>

// Draws the result list's rows: pinned-style section headers, and hit rows of a headline (the reference and
// version, or a kind symbol and title) over a snippet of at most three lines whose matches are bold in the
// accent colour. Snippets are laid out with QTextLayout formats over literal text, never read as markup.
// Laid-out snippets are kept per hit and width until the list changes.
class SearchResultDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    static constexpr int kInset = 14;
    static constexpr int kRowPadding = 6;
    static constexpr int kSnippetLines = 3;
    static constexpr int kBottomSpace = 12;

    explicit SearchResultDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The snippet's runs as a layout of at most maxLines lines at the width; the last line leaves room for an
    // ellipsis when text is cut. Returns the height used and whether the text was cut.
    struct SnippetLayout
    {
        qreal height = 0;
        bool truncated = false;
    };
    static SnippetLayout layoutSnippet(QTextLayout& layout, const QList<SnippetRun>& runs, const QFont& font,
        const QColor& accent, qreal width, int maxLines);

    static QFont headerFont(const QFont& base);
    static QFont headlineFont(const QFont& base);
    static QFont captionFont(const QFont& base);
    static void paintHeader(
        QPainter* painter, const QRect& rect, const QString& title, const QPalette& palette, const QFont& base);
    static int headerHeight(const QFont& base);
    // No hit row is shorter than this: a headline over one line of snippet.
    static int shortestHitHeight(const QFont& base);

    void forgetHeights() const { m_snippets.clear(); }

private:
    struct LaidOutSnippet
    {
        QTextLayout layout;
        SnippetLayout size;
    };
    int rowWidth(const QStyleOptionViewItem& option) const;
    // The snippet of a row laid out at a width, made once for measuring and drawing alike.
    const LaidOutSnippet& snippet(const QModelIndex& index, const QFont& font, const QColor& accent, int width) const;

    mutable QHash<QString, std::shared_ptr<LaidOutSnippet>> m_snippets;
};
