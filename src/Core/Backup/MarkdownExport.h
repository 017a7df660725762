#pragma once

#include "Core/Support/Result.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>

class AppDatabase;

// The two readable documents made from the library: every verse note, and every Study. LF line ends; stored
// Markdown, titles and tags go in exactly as stored. Only reads the database, synchronously on the caller's thread.
class MarkdownExport
{
public:
    struct Options
    {
        std::function<QDateTime()> clock = [] { return QDateTime::currentDateTimeUtc(); };
        // An ICU locale id such as "en_US"; empty: the user's.
        QString locale;
        // An IANA zone id; empty: the user's.
        QByteArray timeZone;
    };

    explicit MarkdownExport(std::shared_ptr<AppDatabase> database);
    MarkdownExport(std::shared_ptr<AppDatabase> database, Options options);

    // "# Verdanth — Notes", the date line, then each note under its range's label, in canonical order.
    Result<QString> notes() const;
    // "# Verdanth — Studies", the date line, then each Study, the oldest first.
    Result<QString> studies() const;

    // "Exported December 15, 2026 at 8:40 PM." in the locale's long date and short time.
    static QString dateLine(const QDateTime& moment, const QString& locale, const QByteArray& timeZone);

private:
    QString header(const QString& title) const;

    std::shared_ptr<AppDatabase> m_database;
    Options m_options;
};
