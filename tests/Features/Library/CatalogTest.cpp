/*
 * Builds catalogue documents in memory and checks how Catalog decodes, encodes, compares and looks
 * up entries, then how BundledCatalog loads a document from a folder and what it gives when that
 * fails. The helpers stack: one makes a complete entry, one wraps entries in a complete document,
 * one turns that into bytes for decode or for a file on disk. A test then spoils one thing in a
 * document that is otherwise valid, so a rejection has a single cause. The loading tests also
 * count a log line, mostly as a difference between before and after.
 */
#include "Features/Library/Catalog.h"

#include "ShellTestEnvironment.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Holds every field that decode demands plus the optional detailsUrl. The values follow from the
// id: "a" gives the title "Title a", the abbrev "A" and a url ending in "a.epub".
QJsonObject entryObject(const QString& id)
{
    QJsonObject o;
    o.insert("id", id);
    o.insert("title", QString("Title " + id));
    o.insert("abbrev", id.toUpper());
    o.insert("language", "English (eng)");
    o.insert("source", "ebible");
    o.insert("url", QString("https://example.test/epub/" + id + ".epub"));
    o.insert("detailsUrl", QString("https://example.test/details?id=" + id));
    o.insert("license", "public domain");
    o.insert("hasDeuterocanon", false);
    o.insert("versificationScheme", "kjv");
    o.insert("sizeEstimate", 1234);
    return o;
}

// Decodes even with an empty array, so a case that removes or replaces one field fails for that
// reason alone. The default ids w, wp and k match no entry made here, and decode accepts that.
QJsonObject document(const QJsonArray& entries)
{
    QJsonObject defaults;
    defaults.insert("web", "w");
    defaults.insert("webWithoutDC", "wp");
    defaults.insert("kjv", "k");
    QJsonObject o;
    o.insert("version", 3);
    o.insert("defaults", defaults);
    o.insert("ebibleCatalogUrl", "https://example.test/list.csv");
    o.insert("ebibleEpubUrlPattern", "https://example.test/epub/{id}.epub");
    o.insert("entries", entries);
    return o;
}

QByteArray bytes(const QJsonObject& object)
{
    return QJsonDocument(object).toJson();
}

// Counts a substring over the whole log text, so the line can be given with or without its level
// in front.
int countInLog(const QString& line)
{
    return int(ShellTestEnvironment::logText().count(line));
}

} // namespace

// Each document, and whether it decodes; rejected ones fall back as a whole.
TEST(Catalog, DecodesStrictlyAndRejectsAWholeDocumentForOneBadEntry)
{
    struct Case
    {
        // Shown through SCOPED_TRACE, since a failure inside the shared loop would not tell which
        // document caused it.
        const char* name;
        std::function<QJsonObject()> make;
        bool valid;
        // Compared only when valid is true; the 0 in rejected cases is never read.
        int entries;
    };
    const std::vector<Case> cases = {
        { "two entries",
            [] {
                return document({ entryObject("a"), entryObject("b") });
            },
            true, 2 },
        { "empty entries", [] { return document({}); }, true, 0 },
        { "no detailsUrl anywhere",
            [] {
                QJsonObject a = entryObject("a"), b = entryObject("b");
                a.remove("detailsUrl");
                b.remove("detailsUrl");
                return document({ a, b });
            },
            true, 2 },
        { "null detailsUrl",
            [] {
                // Null counts as absent for this optional field, while the null title further down
                // rejects the document.
                QJsonObject a = entryObject("a");
                a.insert("detailsUrl", QJsonValue::Null);
                return document({ a });
            },
            true, 1 },
        { "unknown keys at every level",
            [] {
                // One extra key goes into the entry, one into the document and one into the
                // defaults; none of them stops decoding.
                QJsonObject a = entryObject("a");
                a.insert("mirror", "x");
                QJsonObject d = document({ a });
                d.insert("comment", QJsonArray { 1, 2 });
                // value() hands back a copy, so the changed defaults must be inserted again to
                // take effect.
                QJsonObject defaults = d.value("defaults").toObject();
                defaults.insert("nasb", "n");
                d.insert("defaults", defaults);
                return d;
            },
            true, 1 },
        { "one entry without sizeEstimate",
            [] {
                QJsonObject b = entryObject("b");
                // The sound entry "a" does not survive either: decode gives no value at all rather
                // than a list of one.
                b.remove("sizeEstimate");
                return document({ entryObject("a"), b });
            },
            false, 0 },
        { "sizeEstimate as a string",
            [] {
                QJsonObject b = entryObject("b");
                // The text spells a whole number, but decode does not convert between JSON types.
                b.insert("sizeEstimate", "1234");
                return document({ entryObject("a"), b });
            },
            false, 0 },
        { "sizeEstimate with a fraction",
            [] {
                QJsonObject b = entryObject("b");
                // JSON has a single number type, so a type check alone would let 1.5 through; the
                // value must also be whole.
                b.insert("sizeEstimate", 1.5);
                return document({ b });
            },
            false, 0 },
        { "null title",
            [] {
                QJsonObject b = entryObject("b");
                b.insert("title", QJsonValue::Null);
                return document({ b });
            },
            false, 0 },
        { "detailsUrl as a number",
            [] {
                QJsonObject b = entryObject("b");
                // Optional covers absent and null only; a present value of the wrong type still
                // rejects the document.
                b.insert("detailsUrl", 5);
                return document({ b });
            },
            false, 0 },
        { "hasDeuterocanon as text",
            [] {
                QJsonObject b = entryObject("b");
                b.insert("hasDeuterocanon", "true");
                return document({ b });
            },
            false, 0 },
        { "no defaults.kjv",
            [] {
                QJsonObject d = document({});
                QJsonObject defaults = d.value("defaults").toObject();
                // A missing default is enough to reject, even with no entry that could be at
                // fault.
                defaults.remove("kjv");
                d.insert("defaults", defaults);
                return d;
            },
            false, 0 },
        { "entries as an object",
            [] {
                QJsonObject d = document({});
                d.insert("entries", QJsonObject {});
                return d;
            },
            false, 0 },
        { "version as text",
            [] {
                QJsonObject d = document({});
                d.insert("version", "3");
                return d;
            },
            false, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Catalog> decoded = Catalog::decode(bytes(c.make()));
        // Stops the test on a mismatch, so past this line a missing value means the case expected
        // one.
        ASSERT_EQ(decoded.has_value(), c.valid);
        if (!decoded)
            continue;
        EXPECT_EQ(decoded->entries.size(), c.entries);
        EXPECT_EQ(decoded->version, 3);
        EXPECT_EQ(decoded->defaults.kjv, "k");
        EXPECT_EQ(decoded->ebibleEpubUrlPattern, "https://example.test/epub/{id}.epub");
    }
    // Text that is not JSON and JSON whose root is an array both give no value.
    EXPECT_FALSE(Catalog::decode("not json"));
    EXPECT_FALSE(Catalog::decode("[]"));

    // Index 2 is the "no detailsUrl anywhere" case; a case inserted above it shifts the index and
    // must be matched here.
    const std::optional<Catalog> noDetails = Catalog::decode(bytes(cases[2].make()));
    for (const CatalogEntry& entry : noDetails->entries)
        EXPECT_FALSE(entry.detailsUrl.has_value());
}

// Equality after the round trip cannot tell an omitted address from one written as null, because
// decode treats both as absent. The raw JSON is therefore inspected as well.
TEST(Catalog, EncodesWhatItDecodesAndLeavesOutAnAbsentDetailsAddress)
{
    QJsonObject a = entryObject("a");
    a.remove("detailsUrl");
    const Catalog catalog = *Catalog::decode(bytes(document({ a, entryObject("b") })));
    const QByteArray encoded = catalog.encode();
    EXPECT_EQ(Catalog::decode(encoded), catalog);
    const QJsonArray entries = QJsonDocument::fromJson(encoded).object().value("entries").toArray();
    EXPECT_FALSE(entries.at(0).toObject().contains("detailsUrl"));
    EXPECT_TRUE(entries.at(1).toObject().contains("detailsUrl"));
}

TEST(Catalog, FindsTheFirstEntryOfAnIdAndComparesEveryField)
{
    // Two entries share the id "a", which decode accepts; entry() returns the earlier one, so the
    // title is "Title a" and not "Second".
    QJsonObject second = entryObject("a");
    second.insert("title", "Second");
    const Catalog catalog = *Catalog::decode(bytes(document({ entryObject("a"), second })));
    ASSERT_TRUE(catalog.entry("a"));
    EXPECT_EQ(catalog.entry("a")->title, "Title a");
    EXPECT_FALSE(catalog.entry("zz"));
    // Lookup by id is case sensitive.
    EXPECT_FALSE(catalog.entry("A"));

    CatalogEntry one = *catalog.entry("a");
    CatalogEntry other = one;
    // 1234 becomes 1235 while the id stays the same, which shows that equality looks beyond the
    // id.
    other.sizeEstimate += 1;
    EXPECT_NE(one, other);
    EXPECT_EQ(one.id, other.id);
    CatalogEntry withoutDetails = one;
    withoutDetails.detailsUrl.reset();
    EXPECT_NE(one, withoutDetails);
    // Equal entries must hash equal to work as keys in a QHash or QSet. Differing hashes are no
    // general promise of a hash; the second check shows that sizeEstimate takes part in it.
    EXPECT_EQ(qHash(one), qHash(CatalogEntry(one)));
    EXPECT_NE(qHash(one), qHash(other));
}

// The document as shipped: valid, with the three first-run ids among its entries.
TEST(Catalog, TheShippedDocumentHoldsTheFirstRunTranslations)
{
    BundledCatalog bundled(TestSupport::resourcesDir());
    const Catalog& catalog = bundled.get();
    // get() returns a catalogue even when loading fails, so success has to be read from its
    // content.
    ASSERT_GT(catalog.version, 0) << "the shipped catalogue did not decode";
    for (const QString& id : { catalog.defaults.web, catalog.defaults.webWithoutDC, catalog.defaults.kjv })
        EXPECT_TRUE(catalog.entry(id)) << id.toStdString();
    // Ties the document to the test book: the estimate must equal that file's size in bytes, so
    // changing either one means changing the other.
    EXPECT_EQ(catalog.entry("eng-kjv")->sizeEstimate,
        QFileInfo(TestSupport::sharedTestData("epub/ebible/eng-kjv.epub")).size());
    EXPECT_EQ(catalog.defaults, (Catalog::Defaults { "eng-web", "engwebp", "eng-kjv" }));
    // An absolute count, so it holds only if nothing earlier in the same log wrote this line. The
    // tests that provoke it are defined further down.
    EXPECT_EQ(countInLog("Bundled catalog missing or invalid"), 0);
    // Equal addresses show that bundled() hands out one shared object. The local loader is a
    // separate object, so the next check compares by value.
    EXPECT_EQ(&Catalog::bundled(), &Catalog::bundled());
    EXPECT_EQ(Catalog::bundled(), catalog);
}

TEST(Catalog, AnEmptyEntryListIsValidWithoutALogLine)
{
    auto dir = TestSupport::makeTempDir();
    // QFile creates a file but not the folder above it.
    QDir(dir->path()).mkpath("catalog");
    QFile file(dir->filePath(Catalog::kResourcePath));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes(document({})));
    // Closing flushes the buffer, so the loader reads the whole document.
    file.close();
    BundledCatalog bundled(dir->path());
    const int before = countInLog("Bundled catalog missing or invalid");
    // The fallback has no entries either, so an empty list alone proves nothing. The address and
    // the default "w" below differ from the fallback's and show that the file was really read.
    EXPECT_TRUE(bundled.get().entries.isEmpty());
    EXPECT_EQ(bundled.get().ebibleCatalogUrl, "https://example.test/list.csv");
    EXPECT_EQ(bundled.get().defaults.web, "w");
    EXPECT_EQ(countInLog("Bundled catalog missing or invalid"), before);
}

// Many threads read a broken document at once: one load, one log line, one value for all.
TEST(Catalog, AnInvalidDocumentFallsBackOnceAcrossThreads)
{
    auto dir = TestSupport::makeTempDir();
    QDir(dir->path()).mkpath("catalog");
    QJsonObject b = entryObject("b");
    b.insert("sizeEstimate", "big");
    QFile file(dir->filePath(Catalog::kResourcePath));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes(document({ entryObject("a"), b })));
    file.close();

    const int before = countInLog("Bundled catalog missing or invalid");
    BundledCatalog bundled(dir->path());
    // Sized before the threads start and never resized, so each thread can write its own slot
    // without a lock.
    std::vector<const Catalog*> seen(16, nullptr);
    std::vector<std::thread> threads;
    // The index is captured by value because the loop goes on changing it while the threads run.
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] {
            for (int n = 0; n < 100; ++n)
                seen[i] = &bundled.get();
        });
    // The slots may be read only after every writer has finished.
    for (std::thread& thread : threads)
        thread.join();
    for (const Catalog* catalog : seen)
        EXPECT_EQ(catalog, seen.front());
    const Catalog& catalog = *seen.front();
    // The sound entry "a" of the broken document is not kept.
    EXPECT_EQ(catalog, Catalog::fallback());
    EXPECT_TRUE(catalog.entries.isEmpty());
    EXPECT_EQ(catalog.ebibleCatalogUrl, "https://ebible.org/Scriptures/translations.csv");
    EXPECT_EQ(catalog.ebibleEpubUrlPattern, "https://ebible.org/epub/{id}.epub");
    EXPECT_EQ(catalog.defaults, (Catalog::Defaults { "eng-web", "engwebp", "eng-kjv" }));
    // 16 threads with 100 reads each make 1600 calls to get(), yet the count rises by one.
    EXPECT_EQ(countInLog("[ERROR] Bundled catalog missing or invalid"), before + 1);
}

TEST(Catalog, AMissingDocumentFallsBack)
{
    const int before = countInLog("Bundled catalog missing or invalid");
    auto dir = TestSupport::makeTempDir();
    BundledCatalog missing(dir->path());
    EXPECT_EQ(missing.get(), Catalog::fallback());
    BundledCatalog noFolder(QString {});
    EXPECT_EQ(noFolder.get(), Catalog::fallback());
    // Each of the two loaders logs its own failure: the line is written once per BundledCatalog,
    // not once per process.
    EXPECT_EQ(countInLog("Bundled catalog missing or invalid"), before + 2);
}
