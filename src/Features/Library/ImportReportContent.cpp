/*
 * Turns a version's stored import report into display strings, so the dialog only has to lay them
 * out. The heading is set before the report is read, so a version without a readable report still
 * returns a title, with hasReport false and the lists empty.
 */
#include "Features/Library/ImportReportContent.h"

#include "Core/Scripture/ImportReport.h"

ImportReportContent ImportReportContent::of(const VersionRecord& version)
{
    ImportReportContent content;
    content.heading = version.title + QStringLiteral(" (") + version.abbrev + u')';
    const std::optional<ImportReport> report = version.report();
    if (!report)
        return content;
    // The coverage is a fraction scaled to a percentage with one decimal: 0.9987 becomes 99.87 and
    // shows as 99.9%.
    content.hasReport = true;
    // Numbers are written the same way in every locale.
    content.summary = {
        { QStringLiteral("Source layout"), report->profile },
        { QStringLiteral("Books"), QString::number(report->booksFound) },
        { QStringLiteral("Verse coverage"), QString::number(report->verseCoverage * 100, 'f', 1) + u'%' },
        { QStringLiteral("Verse-level"),
            report->verseLevel ? QStringLiteral("Yes") : QStringLiteral("No (chapter navigation only)") },
        { QStringLiteral("Parser"),
            QStringLiteral("v%1, %2 s")
                .arg(report->parserVersion)
                .arg(QString::number(report->durationSeconds, 'f', 2)) },
    };
    // The separator sets the layout of the body: a comma keeps short names in one running text, a
    // newline gives each entry its own line.
    const auto section = [&](const char* title, const QStringList& items, const QString& separator) {
        if (!items.isEmpty())
            content.sections.append({ QLatin1String(title), items.join(separator) });
    };
    section("Missing books", report->missingBooks, QStringLiteral(", "));
    section("Chapter counts differing from canon", report->chapterMismatches, QStringLiteral("\n"));
    section("Front/back matter (not navigable)", report->frontBackMatter, QStringLiteral(", "));
    section("Warnings", report->warnings, QStringLiteral("\n"));
    for (const ImportReport::BookLine& line : report->books) {
        content.books.append({ line.nativeName, QStringLiteral("%1 / %2").arg(line.chapters).arg(line.canonChapters),
            QStringLiteral("%1 / %2").arg(line.verses).arg(line.canonVerses) });
    }
    return content;
}
