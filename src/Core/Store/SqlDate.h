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
    // The stored form read by hand: the format-string parser is slow when thousands of rows are read.
    if (text.size() == 23 && text[4] == u'-' && text[7] == u'-' && text[10] == u' ' && text[13] == u':'
        && text[16] == u':' && text[19] == u'.') {
        const auto number = [&](int at, int length) {
            int value = 0;
            for (int i = at; i < at + length; ++i) {
                const char16_t c = text[i].unicode();
                if (c < u'0' || c > u'9')
                    return -1;
                value = value * 10 + (c - u'0');
            }
            return value;
        };
        const QDate day(number(0, 4), number(5, 2), number(8, 2));
        const QTime time(number(11, 2), number(14, 2), number(17, 2), number(20, 3));
        if (day.isValid() && time.isValid())
            return QDateTime(day, time, Qt::UTC);
    }
    QDateTime date = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    date.setTimeSpec(Qt::UTC);
    return date;
}
} // namespace SqlDate
