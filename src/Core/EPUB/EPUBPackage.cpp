/*
 * Reads an EPUB from bytes in memory: open() goes from the container to the package document, then
 * to metadata, manifest, spine and a table of contents taken from the nav document or, if that
 * gives no entries, the NCX. The resulting package keeps the archive bytes, and its later reads
 * open them afresh. ZIP failures become EPUBError values on the way out. The opening and each
 * utf8Strings() call have their own byte budget, which their entries share; data(), string() and
 * head() apply only the limit per entry.
 */
#include "Core/EPUB/EPUBPackage.h"

#include "Core/EPUB/PackageXml.h"
#include "Core/EPUB/Utf8Text.h"
#include "Core/EPUB/WorkerPool.h"
#include "Core/EPUB/ZipArchive.h"

#include <QJsonValue>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include <strings.h>

namespace {

const QString kContainerPath = QStringLiteral("META-INF/container.xml");

// For kTooLarge the ZIP error's message is taken as the entry's path. The byte limits come from
// the caller's Limits, so these must be the ones the extraction ran with. A code not listed here
// keeps its own text as readFailed.
EPUBError fromZipError(const Error& error, const EPUBPackage::Limits& limits)
{
    if (error.code == ZipArchive::kTooLarge)
        return EPUBError::entryTooLarge(error.message, limits.maxEntryBytes);
    if (error.code == ZipArchive::kTotalTooLarge)
        return EPUBError::archiveTooLarge(limits.maxTotalBytes);
    if (error.code == ZipArchive::kNotAZip)
        return EPUBError::notAZip();
    return EPUBError::readFailed(error.message);
}

// Whatever the reason for the failure, the caller sees notAZip.
Result<ZipArchive, EPUBError> openArchive(const QByteArray& data)
{
    auto archive = ZipArchive::open(data);
    if (!archive)
        return fail(EPUBError::notAZip());
    return std::move(archive).value();
}

// A null flag means the work can't be cancelled. Relaxed order is enough because the flag
// announces no other data.
bool isCancelled(const std::atomic<bool>* cancel)
{
    return cancel && cancel->load(std::memory_order_relaxed);
}

// One entry as repaired UTF-8 text; fails with missingFile when no file entry has the path. The inflated bytes are
// taken from `budget` as they come, and so is what repairing them adds, before it is made: each invalid byte can
// grow to three.
Result<QByteArray, EPUBError> readText(
    const ZipArchive& archive, const QString& path, const EPUBPackage::Limits& limits, std::atomic<qint64>& budget)
{
    const ZipArchive::Entry* entry = archive.find(path);
    if (!entry)
        return fail(EPUBError::missingFile(path));
    // The extraction draws on the budget itself, so below only the growth from repair is still to
    // be charged.
    auto bytes = archive.extract(*entry, limits.maxEntryBytes, &budget);
    if (!bytes)
        return fail(fromZipError(bytes.error(), limits));
    const qint64 raw = bytes->size();
    // The size is worked out before the repaired copy is made, so an oversized one is refused
    // without being allocated. An entry within the limit as stored can still fail here: 6 MiB of
    // invalid bytes that each grow to three need 18 MiB, over a limit of 16.
    const qint64 repaired = qint64(Utf8Text::repairedSize(std::string_view(bytes->constData(), size_t(raw))));
    if (repaired > limits.maxEntryBytes)
        return fail(EPUBError::entryTooLarge(path, limits.maxEntryBytes));
    // fetch_sub returns the old value, so growth is taken off once more to get what is left after
    // this charge. With 10 bytes left and a growth of 12 the result is -2, and the reading fails.
    // Threads sharing the budget each see their own charge counted.
    if (const qint64 growth = repaired - raw; growth > 0 && budget.fetch_sub(growth) - growth < 0)
        return fail(EPUBError::archiveTooLarge(limits.maxTotalBytes));
    return Utf8Text::repair(std::move(bytes).value());
}

// Compares case exactly, unlike isNamed; a node without a name, such as text, is no list.
bool isList(pugi::xml_node node)
{
    const char* name = node.name();
    return strcmp(name, "ol") == 0 || strcmp(name, "ul") == 0;
}

// The type is checked because a processing instruction has a name too.
bool isNamed(pugi::xml_node node, const char* name)
{
    return node.type() == pugi::node_element && strcasecmp(node.name(), name) == 0;
}

// How many nodes a table-of-contents walk visits between looks at the cancel flag.
constexpr size_t kCancelStride = 4096;

// "OEBPS/toc.ncx" gives "OEBPS"; a path without a slash lies at the archive's root and gives an
// empty string.
QString folderOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

// Returns -1 for anything but a hex digit, which percentDecoded takes as a malformed escape.
int hexValue(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// Percent-decoded href, or nothing when an escape is malformed or the bytes are not UTF-8.
std::optional<QString> percentDecoded(const QString& href)
{
    if (!href.contains(QLatin1Char('%')))
        return href;
    QByteArray bytes;
    // Decoding works on bytes because one character may be spread over several escapes: "%C3%A9"
    // is two bytes that only together make "é".
    const QByteArray utf8 = href.toUtf8();
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        if (utf8[i] != '%') {
            bytes += utf8[i];
            continue;
        }
        // Both digits must be there: in "a%4" the sign is at 1 and the size is 3, so 1 + 2 >= 3
        // refuses it.
        if (i + 2 >= utf8.size())
            return std::nullopt;
        const int hi = hexValue(QChar(utf8[i + 1]));
        const int lo = hexValue(QChar(utf8[i + 2]));
        if (hi < 0 || lo < 0)
            return std::nullopt;
        bytes += char(hi * 16 + lo);
        // Steps over the two digits; the loop's own increment passes the sign.
        i += 2;
    }
    if (!Utf8Text::isValid(std::string_view(bytes.constData(), size_t(bytes.size()))))
        return std::nullopt;
    return QString::fromUtf8(bytes);
}

} // namespace

// Hashing has_value() as well keeps an absent fragment apart from an empty one, as operator==
// does.
size_t qHash(const EPUBPackage::TOCEntry& entry, size_t seed)
{
    return qHashMulti(
        seed, entry.title, entry.path, entry.fragment.value_or(QString()), entry.fragment.has_value(), entry.depth);
}

// Joins href to the folder base and normalises the result into an archive path: base "OEBPS/text"
// with "../img/a.png" gives "OEBPS/img/a.png". Empty parts are dropped, so a leading slash does
// not restart from the root.
QString EPUBPackage::resolve(const QString& href, const QString& base)
{
    // An href that can't be decoded is used as written. Decoding comes before the split, so an
    // escaped slash separates parts too.
    const QString decoded = percentDecoded(href).value_or(href);
    QStringList parts = base.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& part : decoded.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            // A ".." with nothing left to remove is ignored, so the path can't climb above the
            // archive's root.
            if (!parts.isEmpty())
                parts.removeLast();
            continue;
        }
        parts.append(part);
    }
    return parts.join(QLatin1Char('/'));
}

// "ch1.xhtml#v3" with base "OEBPS" gives "OEBPS/ch1.xhtml" and "v3". A link ending in "#" has an
// empty fragment, one without "#" has none. The cut comes before decoding, so an escaped "%23"
// stays part of the path, and the fragment keeps its escapes.
std::pair<QString, std::optional<QString>> EPUBPackage::splitHref(const QString& href, const QString& base)
{
    const qsizetype hash = href.indexOf(QLatin1Char('#'));
    if (hash < 0)
        return { resolve(href, base), std::nullopt };
    return { resolve(href.left(hash), base), href.mid(hash + 1) };
}

QList<EPUBPackage::TOCEntry> EPUBPackage::parseNav(
    const QByteArray& text, const QString& path, const std::atomic<bool>* cancel)
{
    const auto document = PackageXml::parse(text);
    const QString base = folderOf(path);
    const auto navs = PackageXml::elements(*document, "nav");
    if (navs.empty())
        return {};
    // The first nav serves when none is marked as the toc.
    pugi::xml_node chosen = navs.front();
    for (const auto& nav : navs) {
        if (PackageXml::attribute(nav, "epub:type") == QLatin1String("toc")) {
            chosen = nav;
            break;
        }
    }
    // One walk through the nav, counting the lists around the current node as it goes down and up: counting each
    // anchor's ancestors on their own would cost the depth once per anchor.
    int lists = 0;
    // Lists outside the nav count towards the depth as well.
    for (pugi::xml_node up = chosen.parent(); up; up = up.parent()) {
        if (isList(up))
            ++lists;
    }
    QList<TOCEntry> entries;
    size_t visited = 0;
    pugi::xml_node node = chosen.first_child();
    while (node) {
        // The entries so far may be incomplete; open() looks at the flag again after this call and
        // drops the package.
        if (++visited % kCancelStride == 0 && isCancelled(cancel))
            return entries;
        if (isNamed(node, "a")) {
            const QString href = PackageXml::attribute(node, "href");
            if (!href.isEmpty()) {
                auto [target, fragment] = splitHref(href, base);
                // An anchor in the outermost list has lists == 1 and so depth 0, one in a list
                // nested in that has depth 1. The max keeps an anchor outside any list at 0, not
                // -1.
                entries.append(
                    TOCEntry { PackageXml::text(node, kMaxTitleBytes), target, fragment, std::max(0, lists - 1) });
            }
        }
        if (node.first_child()) {
            // Only a list with children is counted, since only such a list is climbed out of
            // below, where the count is taken back.
            if (isList(node))
                ++lists;
            node = node.first_child();
            continue;
        }
        // Climbs until a node has a next sibling, uncounting each list it leaves. It must stop at
        // the chosen nav, or the walk would go on into the rest of the document.
        while (node != chosen && !node.next_sibling()) {
            node = node.parent();
            if (node != chosen && isList(node))
                --lists;
        }
        if (node == chosen)
            break;
        node = node.next_sibling();
    }
    return entries;
}

QList<EPUBPackage::TOCEntry> EPUBPackage::parseNCX(
    const QByteArray& text, const QString& path, const std::atomic<bool>* cancel)
{
    const auto document = PackageXml::parse(text);
    const QString base = folderOf(path);
    // One walk in document order. A point's title comes from the first label inside it, which may lie in a
    // nested point; the points still waiting for a label are always the innermost open ones, so each label met
    // goes to that run of the stack of open points.
    struct Point
    {
        pugi::xml_node node;
        pugi::xml_node label;
        int depth = 0;
    };
    // Points in document order, which is also the order of the entries. The stack below holds
    // indexes into this vector because push_back may move its elements.
    std::vector<Point> points;
    std::vector<size_t> open;
    // The open points below this position have their label; those from it to the top still wait
    // for one.
    size_t unlabeledFrom = 0;
    int namedOpen = 0; // open points whose name is exactly navPoint, which alone count for depth
    size_t visited = 0;
    const pugi::xml_node root = *document;
    pugi::xml_node node = root.first_child();
    // Undoes what entering a point did. Only nodes with children are climbed out of, and only such
    // points were pushed, so the pops match the pushes.
    auto leave = [&](pugi::xml_node left) {
        if (!isNamed(left, "navPoint"))
            return;
        open.pop_back();
        // Keeps the mark within the stack. With two labelled points open it is 2; when the inner
        // one closes it drops to 1, so that the next point pushed at position 1 counts as
        // unlabelled.
        unlabeledFrom = std::min(unlabeledFrom, open.size());
        if (strcmp(left.name(), "navPoint") == 0)
            --namedOpen;
    };
    while (node) {
        if (++visited % kCancelStride == 0 && isCancelled(cancel))
            return {};
        bool point = false;
        if (isNamed(node, "navLabel")) {
            // Goes to every waiting point at once, so an outer point with no label before its
            // nested points takes the first nested one's.
            for (size_t i = unlabeledFrom; i < open.size(); ++i)
                points[open[i]].label = node;
            unlabeledFrom = open.size();
        } else if (isNamed(node, "navPoint")) {
            // The depth is read before the point itself is counted, so a top-level point gets 0.
            points.push_back(Point { node, {}, namedOpen });
            point = true;
        }
        if (node.first_child()) {
            // A point without children never goes on the stack: nothing would pop it, and it can
            // hold no label, so it yields no entry.
            if (point) {
                open.push_back(points.size() - 1);
                if (strcmp(node.name(), "navPoint") == 0)
                    ++namedOpen;
            }
            node = node.first_child();
            continue;
        }
        while (node != root && !node.next_sibling()) {
            node = node.parent();
            if (node != root)
                leave(node);
        }
        if (node == root)
            break;
        node = node.next_sibling();
    }

    QList<TOCEntry> entries;
    // Several points can share one label node, so its text is extracted once and kept under the
    // node's address.
    std::unordered_map<pugi::xml_node_struct*, QString> titles;
    for (const Point& point : points) {
        if (!point.label)
            continue;
        pugi::xml_node content;
        // Only a direct child counts: a content element deeper down may belong to a nested point.
        for (pugi::xml_node child = point.node.first_child(); child; child = child.next_sibling()) {
            if (child.type() == pugi::node_element && strcmp(child.name(), "content") == 0) {
                content = child;
                break;
            }
        }
        if (!content)
            continue;
        auto title = titles.find(point.label.internal_object());
        if (title == titles.end())
            title
                = titles.emplace(point.label.internal_object(), PackageXml::text(point.label, kMaxTitleBytes).trimmed())
                      .first;
        auto [target, fragment] = splitHref(PackageXml::attribute(content, "src"), base);
        entries.append(TOCEntry { title->second, target, fragment, point.depth });
    }
    return entries;
}

Result<EPUBPackage, EPUBError> EPUBPackage::open(const QByteArray& data, Limits limits, const std::atomic<bool>* cancel)
{
    auto opened = openArchive(data);
    if (!opened)
        return fail(opened.error());
    const ZipArchive& archive = opened.value();
    std::atomic<qint64> budget { limits.maxTotalBytes };

    EPUBPackage package;
    package.m_limits = limits;
    for (const ZipArchive::Entry& entry : archive.entries()) {
        if (entry.kind == ZipArchive::EntryKind::file)
            package.m_files.insert(entry.path);
    }
    package.m_duplicateEntries = archive.duplicatePaths();
    if (isCancelled(cancel))
        return fail(EPUBError::cancelled());

    // This and the later reads of the opening draw on the same budget, so a large package document
    // leaves less for the table of contents.
    auto container = readText(archive, kContainerPath, limits, budget);
    if (!container)
        return fail(container.error());
    const auto containerDocument = PackageXml::parse(container.value());
    const auto rootfiles = PackageXml::elements(*containerDocument, "rootfile");
    // Only the first rootfile is used; a container that names none fails as missingOPF.
    const QString opfPath = rootfiles.empty() ? QString() : PackageXml::attribute(rootfiles.front(), "full-path");
    if (opfPath.isEmpty())
        return fail(EPUBError::missingOPF());

    // Manifest hrefs are relative to the folder of the package document, not to the archive's
    // root.
    const QString packageFolder = folderOf(opfPath);
    auto opfText = readText(archive, opfPath, limits, budget);
    if (!opfText)
        return fail(opfText.error());
    if (isCancelled(cancel))
        return fail(EPUBError::cancelled());
    const auto opf = PackageXml::parse(opfText.value());

    // Takes the first element of that name; an absent one leaves the field empty.
    auto dc = [&](const char* key) {
        const auto found = PackageXml::elements(*opf, key);
        return found.empty() ? QString() : PackageXml::text(found.front()).trimmed();
    };
    Metadata& metadata = package.m_metadata;
    metadata.title = dc("dc:title");
    metadata.creator = dc("dc:creator");
    metadata.language = dc("dc:language");
    metadata.identifier = dc("dc:identifier");
    metadata.publisher = dc("dc:publisher");
    metadata.rights = dc("dc:rights");
    metadata.source = dc("dc:source");

    // When two items have the same id, the later one replaces the earlier.
    for (const auto& item : PackageXml::elements(*opf, "item")) {
        ManifestItem manifestItem { PackageXml::attribute(item, "id"),
            resolve(PackageXml::attribute(item, "href"), packageFolder), PackageXml::attribute(item, "media-type"),
            PackageXml::attribute(item, "properties") };
        package.m_manifest.insert_or_assign(manifestItem.id, manifestItem);
    }

    const auto spines = PackageXml::elements(*opf, "spine");
    QString tocId;
    if (!spines.empty()) {
        tocId = PackageXml::attribute(spines.front(), "toc");
        for (const auto& itemref : PackageXml::elements(spines.front(), "itemref")) {
            // An itemref whose idref matches no item is skipped, so the spine can be shorter than
            // the document's own list. An item referenced twice appears twice.
            const auto it = package.m_manifest.find(PackageXml::attribute(itemref, "idref"));
            if (it != package.m_manifest.end())
                package.m_spine.append(it->second.href);
        }
    }

    if (isCancelled(cancel))
        return fail(EPUBError::cancelled());

    // The table of contents never fails the opening: a missing or unreadable document just leaves it empty.
    for (const auto& [id, item] : package.m_manifest) {
        // The properties are a space-separated list, so "nav" must match a whole word and not a
        // part of one.
        if (!item.properties.split(QLatin1Char(' '), Qt::SkipEmptyParts).contains(QLatin1String("nav")))
            continue;
        if (auto navText = readText(archive, item.href, limits, budget))
            package.m_toc = parseNav(navText.value(), item.href, cancel);
        // Only the first nav item in id order is tried, even if it could not be read.
        break;
    }
    // Checked before the table is looked at, since a cancelled walk may have left it empty or
    // partial.
    if (isCancelled(cancel))
        return fail(EPUBError::cancelled());
    // The NCX is read only if the nav gave no entries. The item named by the spine's toc attribute
    // comes first, then the first in id order with the NCX media type.
    if (package.m_toc.isEmpty()) {
        const ManifestItem* ncx = nullptr;
        if (const auto it = package.m_manifest.find(tocId); it != package.m_manifest.end()) {
            ncx = &it->second;
        } else {
            for (const auto& [id, item] : package.m_manifest) {
                if (item.mediaType == QLatin1String("application/x-dtbncx+xml")) {
                    ncx = &item;
                    break;
                }
            }
        }
        if (ncx) {
            if (auto ncxText = readText(archive, ncx->href, limits, budget))
                package.m_toc = parseNCX(ncxText.value(), ncx->href, cancel);
        }
    }
    if (isCancelled(cancel))
        return fail(EPUBError::cancelled());

    package.m_archiveData = data;
    return package;
}

namespace {

enum class Extent { whole, head };

// A whole entry over the cap is an error; a head is simply cut at it.
Result<QByteArray, EPUBError> readEntry(
    const QByteArray& archiveData, const EPUBPackage::Limits& limits, const QString& path, Extent extent)
{
    auto opened = openArchive(archiveData);
    if (!opened)
        return fail(opened.error());
    const ZipArchive::Entry* entry = opened->find(path);
    if (!entry)
        return fail(EPUBError::missingFile(path));
    // No budget is passed, so only the limit per entry applies to a single read.
    auto bytes = extent == Extent::whole ? opened->extract(*entry, limits.maxEntryBytes)
                                         : opened->extractHead(*entry, limits.maxEntryBytes);
    if (!bytes)
        return fail(fromZipError(bytes.error(), limits));
    return std::move(bytes).value();
}

// Text that is already valid is decoded directly and loses its byte-order mark. Anything else is
// repaired first, so Utf8Text decides what stands in for the invalid bytes.
QString decodeText(const QByteArray& raw)
{
    if (Utf8Text::isValid(std::string_view(raw.constData(), size_t(raw.size())))) {
        QString text = QString::fromUtf8(raw);
        if (text.startsWith(QChar(0xFEFF)))
            text.remove(0, 1);
        return text;
    }
    return QString::fromUtf8(Utf8Text::repair(raw, false));
}

} // namespace

Result<QByteArray, EPUBError> EPUBPackage::data(const QString& path) const
{
    return readEntry(m_archiveData, m_limits, path, Extent::whole);
}

Result<QString, EPUBError> EPUBPackage::string(const QString& path) const
{
    auto bytes = data(path);
    if (!bytes)
        return fail(bytes.error());
    return decodeText(bytes.value());
}

Result<QString, EPUBError> EPUBPackage::head(const QString& path) const
{
    auto bytes = readEntry(m_archiveData, m_limits, path, Extent::head);
    if (!bytes)
        return fail(bytes.error());
    return decodeText(bytes.value());
}

Result<QHash<QString, QString>, EPUBError> EPUBPackage::strings(const QStringList& paths) const
{
    auto texts = utf8Strings(paths);
    if (!texts)
        return fail(texts.error());
    QHash<QString, QString> out;
    out.reserve(texts->size());
    // The bytes were repaired by readText, so this decoding meets no invalid ones.
    for (auto it = texts->cbegin(); it != texts->cend(); ++it)
        out.insert(it.key(), QString::fromUtf8(it.value()));
    return out;
}

Result<QHash<QString, QByteArray>, EPUBError> EPUBPackage::utf8Strings(const QStringList& paths, int threads) const
{
    auto opened = openArchive(m_archiveData);
    if (!opened)
        return fail(opened.error());

    // Each path is read once; a path given twice is stored once.
    QStringList unique;
    {
        QSet<QString> seen;
        for (const QString& path : paths) {
            // Paths without an entry are dropped here, so a missing one is no error and the
            // indexes below cover only real entries.
            if (opened->find(path) && !seen.contains(path)) {
                seen.insert(path);
                unique.append(path);
            }
        }
    }

    // Sized before the workers start: each writes only the slot of the index it drew, so no lock
    // is needed as long as the list is neither resized nor copied meanwhile.
    QList<QByteArray> results(unique.size());
    std::atomic<qint64> budget { m_limits.maxTotalBytes };
    std::atomic<qsizetype> nextIndex { 0 };
    std::mutex errorLock;
    std::optional<EPUBError> firstError;
    std::atomic<bool> failed { false };
    // Several workers may fail at nearly the same time; the first to take the lock decides the
    // error returned.
    auto record = [&](EPUBError error) {
        std::lock_guard lock(errorLock);
        if (!firstError)
            firstError = std::move(error);
        failed = true;
    };

    // Each call inflates through its own view of the same bytes: a libzip archive is not shared between threads.
    const std::function<void()> work = [&] {
        auto archive = ZipArchive::open(m_archiveData);
        if (!archive) {
            record(EPUBError::notAZip());
            return;
        }
        for (;;) {
            // Each index goes to one worker. The counter may run past the end, where every worker
            // stops; after a failure the others stop before their next entry, not in the middle of
            // one.
            const qsizetype i = nextIndex.fetch_add(1);
            if (i >= unique.size() || failed.load())
                return;
            auto text = readText(archive.value(), unique[i], m_limits, budget);
            if (!text) {
                record(text.error());
                return;
            }
            results[i] = std::move(text).value();
        }
    };
    // Never more threads than paths, and at least one: 8 threads for 3 paths pass 2, no paths pass
    // 0. The captured locals must outlive the workers, and firstError is read below without the
    // lock, so the work must be over when this returns.
    WorkerPool::run(int(std::clamp<qsizetype>(threads, 1, std::max<qsizetype>(1, unique.size()))) - 1, work);
    if (firstError)
        return fail(*firstError);

    QHash<QString, QByteArray> out;
    out.reserve(unique.size());
    // Reached only when no worker failed, so every slot has been filled.
    for (qsizetype i = 0; i < unique.size(); ++i)
        out.insert(unique[i], std::move(results[i]));
    return out;
}
