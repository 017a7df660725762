/*
 * Trims blanks by narrowing a view, without copying, so the result is valid only while the
 * caller's text lives.
 */
#include "Features/Search/HorizontalSpace.h"

bool HorizontalSpace::isHorizontalSpace(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

QStringView HorizontalSpace::trimmed(QStringView text)
{
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && isHorizontalSpace(text[from]))
        ++from;
    while (to > from && isHorizontalSpace(text[to - 1]))
        --to;
    return text.sliced(from, to - from);
}
