/*
 * Checks the mapping between a Bible's native verse numbers and the canon's, first with rules made
 * by hand, then with rule files in temporary folders, and last with the shipped Vulgate scheme. A
 * rule moves a span of verses in one native chapter to a canon chapter by an offset; the first
 * rule that matches wins, and a verse without one keeps its number. load() looks a scheme up by
 * file name and keeps what it has read, but answers each failure with the identity scheme, so a
 * test has to check the scheme's name to know that its file was used.
 */
#include "Core/Canon/Versification.h"

#include "CanonPrinters.h"
#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <future>

namespace {

using Rule = Versification::Rule;
using Native = Versification::NativeVerse;

// Native verses from to to, both included, become verse plus offset in the canon chapter. With
// rule("PSA", 5, 1, 4, "PSA", 3, 5) native 5:4 becomes 4 + 5, that is canon 3:9.
Rule rule(
    const char* book, qint64 chapter, qint64 from, qint64 to, const char* canonBook, qint64 canonChapter, qint64 offset)
{
    return Rule { QString::fromUtf8(book), chapter, from, to, QString::fromUtf8(canonBook), canonChapter, offset };
}

VerseRef ref(const char* book, qint64 chapter, qint64 verse)
{
    return VerseRef { QString::fromUtf8(book), chapter, verse };
}

// Has the same three parts as ref() but a separate type, so the compiler keeps native and canon
// numbers from being compared by mistake.
Native native(const char* book, qint64 chapter, qint64 verse)
{
    return Native { QString::fromUtf8(book), chapter, verse };
}

ChapterRef chapter(const char* book, qint64 number)
{
    return ChapterRef { QString::fromUtf8(book), number };
}

// A resources folder of its own with rule files.
class RuleFolder
{
public:
    RuleFolder()
        : m_dir(TestSupport::makeTempDir())
    {
        // load() is handed the folder above and looks for canon/versification below it, so both
        // levels have to exist before a file is written.
        QDir(m_dir->path()).mkpath(QStringLiteral("canon/versification"));
    }
    QString path() const { return m_dir->path(); }
    // A failed ASSERT leaves only this method, not the calling test, and it needs the void return
    // type. The file is closed on return, so the bytes are there for a load that follows. An
    // existing file is replaced.
    void write(const QString& name, const QByteArray& bytes) const
    {
        QFile file(m_dir->filePath(QStringLiteral("canon/versification/") + name + QStringLiteral(".json")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    // The file's name and the scheme's stated name are separate arguments, so a test can make them
    // differ. The rules are written in the order given, which decides which one wins.
    void write(const QString& name, const QString& scheme, const QList<Rule>& rules) const
    {
        QJsonArray list;
        for (const Rule& r : rules)
            list.append(JsonCodec<Rule>::encode(r));
        write(name,
            QJsonDocument(QJsonObject { { QStringLiteral("scheme"), scheme }, { QStringLiteral("rules"), list } })
                .toJson());
    }

private:
    // Owns the folder, which is deleted together with this object, so it has to outlive the loads
    // that read from it.
    std::unique_ptr<QTemporaryDir> m_dir;
};

const Versification& vulgate()
{
    // A failed load would leave the identity scheme here for the whole run, which is why the first
    // Vulgate test starts by checking the name and that there are rules.
    static const Versification scheme = Versification::load(QStringLiteral("vulgate"), TestSupport::resourcesDir());
    return scheme;
}

} // namespace

TEST(Versification, IdentityMapsEverythingToItself)
{
    const Versification& kjv = Versification::kjv();
    EXPECT_EQ(kjv.scheme(), QStringLiteral("kjv"));
    EXPECT_TRUE(kjv.byNative().isEmpty());
    EXPECT_EQ(kjv.canonical(QStringLiteral("PSA"), 22, 1), ref("PSA", 22, 1));
    EXPECT_EQ(kjv.native(ref("PSA", 23, 4)), native("PSA", 23, 4));
    // The third argument is the highest verse to try. Without rules it makes no difference and the
    // chapter stands alone.
    EXPECT_EQ(kjv.canonicalChapters(QStringLiteral("PSA"), 22, 200), QList<ChapterRef> { chapter("PSA", 22) });
}

TEST(Versification, MapsThroughTheFirstMatchingRule)
{
    // Covers verses 1 to 6 only, so verse 7 keeps its own chapter and number.
    const Versification scheme(QStringLiteral("test"), { rule("PSA", 22, 1, 6, "PSA", 23, 0) });
    EXPECT_EQ(scheme.canonical(QStringLiteral("PSA"), 22, 1), ref("PSA", 23, 1));
    EXPECT_EQ(scheme.canonical(QStringLiteral("PSA"), 22, 7), ref("PSA", 22, 7));
    EXPECT_EQ(scheme.native(ref("PSA", 23, 4)), native("PSA", 22, 4));
    // No rule matches: the first rule's chapter, the larger of its first verse and the verse.
    EXPECT_EQ(scheme.native(ref("PSA", 23, 9)), native("PSA", 22, 9));
    // Chapters are listed in the order in which the verses reach them: 1 to 6 lead to Psalm 23,
    // and from 7 on the verses stay in 22.
    EXPECT_EQ(scheme.canonicalChapters(QStringLiteral("PSA"), 22, 200),
        (QList<ChapterRef> { chapter("PSA", 23), chapter("PSA", 22) }));
    // One rule is filed under its native chapter and also under its canon chapter, one index for
    // each direction.
    EXPECT_EQ(scheme.byNative().value(QStringLiteral("PSA.22")).size(), 1);
    EXPECT_EQ(scheme.byCanon().value(QStringLiteral("PSA.23")).size(), 1);
}

TEST(Versification, NegativeResultsBecomeVerseZeroAndEarlierRulesWin)
{
    // The first two rules overlap on native verses 1 to 9, and the first and third both lead into
    // canon chapter 3, so rule order is tested in both directions.
    const Versification scheme(QStringLiteral("test"),
        { rule("PSA", 3, 1, 9, "PSA", 3, -2), rule("PSA", 3, 1, 20, "PSA", 4, 0), rule("PSA", 5, 1, 4, "PSA", 3, 5) });
    // 1 - 2 would be -1 and is raised to 0, so native verses 1 and 2 share canon verse 0.
    EXPECT_EQ(scheme.canonical(QStringLiteral("PSA"), 3, 1), ref("PSA", 3, 0));
    EXPECT_EQ(scheme.canonical(QStringLiteral("PSA"), 3, 2), ref("PSA", 3, 0));
    EXPECT_EQ(scheme.canonical(QStringLiteral("PSA"), 3, 5), ref("PSA", 3, 3));
    // Verse 12 lies beyond the first rule's end at 9, so the second rule takes it with offset 0.
    EXPECT_EQ(scheme.canonical(QStringLiteral("PSA"), 3, 12), ref("PSA", 4, 12));
    // Canonical PSA 3:6 is native 3:8 by the first rule and 5:1 by the third; the first in the file wins.
    EXPECT_EQ(scheme.native(ref("PSA", 3, 6)), native("PSA", 3, 8));
    // By the first rule this would be native verse 11, which is outside 1 to 9. The third rule
    // gives 9 - 5 = 4.
    EXPECT_EQ(scheme.native(ref("PSA", 3, 9)), native("PSA", 5, 4));
}

TEST(Versification, ChapterWalkStopsAtMaxVerseOrAfterTheLastRule)
{
    const Versification scheme(QStringLiteral("test"), { rule("PSA", 9, 1, 10, "PSA", 10, 0) });
    // Verses 1 to 5 and 1 to 10 all fall under the rule. Verse 11 is the first beyond it, and it
    // brings in chapter 9 itself.
    EXPECT_EQ(scheme.canonicalChapters(QStringLiteral("PSA"), 9, 5), QList<ChapterRef> { chapter("PSA", 10) });
    EXPECT_EQ(scheme.canonicalChapters(QStringLiteral("PSA"), 9, 10), QList<ChapterRef> { chapter("PSA", 10) });
    EXPECT_EQ(scheme.canonicalChapters(QStringLiteral("PSA"), 9, 11),
        (QList<ChapterRef> { chapter("PSA", 10), chapter("PSA", 9) }));
    EXPECT_EQ(scheme.canonicalChapters(QStringLiteral("PSA"), 8, 200), QList<ChapterRef> { chapter("PSA", 8) });
}

TEST(VersificationLoad, KjvNeverTouchesTheFileSystem)
{
    RuleFolder folder;
    // A file that would change the result is planted under this name; had it been read, the scheme
    // would be called "other" and hold a rule.
    folder.write(QStringLiteral("kjv"), QStringLiteral("other"), { rule("GEN", 1, 1, 31, "EXO", 1, 0) });
    const Versification scheme = Versification::load(QStringLiteral("kjv"), folder.path());
    EXPECT_EQ(scheme.scheme(), QStringLiteral("kjv"));
    EXPECT_TRUE(scheme.byNative().isEmpty());
}

TEST(VersificationLoad, FailuresGiveTheIdentityAndAreNotCached)
{
    RuleFolder folder;
    // The file does not exist yet. If this failure were remembered, the next load of the same name
    // would still give the identity.
    EXPECT_EQ(Versification::load(QStringLiteral("late"), folder.path()).scheme(), QStringLiteral("kjv"));
    folder.write(QStringLiteral("late"), QStringLiteral("late"), { rule("PSA", 22, 1, 6, "PSA", 23, 0) });
    EXPECT_EQ(Versification::load(QStringLiteral("late"), folder.path()).canonical(QStringLiteral("PSA"), 22, 1),
        ref("PSA", 23, 1));

    // In order: cut-off JSON, no scheme name, a rule with keys missing, a chapter given as a
    // string, and an array where an object is needed. One bad rule rejects the whole file.
    const QByteArray bad[] = {
        "{\"scheme\": \"x\", \"rules\": [",
        "{\"rules\": []}",
        "{\"scheme\": \"x\", \"rules\": [{\"book\": \"PSA\", \"chapter\": 1}]}",
        "{\"scheme\": \"x\", \"rules\": [{\"book\": \"PSA\", \"chapter\": \"1\", \"from\": 1, \"to\": 2, "
        "\"canonBook\": \"PSA\", \"canonChapter\": 2, \"offset\": 0}]}",
        "[]",
    };
    for (const QByteArray& bytes : bad) {
        // The same name is reused for each text, which works only because a failed load leaves
        // nothing behind in the cache.
        folder.write(QStringLiteral("bad"), bytes);
        EXPECT_EQ(Versification::load(QStringLiteral("bad"), folder.path()).scheme(), QStringLiteral("kjv"))
            << bytes.constData();
    }
    // The name alone is not enough: where the given folder holds no such file, even the name of a
    // shipped scheme gives the identity.
    EXPECT_EQ(
        Versification::load(QStringLiteral("vulgate"), QStringLiteral("/nonexistent")).scheme(), QStringLiteral("kjv"));
}

TEST(VersificationLoad, ReadsAFileOnceAndKeepsTheNameItStates)
{
    RuleFolder folder;
    folder.write(QStringLiteral("once"), QStringLiteral("inside"), { rule("PSA", 22, 1, 6, "PSA", 23, 0) });
    const Versification first = Versification::load(QStringLiteral("once"), folder.path());
    EXPECT_EQ(first.scheme(), QStringLiteral("inside"));
    // If the second load read the file again it would fail and give "kjv"; the old name and
    // mapping show that the first result was kept.
    folder.write(QStringLiteral("once"), QByteArray("not json"));
    const Versification second = Versification::load(QStringLiteral("once"), folder.path());
    EXPECT_EQ(second.scheme(), QStringLiteral("inside"));
    EXPECT_EQ(second.canonical(QStringLiteral("PSA"), 22, 1), ref("PSA", 23, 1));
}

TEST(VersificationLoad, ConcurrentFirstLoadsAgree)
{
    RuleFolder folder;
    folder.write(QStringLiteral("race"), QStringLiteral("race"), { rule("PSA", 22, 1, 6, "PSA", 23, 0) });
    std::vector<std::future<VerseRef>> results;
    for (int i = 0; i < 8; ++i) {
        // launch::async gives each load a thread of its own; a deferred task would run only inside
        // get(), one after another. The lambda refers to folder, which was declared before the
        // futures and so outlives them, and the destructor of such a future waits for its task.
        results.push_back(std::async(std::launch::async, [&] {
            return Versification::load(QStringLiteral("race"), folder.path()).canonical(QStringLiteral("PSA"), 22, 3);
        }));
    }
    for (auto& result : results)
        EXPECT_EQ(result.get(), ref("PSA", 23, 3));
}

TEST(Vulgate, MapsTheSelfTestVerseAndThePsalmSplits)
{
    const Versification& vul = vulgate();
    EXPECT_EQ(vul.scheme(), QStringLiteral("vulgate"));
    EXPECT_FALSE(vul.byNative().isEmpty());
    const struct
    {
        // Holds native numbers although its type is the canon's; its parts are passed on singly,
        // so the type does not matter.
        VerseRef native;
        VerseRef canonical;
    } cases[] = {
        { ref("PSA", 22, 1), ref("PSA", 23, 1) },
        { ref("PSA", 22, 6), ref("PSA", 23, 6) },
        // Psalm 9 of the Vulgate is Psalms 9 and 10; its title is verse 1, which the KJV does not number.
        { ref("PSA", 9, 1), ref("PSA", 9, 0) },
        { ref("PSA", 9, 2), ref("PSA", 9, 1) },
        { ref("PSA", 9, 21), ref("PSA", 9, 20) },
        { ref("PSA", 9, 22), ref("PSA", 10, 1) },
        { ref("PSA", 9, 39), ref("PSA", 10, 18) },
        { ref("PSA", 10, 3), ref("PSA", 11, 2) },
        // Psalm 113 is Psalms 114 and 115; Psalms 114 and 115 together are Psalm 116.
        { ref("PSA", 113, 1), ref("PSA", 114, 1) },
        { ref("PSA", 113, 8), ref("PSA", 114, 8) },
        { ref("PSA", 113, 9), ref("PSA", 115, 1) },
        { ref("PSA", 113, 26), ref("PSA", 115, 18) },
        { ref("PSA", 114, 9), ref("PSA", 116, 9) },
        { ref("PSA", 115, 10), ref("PSA", 116, 10) },
        { ref("PSA", 145, 3), ref("PSA", 146, 3) },
        { ref("PSA", 50, 3), ref("PSA", 51, 1) },
        // Numbering that the Vulgate shares with the Hebrew lands on the KJV's.
        { ref("MAL", 4, 1), ref("MAL", 4, 1) },
        { ref("JON", 2, 1), ref("JON", 1, 17) },
        { ref("JON", 2, 11), ref("JON", 2, 10) },
        { ref("DAN", 3, 24), ref("S3Y", 1, 1) },
        { ref("DAN", 3, 98), ref("DAN", 4, 1) },
        { ref("DAN", 13, 1), ref("SUS", 1, 1) },
        { ref("NUM", 13, 1), ref("NUM", 12, 16) },
        { ref("GEN", 31, 55), ref("GEN", 31, 55) },
    };
    for (const auto& c : cases)
        EXPECT_EQ(vul.canonical(c.native.bookId, c.native.chapter, c.native.verse), c.canonical)
            << c.native.description().toStdString();

    EXPECT_EQ(vul.native(ref("PSA", 23, 1)), native("PSA", 22, 1));
    // The way back undoes the split: canon 10:1 was reached from native 9:22, so that is what it
    // returns to.
    EXPECT_EQ(vul.native(ref("PSA", 10, 1)), native("PSA", 9, 22));
    EXPECT_EQ(vul.native(ref("PSA", 115, 1)), native("PSA", 113, 9));
    // The Vulgate counts the title as verse 1, so the KJV's first verse is its second.
    EXPECT_EQ(vul.native(ref("PSA", 9, 1)), native("PSA", 9, 2));
    EXPECT_EQ(vul.native(ref("JON", 1, 17)), native("JON", 2, 1));
    EXPECT_EQ(vul.native(ref("JHN", 3, 16)), native("JHN", 3, 16));
    // Verses after the last rule stay in chapter 9, which is already listed, so nothing is added.
    // For Psalm 113 below, the same step appends 113 itself at the end.
    EXPECT_EQ(vul.canonicalChapters(QStringLiteral("PSA"), 9, 200),
        (QList<ChapterRef> { chapter("PSA", 9), chapter("PSA", 10) }));
    EXPECT_EQ(vul.canonicalChapters(QStringLiteral("PSA"), 113, 200),
        (QList<ChapterRef> { chapter("PSA", 114), chapter("PSA", 115), chapter("PSA", 113) }));
}

TEST(Vulgate, FollowsTheVrsTableWhereTheEnglishNumberingAgreesWithTheHebrew)
{
    // Every Psalm line of vul.vrs whose Hebrew chapter eng.vrs leaves alone must map exactly as written.
    const QString vul = QString::fromUtf8(
        TestSupport::readFile(TestSupport::sharedTestData(QStringLiteral("canon/paratext-vrs/vul.vrs"))));
    const QString eng = QString::fromUtf8(
        TestSupport::readFile(TestSupport::sharedTestData(QStringLiteral("canon/paratext-vrs/eng.vrs"))));
    // Captures the chapter on the right-hand side of each Psalm line in eng.vrs. Multiline mode
    // lets ^ match at the start of each line, not just of the whole text.
    static const QRegularExpression engLine(
        QStringLiteral("^PSA \\d+:[\\d-]+ = PSA (\\d+):"), QRegularExpression::MultilineOption);
    QSet<int> englishMoved;
    for (auto it = engLine.globalMatch(eng); it.hasNext();)
        englishMoved.insert(it.next().captured(1).toInt());
    // The groups are chapter, first verse and optional last verse, on the left side and then on
    // the right. The trailing \s* also accepts a carriage return before the line end.
    static const QRegularExpression vulLine(
        QStringLiteral("^PSA (\\d+):(\\d+)(?:-(\\d+))? = PSA (\\d+):(\\d+)(?:-(\\d+))?\\s*$"),
        QRegularExpression::MultilineOption);
    QSet<QString> seen;
    int checked = 0;
    for (auto it = vulLine.globalMatch(vul); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const int fromChapter = m.captured(1).toInt();
        const int toChapter = m.captured(4).toInt();
        // For these chapters the English numbers differ from the Hebrew ones that vul.vrs gives,
        // so its right-hand side is not what the KJV-based canon would show.
        if (englishMoved.contains(toChapter))
            continue;
        const int first = m.captured(2).toInt();
        // A line for a single verse has no third group, so the span is that one verse.
        const int last = m.captured(3).isEmpty() ? first : m.captured(3).toInt();
        const int target = m.captured(5).toInt();
        for (int v = first; v <= last; ++v) {
            const qint64 expected = target + (v - first);
            const QString key = QStringLiteral("%1:%2").arg(fromChapter).arg(v);
            // Verse 0 is a superscription, and a verse listed twice maps by its first line.
            if (v == 0 || expected == 0 || seen.contains(key))
                continue;
            seen.insert(key);
            EXPECT_EQ(vulgate().canonical(QStringLiteral("PSA"), fromChapter, v), ref("PSA", toChapter, expected))
                << m.captured(0).toStdString();
            ++checked;
        }
    }
    // Without a lower bound the test would pass when the patterns match nothing at all.
    EXPECT_GT(checked, 500);
}
