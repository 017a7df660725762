/*
 * Loads the canon's books and their names and builds the indexes that book lookups use. load()
 * reads and decodes two JSON files, and the constructor sorts the books and files their names
 * under keys made by normalize(). Lookups by name must go through that same function, or their
 * keys will not meet the stored ones. Bad data fails the load as a whole; loadOrEmpty() turns that
 * failure into a logged error and an empty canon, which shared() then keeps.
 */
#include "Core/Canon/Canon.h"

#include "Core/Canon/CanonJson.h"
#include "Core/Canon/UnicodeText.h"
#include "Core/Support/AppLog.h"
#include "Core/Support/BundleResources.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>
#include <numeric>

namespace {

// An empty file is no error at this point; parseObject() refuses its bytes later.
Result<QByteArray> readWhole(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("Could not read %1: %2").arg(path, file.errorString()));
    return file.readAll();
}

// Text that is valid JSON but has an array at its root is refused too. `name` serves only the
// error messages.
Result<QJsonObject> parseObject(const QByteArray& bytes, const QString& name)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        return fail(
            QStringLiteral("%1 is not valid JSON: %2 at offset %3").arg(name, error.errorString()).arg(error.offset));
    if (!document.isObject())
        return fail(QStringLiteral("%1 does not hold a JSON object.").arg(name));
    return document.object();
}

// Keeps the order of the file, which the constructor needs to settle equal defaultOrder values and
// repeated ids. One bad book fails the whole list.
Result<QList<Book>> decodeBooks(const QByteArray& bytes)
{
    auto root = parseObject(bytes, QStringLiteral("books.json"));
    if (!root)
        return fail(root.error());
    const QJsonValue list = root->value(QStringLiteral("books"));
    if (!list.isArray())
        return fail(QStringLiteral("books.json: expected an array under \"books\"."));
    QList<Book> books;
    for (const QJsonValue& item : list.toArray()) {
        auto book = JsonCodec<Book>::decode(item);
        if (!book)
            return fail(QStringLiteral("books.json: %1").arg(book.error().message));
        books.append(std::move(book.value()));
    }
    return books;
}

// The three sections as decoded, with names still spelled as in the file; the Canon constructor
// normalizes them.
struct AliasFile
{
    QHash<QString, QStringList> aliases;
    QHash<QString, QStringList> ambiguous;
    QHash<QString, QString> douay;
};

// Serves both "aliases" and "ambiguous", whose maps run in opposite directions but have the same
// shape. A missing section fails, because an undefined value is not an object; an empty object
// gives an empty map.
Result<QHash<QString, QStringList>> decodeListMap(const QJsonObject& root, const QString& key)
{
    const QJsonValue value = root.value(key);
    if (!value.isObject())
        return fail(QStringLiteral("aliases.json: expected an object under \"%1\".").arg(key));
    QHash<QString, QStringList> map;
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        auto list = JsonCodec<QStringList>::decode(it.value());
        if (!list)
            return fail(
                QStringLiteral("aliases.json: \"%1\" under \"%2\": %3").arg(it.key(), key, list.error().message));
        map.insert(it.key(), list.value());
    }
    return map;
}

Result<AliasFile> decodeAliases(const QByteArray& bytes)
{
    auto root = parseObject(bytes, QStringLiteral("aliases.json"));
    if (!root)
        return fail(root.error());
    AliasFile file;
    auto aliases = decodeListMap(*root, QStringLiteral("aliases"));
    if (!aliases)
        return fail(aliases.error());
    auto ambiguous = decodeListMap(*root, QStringLiteral("ambiguous"));
    if (!ambiguous)
        return fail(ambiguous.error());
    file.aliases = aliases.value();
    file.ambiguous = ambiguous.value();
    const QJsonValue douay = root->value(QStringLiteral("douay"));
    if (!douay.isObject())
        return fail(QStringLiteral("aliases.json: expected an object under \"douay\"."));
    const QJsonObject douayObject = douay.toObject();
    for (auto it = douayObject.begin(); it != douayObject.end(); ++it) {
        if (!it.value().isString())
            return fail(QStringLiteral("aliases.json: \"%1\" under \"douay\": expected a string.").arg(it.key()));
        file.douay.insert(it.key(), it.value().toString());
    }
    return file;
}

} // namespace

// Places the books first, then fills the name index from the books, the aliases and the ambiguous
// names in turn. Ids under one key follow that sequence, but the alias map is walked in hash
// order, so ids that two alias entries add to the same key have no fixed order between them.
Canon::Canon(const QList<Book>& books, const QHash<QString, QStringList>& aliases,
    const QHash<QString, QStringList>& ambiguous, const QHash<QString, QString>& douay)
{
    // Sorts positions rather than books, so that each file position can be mapped to its sorted
    // one. For defaultOrder values 3, 1, 2 `order` becomes 1, 2, 0 and `sortedPosition` becomes 2,
    // 0, 1: the first book of the file ends up last.
    std::vector<qsizetype> order(size_t(books.size()));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
        [&](qsizetype a, qsizetype b) { return books[a].defaultOrder < books[b].defaultOrder; });
    std::vector<qsizetype> sortedPosition(order.size());
    m_books.reserve(books.size());
    for (size_t i = 0; i < order.size(); ++i) {
        sortedPosition[size_t(order[i])] = qsizetype(i);
        m_books.append(books[order[i]]);
    }
    // Walk the file order, so that of two books with one id the later one of the file wins.
    for (qsizetype i = 0; i < books.size(); ++i)
        m_byId.insert(books[i].id, sortedPosition[size_t(i)]);

    for (const Book& book : books) {
        add(book.id, book.id);
        add(book.osis, book.id);
        add(book.name, book.id);
        add(book.shortName, book.id);
    }
    for (auto it = aliases.begin(); it != aliases.end(); ++it) {
        for (const QString& name : it.value())
            add(name, it.key());
    }
    // The name is indexed under each of its ids like an ordinary alias. Remembering its key is
    // what keeps unexpectedAmbiguities() from reporting it.
    for (auto it = ambiguous.begin(); it != ambiguous.end(); ++it) {
        for (const QString& id : it.value())
            add(it.key(), id);
        m_intentionallyAmbiguous.insert(normalize(it.key()));
    }
    // Kept out of the alias index, since a Douay name can be the usual name of another book and
    // would make that name ambiguous.
    for (auto it = douay.begin(); it != douay.end(); ++it)
        m_douayNames.insert(normalize(it.key()), it.value());
}

// Names without letters or digits are dropped, so a blank lookup can't hit an entry. An id is
// listed once per key even when a book's name and short name normalize alike; the length of the
// list therefore counts different ids, which the ambiguity checks rely on.
void Canon::add(const QString& name, const QString& id)
{
    const QString key = normalize(name);
    if (key.isEmpty())
        return;
    QStringList& ids = m_aliasIndex[key];
    if (!ids.contains(id))
        ids.append(id);
}

// Both files must be readable before either is decoded, and a failure in one gives no canon at
// all.
Result<Canon> Canon::load(const QString& canonDirectory)
{
    const QDir dir(canonDirectory);
    auto booksBytes = readWhole(dir.filePath(QStringLiteral("books.json")));
    if (!booksBytes)
        return fail(booksBytes.error());
    auto aliasBytes = readWhole(dir.filePath(QStringLiteral("aliases.json")));
    if (!aliasBytes)
        return fail(aliasBytes.error());
    auto books = decodeBooks(booksBytes.value());
    if (!books)
        return fail(books.error());
    auto aliases = decodeAliases(aliasBytes.value());
    if (!aliases)
        return fail(aliases.error());
    return Canon(books.value(), aliases->aliases, aliases->ambiguous, aliases->douay);
}

// An empty path or one that is not a folder is reported as a missing resource, without trying to
// read files. With the empty canon, lookups find nothing and book() returns null.
Canon Canon::loadOrEmpty(const QString& resourcesDirectory)
{
    Result<Canon> loaded = (resourcesDirectory.isEmpty() || !QFileInfo(resourcesDirectory).isDir())
        ? Result<Canon>(fail(missingResource(QStringLiteral("canon"))))
        : load(QDir(resourcesDirectory).filePath(QStringLiteral("canon")));
    if (!loaded) {
        AppLog::error(QStringLiteral("Failed to load canon data: ") + loaded.error().message);
        return Canon();
    }
    return std::move(loaded).value();
}

// A failed load is not retried: the empty canon then stays for the rest of the process.
const Canon& Canon::shared()
{
    // A function-local static is built once; racing first callers wait for that one build.
    static const Canon canon = loadOrEmpty(BundleResources::directory());
    return canon;
}

Error Canon::missingResource(const QString& name)
{
    return Error { QStringLiteral("Missing bundled resource: ") + name };
}

// Plain digits are absent because normalize() keeps them as they are: "1" needs no translation.
// Keys must be in folded lower case to match the folded words.
const QHash<QString, qint64>& Canon::ordinalWords()
{
    static const QHash<QString, qint64> words = {
        { QStringLiteral("i"), 1 },
        { QStringLiteral("first"), 1 },
        { QStringLiteral("1st"), 1 },
        { QStringLiteral("ii"), 2 },
        { QStringLiteral("second"), 2 },
        { QStringLiteral("2nd"), 2 },
        { QStringLiteral("iii"), 3 },
        { QStringLiteral("third"), 3 },
        { QStringLiteral("3rd"), 3 },
        { QStringLiteral("iv"), 4 },
        { QStringLiteral("fourth"), 4 },
        { QStringLiteral("4th"), 4 },
    };
    return words;
}

// Folds the text, turns a leading ordinal word into its digit and joins the parts without blanks
// or punctuation. "First Samuel", "I Samuel" and "1 Samuel" all become "1samuel".
QString Canon::normalize(QStringView text)
{
    const QString folded = UnicodeText::foldCaseAndDiacritics(text);
    // The parts are views into `folded`, which must stay alive and unchanged until the key is
    // built.
    const std::vector<QStringView> parts = UnicodeText::letterAndNumberRuns(folded);
    if (parts.empty())
        return QString();
    QString key;
    key.reserve(folded.size());
    size_t first = 0;
    // Only a first word with something after it is an ordinal, so "First" alone stays "first". In
    // "The First Book" the leading word is "the", and "first" is kept as a word.
    if (parts.size() >= 2) {
        const auto ordinal = ordinalWords().constFind(parts[0].toString());
        if (ordinal != ordinalWords().constEnd()) {
            key.append(QString::number(ordinal.value()));
            first = 1;
        }
    }
    for (size_t i = first; i < parts.size(); ++i)
        key.append(parts[i]);
    return key;
}

// An unknown alias and one without letters or digits both give an empty list.
QStringList Canon::idsForAlias(QStringView alias) const
{
    const QString key = normalize(alias);
    if (key.isEmpty())
        return {};
    return m_aliasIndex.value(key);
}

// The id is looked up as it stands, without normalizing: "gen" does not find "GEN".
const Book* Canon::book(const QString& id) const
{
    const auto it = m_byId.constFind(id);
    if (it == m_byId.constEnd())
        return nullptr;
    return &m_books[it.value()];
}

// Works on normalized keys, so declaring one spelling of a name ambiguous covers the other
// spellings that share its key.
QHash<QString, QStringList> Canon::unexpectedAmbiguities() const
{
    QHash<QString, QStringList> out;
    for (auto it = m_aliasIndex.begin(); it != m_aliasIndex.end(); ++it) {
        if (it.value().size() >= 2 && !m_intentionallyAmbiguous.contains(it.key()))
            out.insert(it.key(), it.value());
    }
    return out;
}
