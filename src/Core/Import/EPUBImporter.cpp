/*
 * Parsing and saving run side by side, joined by a feed, so that a book's rows can be written
 * while later books are still being parsed. One Source carries the bytes, the hash, the
 * reservations and the staged copy through the steps: hold the hash, look for a duplicate, open
 * the package, choose an id, stage the copy, write the rows, commit. When the parser finds no
 * Bible, the same Source goes on to a companion save under the id it already holds. Both saves end
 * in store(), which ties the transaction to the placing of the file. A separate sweep matches
 * leftover files to version records.
 */
#include "Core/Import/EPUBImporter.h"

#include "Core/Canon/Canon.h"
#include "Core/Canon/Versification.h"
#include "Core/Companion/CompanionRepository.h"
#include "Core/EPUB/Companion/CompanionParser.h"
#include "Core/EPUB/EPUBPackage.h"
#include "Core/EPUB/EPUBParser.h"
#include "Core/Import/EpubFileReader.h"
#include "Core/Import/ImportReservations.h"
#include "Core/Import/StagedEpubCopy.h"
#include "Core/Import/VersionIdentity.h"
#include "Core/Store/AppDatabase.h"
#include "Core/Store/ParsedBookFeed.h"
#include "Core/Store/ScriptureRepository.h"
#include "Core/Store/StoredEpubPath.h"
#include "Core/Support/AppLog.h"
#include "Core/Support/JsonText.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSet>

#include <malloc.h>

#include <algorithm>
#include <set>
#include <thread>
#include <utility>

// The state of one import. importEPUB fills the first fields and then leaves the object to the
// saving thread until that thread is joined, so no lock guards it. Members are destroyed in
// reverse order: the staged copy goes before the lease that covers its id.
struct EPUBImporter::Source
{
    QString path;
    QString fileName;
    QByteArray bytes;
    QString contentHash;
    QElapsedTimer clock;
    ImportReservations::Lease lease;
    // Set by chooseId and kept when a save fails, so that a companion save after a failed Bible
    // save uses the same id.
    std::optional<QString> id;
    std::optional<StagedEpubCopy> copy;

    double seconds() const { return double(clock.nsecsElapsed()) / 1e9; }
};

namespace {

// Only a duplicate keeps a code of its own (1001), by which a caller can tell it apart. The other
// kinds become code 0 and differ in their text alone.
Failure<Error> failWith(const EPUBError& error)
{
    return fail(
        Error { error.description(), error.kind() == EPUBError::Kind::duplicate ? EPUBImporter::kDuplicateError : 0 });
}

bool isCancelled(const std::atomic_bool* cancelled)
{
    // A null flag means that the import cannot be cancelled.
    return cancelled && cancelled->load();
}

void report(const EPUBImporter::Progress& progress, double fraction, const QString& text)
{
    // Calling an empty std::function throws, and callers may leave the progress callback out.
    if (progress)
        progress(fraction, text);
}

QString nonEmptyOr(const QString& text, const QString& fallback)
{
    return text.isEmpty() ? fallback : text;
}

std::optional<QString> nonEmpty(const QString& text)
{
    // An empty text becomes an absent value, so the record does not hold an empty string as if the
    // file had given one.
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// One hook for the whole process. It is atomic because store() reaches its steps on two threads.
std::atomic<EPUBImporter::SaveStepHook> saveStepHook { nullptr };

void reachedStep(const char* step)
{
    // Loaded once, so the pointer tested is the pointer called even if the hook is changed in
    // between.
    if (const EPUBImporter::SaveStepHook hook = saveStepHook.load())
        hook(step);
}

// The options under which an installed version is imported again: its own id and values.
EPUBImporter::Options optionsOf(const VersionRecord& version)
{
    EPUBImporter::Options options;
    options.versionId = version.id;
    options.title = version.title;
    options.abbrev = version.abbrev;
    options.source = version.source;
    options.sourceId = version.sourceId;
    options.license = version.license;
    options.versificationScheme = version.versificationScheme;
    // The version's own hash is already in the library, so without this the import would be
    // refused as a duplicate of itself.
    options.allowDuplicate = true;
    return options;
}

QString sourceForProfile(SourceProfile profile)
{
    return profile == SourceProfile::generic ? QStringLiteral("user") : sourceProfileRawValue(profile);
}

// The record fields that a Bible and a companion edition fill alike.
VersionRecord baseRecord(const QString& id, const EPUBPackage& package, const QString& filePath,
    const EPUBImporter::Options& options, const QString& contentHash, const QString& epubPath)
{
    // The caller's option comes first, then the package metadata, then a default. Source,
    // versification, verse level, kind and report are left for the two saves to fill, because they
    // differ there.
    const EPUBPackage::Metadata& metadata = package.metadata();
    VersionRecord record;
    record.id = id;
    record.title
        = options.title.value_or(nonEmptyOr(metadata.title, VersionIdentity::fileNameWithoutExtension(filePath)));
    // Derived from the final title, so it must come after the title is set: a title given in the
    // options also shapes the abbreviation.
    record.abbrev = options.abbrev.value_or(VersionIdentity::abbreviation(record.title));
    record.language = nonEmptyOr(metadata.language, QStringLiteral("en"));
    record.sourceId = options.sourceId ? options.sourceId : nonEmpty(metadata.identifier);
    record.license = options.license ? options.license : nonEmpty(metadata.rights);
    record.epubPath = epubPath;
    record.contentHash = contentHash;
    record.importedAt = QDateTime::currentDateTimeUtc();
    record.parserVersion = EPUBImporter::kParserVersion;
    return record;
}

} // namespace

// The canon is kept as a pointer and must outlive the importer. The reservations are looked up
// through m_paths, which is declared earlier and so already set, because the parameter `paths` has
// been moved from by then.
EPUBImporter::EPUBImporter(
    std::shared_ptr<AppDatabase> database, AppPaths paths, const Canon& canon, QString resourcesDirectory)
    : m_database(std::move(database))
    , m_paths(std::move(paths))
    , m_canon(&canon)
    , m_resources(std::move(resourcesDirectory))
    , m_reservations(ImportReservations::forLibrary(m_paths.databaseFile()))
{
}

Result<EPUBImporter::Imported> EPUBImporter::importEPUB(const QString& filePath, const Options& requested,
    const Progress& progress, const std::atomic_bool* cancelled) const
{
    Options options = requested;
    Source source { QFileInfo(filePath).absoluteFilePath(), EpubFileReader::displayName(filePath), {}, {}, {},
        ImportReservations::Lease(m_reservations), std::nullopt, std::nullopt };
    source.clock.start();
    report(progress, 0.0, QStringLiteral("Reading ") + source.fileName);

    // The whole file is taken into memory once. The hash and the parse both rest on these bytes,
    // so a change to the file during the import cannot make them disagree.
    auto contents = EpubFileReader::read(filePath);
    if (!contents)
        return fail(contents.error());
    source.bytes = std::move(contents->bytes);
    source.contentHash = contents->contentHash;

    if (!options.allowDuplicate) {
        // Held until the save commits, so a second import of the same bytes waits and then finds this one.
        if (!m_reservations->holdHash(source.lease, source.contentHash, cancelled))
            return failWith(EPUBError::cancelled());
        // The lookup must follow the hold on the hash. In the other order two imports of the same
        // bytes could both find nothing and both go on.
        auto existing = ScriptureRepository(m_database).versionWithHash(source.contentHash);
        if (!existing)
            return fail(existing.error());
        if (existing->has_value()) {
            const VersionRecord& installed = **existing;
            if (!StoredEpubPath::isMissing(m_paths, installed))
                return failWith(EPUBError::duplicate(installed.id));
            // The same bytes bring back the stored copy that the installed version lost.
            AppLog::info(QStringLiteral("Restoring the missing stored EPUB of ") + installed.id
                + QStringLiteral(" from ") + source.fileName);
            // Replaces all the options of the caller: the installed version keeps its id, title
            // and other values, and a title asked for in this call is not used.
            options = optionsOf(installed);
        }
    }

    auto package = EPUBPackage::open(source.bytes, cancelled);
    if (!package)
        return failWith(package.error());
    if (isCancelled(cancelled))
        return failWith(EPUBError::cancelled());

    // The same scheme goes to the parser and into the saved Bible record, so the stored verse
    // numbering matches the one parsed with.
    const QString scheme = options.versificationScheme.value_or(VersionIdentity::guessScheme(package->metadata()));
    const Versification versification = Versification::load(scheme, m_resources);
    // The save runs beside the parse, on a thread of its own, and writes each book as the parser hands it over.
    ParsedBookFeed feed;
    // Written by the saving thread and read only after the join, which is what makes the unlocked
    // access valid.
    std::optional<Result<Imported>> saved;
    // The thread holds references to locals of this function, and a std::thread destroyed while
    // joinable ends the process. No return may therefore be placed between here and the join. The
    // feed is released after saveBible on its early failures too, so that awaitRelease() below
    // does not depend on the save having read the books.
    std::thread saving([&] {
        saved = saveBible(source, *package, feed, scheme, options, cancelled);
        feed.release();
    });
    auto parsed = EPUBParser(*m_canon, versification).parse(*package, progress, cancelled, [&](const ParsedBook& book) {
        feed.push(book);
    });
    if (parsed && !isCancelled(cancelled))
        report(progress, 0.92, QStringLiteral("Saving"));
    // Called on both outcomes, because the save waits for the end of the feed. A null pointer
    // tells it that no whole version is coming. On success the feed gets the address of the parsed
    // version, which must stay intact until awaitRelease() returns.
    feed.finish(parsed ? &*parsed : nullptr);
    // Freed while the save commits, which waits on the disk, instead of after it; the parse threads' arenas go back
    // to the system with it, so that less is left to unmap when the process ends.
    feed.awaitRelease();
    // Assigning an empty version frees the books but leaves `parsed` a success, so the test after
    // the join still tells which way the parse went.
    if (parsed) {
        *parsed = ParsedVersion();
        malloc_trim(0);
    }
    saving.join();
    // The parse error is looked at before the save's result, since a failed parse makes the save
    // fail as well and is the real cause.
    if (!parsed) {
        const EPUBError::Kind kind = parsed.error().kind();
        // Only these two kinds lead to the companion parser. A cancel or another parse error is
        // returned as it is.
        if (kind == EPUBError::Kind::notABible || kind == EPUBError::Kind::noBooksFound) {
            // The companion parser's own failure carries no text: the Bible parser's error is the one to show.
            auto sections = CompanionParser(*m_canon).parse(*package);
            if (sections)
                return saveCompanion(source, *package, *sections, options, progress, cancelled);
        }
        return failWith(parsed.error());
    }
    if (!*saved)
        return fail(saved->error());
    // Let go only once the rows are committed, so that an import waiting for this hash finds the
    // new version when it looks.
    source.lease.release();
    const Imported& imported = **saved;
    report(progress, 1.0, QStringLiteral("Imported ") + imported.version.abbrev);
    AppLog::info(QStringLiteral("Imported ") + imported.version.id + QStringLiteral(" (") + imported.report.profile
        + QStringLiteral(") in ") + QString::number(source.seconds(), 'f', 2) + QStringLiteral(" s: ")
        + imported.report.summary());
    return imported;
}

// Settles the id in one of three ways: the one already held, the one asked for, or a new one. It
// then stages the file under it. On success both source.id and source.copy are set, and store()
// relies on the copy.
Result<QString> EPUBImporter::chooseId(
    Source& source, const Options& options, const QString& packageTitle, const std::atomic_bool* cancelled) const
{
    Result<QString> id = QString();
    if (source.id) {
        // The id held for an attempt that failed, such as the Bible save of what proves a companion edition.
        id = *source.id;
    } else if (options.versionId) {
        // Checked first, because the id also determines the name of the stored file.
        if (auto checked = StoredEpubPath::checkId(*options.versionId); !checked)
            return fail(checked.error());
        // Two re-imports of one version run one after the other.
        if (!m_reservations->holdId(source.lease, *options.versionId, cancelled))
            return failWith(EPUBError::cancelled());
        id = *options.versionId;
    } else {
        // Ids held by running imports count as taken until those imports have saved.
        id = m_reservations->holdNewId(source.lease, [&](const QSet<QString>& held) -> Result<QString> {
            auto versions = ScriptureRepository(m_database).versions();
            if (!versions)
                return fail(versions.error());
            // A new id must avoid both sets: with "a" held by a running import and "b" in the
            // database, makeId gets {a, b}. The database is read inside the callback, while the
            // held ids are known.
            QSet<QString> taken = held;
            for (const VersionRecord& version : *versions)
                taken.insert(version.id);
            return VersionIdentity::makeId(source.path, packageTitle, taken);
        });
    }
    if (!id)
        return id;
    // Remembered before the steps that can still fail, so a second attempt does not reserve
    // another id.
    source.id = *id;
    if (auto made = m_paths.ensureDirectories(); !made)
        return fail(made.error());
    auto destination = StoredEpubPath::absolutePath(m_paths, *id);
    if (!destination)
        return fail(destination.error());
    auto copy = StagedEpubCopy::stage(source.path, *destination, source.bytes);
    if (!copy)
        return fail(copy.error());
    // Destroys the copy of an earlier attempt, if there was one.
    source.copy.emplace(std::move(copy).value());
    return id;
}

// Rows and file have to succeed together. The file is placed on a second thread while save()
// writes the rows, and the transaction does not commit before that thread is joined and has
// reported success.
Status EPUBImporter::store(Source& source, const std::atomic_bool* cancelled, const std::function<Status()>& save) const
{
    reachedStep("staged");
    // Syncing the copy to disk waits on the disk, so it runs beside the writing of the rows; the rows are committed
    // only once the copy is in place.
    Status placed;
    std::thread placing([&] {
        placed = source.copy->place();
        if (placed)
            reachedStep("placed");
    });
    bool joined = false;
    // May be called more than once: the first call joins, later ones return the same result.
    // `placed` must not be read in any other way, since the thread may still be writing it.
    const auto awaitPlacement = [&]() -> Status {
        if (!joined) {
            placing.join();
            joined = true;
        }
        return placed;
    };
    // The save nests inside this transaction, so a cancel that comes while it runs still rolls it all back. An
    // import that waited for the writer behind others gives up as soon as it has it.
    Status saved = m_database->writer().bulkWrite([&](SqliteConnection&) -> Status {
        if (isCancelled(cancelled))
            return failWith(EPUBError::cancelled());
        // A cancel stops the save's statements where they are.
        Status written = save();
        // Waits inside the transaction, so that a copy that could not be placed turns into a
        // failure here and the rows are rolled back.
        if (auto inPlace = awaitPlacement(); !inPlace)
            return inPlace;
        // A save broken off by a cancel fails with an error of its own. The caller is told of the
        // cancel instead.
        if (!written)
            return isCancelled(cancelled) ? failWith(EPUBError::cancelled()) : written;
        // The last look at the flag. A cancel that comes later no longer stops the commit.
        if (isCancelled(cancelled))
            return failWith(EPUBError::cancelled());
        reachedStep("rows-written");
        return {};
    });
    // Needed again for the paths on which the transaction ended before the wait inside it, such as
    // a cancel seen at its start. Without it the thread would be destroyed unjoined.
    if (auto inPlace = awaitPlacement(); !inPlace)
        return inPlace;
    if (!saved) {
        // The rows are gone, so the copy has no version to belong to.
        source.copy->discard();
        return saved;
    }
    reachedStep("committed");
    if (auto stored = source.copy->commit(); !stored)
        return stored;
    reachedStep("released");
    return {};
}

void EPUBImporter::setSaveStepHook(SaveStepHook hook)
{
    // Replaces the earlier hook for the whole process; null turns the calls off.
    saveStepHook = hook;
}

Result<EPUBImporter::Imported> EPUBImporter::saveBible(Source& source, const EPUBPackage& package, ParsedBookFeed& feed,
    const QString& scheme, const Options& options, const std::atomic_bool* cancelled) const
{
    auto id = chooseId(source, options, package.metadata().title, cancelled);
    if (!id)
        return fail(id.error());

    VersionRecord provisional
        = baseRecord(*id, package, source.path, options, source.contentHash, StoredEpubPath::relativePath(*id).value());
    // The profile is known only after the whole parse, so the record starts with this value and
    // `complete` sets the final one.
    provisional.source = options.source.value_or(QStringLiteral("user"));
    provisional.versificationScheme = scheme;
    provisional.kind = QStringLiteral("bible");
    std::optional<Imported> imported;
    // Once the whole version is parsed: its report and the record as it is stored.
    const auto complete = [&](const ParsedVersion& parsed) -> Result<VersionRecord> {
        // The duration counts from the start of the import to the end of the parse; the commit is
        // not in it.
        const ImportReport importReport = ImportReport::make(parsed, *m_canon, kParserVersion, source.seconds());
        VersionRecord record = provisional;
        record.source = options.source.value_or(sourceForProfile(parsed.profile));
        record.verseLevel = parsed.verseLevel;
        record.importReport = QString::fromUtf8(JsonText::encode(importReport.toJson()));
        record.importedAt = QDateTime::currentDateTimeUtc();
        // Keeps what is stored for the caller as well. The dereference at the end of the function
        // relies on save() having called `complete` before it succeeded.
        imported = Imported { record, importReport };
        return record;
    };
    if (auto saved = store(source, cancelled,
            [&] { return ScriptureRepository(m_database).save(provisional, feed, complete, cancelled); });
        !saved)
        return fail(saved.error());
    return std::move(*imported);
}

Result<EPUBImporter::Imported> EPUBImporter::saveCompanion(Source& source, const EPUBPackage& package,
    const QList<CompanionSection>& sections, const Options& options, const Progress& progress,
    const std::atomic_bool* cancelled) const
{
    auto id = chooseId(source, options, package.metadata().title, cancelled);
    if (!id)
        return fail(id.error());

    // A set of pairs, so a chapter told in several stories counts once: spans over chapters 1 to 3
    // and 3 to 4 of one book give 4 chapters, not 5.
    std::set<std::pair<QString, int>> chapters;
    QSet<QString> books;
    for (const CompanionSection& section : sections) {
        for (const PassageSpan& span : section.spans) {
            books.insert(span.bookId);
            // An end before the start counts as the start chapter alone: start 5 and end 0 give
            // max(5, 0) = 5, hence one pass.
            for (int chapter = span.chapterStart; chapter <= std::max(span.chapterStart, span.chapterEnd); ++chapter)
                chapters.insert({ span.bookId, chapter });
        }
    }
    const QString message = QStringLiteral("Imported as a companion edition: ") + QString::number(sections.size())
        + QStringLiteral(" stories linked to ") + QString::number(chapters.size()) + QStringLiteral(" chapters in ")
        + QString::number(books.size())
        + QStringLiteral(" books. It is read in its own order; each story links to the passages it covers, and "
                         "those chapters show \u201CAlso told in\u201D in your Bibles.");

    // Filled by hand, because a companion edition has no ParsedVersion from which
    // ImportReport::make could work.
    ImportReport importReport;
    importReport.profile = QStringLiteral("companion");
    importReport.parserVersion = kParserVersion;
    importReport.booksFound = int(books.size());
    importReport.verseCoverage = 0;
    importReport.verseLevel = false;
    importReport.warnings = { message };
    importReport.durationSeconds = source.seconds();
    // Built from whole seconds, which drops the milliseconds.
    importReport.importedAt = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC);

    VersionRecord record
        = baseRecord(*id, package, source.path, options, source.contentHash, StoredEpubPath::relativePath(*id).value());
    record.source = options.source.value_or(package.metadata().identifier.contains(QStringLiteral("gutenberg"))
            ? QStringLiteral("gutenberg")
            : QStringLiteral("user"));
    // Fixed for companion editions; the versification option is not consulted here.
    record.versificationScheme = QStringLiteral("kjv");
    record.verseLevel = false;
    record.importReport = QString::fromUtf8(JsonText::encode(importReport.toJson()));
    record.kind = QStringLiteral("companion");

    report(progress, 0.92, QStringLiteral("Saving"));
    // The sections are complete, so no feed is needed. The repository call is not given the cancel
    // flag; store() tests it before and after.
    if (auto saved = store(source, cancelled, [&] { return CompanionRepository(m_database).save(record, sections); });
        !saved)
        return fail(saved.error());
    source.lease.release();
    report(progress, 1.0, QStringLiteral("Imported ") + record.abbrev + QStringLiteral(" (companion)"));
    AppLog::info(QStringLiteral("Imported ") + record.id + QStringLiteral(" as a companion edition: ") + message);
    return Imported { record, importReport };
}

// Supplies the sweep with two answers from the database: whether a version names a file, and
// whether a version is still waiting for a staged copy. The callbacks refer to locals of this
// function, so they are valid only during this call.
void EPUBImporter::removeAbandonedCopies(const AppPaths& paths, const std::shared_ptr<AppDatabase>& database)
{
    // A path that cannot be resolved becomes an empty name, which matches no real file.
    const auto fileName = [&](const Result<QString>& file) { return file ? QFileInfo(*file).fileName() : QString(); };
    StagedEpubCopy::Owners owners;
    owners.names = [&](const QString& name) -> std::optional<bool> {
        auto versions = ScriptureRepository(database).versions();
        // No answer is different from "no": an unreadable database must not make every stored copy
        // look abandoned.
        if (!versions)
            return std::nullopt;
        // Both the stored path and the id's own name count, so no file a version might be read from goes.
        return std::any_of(versions->cbegin(), versions->cend(), [&](const VersionRecord& version) {
            return fileName(StoredEpubPath::fileOf(paths, version)) == name
                || fileName(StoredEpubPath::absolutePath(paths, version.id)) == name;
        });
    };
    owners.awaits = [&](const QString& name, const QString& stagedPath) {
        auto versions = ScriptureRepository(database).versions();
        if (!versions)
            return false;
        for (const VersionRecord& version : *versions) {
            if (fileName(StoredEpubPath::fileOf(paths, version)) != name || !version.contentHash)
                continue;
            // The file is read and hashed only after a version matched by name. Equal hashes show
            // that the staged bytes are the ones that version was saved from.
            auto staged = EpubFileReader::read(stagedPath);
            return staged && staged->contentHash == *version.contentHash;
        }
        return false;
    };
    const StagedEpubCopy::Swept swept = StagedEpubCopy::removeAbandoned(paths.epubsDir(), owners);
    if (swept.removed > 0)
        AppLog::info(QStringLiteral("Removed copies left by interrupted imports: ") + QString::number(swept.removed));
    if (swept.completed > 0)
        AppLog::info(QStringLiteral("Stored the copies of imports interrupted after their save: ")
            + QString::number(swept.completed));
}

Result<EPUBImporter::Imported> EPUBImporter::reimport(
    const VersionRecord& version, const Progress& progress, const std::atomic_bool* cancelled) const
{
    auto file = StoredEpubPath::fileOf(m_paths, version);
    if (!file)
        return fail(file.error());
    // The file read may be the very one the new copy replaces. That works because importEPUB has
    // all its bytes in memory before the placing starts.
    return importEPUB(*file, optionsOf(version), progress, cancelled);
}

Result<EPUBImporter::Imported> EPUBImporter::reimport(const VersionRecord& version, const QString& filePath,
    const Progress& progress, const std::atomic_bool* cancelled) const
{
    // The bytes may differ from those first imported; the id and the values still come from the
    // record.
    return importEPUB(filePath, optionsOf(version), progress, cancelled);
}
