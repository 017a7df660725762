/*
 * Reads dotted version texts into lists of numbers and orders them. parts does the reading;
 * compare sets two of its lists side by side, isNewer adds the build as a tie-breaker, and
 * osAtLeast checks the first three groups of the C library's version. Text that doesn't read is an
 * empty result, which each caller settles in its own way.
 */
#include "Core/Update/UpdateVersion.h"

#include <gnu/libc-version.h>

namespace {

bool isBlank(QChar c)
{
    // The platform's whitespace set without line breaks: the space separators and the tab.
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

} // namespace

std::optional<QList<qint64>> UpdateVersion::parts(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    QList<qint64> values;
    // split keeps empty pieces, so "1..2", "1." and a blank text all meet the empty test and give
    // nothing.
    for (const QStringView piece : QStringView(text).mid(begin, end - begin).split(QLatin1Char('.'))) {
        if (piece.isEmpty())
            return std::nullopt;
        qint64 value = 0;
        for (const QChar c : piece) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
            const int digit = c.unicode() - '0';
            // Tested before multiplying, because signed overflow is undefined. After
            // 922337203685477580 a digit 7 still fits the limit, while for 8 the bound drops to
            // 922337203685477579 and the text is refused.
            if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
                return std::nullopt;
            value = value * 10 + digit;
        }
        values.append(value);
    }
    return values;
}

std::optional<int> UpdateVersion::compare(const QString& a, const QString& b)
{
    const auto left = parts(a);
    const auto right = parts(b);
    if (!left || !right)
        return std::nullopt;
    const qsizetype count = std::max(left->size(), right->size());
    for (qsizetype i = 0; i < count; ++i) {
        const qint64 l = i < left->size() ? left->at(i) : 0;
        const qint64 r = i < right->size() ? right->at(i) : 0;
        if (l != r)
            return l < r ? -1 : 1;
    }
    return 0;
}

bool UpdateVersion::isNewer(const QString& version, qint64 build, const QString& than, qint64 thanBuild)
{
    const std::optional<int> order = compare(version, than);
    if (!order)
        return false;
    if (*order != 0)
        return *order > 0;
    return build > thanBuild;
}

QString UpdateVersion::libcVersion()
{
    return QString::fromLatin1(gnu_get_libc_version());
}

bool UpdateVersion::osAtLeast(const QString& minimum, const std::optional<QString>& running)
{
    const QList<qint64> wanted = parts(minimum).value_or(QList<qint64> { 0 });
    // A running version with a suffix ("2.36-9") is read up to its first character that is not a digit or dot.
    QString have = running.value_or(libcVersion());
    qsizetype end = 0;
    while (end < have.size() && (have[end].isDigit() || have[end] == QLatin1Char('.')))
        ++end;
    const QList<qint64> current = parts(have.left(end)).value_or(QList<qint64> { 0 });
    // Later groups are ignored and missing ones count as 0: a minimum of "2.36" against a running
    // "2.36.1" is settled at the third group, 1 above 0.
    for (int i = 0; i < 3; ++i) {
        const qint64 w = i < wanted.size() ? wanted[i] : 0;
        const qint64 c = i < current.size() ? current[i] : 0;
        if (c != w)
            return c > w;
    }
    return true;
}
