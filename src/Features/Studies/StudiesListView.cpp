/*
 * Flattens grouped Studies into one list of header and Study rows, then measures, paints and
 * reports clicks on them. The model turns sections into entries that index back into them, and the
 * delegate reads what it needs through the model's roles. Measuring and painting share one text
 * routine, so a row is as tall as what is drawn in it. The view paints its pinned header with the
 * delegate's own header code. Selection is an id held by the model rather than Qt's selection, and
 * a click only reports an id.
 */
#include "Features/Studies/StudiesListView.h"

#include "Features/Controls/SecondaryText.h"

#include <QContextMenuEvent>
#include <QPainter>
#include <QTextLayout>

namespace {

constexpr int kHorizontalMargin = 10;
constexpr int kRowVerticalMargin = 6;
constexpr int kHeaderVerticalMargin = 4;
constexpr int kSpacing = 2;

QFont scaled(const QFont& base, qreal factor, QFont::Weight weight)
{
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * factor);
    font.setWeight(weight);
    return font;
}

QFont headlineFont(const QFont& base)
{
    return scaled(base, 1.0, QFont::DemiBold);
}
QFont captionFont(const QFont& base)
{
    return scaled(base, 0.85, QFont::Normal);
}
QFont caption2Font(const QFont& base)
{
    return scaled(base, 0.78, QFont::Normal);
}

// Lays the text out in at most maxLines lines of the width, the last one elided when text is left over; draws it
// at the origin when a painter is given. Returns the height used.
int drawLines(QPainter* painter, const QPoint& origin, const QString& text, const QFont& font, int width, int maxLines)
{
    if (text.isEmpty())
        return 0;
    const QFontMetrics metrics(font);
    QString flat = text;
    // Line breaks become spaces one for one, so a question typed in several paragraphs flows as
    // one and a line's start and length still index the same characters.
    flat.replace(u'\n', u' ');
    QTextLayout layout(flat, font);
    layout.beginLayout();
    QList<QString> lines;
    int used = 0;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // The width has to be set before the line's length is read; the next line then starts
        // where this one ended.
        line.setLineWidth(width);
        // The last allowed line takes all the text that is left, not just what wraps into it, and
        // is elided only if that is too wide. With maxLines 2 the second line does this, with 1
        // the first.
        if (lines.size() == maxLines - 1) {
            lines << metrics.elidedText(flat.mid(line.textStart()), Qt::ElideRight, width);
            break;
        }
        lines << flat.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    for (const QString& line : std::as_const(lines)) {
        // Text is drawn in the painter's current font, while the layout uses the font argument;
        // callers set the same font on the painter first.
        if (painter)
            painter->drawText(QRect(origin.x(), origin.y() + used, width, metrics.height()),
                Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
        used += metrics.lineSpacing();
    }
    return used;
}

// The same list as shown: labels, Studies and the fields a row draws. Cheaper than comparing whole answers on
// every keystroke.
bool sameDisplay(const QList<StudiesList::Section>& a, const QList<StudiesList::Section>& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype s = 0; s < a.size(); ++s) {
        if (a[s].label != b[s].label || a[s].rows.size() != b[s].rows.size())
            return false;
        for (qsizetype r = 0; r < a[s].rows.size(); ++r) {
            const Study& x = a[s].rows[r].study;
            const Study& y = b[s].rows[r].study;
            // The update time is not drawn. Comparing it lets a Study stored with a new time
            // replace the held copy even when its visible text is the same.
            if (x.id != y.id || x.updatedAt != y.updatedAt || x.title != y.title || x.question != y.question
                || x.tags != y.tags)
                return false;
        }
    }
    return true;
}

} // namespace

void StudiesListModel::setSections(const QList<StudiesList::Section>& sections)
{
    // Skipping the reset for an equal list keeps the view's layout and scroll position and the tag
    // texts already worked out.
    if (sameDisplay(sections, m_sections))
        return;
    // Entries are indexes into the sections, so both change inside one reset and no reader sees
    // entries that point into the old list.
    beginResetModel();
    m_sections = sections;
    m_entries.clear();
    for (int s = 0; s < m_sections.size(); ++s) {
        // Each section adds its header, then its rows: sections of two and one Studies give
        // (0,-1), (0,0), (0,1), (1,-1), (1,0), five list rows in all.
        m_entries.append({ s, -1, {} });
        for (int r = 0; r < m_sections[s].rows.size(); ++r)
            m_entries.append({ s, r, {} });
    }
    endResetModel();
}

void StudiesListModel::setSelectedId(const std::optional<QString>& id)
{
    if (m_selectedId == id)
        return;
    m_selectedId = id;
    // The whole range is reported because the row that loses the selection and the one that gains
    // it both need repainting. An empty list has no valid range to report.
    if (!m_entries.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(m_entries.size()) - 1), { SelectedRole });
}

int StudiesListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

bool StudiesListModel::isHeader(int row) const
{
    return row >= 0 && row < m_entries.size() && m_entries[row].row < 0;
}

const StudiesList::Row* StudiesListModel::studyRow(int row) const
{
    // Out-of-range rows, such as the -1 of an invalid index, give null like headers do, so callers
    // can pass a hit test's row straight in. The pointer reaches into the model's sections and
    // holds until the next reset.
    if (row < 0 || row >= m_entries.size() || m_entries[row].row < 0)
        return nullptr;
    return &m_sections[m_entries[row].section].rows[m_entries[row].row];
}

QVariant StudiesListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_entries.size())
        return {};
    const Entry& entry = m_entries[index.row()];
    const StudiesList::Section& section = m_sections[entry.section];
    // These two roles are answered before headers branch off, because they apply to header and
    // Study rows alike.
    if (role == IsHeaderRole)
        return entry.row < 0;
    if (role == SectionRole)
        return section.label;
    if (entry.row < 0)
        return role == Qt::DisplayRole ? QVariant(section.label) : QVariant();
    const Study& study = section.rows[entry.row].study;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
    case TitleRole:
        return study.title;
    case QuestionRole:
        return study.question;
    case TagsRole:
        // A Study without tags stores an empty string, which still counts as worked out and is not
        // computed again.
        if (!entry.tags) {
            QStringList tags;
            for (const QString& tag : study.tagList())
                tags << u'#' + tag;
            entry.tags = tags.join(u' ');
        }
        return *entry.tags;
    case StudyIdRole:
        return study.id;
    case SelectedRole:
        // With nothing selected the optional is empty and equals no id, so every row answers
        // false.
        return m_selectedId == study.id;
    default:
        return {};
    }
}

// Has to use the font and margins of paintHeader; the pinned header takes its height from here
// too. A text height of 14 gives 14 + 2 * 4 = 22.
int StudiesListDelegate::headerHeight(const QFont& base)
{
    return QFontMetrics(scaled(base, 0.85, QFont::DemiBold)).height() + 2 * kHeaderVerticalMargin;
}

void StudiesListDelegate::paintHeader(
    QPainter* painter, const QRect& rect, const QString& label, const QPalette& palette, const QFont& base)
{
    // The opaque ground matters for the pinned header, which lies over rows scrolling beneath it.
    painter->fillRect(rect, palette.color(QPalette::Window));
    painter->setFont(scaled(base, 0.85, QFont::DemiBold));
    painter->setPen(SecondaryText::color(palette));
    painter->drawText(
        rect.adjusted(kHorizontalMargin, kHeaderVerticalMargin, -kHorizontalMargin, -kHeaderVerticalMargin),
        Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, label);
}

QSize StudiesListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QFont& base = option.font;
    if (index.data(StudiesListModel::IsHeaderRole).toBool())
        return { option.rect.width(), headerHeight(base) };
    // Must match the width, fonts, line limits and spacing in paint, or text is cut off or gaps
    // appear. The floor of 40 keeps wrapping workable in a very narrow list: a width of 50 leaves
    // 30, so 40 is used.
    const int width = std::max(40, option.rect.width() - 2 * kHorizontalMargin);
    // Example: a title line of 17, two question lines of 15 and a tag line of 13 give 12 + 17 + (2
    // + 30) + (2 + 13) = 76.
    int height = kRowVerticalMargin * 2;
    height += drawLines(nullptr, {}, index.data(StudiesListModel::TitleRole).toString(), headlineFont(base), width, 2);
    const QString question = index.data(StudiesListModel::QuestionRole).toString();
    if (!question.isEmpty())
        height += kSpacing + drawLines(nullptr, {}, question, captionFont(base), width, 2);
    const QString tags = index.data(StudiesListModel::TagsRole).toString();
    if (!tags.isEmpty())
        height += kSpacing + drawLines(nullptr, {}, tags, caption2Font(base), width, 1);
    return { option.rect.width(), height };
}

void StudiesListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    painter->save();
    const QFont& base = option.font;
    const QPalette& palette = option.palette;
    if (index.data(StudiesListModel::IsHeaderRole).toBool()) {
        paintHeader(painter, option.rect, index.data(StudiesListModel::SectionRole).toString(), palette, base);
        painter->restore();
        return;
    }
    // Selection comes from the model's role, since the view's own selection is off, and it wins
    // over the hover ground.
    if (index.data(StudiesListModel::SelectedRole).toBool()) {
        QColor accent = palette.color(QPalette::Highlight);
        accent.setAlphaF(0.18);
        painter->fillRect(option.rect, accent);
    } else if (option.state & QStyle::State_MouseOver) {
        QColor hover = palette.color(QPalette::Text);
        hover.setAlphaF(0.05);
        painter->fillRect(option.rect, hover);
    }
    const int width = std::max(40, option.rect.width() - 2 * kHorizontalMargin);
    // The top of the next text block; each block moves it down by the height it used, and an empty
    // question or tag text adds no gap.
    QPoint at(option.rect.left() + kHorizontalMargin, option.rect.top() + kRowVerticalMargin);
    painter->setFont(headlineFont(base));
    painter->setPen(palette.color(QPalette::Text));
    at.ry() += drawLines(painter, at, index.data(StudiesListModel::TitleRole).toString(), headlineFont(base), width, 2);
    const QString question = index.data(StudiesListModel::QuestionRole).toString();
    if (!question.isEmpty()) {
        at.ry() += kSpacing;
        painter->setFont(captionFont(base));
        painter->setPen(SecondaryText::color(palette));
        at.ry() += drawLines(painter, at, question, captionFont(base), width, 2);
    }
    const QString tags = index.data(StudiesListModel::TagsRole).toString();
    if (!tags.isEmpty()) {
        at.ry() += kSpacing;
        painter->setFont(caption2Font(base));
        painter->setPen(palette.color(QPalette::Link));
        drawLines(painter, at, tags, caption2Font(base), width, 1);
    }
    painter->restore();
}

StudiesListView::StudiesListView(QWidget* parent)
    : PinnedHeaderListView(parent)
    , m_model(new StudiesListModel(this))
{
    setObjectName(QStringLiteral("studiesList"));
    setAccessibleName(QStringLiteral("Studies"));
    setFrameShape(QFrame::NoFrame);
    // The view does not take ownership of a delegate, so the parent is what frees it.
    setItemDelegate(new StudiesListDelegate(this));
    setModel(m_model);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Row heights depend on how text wraps, so a change of width has to lay the rows out again.
    setResizeMode(QListView::Adjust);
    // Only the rows scrolled into view are measured, a batch at a time.
    setLayoutMode(QListView::Batched);
    setBatchSize(40);
    // Hover events without a pressed button are what give rows the mouse-over state the delegate
    // paints.
    setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_Hover);
    connect(this, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        if (const StudiesList::Row* row = m_model->studyRow(index.row()))
            Q_EMIT studyClicked(row->study.id);
    });
    // Covers the keyboard. Where the platform activates on a click, one click reports the same id
    // twice. Headers have no Study row and report nothing.
    connect(this, &QAbstractItemView::activated, this, [this](const QModelIndex& index) {
        if (const StudiesList::Row* row = m_model->studyRow(index.row()))
            Q_EMIT studyClicked(row->study.id);
    });
}

QRect StudiesListView::pinnedRect(QString* section) const
{
    // The pinned header is that of the last section whose own header has scrolled above the top; the next
    // header pushes it up as it arrives.
    const int height = StudiesListDelegate::headerHeight(font());
    int pinned = -1;
    std::optional<int> nextTop;
    // The row under the viewport's top edge; an empty list has none and pins nothing.
    const int first = indexAt(QPoint(1, 0)).row();
    if (first < 0)
        return {};
    // The section of the top row, and the next header below it.
    for (int row = first; row >= 0; --row) {
        if (m_model->isHeader(row)) {
            pinned = row;
            break;
        }
    }
    // Starts below the top row, so a header standing at the top is not mistaken for the one that
    // pushes it away.
    for (int row = first + 1; row < m_model->rowCount(); ++row) {
        if (m_model->isHeader(row)) {
            const QRect rect = visualRect(m_model->index(row));
            if (rect.isValid())
                nextTop = rect.top();
            break;
        }
    }
    // A header at top 0 is still wholly visible and needs no pinned copy; at -3 it has begun to
    // leave, and the copy takes over.
    if (pinned < 0 || visualRect(m_model->index(pinned)).top() >= 0)
        return {};
    if (section)
        *section = m_model->index(pinned).data(StudiesListModel::SectionRole).toString();
    return pinnedHeaderRect(height, nextTop);
}

void StudiesListView::paintPinnedHeader(QPainter* painter, const QRect& rect, const QString& section) const
{
    StudiesListDelegate::paintHeader(painter, rect, section, palette(), font());
}

void StudiesListView::contextMenuEvent(QContextMenuEvent* event)
{
    // A click on a header or on empty space finds no Study row, so no menu is asked for.
    if (const StudiesList::Row* row = m_model->studyRow(indexAt(event->pos()).row()))
        Q_EMIT studyMenuRequested(row->study.id, event->globalPos());
}
