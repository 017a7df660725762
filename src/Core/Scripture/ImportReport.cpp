/*
 * Measures how much of the canon a parsed version covers and carries the result to and from JSON.
 * make() walks the parsed books once, filling a line per book and the running totals, then looks
 * for canon books that never appeared. toJson() and fromJson() must agree on key names and value
 * types, because reading is strict: the first missing or mistyped field fails the whole report.
 */
#include "Core/Scripture/ImportReport.h"

#include "Core/Canon/Canon.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>
#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

Result<qint64> integerField(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    // The fallback 0.5 has a fraction, so an absent value could not pass for an integer. 12.0 is
    // accepted and 12.5 refused.
    const double number = value.toDouble(0.5);
    if (!value.isDouble() || number != std::trunc(number))
        return fail(QStringLiteral("Missing or malformed integer ") + QLatin1String(key));
    return qint64(number);
}

Result<double> numberField(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isDouble())
        return fail(QStringLiteral("Missing or malformed number ") + QLatin1String(key));
    return value.toDouble();
}

Result<QString> textField(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    // Only the type is checked; an empty string passes.
    if (!value.isString())
        return fail(QStringLiteral("Missing or malformed text ") + QLatin1String(key));
    return value.toString();
}

Result<QStringList> textListField(const QJsonObject& object, const char* key)
{
    // The codec's own error is replaced by one that names the key.
    auto list = JsonCodec<QStringList>::decode(object.value(QLatin1String(key)));
    if (!list)
        return fail(QStringLiteral("Missing or malformed list ") + QLatin1String(key));
    return list.value();
}

QString isoDate(const QDateTime& date)
{
    // The time is converted to UTC first, since the Z is appended as literal text and would
    // otherwise be untrue.
    return date.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('Z');
}

// ISO 8601 internet date-time without fractional seconds: a trailing Z or a numeric offset.
std::optional<QDateTime> parseIsoDate(const QString& text)
{
    // The pattern checks the shape only; a month 13 matches here and is refused by the validity
    // test below.
    static const QRegularExpression pattern(
        QStringLiteral("^(\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2})(Z|[+-]\\d{2}:\\d{2})$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    QDateTime date = QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    if (!date.isValid())
        return std::nullopt;
    const QString zone = match.captured(2);
    int offsetSeconds = 0;
    if (zone != QLatin1String("Z")) {
        // "+05:30" gives 5 * 3600 + 30 * 60 = 19800 seconds. The sign applies to hours and minutes
        // together, so "-05:30" gives -19800.
        const int hours = zone.mid(1, 2).toInt();
        const int minutes = zone.mid(4, 2).toInt();
        offsetSeconds = (hours * 3600 + minutes * 60) * (zone.startsWith(QLatin1Char('-')) ? -1 : 1);
    }
    // Setting the zone keeps the clock reading and changes the instant it stands for; only toUTC()
    // moves the digits. 12:00:00+02:00 becomes 10:00:00 UTC.
    date.setTimeZone(QTimeZone(offsetSeconds));
    return date.toUTC();
}

} // namespace

QJsonObject ImportReport::BookLine::toJson() const
{
    return QJsonObject { { QStringLiteral("bookId"), bookId }, { QStringLiteral("nativeName"), nativeName },
        { QStringLiteral("chapters"), chapters }, { QStringLiteral("canonChapters"), canonChapters },
        { QStringLiteral("verses"), verses }, { QStringLiteral("canonVerses"), canonVerses } };
}

Result<ImportReport::BookLine> ImportReport::BookLine::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return fail(QStringLiteral("A book line is not an object."));
    const QJsonObject object = value.toObject();
    BookLine line;
    // All six fields are decoded before any is checked; the loop then reports the first failure in
    // the order listed. The dereferences at the end rely on that loop having returned on any
    // error.
    auto bookId = textField(object, "bookId");
    auto nativeName = textField(object, "nativeName");
    auto chapters = integerField(object, "chapters");
    auto canonChapters = integerField(object, "canonChapters");
    auto verses = integerField(object, "verses");
    auto canonVerses = integerField(object, "canonVerses");
    for (const Error* error : { bookId ? nullptr : &bookId.error(), nativeName ? nullptr : &nativeName.error(),
             chapters ? nullptr : &chapters.error(), canonChapters ? nullptr : &canonChapters.error(),
             verses ? nullptr : &verses.error(), canonVerses ? nullptr : &canonVerses.error() }) {
        if (error)
            return fail(*error);
    }
    // Filled by position, so the order must follow the member order of BookLine; four of the
    // values are integers, and a swap among them would compile.
    return BookLine { *bookId, *nativeName, *chapters, *canonChapters, *verses, *canonVerses };
}

ImportReport ImportReport::make(const ParsedVersion& parsed, const Canon& canon, int parserVersion, double duration)
{
    ImportReport report;
    report.profile = sourceProfileRawValue(parsed.profile);
    report.parserVersion = parserVersion;
    report.booksFound = int(parsed.books.size());

    // `total` and `covered` grow only for parsed books the canon knows. A wholly absent book
    // therefore does not lower the coverage but shows up in missingBooks: a version holding one
    // complete book reaches 1.0.
    qint64 total = 0;
    qint64 covered = 0;
    QSet<QString> parsedIds;
    for (const ParsedBook& book : parsed.books) {
        parsedIds.insert(book.bookId);
        // Null for a book the canon does not have. Such a book still gets its line, but takes no
        // part in the mismatches or the coverage.
        const Book* canonBook = canon.book(book.bookId);
        BookLine line;
        line.bookId = book.bookId;
        line.nativeName = book.nativeName;
        line.chapters = book.chapters.size();
        // Counts each parsed verse, including repeats and numbers beyond the canon, so this can
        // exceed canonVerses.
        for (const ParsedChapter& chapter : book.chapters)
            line.verses += chapter.verses.size();
        if (canonBook) {
            line.canonChapters = canonBook->chapters;
            for (qint64 count : canonBook->versesPerChapter)
                line.canonVerses += count;
        }
        report.books.append(line);
        if (!canonBook)
            continue;
        if (line.chapters != canonBook->chapters)
            report.chapterMismatches.append(book.bookId + QStringLiteral(": ") + QString::number(line.chapters)
                + QStringLiteral(" chapters (canon ") + QString::number(canonBook->chapters) + QLatin1Char(')'));
        // The canon's verses of the book, one flag each, chapter after chapter: found or not.
        std::vector<qsizetype> firstOfChapter;
        // Chapters of 31, 25 and 24 verses start at 0, 31 and 56, with 80 flags in all. Chapter 2
        // verse 3 is then flag 31 + 2 = 33.
        firstOfChapter.reserve(size_t(canonBook->versesPerChapter.size()));
        qsizetype canonVerses = 0;
        for (qint64 count : canonBook->versesPerChapter) {
            firstOfChapter.push_back(canonVerses);
            // A negative count is taken as zero, so the offsets never run backwards and the
            // vector's size cannot wrap around.
            canonVerses += qsizetype(std::max<qint64>(count, 0));
        }
        std::vector<bool> found(size_t(canonVerses), false);
        for (const ParsedChapter& chapter : book.chapters) {
            for (const ParsedVerse& verse : chapter.verses) {
                const VerseRef& ref = verse.ref;
                // The verse's own reference decides where it counts, not the chapter it was found
                // in. The chapter range has to be tested before versesPerChapter is indexed, and
                // together the tests keep `at` inside the flags.
                if (ref.bookId != book.bookId || ref.chapter < 1 || ref.chapter > qint64(firstOfChapter.size())
                    || ref.verse < 1 || ref.verse > canonBook->versesPerChapter[qsizetype(ref.chapter - 1)])
                    continue;
                const size_t at = size_t(firstOfChapter[size_t(ref.chapter - 1)] + qsizetype(ref.verse - 1));
                // A verse that appears twice counts once, which keeps `covered` from exceeding
                // `total`.
                if (!found[at]) {
                    found[at] = true;
                    ++covered;
                }
            }
        }
        total += canonVerses;
    }
    for (const Book& book : canon.books()) {
        // Books of the `dc` testament are optional: their absence is not reported.
        if (book.testament != Testament::dc && !parsedIds.contains(book.id))
            report.missingBooks.append(book.id);
    }
    // With no canon book parsed the total is zero, and the coverage is 0 instead of a division by
    // zero. 76 of 80 verses found gives 0.95.
    report.verseCoverage = total > 0 ? double(covered) / double(total) : 0.0;
    report.verseLevel = parsed.verseLevel;
    report.frontBackMatter = parsed.frontBackMatter;
    report.warnings = parsed.warnings;
    report.durationSeconds = duration;
    // Whole seconds, as the JSON form keeps them.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    report.importedAt = QDateTime::fromSecsSinceEpoch(now, Qt::UTC);
    return report;
}

QString ImportReport::summary() const
{
    // Rounded to one decimal, so 0.9996 reads "100.0%"; that text alone does not prove that no
    // verse is missing.
    QString line = QString::number(booksFound) + QStringLiteral(" books, verse coverage ")
        + QString::number(verseCoverage * 100.0, 'f', 1) + QLatin1Char('%');
    if (!missingBooks.isEmpty())
        line += QStringLiteral(", ") + QString::number(missingBooks.size())
            + QStringLiteral(" Protestant-canon books missing");
    return line;
}

QJsonObject ImportReport::toJson() const
{
    QJsonArray lines;
    for (const BookLine& line : books)
        lines.append(line.toJson());
    // fromJson() requires each of these keys, so renaming or dropping one here makes it refuse the
    // reports written afterwards.
    return QJsonObject { { QStringLiteral("profile"), profile }, { QStringLiteral("parserVersion"), parserVersion },
        { QStringLiteral("booksFound"), booksFound }, { QStringLiteral("books"), lines },
        { QStringLiteral("missingBooks"), QJsonArray::fromStringList(missingBooks) },
        { QStringLiteral("chapterMismatches"), QJsonArray::fromStringList(chapterMismatches) },
        { QStringLiteral("verseCoverage"), verseCoverage }, { QStringLiteral("verseLevel"), verseLevel },
        { QStringLiteral("frontBackMatter"), QJsonArray::fromStringList(frontBackMatter) },
        { QStringLiteral("warnings"), QJsonArray::fromStringList(warnings) },
        { QStringLiteral("durationSeconds"), durationSeconds }, { QStringLiteral("importedAt"), isoDate(importedAt) } };
}

Result<ImportReport> ImportReport::fromJson(const QJsonValue& value)
{
    // Nothing partial is returned: a caller gets a full report or the first error met. Keys that
    // are not asked for are ignored.
    if (!value.isObject())
        return fail(QStringLiteral("The import report is not an object."));
    const QJsonObject object = value.toObject();
    ImportReport report;

    auto profile = textField(object, "profile");
    if (!profile)
        return fail(profile.error());
    report.profile = *profile;
    auto parserVersion = integerField(object, "parserVersion");
    if (!parserVersion)
        return fail(parserVersion.error());
    report.parserVersion = int(*parserVersion);
    auto booksFound = integerField(object, "booksFound");
    if (!booksFound)
        return fail(booksFound.error());
    report.booksFound = int(*booksFound);

    // An empty array is accepted, an absent one is not. One bad line fails the report.
    const QJsonValue lines = object.value(QLatin1String("books"));
    if (!lines.isArray())
        return fail(QStringLiteral("Missing or malformed list books"));
    for (const QJsonValue& item : lines.toArray()) {
        auto line = BookLine::fromJson(item);
        if (!line)
            return fail(line.error());
        report.books.append(*line);
    }

    // Each key is paired with the address of the field it fills, so a further text list needs only
    // another pair here and its key in toJson().
    for (auto [key, field] : { std::pair { "missingBooks", &report.missingBooks },
             std::pair { "chapterMismatches", &report.chapterMismatches },
             std::pair { "frontBackMatter", &report.frontBackMatter }, std::pair { "warnings", &report.warnings } }) {
        auto list = textListField(object, key);
        if (!list)
            return fail(list.error());
        *field = *list;
    }

    auto coverage = numberField(object, "verseCoverage");
    if (!coverage)
        return fail(coverage.error());
    report.verseCoverage = *coverage;
    const QJsonValue verseLevel = object.value(QLatin1String("verseLevel"));
    // No conversion is made: a 1 or the text "true" is refused.
    if (!verseLevel.isBool())
        return fail(QStringLiteral("Missing or malformed flag verseLevel"));
    report.verseLevel = verseLevel.toBool();
    auto duration = numberField(object, "durationSeconds");
    if (!duration)
        return fail(duration.error());
    report.durationSeconds = *duration;
    auto importedAt = textField(object, "importedAt");
    if (!importedAt)
        return fail(importedAt.error());
    // An offset is accepted on reading, but the stored time is UTC, so writing the report again
    // gives the Z form.
    const auto date = parseIsoDate(*importedAt);
    if (!date)
        return fail(QStringLiteral("importedAt is not an ISO 8601 date"));
    report.importedAt = *date;
    return report;
}
