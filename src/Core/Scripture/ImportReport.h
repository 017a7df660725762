#pragma once

#include "Core/Scripture/ParsedVersion.h"
#include "Core/Support/JsonText.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

class Canon;

// The account of one import: what was found against the canon. Stored as JSON with the version and shown in the
// library settings; the headless import prints its summary.
struct ImportReport
{
    struct BookLine
    {
        QString bookId;
        QString nativeName;
        qint64 chapters = 0;
        qint64 canonChapters = 0; // 0 when the canon does not know the id
        qint64 verses = 0;
        qint64 canonVerses = 0; // 0 when the canon does not know the id

        QJsonObject toJson() const;
        static Result<BookLine> fromJson(const QJsonValue& value);
        friend bool operator==(const BookLine&, const BookLine&) = default;
    };

    // The source profile's raw value, or "companion" for a companion edition.
    QString profile;
    int parserVersion = 0;
    int booksFound = 0;
    QList<BookLine> books;
    // Old and New Testament ids the import lacks, in canon order.
    QStringList missingBooks;
    // "GEN: 49 chapters (canon 50)"
    QStringList chapterMismatches;
    // Share of the recognised books' canonical verses that were found, 0 to 1.
    double verseCoverage = 0;
    bool verseLevel = false;
    QStringList frontBackMatter;
    QStringList warnings;
    double durationSeconds = 0;
    // Whole seconds, UTC.
    QDateTime importedAt;

    static ImportReport make(const ParsedVersion& parsed, const Canon& canon, int parserVersion, double duration);

    // "27 books, verse coverage 98.6%, 39 Protestant-canon books missing"
    QString summary() const;

    // Every key is required when reading; importedAt is ISO 8601 internet date-time text to whole seconds.
    QJsonObject toJson() const;
    static Result<ImportReport> fromJson(const QJsonValue& value);

    friend bool operator==(const ImportReport&, const ImportReport&) = default;
};

template <> struct JsonCodec<ImportReport>
{
    static QJsonValue encode(const ImportReport& report) { return report.toJson(); }
    static Result<ImportReport> decode(const QJsonValue& value) { return ImportReport::fromJson(value); }
};
