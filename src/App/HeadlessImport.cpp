#include "App/HeadlessImport.h"

#include "Core/Backup/BackupService.h"
#include "Core/Canon/Canon.h"
#include "Core/Import/EPUBImporter.h"
#include "Core/Import/EpubFileReader.h"
#include "Core/Store/AppDatabase.h"
#include "Core/Store/LibraryLock.h"
#include "Core/Support/AppPaths.h"
#include "Core/Support/LocalFileName.h"

#include <QDir>
#include <QFileInfo>

#include <cstdio>

namespace {

constexpr int kMaxWarnings = 20;

// Each file gets its lines, so nothing from a file name or a message may start another: control characters
// (and the backslash that introduces their escapes) are written as C escapes.
QString escaped(const QString& text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        switch (unit) {
        case u'\\':
            result += QStringLiteral("\\\\");
            continue;
        case u'\n':
            result += QStringLiteral("\\n");
            continue;
        case u'\r':
            result += QStringLiteral("\\r");
            continue;
        case u'\t':
            result += QStringLiteral("\\t");
            continue;
        default:
            break;
        }
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line
            || category == QChar::Separator_Paragraph)
            result += unit < 0x100 ? QStringLiteral("\\x%1").arg(unsigned(unit), 2, 16, QLatin1Char('0'))
                                   : QStringLiteral("\\u%1").arg(unsigned(unit), 4, 16, QLatin1Char('0'));
        else
            result += c;
    }
    return result;
}

void printLine(const QString& line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fputs(bytes.constData(), stdout);
}

void printImported(const QString& name, const EPUBImporter::Imported& imported)
{
    const ImportReport& report = imported.report;
    printLine(name + QStringLiteral(" \u2192 ") + imported.version.id + QStringLiteral(" [") + imported.version.abbrev
        + QStringLiteral("] profile=") + report.profile + QLatin1Char(' ')
        + QString::number(report.durationSeconds, 'f', 2) + QStringLiteral(" s"));
    printLine(QStringLiteral("  ") + report.summary());
    QStringList books;
    for (const ImportReport::BookLine& line : report.books)
        books << line.bookId + QLatin1Char('(') + QString::number(line.chapters) + QLatin1Char(')');
    printLine(QStringLiteral("  books: ") + books.join(QLatin1Char(' ')));
    if (!report.missingBooks.isEmpty())
        printLine(QStringLiteral("  missing: ") + report.missingBooks.join(QLatin1Char(' ')));
    if (!report.chapterMismatches.isEmpty())
        printLine(QStringLiteral("  chapter mismatches: ") + report.chapterMismatches.join(QStringLiteral("; ")));
    for (const QString& warning : report.warnings.mid(0, kMaxWarnings))
        printLine(QStringLiteral("  warning: ") + warning);
}

} // namespace

int32_t HeadlessImport::run(const QStringList& files, bool reimport)
{
    const AppPaths& paths = AppPaths::shared();
    // A swap in progress finishes before the lock is had, and none starts while it is held. A restore staged or
    // left half done is the window's to finish: the import would go into a library that is about to be set aside.
    // Nothing is made in the data root before that is known (the lock's own file aside): a standard folder made
    // where the swap has yet to move one in would stop it.
    std::unique_ptr<LibraryLock> lock;
    if (!paths.root().isEmpty() && QFileInfo(paths.root()).isDir()) {
        auto locked = LibraryLock::acquire(paths.root(), LibraryLock::Mode::Shared, AppDatabase::kLockWaitMs);
        if (locked)
            lock = std::move(locked).value();
    }
    if (BackupService::hasPendingRestore(paths)) {
        printLine(QStringLiteral("Could not open library: a restore from a backup has not finished yet. Start "
                                 "Verdanth to finish it, then import again."));
        return 2;
    }
    auto database = AppDatabase::open(paths);
    if (!database) {
        printLine(QStringLiteral("Could not open library: ") + database.error().message);
        return 2;
    }
    EPUBImporter::removeAbandonedCopies(AppPaths::shared(), *database);
    // Nothing else in this process reads the library while a file is saved.
    (*database)->writer().allowDirectBulkWrites(true);
    if (files.isEmpty())
        return 0;
    const EPUBImporter importer(*database, AppPaths::shared(), Canon::shared());
    EPUBImporter::Options options;
    options.allowDuplicate = reimport;
    bool failed = false;
    for (const QString& file : files) {
        // An empty argument names no file; made absolute it would name the current folder.
        const QString path = file.isEmpty() ? QString() : LocalFileName::absolute(file);
        const QString name = escaped(EpubFileReader::displayName(path));
        // This runs on the headless body's own thread, never the main one (see Main::runHeadless).
        auto result = importer.importEPUB(path, options);
        if (result) {
            printImported(name, *result);
        } else {
            printLine(name + QStringLiteral(": FAILED \u2014 ") + escaped(result.error().message));
            failed = true;
        }
        std::fflush(stdout);
    }
    return failed ? 1 : 0;
}
