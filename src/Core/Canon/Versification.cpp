/*
 * Loads numbering schemes from JSON and translates verses between native and canonical numbering.
 * load() looks in a process-wide cache, then reads and decodes the file, and the constructor
 * indexes its rules by native and by canonical chapter. canonical() searches the first index and
 * native() the second, so neither scans the whole scheme. A chapter without rules keeps its
 * numbers in both directions, which is how an empty rule set acts as the identity.
 */
#include "Core/Canon/Versification.h"

#include "Core/Canon/CanonJson.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <mutex>
#include <optional>

namespace {

// Both indexes and their lookups must build keys here, so that they agree; book "PSA" and chapter
// 3 give "PSA.3".
QString chapterKey(const QString& book, qint64 chapter)
{
    return book + u'.' + QString::number(chapter);
}

// The schemes loaded so far, for the life of the process. Only lookups and stores hold the lock;
// files are read outside it, so two first loads of one name may both read the file.
class LoadedSchemes
{
public:
    static LoadedSchemes& instance()
    {
        static LoadedSchemes schemes;
        return schemes;
    }

    // Hands out a copy made under the lock. A pointer into the hash could be left dangling by a
    // later put() on another thread.
    std::optional<Versification> get(const QString& key)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const auto it = m_items.constFind(key);
        if (it == m_items.constEnd())
            return std::nullopt;
        return it.value();
    }

    // A second store under the same key replaces the first, so two threads that loaded the same
    // scheme at once do no harm to each other.
    void put(const QString& key, const Versification& scheme)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_items.insert(key, scheme);
    }

private:
    std::mutex m_lock;
    QHash<QString, Versification> m_items;
};

// All or nothing: unreadable JSON, a missing scheme name or a single bad rule gives no scheme, so
// a half-read rule list never gets into use.
std::optional<Versification> readScheme(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject root = document.object();
    auto scheme = CanonJson::string(root, QStringLiteral("scheme"));
    const QJsonValue rulesValue = root.value(QStringLiteral("rules"));
    if (!scheme || !rulesValue.isArray())
        return std::nullopt;
    QList<Versification::Rule> rules;
    for (const QJsonValue& item : rulesValue.toArray()) {
        auto rule = JsonCodec<Versification::Rule>::decode(item);
        if (!rule)
            return std::nullopt;
        rules.append(rule.value());
    }
    return Versification(scheme.value(), rules);
}

} // namespace

Versification::Versification()
    : m_scheme(QStringLiteral("kjv"))
{
}

// Each rule is stored twice, under its native and its canonical chapter. Appending keeps file
// order within each list, and the first-match searches in canonical() and native() depend on that.
Versification::Versification(const QString& scheme, const QList<Rule>& rules)
    : m_scheme(scheme)
{
    for (const Rule& rule : rules) {
        m_byNative[chapterKey(rule.book, rule.chapter)].append(rule);
        m_byCanon[chapterKey(rule.canonBook, rule.canonChapter)].append(rule);
    }
}

// Built on first use and kept until the process ends, so the reference may be held freely.
const Versification& Versification::kjv()
{
    static const Versification identity;
    return identity;
}

Versification Versification::load(const QString& name, const QString& resourcesDirectory)
{
    if (name == QStringLiteral("kjv"))
        return kjv();
    // The folder is part of the key so that tests with their own resources do not see each other's schemes.
    const QString cacheKey = resourcesDirectory + u'\n' + name;
    // The cache is asked before the folder is checked, so a scheme once loaded stays available
    // even if its folder later disappears.
    if (std::optional<Versification> cached = LoadedSchemes::instance().get(cacheKey))
        return *cached;
    if (resourcesDirectory.isEmpty() || !QFileInfo(resourcesDirectory).isDir())
        return kjv();
    const QString path
        = QDir(resourcesDirectory).filePath(QStringLiteral("canon/versification/") + name + QStringLiteral(".json"));
    std::optional<Versification> scheme = readScheme(path);
    if (!scheme)
        return kjv();
    LoadedSchemes::instance().put(cacheKey, *scheme);
    return *scheme;
}

// Finds the first rule whose native range holds the verse and adds its offset. With from 2, to 10
// and offset -1, verse 2 becomes 1; verse 11 matches nothing and keeps its book, chapter and
// number.
VerseRef Versification::canonical(const QString& book, qint64 chapter, qint64 verse) const
{
    const auto it = m_byNative.constFind(chapterKey(book, chapter));
    if (it != m_byNative.constEnd()) {
        for (const Rule& rule : it.value()) {
            if (rule.from <= verse && verse <= rule.to) {
                // Results below 1 collapse to verse 0, so several native verses can share it: with
                // from 1, to 2 and offset -2, verses 1 and 2 both become 0.
                const qint64 mapped = verse + rule.offset;
                return VerseRef { rule.canonBook, rule.canonChapter, mapped < 1 ? 0 : mapped };
            }
        }
    }
    return VerseRef { book, chapter, verse };
}

// Undoes canonical() by subtracting each rule's offset and accepting the first result inside that
// rule's native range. Where several native verses were collapsed to 0 the way back gives one of
// them: with from 1, to 2 and offset -2, canonical verse 0 returns 2.
Versification::NativeVerse Versification::native(const VerseRef& ref) const
{
    const auto it = m_byCanon.constFind(chapterKey(ref.bookId, ref.chapter));
    if (it == m_byCanon.constEnd() || it.value().isEmpty())
        return NativeVerse { ref.bookId, ref.chapter, ref.verse };
    for (const Rule& rule : it.value()) {
        const qint64 n = ref.verse - rule.offset;
        if (rule.from <= n && n <= rule.to)
            return NativeVerse { rule.book, rule.chapter, n };
    }
    // No rule covers the verse, so the chapter's first rule decides, with its from as the lower
    // bound. With from 2, to 10 and offset -1, canonical verse 0 would be native 1 and is raised
    // to 2.
    const Rule& first = it.value().first();
    return NativeVerse { first.book, first.chapter, std::max(first.from, ref.verse - first.offset) };
}

// Maps the native verses one by one through canonical() and collects the distinct chapters they
// reach. Without rules the answer is the chapter itself.
QList<ChapterRef> Versification::canonicalChapters(const QString& book, qint64 chapter, qint64 maxVerse) const
{
    const auto it = m_byNative.constFind(chapterKey(book, chapter));
    if (it == m_byNative.constEnd() || it.value().isEmpty())
        return { ChapterRef { book, chapter } };
    // The highest native verse that a rule covers; beyond it every verse maps to itself, so
    // walking further finds nothing new.
    qint64 top = it.value().first().to;
    for (const Rule& rule : it.value())
        top = std::max(top, rule.to);
    QList<ChapterRef> chapters;
    // A maxVerse below 1 still maps verse 1, so the walk always ends.
    for (qint64 v = 1;; ++v) {
        const VerseRef ref = canonical(book, chapter, v);
        const ChapterRef chapterRef { ref.bookId, ref.chapter };
        if (!chapters.contains(chapterRef))
            chapters.append(chapterRef);
        // Tested after mapping, so the walk includes one verse past top and picks up the native
        // chapter for the unruled rest. With one rule for verses 1 to 3 and maxVerse 200 it visits
        // 1 to 4; with maxVerse 2 it stops after 2.
        if (v > top || v >= maxVerse)
            break;
    }
    return chapters;
}

QJsonValue JsonCodec<Versification::Rule>::encode(const Versification::Rule& rule)
{
    return QJsonObject {
        { QStringLiteral("book"), rule.book },
        { QStringLiteral("chapter"), rule.chapter },
        { QStringLiteral("from"), rule.from },
        { QStringLiteral("to"), rule.to },
        { QStringLiteral("canonBook"), rule.canonBook },
        { QStringLiteral("canonChapter"), rule.canonChapter },
        { QStringLiteral("offset"), rule.offset },
    };
}

// Every field is required, and the first one that fails to read decides the error. Ranges are not
// compared, so a rule with from greater than to decodes but covers no native verse.
Result<Versification::Rule> JsonCodec<Versification::Rule>::decode(const QJsonValue& value)
{
    auto object = CanonJson::object(value);
    if (!object)
        return fail(object.error());
    Versification::Rule rule;
    // Pairs each key with a pointer to the member it fills; a new field needs an entry here or in
    // the number loop below, and one in encode().
    for (auto [key, field] : { std::pair { QStringLiteral("book"), &rule.book },
             std::pair { QStringLiteral("canonBook"), &rule.canonBook } }) {
        auto text = CanonJson::string(*object, key);
        if (!text)
            return fail(text.error());
        *field = text.value();
    }
    for (auto [key, field] : { std::pair { QStringLiteral("chapter"), &rule.chapter },
             std::pair { QStringLiteral("from"), &rule.from }, std::pair { QStringLiteral("to"), &rule.to },
             std::pair { QStringLiteral("canonChapter"), &rule.canonChapter },
             std::pair { QStringLiteral("offset"), &rule.offset } }) {
        auto number = CanonJson::integer(*object, key);
        if (!number)
            return fail(number.error());
        *field = number.value();
    }
    return rule;
}
