/*
 * Checks the Markdown export of notes and studies against a real database in a temporary folder.
 * Each test that reads a library builds its own, puts rows straight into the tables by SQL, then
 * exports and compares the whole text, so a changed blank line or a changed order fails it. The
 * exporter runs with a fixed clock, locale and time zone, which keeps the date line the same on
 * every machine.
 */
#include "Core/Backup/MarkdownExport.h"

#include "Core/Store/AppDatabase.h"
#include "Core/Store/SqlDate.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

const QDateTime kNow(QDate(2026, 12, 15), QTime(20, 40, 5), Qt::UTC);
// en_US with its long date and short time; ICU puts a narrow no-break space before the day period.
const QString kDateLine = QStringLiteral("Exported December 15, 2026 at 8:40\u202FPM.");

struct Library
{
    // Declared before the database because members are destroyed in reverse order: the folder goes
    // only after this struct has let go of the database in it.
    std::unique_ptr<QTemporaryDir> dir = TestSupport::makeTempDir();
    std::shared_ptr<AppDatabase> database = *AppDatabase::open(AppPaths(dir->filePath(QStringLiteral("lib"))));

    MarkdownExport exporter() const
    {
        MarkdownExport::Options options;
        options.clock = [] { return kNow; };
        options.locale = QStringLiteral("en_US");
        options.timeZone = "UTC";
        return MarkdownExport(database, options);
    }

    // A single verse is stored as a range whose end equals its start. The ASSERT inside leaves
    // only this helper when the insert fails; the calling test goes on.
    void note(const QString& id, const QString& book, int chapter, int verse, int chapterEnd, int verseEnd,
        const QString& markdown) const
    {
        const QString date = SqlDate::format(kNow);
        ASSERT_TRUE(database->writer().write([&](SqliteConnection& c) -> Status {
            // No columns are named, so the bound values must match the table's columns in number
            // and order. Both dates are the same for every note, so they cannot decide the order
            // in the export.
            auto s = c.prepare(QStringLiteral("INSERT INTO verse_note VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
            return s
                ->bindAll(id, book, qint64(chapter), qint64(verse), qint64(chapterEnd), qint64(verseEnd), markdown,
                    date, date)
                .run();
        }));
    }

    // With neither verse set the reference means the whole chapter.
    struct Ref
    {
        QString book;
        int chapter;
        std::optional<int> verse;
        std::optional<int> verseEnd;
    };

    void study(const QString& id, const QString& title, const QString& tags, const QString& notes,
        const QDateTime& created, const QDateTime& updated, const QList<Ref>& refs = {}) const
    {
        ASSERT_TRUE(database->writer().write([&](SqliteConnection& c) -> Status {
            // Eight values are bound around the literal NULL in the seventh column. Notes go in
            // before tags, the reverse of this helper's parameter order.
            auto s = c.prepare(QStringLiteral("INSERT INTO study VALUES (?, ?, ?, ?, ?, ?, NULL, ?, ?)"));
            if (Status done
                = s->bindAll(id, title, QStringLiteral("Question of ") + title, QStringLiteral("Answer of ") + title,
                       notes, tags, SqlDate::format(created), SqlDate::format(updated))
                      .run();
                !done)
                return done;
            for (const Ref& ref : refs) {
                auto r = c.prepare(QStringLiteral("INSERT INTO study_ref VALUES (?, ?, ?, ?, ?)"));
                // Only the first three of five parameters are bound here. SQLite reads an unbound
                // parameter as NULL, so a missing verse or end verse is stored as NULL.
                r->bindAll(id, ref.book, qint64(ref.chapter));
                if (ref.verse)
                    r->bind(4, qint64(*ref.verse));
                if (ref.verseEnd)
                    r->bind(5, qint64(*ref.verseEnd));
                if (Status done = r->run(); !done)
                    return done;
            }
            return Status();
        }));
    }
};

TEST(MarkdownExport, AnEmptyLibraryGivesTheHeadersAlone)
{
    Library library;
    EXPECT_EQ(*library.exporter().notes(), QStringLiteral("# Verdanth \u2014 Notes\n\n") + kDateLine + u'\n');
    EXPECT_EQ(*library.exporter().studies(), QStringLiteral("# Verdanth \u2014 Studies\n\n") + kDateLine + u'\n');
}

TEST(MarkdownExport, NotesComeInCanonOrderUnderTheirRangeLabels)
{
    Library library;
    library.note("a", "JHN", 3, 16, 3, 18, "Range *first* in the store.");
    // Starts at John 3:16 like the notes before and after it. The expected text keeps 3:16–18
    // ahead of this one, so a shorter range does not move a note up.
    library.note("b", "JHN", 3, 16, 3, 16, "Single verse, second in the store.");
    library.note("c", "GEN", 1, 1, 1, 1, "In the beginning.");
    library.note("d", "JHN", 3, 16, 4, 2, "Across chapters.\n\n- with a list");
    // A book code outside the canon is not dropped: it heads the document under its raw code,
    // ahead of Genesis.
    library.note("e", "XYZ", 2, 5, 2, 5, "Unknown book.");

    const QString expected = QStringLiteral("# Verdanth \u2014 Notes\n\n") + kDateLine
        + QStringLiteral("\n"
                         "\n## XYZ 2:5\n\nUnknown book.\n"
                         "\n## Genesis 1:1\n\nIn the beginning.\n"
                         "\n## John 3:16\u201318\n\nRange *first* in the store.\n"
                         "\n## John 3:16\n\nSingle verse, second in the store.\n"
                         "\n## John 3:16\u20134:2\n\nAcross chapters.\n\n- with a list\n");
    EXPECT_EQ(*library.exporter().notes(), expected);
}

TEST(MarkdownExport, StudiesComeOldestFirstWithTheirPiecesWhenPresent)
{
    Library library;
    const QDateTime day1(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);
    const QDateTime day2 = day1.addDays(1);
    // Stored first but created a day after the next study, so insertion order would fail. Its
    // references cover each label form: no verses gives "John 3", 16 to 16 gives "John 3:16", 16
    // to 18 gives the range, and an end without a start gives "John 4".
    library.study("full", "Full", QStringLiteral("[\"grace\",\"law\"]"), QStringLiteral("Mine."), day2, day2,
        { { "JHN", 3, {}, {} }, { "JHN", 3, 16, 16 }, { "JHN", 3, 16, 18 }, { "JHN", 4, {}, 9 } });
    // An empty tag array and null notes leave out the tags line and the notes section.
    library.study("bare", "Bare", QStringLiteral("[]"), QString(), day1, day1);
    // Created at the same instant: the more recently updated comes first, as the store gives them.
    const QDateTime day3 = day1.addDays(2);
    // Tags that do not parse as JSON give no tags line, while notes of two spaces still count as
    // present and are written unchanged.
    library.study("older-update", "Older update", QStringLiteral("not json"), QStringLiteral("  "), day3, day3);
    // An array holding one empty string is not an empty array, so the tags line appears with
    // nothing after it.
    library.study("newer-update", "Newer update", QStringLiteral("[\"\"]"), QString(), day3, day3.addSecs(60));

    const QString expected = QStringLiteral("# Verdanth \u2014 Studies\n\n") + kDateLine
        + QStringLiteral("\n"
                         "\n---\n\n# Bare\n\n"
                         "## Question\n\nQuestion of Bare\n\n## Answer\n\nAnswer of Bare\n"
                         "\n---\n\n# Full\n\n"
                         "*Passages:* John 3, John 3:16, John 3:16\u201318, John 4\n\n"
                         "*Tags:* grace, law\n\n"
                         "## Question\n\nQuestion of Full\n\n## Answer\n\nAnswer of Full\n"
                         "\n## My notes\n\nMine.\n"
                         "\n---\n\n# Newer update\n\n"
                         "*Tags:* \n\n"
                         "## Question\n\nQuestion of Newer update\n\n## Answer\n\nAnswer of Newer update\n"
                         "\n---\n\n# Older update\n\n"
                         "## Question\n\nQuestion of Older update\n\n## Answer\n\nAnswer of Older update\n"
                         "\n## My notes\n\n  \n");
    EXPECT_EQ(*library.exporter().studies(), expected);
}

TEST(MarkdownExport, ADatabaseErrorGivesNoDocument)
{
    Library library;
    // The study table stays, so the study added below can still be stored; it has no references
    // and its insert never touches the dropped table.
    ASSERT_TRUE(library.database->writer().writeWithoutTransaction(
        [](SqliteConnection& c) { return c.exec(QStringLiteral("DROP TABLE study_ref; DROP TABLE verse_note")); }));
    EXPECT_FALSE(library.exporter().notes());
    library.study("s", "S", QStringLiteral("[]"), QString(), kNow, kNow);
    EXPECT_FALSE(library.exporter().studies());
}

TEST(MarkdownExport, TheDateLineFollowsTheLocaleAndZone)
{
    // 20:40 UTC is 15:40 in New York in December, five hours behind, and 21:40 in Berlin, one hour
    // ahead. The word "Exported" and the closing full stop stay the same in both locales.
    EXPECT_EQ(MarkdownExport::dateLine(kNow, QStringLiteral("en_US"), "America/New_York"),
        QStringLiteral("Exported December 15, 2026 at 3:40\u202FPM."));
    EXPECT_EQ(MarkdownExport::dateLine(kNow, QStringLiteral("de_DE"), "Europe/Berlin"),
        QStringLiteral("Exported 15. Dezember 2026 um 21:40."));
}

} // namespace
