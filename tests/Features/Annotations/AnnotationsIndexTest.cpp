/*
 * Checks the annotations list from its pure filter up to its window, and then the sheet that
 * copies a verse range. The TEST cases use hand-made items and hold AnnotationsIndexRows, which
 * keeps state between calls, to what the stateless AnnotationsIndexModel::filtered gives. The
 * TEST_F cases store annotations through the repository or by SQL, load them through the open
 * reader and drive the widgets. A repository change reaches an open list only through the event
 * loop, so a test runs processEvents before it looks for the reload.
 */
#include "AnnotationsFixture.h"

#include "Features/Annotations/AnnotationsIndexRows.h"
#include "Features/Annotations/AnnotationsIndexView.h"
#include "Features/Annotations/CopyRangeSheet.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QSpinBox>
#include <QTest>

using Model = AnnotationsIndexModel::Item;
using AnnotationsIndexModel::Filters;

namespace {

// Every item is dated at noon, so the day alone decides the order by date.
QDateTime at(int day)
{
    return QDateTime(QDate(2026, 1, day), QTime(12, 0), Qt::UTC);
}

// The label is worked out from the shared canon as the loaded items' labels read, and the last two
// fields stay empty, so the filter gets these items without lowered texts.
Model item(const char* id, bool note, VerseRange r, std::optional<QString> color, const char* body, int day)
{
    return Model { QLatin1String(id), note, r, color, QString::fromUtf8(body), at(day), r.label(Canon::shared(), {}),
        {}, {} };
}

QStringList ids(const QList<Model>& items)
{
    QStringList out;
    for (const Model& i : items)
        out.append(i.id);
    return out;
}

// The days rise from 1 to 6, so the order by date must be exactly this list reversed. XYZ is no
// book of the canon, teal has no swatch of its own, and 13:16 is here because it contains the text
// "3:16".
const QList<Model> kItems {
    item("h-jhn-3-16", false, range("JHN", 3, 16, 3, 18), QStringLiteral("yellow"), "For God so loved", 1),
    item("h-gen-1-1", false, range("GEN", 1, 1, 1, 1), QStringLiteral("green"), "In the beginning", 2),
    item("h-jhn-13-16", false, range("JHN", 13, 16, 13, 16), QStringLiteral("teal"), "Verily, verily", 3),
    item("h-jhn-3-15", false, range("JHN", 3, 15, 3, 40), QStringLiteral("blue"), "That whosoever", 4),
    item("n-jhn-3-16", true, range("JHN", 3, 16, 3, 16), std::nullopt, "John is **JOHN**", 5),
    item("n-xyz-1-1", true, range("XYZ", 1, 1, 1, 1), std::nullopt, "odd book", 6),
};

} // namespace

TEST(AnnotationsIndexModel, FiltersAndOrders)
{
    // The unknown book sorts before Genesis. The search for " so " shows why blanks count: trimmed
    // to "so" it would also find "whosoever" in h-jhn-3-15, but with its blanks it finds only "God
    // so loved".
    const struct
    {
        const char* name;
        Filters filters;
        QStringList shown;
    } cases[] = {
        { "everything in canonical order, highlight before note at one verse", Filters {},
            { "n-xyz-1-1", "h-gen-1-1", "h-jhn-3-15", "h-jhn-3-16", "n-jhn-3-16", "h-jhn-13-16" } },
        { "newest first", Filters { .text = {}, .sort = "date" },
            { "n-xyz-1-1", "n-jhn-3-16", "h-jhn-3-15", "h-jhn-13-16", "h-gen-1-1", "h-jhn-3-16" } },
        { "notes", Filters { .kind = "note", .text = {} }, { "n-xyz-1-1", "n-jhn-3-16" } },
        { "any other kind keeps highlights", Filters { .kind = "Highlight", .text = {} },
            { "h-gen-1-1", "h-jhn-3-15", "h-jhn-3-16", "h-jhn-13-16" } },
        { "a book", Filters { .book = "GEN", .text = {} }, { "h-gen-1-1" } },
        { "a colour hides notes", Filters { .color = "yellow", .text = {} }, { "h-jhn-3-16" } },
        { "notes and a colour show nothing", Filters { .kind = "note", .color = "blue", .text = {} }, {} },
        { "a colour the store knows but the list lacks", Filters { .color = "teal", .text = {} }, { "h-jhn-13-16" } },
        { "3:16 matches labels as substrings", Filters { .text = "3:16" },
            { "h-jhn-3-16", "n-jhn-3-16", "h-jhn-13-16" } },
        { "capitals match any case in text and label", Filters { .text = "JOHN" },
            { "h-jhn-3-15", "h-jhn-3-16", "n-jhn-3-16", "h-jhn-13-16" } },
        { "text is not trimmed", Filters { .text = " so " }, { "h-jhn-3-16" } },
    };
    // The sheet's rows keep both orders from the load and only filter them; they show what the list derives.
    AnnotationsIndexRows rows;
    rows.setItems(kItems);
    // One rows object goes through all the cases, so anything left over from an earlier filter
    // would show up in a later one.
    for (const auto& c : cases) {
        EXPECT_EQ(ids(AnnotationsIndexModel::filtered(kItems, c.filters)), c.shown) << c.name;
        rows.setFilters(c.filters);
        EXPECT_EQ(ids(rows.shown()), c.shown) << c.name;
        EXPECT_EQ(rows.rowCount(), c.shown.size()) << c.name;
    }
    // A reload keeps the filters; a row shows its body's first three lines.
    rows.setFilters(Filters { .color = "blue", .text = {} });
    QList<Model> reloaded = kItems;
    // The new item is blue like the filter set before the reload and precedes John in the canon,
    // so it must come up as row 0 without another setFilters call.
    reloaded.append(
        item("h-gen-1-2", false, range("GEN", 1, 2, 1, 2), QStringLiteral("blue"), "one\ntwo\nthree\nfour", 7));
    rows.setItems(reloaded);
    EXPECT_EQ(ids(rows.shown()), (QStringList { "h-gen-1-2", "h-jhn-3-15" }));
    EXPECT_EQ(rows.index(0).data(Qt::DisplayRole).toString(), QStringLiteral("Genesis 1:2"));
    // The lines are joined by U+2028, Qt's line break inside one paragraph, and the fourth line is
    // dropped.
    EXPECT_EQ(rows.index(0).data(AnnotationsIndexRows::BodyRole).toString(), QStringLiteral("one\u2028two\u2028three"));
    EXPECT_FALSE(rows.index(0).data(AnnotationsIndexRows::DateRole).toString().isEmpty());

    // Each book is listed once, in canonical order, with the unknown one first as in the list
    // itself.
    EXPECT_EQ(AnnotationsIndexModel::booksPresent(kItems), (QStringList { "XYZ", "GEN", "JHN" }));
    // A note has no colour and shares the fallback swatch with a colour the list does not know;
    // names match in any case.
    EXPECT_EQ(AnnotationsIndexModel::swatch(std::nullopt), AnnotationsIndexModel::swatch(QStringLiteral("teal")));
    EXPECT_EQ(AnnotationsIndexModel::swatch(QStringLiteral("Yellow")),
        AnnotationsIndexModel::swatch(QStringLiteral("yellow")));
    // Without this check the two above would also pass if every colour got the fallback.
    EXPECT_NE(
        AnnotationsIndexModel::swatch(QStringLiteral("blue")), AnnotationsIndexModel::swatch(QStringLiteral("yellow")));
}

using AnnotationsIndexTest = AnnotationsFixture;

// The rows remember recent filters: typing on, taking characters back, changing another filter between and
// reloading all show what the pure filter shows.
TEST(AnnotationsIndexModel, RememberedFiltersShowWhatTheFilterShows)
{
    // The steps narrow and widen in turn. Going from "ver" back to "ve", or from notes with "john"
    // to "john" alone, needs items that the narrower result had dropped, so a remembered result
    // may be narrowed further but never widened. "so" after "o" extends the text at the front
    // instead of the end.
    const QList<Filters> steps {
        Filters { .text = "v" },
        Filters { .text = "ve" },
        Filters { .text = "ver" },
        Filters { .text = "ver", .sort = "date" },
        Filters { .text = "ve" },
        Filters { .text = "v" },
        Filters { .text = "" },
        Filters { .text = "jo" },
        Filters { .kind = "note", .text = "jo" },
        Filters { .kind = "note", .text = "john" },
        Filters { .text = "john" },
        Filters { .text = "JOHN" },
        Filters { .text = "o" },
        Filters { .text = "so" },
        Filters { .text = " so " },
        Filters { .color = "blue", .text = "so" },
        Filters { .text = "so" },
    };
    AnnotationsIndexRows rows;
    QList<Model> items = kItems;
    rows.setItems(items);
    // The second round repeats the steps over the reloaded items, where a result remembered from
    // the first round would lack the added note.
    for (int round = 0; round < 2; ++round) {
        for (const Filters& filters : steps) {
            rows.setFilters(filters);
            EXPECT_EQ(ids(rows.shown()), ids(AnnotationsIndexModel::filtered(items, filters)))
                << round << " " << filters.text.toStdString() << " " << filters.kind.toStdString();
        }
        // A reload brings items the remembered rows lack.
        items.append(item("n-gen-1-3", true, range("GEN", 1, 3, 1, 3), std::nullopt, "Verily John, so", 8));
        // The added note's text matches all the typed texts except " so ", as its "so" ends the
        // body with no blank after it.
        rows.setItems(items);
    }
}

TEST_F(AnnotationsIndexTest, LoadsBodiesFromTheOpenVersion)
{
    // Twenty verses, far more than the four whose text a highlight's body shows.
    ASSERT_TRUE(repo().setHighlight(range("JHN", 3, 1, 3, 20), HighlightColor::yellow).ok());
    ASSERT_TRUE(repo().setHighlight(range("TOB", 1, 1, 1, 2), HighlightColor::green).ok());
    ASSERT_TRUE(repo().saveNote(std::nullopt, range("JHN", 3, 16, 3, 16), QStringLiteral("# Note\ntext")).ok());

    // The reader has not been started yet, so there is no version to take the verses from; the
    // items still load, with an empty body.
    EXPECT_EQ(AnnotationsIndexModel::load(repo(), &reader()).at(0).body, QString()) << "nothing open";

    reader().start();
    reader().open(kjv("JHN", 3));
    const QList<Model> items = AnnotationsIndexModel::load(repo(), &reader());
    ASSERT_EQ(items.size(), 3);
    const std::vector<VerseLine> lines
        = reader().verseLines({ ref("JHN", 3, 1), ref("JHN", 3, 2), ref("JHN", 3, 3), ref("JHN", 3, 4) });
    QStringList texts;
    for (const VerseLine& line : lines)
        texts.append(line.text);
    // Makes sure that all four verses were found, as the join below would otherwise expect too
    // short a body.
    EXPECT_EQ(texts.size(), 4);
    EXPECT_EQ(items[0].body, texts.join(QLatin1Char(' '))) << "the first four verses only";
    EXPECT_TRUE(items[0].body.startsWith(QStringLiteral("There was a man of the Pharisees")));
    EXPECT_EQ(items[1].label, QStringLiteral("Tobit 1:1\u20132"));
    EXPECT_FALSE(items[1].body.isEmpty()) << "the KJV with the Apocrypha has Tobit";
    EXPECT_TRUE(items[2].isNote);
    // A note's body is its own text with Markdown and line breaks untouched; the open version
    // plays no part in it.
    EXPECT_EQ(items[2].body, QStringLiteral("# Note\ntext"));

    // Loaded items carry their lowered texts; the filter finds the same items as over items made without them.
    QList<Model> bare = items;
    // With the lowered texts cleared, the filter has to lower the body and the label itself.
    for (Model& item : bare) {
        item.lowerBody = QString();
        item.lowerLabel = QString();
    }
    for (const char* typed : { "PHARISEES", "tobit 1", "# NOTE", "nicodemus", "zzz" }) {
        Filters filters;
        filters.text = QString::fromUtf8(typed);
        EXPECT_EQ(
            ids(AnnotationsIndexModel::filtered(items, filters)), ids(AnnotationsIndexModel::filtered(bare, filters)))
            << typed;
    }
    Filters pharisees;
    pharisees.text = QStringLiteral("PHARISEES");
    // The loop above compares two results with each other and would pass if both were empty, so
    // one search is held to a known count.
    EXPECT_EQ(AnnotationsIndexModel::filtered(items, pharisees).size(), 1);

    // Item 1 is the highlight in Tobit; it stays in the list and only its body goes empty.
    reader().open(vulgate("PSA", 1));
    EXPECT_TRUE(AnnotationsIndexModel::load(repo(), &reader()).at(1).body.isEmpty()) << "a version without the book";
}

TEST_F(AnnotationsIndexTest, ALargeLibraryLoadsInStoreOrderWithEachVersesText)
{
    // Enough highlights that the load reads them in several slices; a two-verse highlight sits on each slice edge.
    ASSERT_TRUE(exec(
        QStringLiteral("INSERT INTO highlight SELECT printf('h%05d', rowid), bookId, chapter, verse, chapter, "
                       "CASE WHEN rowid % 250 = 0 THEN verse + 1 ELSE verse END, 'yellow', '2026-01-01 00:00:00.000', "
                       "'2026-01-01 00:00:00.000' FROM verse WHERE versionId = 'eng-kjv' AND rowid % 11 = 0 LIMIT 2600;"
                       "INSERT INTO verse_note SELECT printf('n%05d', rowid), bookId, chapter, verse, chapter, verse, "
                       "'note ' || rowid, '2026-01-01 00:00:00.000', '2026-01-01 00:00:00.000' FROM verse "
                       "WHERE versionId = 'eng-kjv' AND rowid % 13 = 0 LIMIT 700;"))
                    .ok());
    // The rows above were inserted by plain SQL before the reader starts. Among multiples of 11,
    // rowid % 250 = 0 picks the multiples of 2750, which is every 250th candidate: rowid 2750 is
    // the 250th multiple of 11. Where verse + 1 runs past the end of a chapter, only the first
    // verse has text.
    reader().start();
    reader().open(kjv("GEN", 1));
    const QList<Model> items = AnnotationsIndexModel::load(repo(), &reader());

    // The expected order comes from the repository's own lists, so the test does not depend on
    // which order the store chooses, only on the load keeping it.
    const auto highlights = repo().allHighlights();
    const auto notes = repo().allNotes();
    ASSERT_TRUE(highlights && notes);
    QStringList expected;
    for (const Highlight& h : *highlights)
        expected.append(h.id);
    for (const VerseNote& n : *notes)
        expected.append(n.id);
    ASSERT_EQ(ids(items), expected) << "highlights, then notes, each in the store's order";
    // 2600 highlights and 700 notes; this also proves that the version had enough verses to fill
    // both limits.
    ASSERT_EQ(expected.size(), 3300);

    // Each highlight's body is its own verses' text, read straight from the store.
    const QHash<QString, QString> bodies = [&] {
        // The result of the read is dropped on purpose: a failed read leaves the hash short, and
        // the size check after it reports that.
        QHash<QString, QString> out;
        (void)m_library->database()->writer().read([&](SqliteConnection& db) -> Status {
            auto rows = db.prepare(QStringLiteral(
                "SELECT h.id, group_concat(v.text, ' ') FROM highlight h JOIN verse v ON v.versionId = 'eng-kjv' "
                "AND v.bookId = h.bookId AND v.chapter = h.chapter AND v.verse BETWEEN h.verseStart AND h.verseEnd "
                "GROUP BY h.id"));
            if (!rows)
                return fail(rows.error());
            return rows->forEachRow([&] { out.insert(rows->text(0), rows->text(1)); });
        });
        return out;
    }();
    ASSERT_EQ(bodies.size(), 2600);
    for (const Model& item : items) {
        if (item.isNote) {
            // Ids are padded and bodies are not, so n00013 goes through the number 13 to match
            // "note 13".
            EXPECT_EQ(item.body, QStringLiteral("note ") + QString::number(item.id.mid(1).toInt()))
                << qPrintable(item.id);
            continue;
        }
        // The slices must neither lose nor swap verses: a highlight across a slice edge would
        // otherwise come out with one verse's text instead of two.
        EXPECT_EQ(item.body, bodies.value(item.id)) << qPrintable(item.id);
        EXPECT_EQ(item.lowerBody, item.body.toLower()) << qPrintable(item.id);
    }
}

TEST_F(AnnotationsIndexTest, TheSheetFiltersReloadsAndOpens)
{
    reader().start();
    reader().open(kjv("JHN", 3));
    ASSERT_TRUE(repo().setHighlight(range("JHN", 3, 16, 3, 16), HighlightColor::pink).ok());
    ASSERT_TRUE(repo().setHighlight(range("GEN", 1, 1, 1, 1), HighlightColor::blue).ok());
    auto note = repo().saveNote(std::nullopt, range("ROM", 8, 28, 8, 28), QStringLiteral("all things"));
    // Lets the posts from these three writes run before the sheet exists, so that none of them
    // reloads it later in the test.
    QCoreApplication::processEvents();

    auto sheet = std::make_unique<AnnotationsIndexView>(&annotations());
    sheet->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet.get(), 30000));
    ASSERT_EQ(sheet->items().size(), 3);
    EXPECT_EQ(sheet->list()->model()->rowCount(), 3);
    // One entry for all books, then Genesis, John and Romans.
    EXPECT_EQ(sheet->bookPicker()->count(), 4);
    EXPECT_EQ(sheet->bookPicker()->itemText(1), QStringLiteral("Genesis"));

    // A filter keystroke derives the list again without a read.
    QTest::keyClicks(sheet->textField(), QStringLiteral("GOD"));
    // The typed capitals match "God" in John 3:16 and Genesis 1:1, and Genesis comes first in the
    // canon.
    ASSERT_EQ(sheet->shown().size(), 2) << "the note's text has no God";
    EXPECT_EQ(sheet->shown()[0].range.bookId, QStringLiteral("GEN"));
    EXPECT_EQ(sheet->list()->model()->rowCount(), 2);
    sheet->textField()->clear();

    // The book filter stays on a book whose last annotation was deleted.
    sheet->bookPicker()->setCurrentIndex(1);
    // QComboBox emits activated only when a user picks an entry, not on setCurrentIndex, so the
    // test emits it by hand.
    Q_EMIT sheet->bookPicker()->activated(1);
    EXPECT_EQ(sheet->filters().book, QStringLiteral("GEN"));
    // remove() deletes from the store at once, but the list waits for the queued change post, so
    // the row is still counted until processEvents runs.
    sheet->remove(sheet->shown().at(0));
    EXPECT_EQ(sheet->list()->model()->rowCount(), 1) << "the row goes only with the reload";
    QCoreApplication::processEvents();
    EXPECT_EQ(sheet->items().size(), 2);
    EXPECT_EQ(sheet->filters().book, QStringLiteral("GEN"));
    EXPECT_TRUE(sheet->showsPlaceholder());
    // Genesis is gone from the picker, so no entry can be current, though the filter still names
    // it and the list shows its placeholder.
    EXPECT_EQ(sheet->bookPicker()->currentIndex(), -1);

    // Opening a note deleted elsewhere goes to its verse and opens no editor.
    Q_EMIT sheet->bookPicker()->activated(0);
    sheet->kindButton(QStringLiteral("note"))->click();
    ASSERT_EQ(sheet->shown().size(), 1);
    // A copy, because the note is deleted next and the item must outlast any reload of the sheet's
    // own list.
    const Model stale = sheet->shown().at(0);
    ASSERT_TRUE(repo().deleteNote(note->id).ok());
    // No events run between the delete and this call, so the sheet still lists the note and open()
    // has to find out for itself that it is gone.
    sheet->open(stale);
    EXPECT_EQ(*reader().position(), kjv("ROM", 8, 28));
    EXPECT_FALSE(annotations().noteDraft());
    EXPECT_FALSE(sheet->isVisible());
    QCoreApplication::processEvents();

    // A stored note opens in the editor.
    auto kept = repo().saveNote(std::nullopt, range("PSA", 23, 1, 23, 1), QStringLiteral("shepherd"));
    QCoreApplication::processEvents();
    auto second = std::make_unique<AnnotationsIndexView>(&annotations());
    second->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(second.get(), 30000));
    second->kindButton(QStringLiteral("note"))->click();
    // The note in Romans was deleted, so Psalm 23:1 is the only row that the note filter leaves.
    second->open(second->shown().at(0));
    EXPECT_EQ(*reader().position(), kjv("PSA", 23, 1));
    ASSERT_TRUE(annotations().noteDraft());
    EXPECT_EQ(annotations().noteDraft()->id, kept->id);
    // The callback set in SetUp recorded this mode, which shows that the editor was really asked
    // for.
    EXPECT_EQ(shownModes.last(), InspectorMode::note);
}

TEST_F(AnnotationsIndexTest, TheCopySheetKeepsItsBounds)
{
    {
        // Nothing is open yet, so the sheet has no chapter to count and falls back to a range of
        // one verse.
        CopyRangeSheet empty(&annotations());
        empty.show();
        EXPECT_EQ(empty.maxVerse(), 1);
        EXPECT_EQ(empty.fromBox()->maximum(), 1);
        empty.close();
    }
    reader().start();
    reader().open(kjv("JHN", 3));
    setCopyFormat(QStringLiteral("referenceFirst"));
    CopyRangeSheet sheet(&annotations());
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet, 30000));
    // John 3 has 36 verses, and both boxes start at verse 1.
    EXPECT_EQ(sheet.maxVerse(), 36);
    EXPECT_EQ(sheet.fromBox()->value(), 1);
    EXPECT_EQ(sheet.toBox()->value(), 1);
    // The spin box clamps 99 to the last verse of the chapter.
    sheet.fromBox()->setValue(99);
    EXPECT_EQ(sheet.fromBox()->value(), 36);
    sheet.fromBox()->setValue(5);
    // The start of the range is the lower limit of its end, which keeps the range from running
    // backwards: with the start at 5, setting the end to 2 gives 5.
    EXPECT_EQ(sheet.toBox()->minimum(), 5);
    sheet.toBox()->setValue(2);
    EXPECT_EQ(sheet.toBox()->value(), 5);
    sheet.toBox()->setValue(7);

    // A known text goes in first; Escape must leave it there although the sheet holds a valid
    // range, 5 to 7.
    AnnotationsController::writeClipboard(QStringLiteral("before"));
    QTest::keyClick(&sheet, Qt::Key_Escape);
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(clipboardText(), QStringLiteral("before"));

    CopyRangeSheet again(&annotations());
    again.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&again, 30000));
    again.fromBox()->setValue(1);
    again.toBox()->setValue(5);
    QTest::keyClick(&again, Qt::Key_Return);
    EXPECT_FALSE(again.isVisible());
    EXPECT_TRUE(clipboardText().startsWith(QStringLiteral("John 3:1\u20135 (KJV)\n1 There was a man")));
    setCopyFormat(QString());
}
