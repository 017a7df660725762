#include "Features/Library/CSV.h"

// The characters that steer the reader are all single UTF-16 units, and a surrogate never equals one of them,
// so walking UTF-16 units treats the text exactly as walking its Unicode scalars would.
QList<QStringList> CSV::parse(const QString& text)
{
    QList<QStringList> rows;
    QStringList row;
    QString cell;
    bool inQuotes = false;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text.at(i);
        if (inQuotes) {
            if (c != u'"') {
                cell += c;
                continue;
            }
            if (i + 1 < size && text.at(i + 1) == u'"') {
                cell += u'"';
                ++i;
                continue;
            }
            inQuotes = false; // the next character is read outside quotes
            continue;
        }
        switch (c.unicode()) {
        case u'\n':
            row.append(cell);
            rows.append(row);
            row.clear();
            cell.clear();
            break;
        case u'\r':
        case 0xFEFF:
            break;
        case u'"':
            inQuotes = true;
            break;
        case u',':
            row.append(cell);
            cell.clear();
            break;
        default:
            cell += c;
        }
    }
    if (!cell.isEmpty() || !row.isEmpty()) {
        row.append(cell);
        rows.append(row);
    }
    return rows;
}
