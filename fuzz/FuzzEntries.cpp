/*
 * Holds the fuzz entries and the table that names them. Package entries pass their input through
 * fuzzArchive, which keeps a ZIP as it is or builds one from text sections, while the others take
 * the bytes directly. Most entries discard their results and look only for crashes; the search and
 * unpacking entries also check a rule and abort when it is broken, which makes the fuzzer record
 * the input.
 */
#include "FuzzEntries.h"

#include "Core/EPUB/ZipBuilder.h"
#include "FtsProbe.h"

#include "Core/Canon/Canon.h"
#include "Core/Canon/ReferenceParser.h"
#include "Core/Canon/Versification.h"
#include "Core/EPUB/Companion/CompanionParser.h"
#include "Core/EPUB/EPUBPackage.h"
#include "Core/EPUB/EPUBParser.h"
#include "Core/Store/FtsQueryBuilder.h"
#include "Core/Update/UpdateManifest.h"
#include "Core/Update/UpdateStager.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

QByteArray bytesOf(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

void openPackage(const uint8_t* data, size_t size)
{
    // Input that does not open as a package is an ordinary outcome, so the entry just returns.
    auto package = EPUBPackage::open(fuzzArchive(data, size));
    if (!package)
        return;
    // Every read the parsers make of a package: single documents, the spine in one pass, and raw bytes.
    (void)package->strings(package->spine());
    for (const EPUBPackage::TOCEntry& entry : package->toc())
        (void)package->string(entry.path);
    if (!package->spine().isEmpty())
        (void)package->data(package->spine().first());
}

void parseVersion(const uint8_t* data, size_t size)
{
    auto package = EPUBPackage::open(fuzzArchive(data, size));
    if (!package)
        return;
    EPUBParser parser(Canon::shared(), Versification::kjv());
    // A single thread keeps the order of work the same from run to run, so that a failing input
    // can be replayed.
    parser.setThreadCount(1);
    (void)parser.parse(*package);
}

void parseCompanion(const uint8_t* data, size_t size)
{
    auto package = EPUBPackage::open(fuzzArchive(data, size));
    if (!package)
        return;
    (void)CompanionParser(Canon::shared()).parse(*package);
}

// The first byte chooses whole-word matching; the rest is the typed text. The expression must run on FTS5, or have
// one of the forms the query language knowingly passes on.
void translateSearch(const uint8_t* data, size_t size)
{
    // Without a first byte there is no flag to read, and size - 1 would wrap around to a huge
    // length.
    if (size == 0)
        return;
    // Only the lowest bit counts: the character '1' (0x31) turns whole-word matching on and '0'
    // (0x30) leaves it off.
    const bool wholeWord = data[0] & 1;
    const QString text = QString::fromUtf8(bytesOf(data + 1, size - 1));
    const std::optional<QString> expression = FtsQueryBuilder::translate(text, wholeWord);
    if (!expression)
        return;
    static const FtsProbe probe;
    const std::optional<QString> error = probe.error(*expression);
    // Aborts on a mismatch in either direction: FTS5 rejected an expression of no known failing
    // form, or accepted one that was predicted to fail.
    if (error.has_value() != FtsProbe::hasKnownFailureForm(*expression)) {
        std::fprintf(stderr, "text: %s\nexpression: %s\nFTS5: %s\n", text.toUtf8().constData(),
            expression->toUtf8().constData(), error ? error->toUtf8().constData() : "accepted");
        std::abort();
    }
}

void parseReference(const uint8_t* data, size_t size)
{
    static const ReferenceParser parser(Canon::shared());
    const QString text = QString::fromUtf8(bytesOf(data, size));
    (void)parser.suggestions(text, QStringLiteral("JHN"), 12);
    (void)parser.suggestions(text, std::nullopt, 1);
}

// The feed as served over https and as read from a file (where file addresses are allowed).
void parseUpdateFeed(const uint8_t* data, size_t size)
{
    const QByteArray bytes = bytesOf(data, size);
    (void)UpdateManifest::parse(bytes, QUrl(QStringLiteral("https://updates.example.org/feed.json")));
    (void)UpdateManifest::parse(bytes, QUrl::fromLocalFile(QStringLiteral("/srv/updates/feed.json")));
}

// An update archive unpacked and validated in a private folder; nothing may appear outside it.
void unpackUpdate(const uint8_t* data, size_t size)
{
    // One folder serves all runs of the process, so each run has to leave it as it found it.
    static const QTemporaryDir root;
    const QString archive = root.filePath(QStringLiteral("update.zip"));
    const QString folder = root.filePath(QStringLiteral("app"));
    QFile file(archive);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    file.write(fuzzArchive(data, size));
    file.close();
    if (UpdateStager::unzip(archive, folder))
        (void)UpdateStager::validate(folder, QStringLiteral("org.verdanth.Verdanth"), QStringLiteral("1.5"), 30);
    // Only update.zip and app belong here. An entry named ../x would land beside them as a third,
    // and hidden files are listed so that a dot name counts too.
    const QStringList entries = QDir(root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    if (entries.size() > 2) {
        std::fprintf(
            stderr, "unpacking wrote outside its folder: %s\n", entries.join(QLatin1Char(' ')).toUtf8().constData());
        std::abort();
    }
    // Done after a failed unpacking as well, so that a half-written folder cannot influence the
    // next input.
    QDir(folder).removeRecursively();
}

// Gives an entry its size limit at compile time, so the result is still a plain function that fits
// FuzzTarget::run. An input of exactly Max bytes is still run.
template <void (*Entry)(const uint8_t*, size_t), size_t Max> void bounded(const uint8_t* data, size_t size)
{
    if (size <= Max)
        Entry(data, size);
}

} // namespace

const std::vector<FuzzTarget>& fuzzTargets()
{
    // Each limit stands twice, as the published maximum and as the template argument; change both
    // together. 1 << 20 is 1,048,576 bytes.
    static const std::vector<FuzzTarget> targets = {
        { "epub_package", 1 << 20, bounded<openPackage, 1 << 20> },
        { "epub_parse", 1 << 20, bounded<parseVersion, 1 << 20> },
        { "companion", 1 << 20, bounded<parseCompanion, 1 << 20> },
        { "search_query", 4096, bounded<translateSearch, 4096> },
        { "reference", 1024, bounded<parseReference, 1024> },
        { "update_feed", 1 << 20, bounded<parseUpdateFeed, 1 << 20> },
        { "update_unpack", 1 << 20, bounded<unpackUpdate, 1 << 20> },
    };
    return targets;
}

const FuzzTarget* findFuzzTarget(std::string_view name)
{
    for (const FuzzTarget& target : fuzzTargets()) {
        if (name == target.name)
            return &target;
    }
    // Null for an unknown name. A found pointer stays valid because the table is static and never
    // changes.
    return nullptr;
}

QByteArray fuzzArchive(const uint8_t* data, size_t size)
{
    const QByteArray input = bytesOf(data, size);
    if (input.startsWith("PK"))
        return input;
    ZipBuilder zip;
    // For "@@ a\nX\n@@ b\nY" the first name ends at 4 and the next header starts at 6, giving
    // entry a with content X; the second round gives b with Y. Text before the first header is
    // dropped, and input with no header builds an archive without entries.
    qsizetype start = input.startsWith("@@ ") ? 0 : input.indexOf("\n@@ ");
    while (start >= 0) {
        if (input[start] == '\n')
            ++start;
        const qsizetype nameEnd = input.indexOf('\n', start);
        const QByteArray name = input.mid(start + 3, nameEnd < 0 ? -1 : nameEnd - start - 3);
        const qsizetype next = nameEnd < 0 ? -1 : input.indexOf("\n@@ ", nameEnd);
        // The last section has no next header, and a length of -1 makes mid take everything up to
        // the end.
        const QByteArray content
            = nameEnd < 0 ? QByteArray() : input.mid(nameEnd + 1, next < 0 ? -1 : next - nameEnd - 1);
        zip.add({ .name = name,
            .data = content,
            .deflate = false,
            .utf8Flag = true,
            .crcOverride = std::nullopt,
            .declaredSizeOverride = std::nullopt,
            .unixMode = std::nullopt });
        start = next;
    }
    return zip.build();
}
