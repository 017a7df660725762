/*
 * Holds the loaded items once and describes what is shown as lists of positions into them.
 * setItems() orders the positions both ways and drops what was kept for the previous items, while
 * setFilters() only takes new filters; both end in refilter(), which picks the rows inside a model
 * reset. data() turns a row into a position and that into an item, with texts() preparing the
 * shown texts on demand. Positions lose their meaning when m_items is replaced, so the lists of
 * them are rebuilt together.
 */
#include "Features/Annotations/AnnotationsIndexRows.h"

#include <QLocale>

namespace {

// The body's first three lines, as plain text, broken where the text breaks.
QString threeLines(const QString& body)
{
    // A body of five lines yields the first three with no mark of the cut.
    QStringList lines = body.split(QLatin1Char('\n'));
    if (lines.size() > 3)
        lines = lines.mid(0, 3);
    return lines.join(QChar::LineSeparator);
}

} // namespace

AnnotationsIndexRows::AnnotationsIndexRows(QObject* parent)
    : QAbstractListModel(parent)
{
}

void AnnotationsIndexRows::setItems(QList<AnnotationsIndexModel::Item> items)
{
    beginResetModel();
    m_items = std::move(items);
    m_canonical = AnnotationsIndexModel::order(m_items, QStringLiteral("canonical"));
    m_newest = AnnotationsIndexModel::order(m_items, QStringLiteral("date"));
    // One unprepared entry for each item, indexed by item position and not by row, so a filter
    // change keeps the texts already made.
    m_texts = QList<Texts>(m_items.size());
    m_found.clear();
    refilter();
    endResetModel();
}

void AnnotationsIndexRows::setFilters(const AnnotationsIndexModel::Filters& filters)
{
    beginResetModel();
    m_filters = filters;
    refilter();
    endResetModel();
}

void AnnotationsIndexRows::refilter()
{
    // A repeat of kept filters reuses their rows and moves to the back, so the entry dropped at
    // the limit is the one chosen longest ago.
    for (qsizetype i = m_found.size() - 1; i >= 0; --i) {
        if (m_found[i].filters == m_filters) {
            m_rows = m_found[i].rows;
            m_found.move(i, m_found.size() - 1);
            return;
        }
    }
    const QString lowerText = m_filters.text.toLower();
    // The fewest rows that surely hold every match: those of an earlier text the new one contains, under the
    // same other filters and order.
    const QList<qsizetype>* candidates = m_filters.sort == QLatin1String("date") ? &m_newest : &m_canonical;
    // If "lo" left 40 rows, "love" tests those 40 instead of the whole list. Kept rows are already
    // in the wanted order, so the result needs no sorting.
    for (const Found& found : m_found) {
        const AnnotationsIndexModel::Filters& f = found.filters;
        if (f.kind == m_filters.kind && f.book == m_filters.book && f.color == m_filters.color
            && f.sort == m_filters.sort && found.rows.size() < candidates->size()
            && lowerText.contains(found.lowerText))
            candidates = &found.rows;
    }
    QList<qsizetype> rows;
    for (qsizetype position : *candidates) {
        if (AnnotationsIndexModel::matches(m_items[position], m_filters, lowerText))
            rows.append(position);
    }
    m_rows = rows;
    // candidates may point into m_found, so an entry is removed only after the loop above has
    // finished with it.
    if (m_found.size() == kFoundLimit)
        m_found.removeFirst();
    m_found.append(Found { m_filters, lowerText, std::move(rows) });
}

QList<AnnotationsIndexModel::Item> AnnotationsIndexRows::shown() const
{
    QList<AnnotationsIndexModel::Item> out;
    out.reserve(m_rows.size());
    for (qsizetype position : m_rows)
        out.append(m_items[position]);
    return out;
}

int AnnotationsIndexRows::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

const AnnotationsIndexRows::Texts& AnnotationsIndexRows::texts(qsizetype position) const
{
    Texts& texts = m_texts[position];
    if (!texts.ready) {
        const AnnotationsIndexModel::Item& item = m_items[position];
        texts.body = threeLines(item.body);
        texts.date = QLocale().toString(item.date.toLocalTime(), QLocale::ShortFormat);
        texts.ready = true;
    }
    return texts;
}

QVariant AnnotationsIndexRows::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const qsizetype position = m_rows[index.row()];
    const AnnotationsIndexModel::Item& item = m_items[position];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return item.label;
    case BodyRole:
        return texts(position).body;
    case DateRole:
        return texts(position).date;
    case IsNoteRole:
        return item.isNote;
    case SwatchRole:
        return AnnotationsIndexModel::swatch(item.color);
    default:
        return {};
    }
}
