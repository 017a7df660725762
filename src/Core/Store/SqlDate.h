#pragma once

#include <QDateTime>

// DATETIME columns hold "yyyy-MM-dd HH:mm:ss.SSS" in UTC, which sorts in time order.
namespace SqlDate {
inline QString format(const QDateTime& date)
{
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}
inline QDateTime parse(const QString& text)
{
    QDateTime date = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    date.setTimeSpec(Qt::UTC);
    return date;
}
} // namespace SqlDate
