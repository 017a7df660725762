/*
 * Runs AnnotationRepository on a library made anew for each test and checks what is stored, read
 * back and announced. Raw SQL sets up what the repository's own calls are not used for here:
 * triggers that refuse an insert, tied sort orders, odd rows and dropped tables. Results wrap
 * their value, so one * unwraps the result and a second one the optional inside it. Notifications
 * arrive after the write has returned, so counts are compared through settled(), which also takes
 * in those still pending.
 */
#include "AnnotationsTestSupport.h"

#include "Core/Canon/Canon.h"

#include <QJsonArray>

namespace {

class AnnotationRepositoryTest : public ::testing::Test
{
protected:
    EmptyLibrary library;
    // Members are built in the order they are declared, so library has to stand above repo, which
    // takes its database. Destruction runs the other way and ends repo first.
    AnnotationRepository repo { library.database(), Canon::shared() };
    NotificationCounter notifications;
};

// Returns the markdown of each note in list order. The tests give their notes texts such as "4:9",
// which tell them apart and show the passage when a comparison fails.
QStringList ids(const QList<VerseNote>& notes)
{
    QStringList out;
    for (const VerseNote& n : notes)
        out.append(n.markdown);
    return out;
}

} // namespace

TEST_F(AnnotationRepositoryTest, EveryWriteAnnouncesOnceAfterTheCallReturns)
{
    struct Case
    {
        const char* name;
        // The writes run in the loop below, not while the list is built, and all of them work on
        // the same database. Cases that change no row are included on purpose: the announcement
        // belongs to the successful call, not to a changed row.
        std::function<bool()> write;
    };
    const ChapterRef psalm { QStringLiteral("PSA"), 23 };
    const QList<Case> cases {
        { "paint", [&] { return repo.setHighlight(range("JHN", 3, 16, 3, 18), HighlightColor::blue).ok(); } },
        { "clear nothing", [&] { return repo.setHighlight(range("JHN", 9, 1, 9, 2), std::nullopt).ok(); } },
        { "empty range", [&] { return repo.setHighlight(range("JHN", 3, 5, 3, 4), HighlightColor::pink).ok(); } },
        { "save note", [&] { return repo.saveNote(std::nullopt, range("JHN", 1, 1, 1, 1), "x").ok(); } },
        { "toggle favorite", [&] { return repo.toggleFavorite(psalm).ok(); } },
        { "rename missing", [&] { return repo.renameFavorite(QStringLiteral("nobody"), QStringLiteral("x")).ok(); } },
        { "reorder none", [&] { return repo.reorderFavorites({}).ok(); } },
        { "delete missing highlight", [&] { return repo.deleteHighlight(QStringLiteral("missing")).ok(); } },
        { "delete missing note", [&] { return repo.deleteNote(QStringLiteral("missing")).ok(); } },
        { "delete missing favorite", [&] { return repo.deleteFavorite(QStringLiteral("missing")).ok(); } },
    };
    int expected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A write that fails posts nothing, which would put every later count off by one, so the
        // test stops here instead of going on.
        ASSERT_TRUE(c.write());
        // Inside the call the count must still be that of the earlier cases, and settled() must
        // then see exactly one more: 0 then 1 for the first case, 1 then 2 for the second.
        EXPECT_EQ(notifications.count(), expected) << "posted inside the call";
        EXPECT_EQ(notifications.settled(), ++expected);
    }
}

TEST_F(AnnotationRepositoryTest, AWriteFailedByATriggerRollsBackAndPostsNothing)
{
    // Verses 1 to 4 touch verses 5 to 7 painted below in the same colour, so that paint deletes
    // this row before it inserts its own. Without a row to delete, a missing rollback would go
    // unseen.
    ASSERT_TRUE(repo.setHighlight(range("JHN", 3, 1, 3, 4), HighlightColor::yellow).ok());
    const QList<Highlight> before = *repo.allHighlights();
    // Takes in the notification of the paint above. Left pending, it would arrive later and look
    // as if a failed write had posted it.
    notifications.settled();
    const int posted = notifications.count();
    // In SQLite, RAISE(ABORT) undoes only the statement that fired the trigger and leaves the
    // transaction open. The delete that ran before the refused insert is therefore undone only if
    // the repository rolls back.
    ASSERT_TRUE(library
                    .exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON highlight BEGIN "
                                         "SELECT RAISE(ABORT, 'refused by the test'); END;"))
                    .ok());
    ASSERT_TRUE(library
                    .exec(QStringLiteral("CREATE TRIGGER refuse_note BEFORE INSERT ON verse_note BEGIN "
                                         "SELECT RAISE(ABORT, 'refused by the test'); END;"))
                    .ok());

    const Status painted = repo.setHighlight(range("JHN", 3, 5, 3, 7), HighlightColor::yellow);
    ASSERT_FALSE(painted.ok());
    // The trigger's own text has to reach the caller, which shows that the write failed at the
    // insert and not for some other reason.
    EXPECT_TRUE(painted.error().message.contains(QStringLiteral("refused by the test")));
    EXPECT_FALSE(repo.saveNote(std::nullopt, range("JHN", 3, 5, 3, 5), QStringLiteral("lost")).ok());
    EXPECT_EQ(*repo.allHighlights(), before) << "the deleted row is back";
    EXPECT_TRUE(repo.allNotes()->isEmpty());
    EXPECT_EQ(notifications.settled(), posted);
}

TEST_F(AnnotationRepositoryTest, ChapterSelectionIsByChapterOnly)
{
    // Chapter 4 lies wholly inside this range, which neither starts nor ends there, so a lookup
    // that compared only the first and last chapter would miss it. The Matthew row has chapter 4
    // too and must not be counted for John.
    ASSERT_TRUE(repo.setHighlight(range("JHN", 3, 20, 5, 2), HighlightColor::green).ok());
    ASSERT_TRUE(repo.setHighlight(range("MAT", 4, 1, 4, 1), HighlightColor::green).ok());
    const auto at = [&](qint64 chapter) { return repo.highlights({ ChapterRef { QStringLiteral("JHN"), chapter } }); };
    for (qint64 chapter : { 3, 4, 5 })
        EXPECT_EQ(at(chapter)->size(), 1) << chapter;
    EXPECT_TRUE(at(6)->isEmpty());
    // An empty chapter list selects nothing; it does not mean every chapter.
    EXPECT_TRUE(repo.highlights({})->isEmpty());
    EXPECT_TRUE(repo.notes({})->isEmpty());

    // Saved out of passage order, so the result shows sorting by place and not by creation. The
    // note from 3:30 reaches into chapter 4 and belongs to the answer; the one at 6:1 lies
    // outside.
    ASSERT_TRUE(repo.saveNote(std::nullopt, range("JHN", 5, 1, 5, 1), QStringLiteral("5:1")).ok());
    ASSERT_TRUE(repo.saveNote(std::nullopt, range("JHN", 4, 9, 4, 9), QStringLiteral("4:9")).ok());
    ASSERT_TRUE(repo.saveNote(std::nullopt, range("JHN", 4, 2, 4, 3), QStringLiteral("4:2")).ok());
    ASSERT_TRUE(repo.saveNote(std::nullopt, range("JHN", 3, 30, 4, 1), QStringLiteral("3:30")).ok());
    ASSERT_TRUE(repo.saveNote(std::nullopt, range("JHN", 6, 1, 6, 1), QStringLiteral("6:1")).ok());
    // Chapter 4 is asked for twice, yet its notes must come back once each.
    const auto notes = repo.notes({ ChapterRef { QStringLiteral("JHN"), 4 }, ChapterRef { QStringLiteral("JHN"), 5 },
        ChapterRef { QStringLiteral("JHN"), 4 } });
    EXPECT_EQ(ids(*notes), (QStringList { "3:30", "4:2", "4:9", "5:1" }));
}

TEST_F(AnnotationRepositoryTest, SavingANoteUpdatesByIdOrInserts)
{
    // The odd milliseconds matter: a store that kept whole seconds would fail the comparison after
    // reading back.
    const QDateTime t0 = QDateTime::fromString(QStringLiteral("2026-01-02T03:04:05.678Z"), Qt::ISODateWithMs);
    // Times come from this replaceable clock, so created and updated times can be compared
    // exactly. It is set 60 seconds ahead before the update.
    repo.setClock([&] { return t0; });
    auto fresh = repo.saveNote(std::nullopt, range("JHN", 3, 16, 3, 16), QStringLiteral("first"));
    ASSERT_TRUE(fresh.ok());
    // A UUID without braces has 32 hexadecimal digits and 4 hyphens, so 36 characters.
    EXPECT_EQ(fresh->id.size(), 36);
    EXPECT_EQ(fresh->id, fresh->id.toUpper());
    EXPECT_EQ(fresh->createdAt, fresh->updatedAt);
    EXPECT_EQ(**repo.note(fresh->id), *fresh) << "read back to the millisecond";

    repo.setClock([&] { return t0.addSecs(60); });
    auto updated = repo.saveNote(fresh->id, range("ROM", 1, 1, 1, 1), QStringLiteral("second"));
    ASSERT_TRUE(updated.ok());
    EXPECT_EQ(updated->range(), fresh->range()) << "the range argument is not used for an update";
    EXPECT_EQ(updated->createdAt, t0);
    EXPECT_EQ(updated->updatedAt, t0.addSecs(60));
    EXPECT_EQ((*repo.note(fresh->id))->markdown, QStringLiteral("second"));

    // An id that is not stored yet is inserted as given, so a caller may choose it. The empty text
    // is stored too: the repository does not refuse blank notes, that is left to the controller.
    auto chosen = repo.saveNote(QStringLiteral("MY-ID"), range("ROM", 8, 28, 8, 28), QString());
    ASSERT_TRUE(chosen.ok());
    EXPECT_EQ(chosen->id, QStringLiteral("MY-ID"));
    EXPECT_EQ((*repo.note(range("ROM", 8, 28, 8, 28)))->id, QStringLiteral("MY-ID"));
    // Lookup by range wants both ends to match. 8:28 to 8:29 contains the stored verse and still
    // finds nothing.
    EXPECT_FALSE(repo.note(range("ROM", 8, 28, 8, 29))->has_value());
    EXPECT_EQ(repo.allNotes()->size(), 2);
}

TEST_F(AnnotationRepositoryTest, FavoritesKeepTheirOrderAndLabels)
{
    const ChapterRef a { QStringLiteral("PSA"), 23 }, b { QStringLiteral("JHN"), 3 }, c { QStringLiteral("ROM"), 8 };
    // The returned value is the new state: true after adding, false after removing.
    EXPECT_TRUE(*repo.toggleFavorite(a));
    // The first favorite in an empty table gets 1, whereas reordering below numbers from 0.
    EXPECT_EQ((*repo.favorite(a))->sortOrder, 1);
    EXPECT_TRUE(*repo.toggleFavorite(b));
    EXPECT_TRUE(*repo.toggleFavorite(c));
    const QList<Favorite> three = *repo.favorites();
    // The new order is Romans 0, Psalms 1, John 2. The next favorite then gets 3, one above the
    // highest number in use.
    ASSERT_TRUE(repo.reorderFavorites({ three[2].id, three[0].id, three[1].id }).ok());
    const QList<Favorite> reordered = *repo.favorites();
    EXPECT_EQ(reordered[0].bookId, QStringLiteral("ROM"));
    EXPECT_EQ(reordered[2].sortOrder, 2);
    EXPECT_TRUE(*repo.toggleFavorite(ChapterRef { QStringLiteral("GEN"), 1 }));
    EXPECT_EQ((*repo.favorite(ChapterRef { QStringLiteral("GEN"), 1 }))->sortOrder, 3);

    EXPECT_FALSE(*repo.toggleFavorite(a)) << "a second toggle removes";
    EXPECT_FALSE(repo.favorite(a)->has_value());

    // reordered[0] is the Romans favorite. An empty name removes the label, while a single space
    // counts as a name and is kept as typed.
    ASSERT_TRUE(repo.renameFavorite(reordered[0].id, QString()).ok());
    EXPECT_EQ((*repo.favorite(c))->label, std::nullopt);
    ASSERT_TRUE(repo.renameFavorite(reordered[0].id, QStringLiteral(" ")).ok());
    EXPECT_EQ((*repo.favorite(c))->label, QStringLiteral(" "));

    // Equal sortOrder: the earlier creation comes first.
    ASSERT_TRUE(library
                    .exec(QStringLiteral("DELETE FROM favorite; INSERT INTO favorite VALUES "
                                         "('L', 'JHN', 1, NULL, 5, '2026-01-02 00:00:00.000'), "
                                         "('E', 'JHN', 2, NULL, 5, '2026-01-01 00:00:00.000');"))
                    .ok());
    // The later favorite was inserted first, so plain insertion order would put L in front and
    // fail here.
    const QList<Favorite> tied = *repo.favorites();
    EXPECT_EQ(tied[0].id, QStringLiteral("E"));
}

TEST_F(AnnotationRepositoryTest, ReaderPayloadCarriesTextsAndFallsBackToEmpty)
{
    // Inserted by SQL because teal is not one of the HighlightColor values. The payload must hand
    // on the stored colour text unchanged.
    ASSERT_TRUE(library
                    .exec(QStringLiteral("INSERT INTO highlight VALUES ('H', 'JHN', 3, 16, 3, 18, 'teal', "
                                         "'2026-01-01 00:00:00.000', '2026-01-01 00:00:00.000');"))
                    .ok());
    // Starts in chapter 3 and ends in chapter 4, so the payload for chapter 3 has to include it
    // with its full end.
    ASSERT_TRUE(repo.saveNote(QStringLiteral("N"), range("JHN", 3, 36, 4, 2), QStringLiteral("# secret")).ok());
    const QJsonObject payload = repo.readerPayload({ ChapterRef { QStringLiteral("JHN"), 3 } });
    const QJsonObject highlight = payload.value("highlights").toArray().at(0).toObject();
    EXPECT_EQ(highlight,
        (QJsonObject { { "id", "H" }, { "start", "JHN.3.16" }, { "end", "JHN.3.18" }, { "color", "teal" },
            { "label", "John 3:16\u201318" } }));
    const QJsonObject note = payload.value("notes").toArray().at(0).toObject();
    // The whole object is compared, so the test fails if the note's text ever gets into the
    // payload. The page receives only the id, the ends and the label.
    EXPECT_EQ(note,
        (QJsonObject {
            { "id", "N" }, { "start", "JHN.3.36" }, { "end", "JHN.4.2" }, { "label", "John 3:36\u20134:2" } }));

    // A dropped table makes the read fail. The payload has no way to report that and gives an
    // empty array for that half.
    ASSERT_TRUE(library.exec(QStringLiteral("DROP TABLE highlight;")).ok());
    const QJsonObject half = repo.readerPayload({ ChapterRef { QStringLiteral("JHN"), 3 } });
    EXPECT_TRUE(half.value("highlights").toArray().isEmpty());
    EXPECT_EQ(half.value("notes").toArray().size(), 1) << "each half falls back on its own";
    ASSERT_TRUE(library.exec(QStringLiteral("DROP TABLE verse_note;")).ok());
    // Both keys stay present even when both reads fail, so the page finds an array under each.
    EXPECT_EQ(repo.readerPayload({ ChapterRef { QStringLiteral("JHN"), 3 } }),
        (QJsonObject { { "highlights", QJsonArray() }, { "notes", QJsonArray() } }));
}

TEST_F(AnnotationRepositoryTest, HostileStoredRowsAreReadAndLeftAlone)
{
    // A restored backup may hold anything the columns allow: huge spans, reversed ranges, odd colours.
    ASSERT_TRUE(library
                    .exec(QStringLiteral(
                        "INSERT INTO highlight VALUES "
                        "('HUGE', 'JHN', 3, 1, 3, 9000000000, 'yellow', '2026-01-01 00:00:00.000', 'x'), "
                        "('WIDE', 'JHN', 1, 1, 9000000000, 1, 'yellow', 'not a date', '2026-01-01 00:00:00.000'), "
                        "('BACK', 'JHN', 5, 9, 5, 2, 'yellow', '2026-01-01 00:00:00.000', "
                        "'2026-01-01 00:00:00.000');"))
                    .ok());
    // 3:16 lies inside HUGE and WIDE, but neither is cut around it. The three stored rows and the
    // new green one make the 4 counted below. Their end numbers do not fit in 32 bits.
    ASSERT_TRUE(repo.setHighlight(range("JHN", 3, 16, 3, 16), HighlightColor::green).ok());
    QStringList kept;
    // The loop keeps this copy alive until it ends. Looping over *repo.allHighlights() itself
    // could leave a reference into a result that is already destroyed.
    for (const Highlight& h : QList<Highlight>(*repo.allHighlights()))
        kept.append(h.id);
    EXPECT_TRUE(kept.contains(QStringLiteral("HUGE")));
    EXPECT_TRUE(kept.contains(QStringLiteral("WIDE")));
    EXPECT_TRUE(kept.contains(QStringLiteral("BACK")));
    EXPECT_EQ(kept.size(), 4);

    // A row ending in an earlier chapter than it starts covers its first chapter: painting there still finds it.
    ASSERT_TRUE(library
                    .exec(QStringLiteral("INSERT INTO highlight VALUES ('TURN', 'JHN', 4, 1, 2, 5, 'blue', "
                                         "'2026-01-01 00:00:00.000', '2026-01-01 00:00:00.000');"))
                    .ok());
    // TURN counts as 4:1 to the end of John 4, verse 54. Painting verse 3 cuts it into verses 1 to
    // 2 and 4 to 54, both still blue, with the green verse between them.
    ASSERT_TRUE(repo.setHighlight(range("JHN", 4, 3, 4, 3), HighlightColor::green).ok());
    QStringList chapterFour;
    for (const Highlight& h : QList<Highlight>(*repo.highlights({ ChapterRef { QStringLiteral("JHN"), 4 } }))) {
        // Leaves out WIDE, which starts in chapter 1 and is not what this part checks.
        if (h.chapter == 4)
            chapterFour.append(QStringLiteral("%1:%2-%3:%4 %5")
                                   .arg(h.chapter)
                                   .arg(h.verseStart)
                                   .arg(h.chapterEnd)
                                   .arg(h.verseEnd)
                                   .arg(h.color));
    }
    chapterFour.sort();
    EXPECT_EQ(chapterFour, (QStringList { "4:1-4:2 blue", "4:3-4:3 green", "4:4-4:54 blue" }));
}
