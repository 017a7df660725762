/*
 * Checks how questions and answers are stored: sessions hold exchanges, which are numbered from
 * zero. repo() hands out a new AskRepository each time, so what one call leaves for the next has
 * to be in the database. Results are read back through the repository, or with raw SQL where the
 * stored form matters. Write times come from a fixed clock once a test sets m_now. The last test
 * needs no database and looks at how stored context text is read.
 */
#include "Core/Store/AskRepository.h"
#include "Core/Store/AppDatabase.h"

#include "Support/TestSupport.h"

#include <QRegularExpression>

#include <latch>
#include <thread>

#include <gtest/gtest.h>

namespace {

class AskRepositoryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = TestSupport::makeTempDir();
        auto opened = AppDatabase::open(AppPaths(m_dir->filePath(QStringLiteral("lib"))));
        ASSERT_TRUE(opened.ok()) << opened.error().message.toStdString();
        m_database = *opened;
    }

    // The clock holds a copy of m_now, so moving m_now affects the next repository handed out and
    // not one made earlier.
    AskRepository repo() const
    {
        AskRepository repository(m_database);
        if (m_now)
            repository.setClock([now = *m_now] { return now; });
        return repository;
    }
    // Like add(), records a failure and returns an empty object if the write fails, so the test
    // runs on and later checks may fail in turn.
    AskSession session(const char* title = "Grace")
    {
        auto made = repo().createSession(QString::fromUtf8(title));
        EXPECT_TRUE(made.ok());
        return made.ok() ? *made : AskSession();
    }
    AskExchange add(const QString& sessionId, const char* question = "Why?")
    {
        auto added = repo().addExchange(sessionId, QString::fromUtf8(question), {});
        EXPECT_TRUE(added.ok()) << (added.ok() ? "" : added.error().message.toStdString());
        return added.ok() ? *added : AskExchange();
    }
    QList<qint64> indexes(const QString& sessionId) const
    {
        QList<qint64> out;
        // Kept in a variable because value() may refer into it; looping over the call's result
        // directly could read a destroyed temporary.
        const auto stored = repo().exchanges(sessionId);
        for (const AskExchange& e : stored.value())
            out << e.idx;
        return out;
    }
    Status exec(const QString& sql) const
    {
        return m_database->writer().write([&](SqliteConnection& c) { return c.exec(sql); });
    }
    qint64 scalar(const QString& sql) const
    {
        return m_database->writer().read([&](SqliteConnection& c) { return c.scalar(sql); }).value();
    }

    // Declared before the database because members are destroyed in reverse order: the fixture
    // lets go of the database before the directory is removed.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::shared_ptr<AppDatabase> m_database;
    // The writes' time, when a test sets it.
    std::optional<QDateTime> m_now;
};

} // namespace

TEST_F(AskRepositoryTest, NewSessionsAndExchangesNumberFromZero)
{
    EXPECT_TRUE(repo().sessions(50)->isEmpty());
    // An absent title is stored as NULL, not as an empty string.
    auto untitled = repo().createSession(std::nullopt);
    ASSERT_TRUE(untitled.ok());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$"))
                    .match(untitled->id)
                    .hasMatch());
    // Two readings of the clock could differ, so both times have to come from one.
    EXPECT_EQ(untitled->createdAt, untitled->updatedAt);
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM ask_session WHERE title IS NULL")), 1);
    EXPECT_EQ(repo().session(untitled->id)->value(), *untitled) << "read back as created";

    const AskContextItem item { QStringLiteral("I1"), AskContextItem::Kind::file, QStringLiteral("File: a.txt"),
        QStringLiteral("body"), QStringLiteral("a.txt") };
    auto first = repo().addExchange(untitled->id, QStringLiteral("What is grace?"), { item });
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first->idx, 0);
    EXPECT_EQ(first->status, QStringLiteral("pending"));
    EXPECT_EQ(first->contextItems(), QList<AskContextItem> { item });
    EXPECT_EQ(add(untitled->id).idx, 1);
    EXPECT_EQ(repo().exchanges(untitled->id)->first(), *first);
    // Unlike updateSession(), which moves the time even when it is given nothing.
    EXPECT_EQ(repo().session(untitled->id)->value().updatedAt, untitled->updatedAt) << "adding leaves the session";
    // An empty list is stored as the text [], which keeps it apart from a null context.
    auto empty = repo().addExchange(untitled->id, QStringLiteral("q"), {});
    EXPECT_EQ(empty->contextJSON, QStringLiteral("[]"));
}

TEST_F(AskRepositoryTest, IndexesAfterDeletesReuseOnlyTheHighest)
{
    const AskSession s = session();
    const AskExchange e0 = add(s.id), e1 = add(s.id), e2 = add(s.id);
    ASSERT_TRUE(repo().deleteExchange(e2.id).ok());
    // The next index is one more than the highest present. With 2 deleted that gives 2 again; once
    // 1 is deleted as well, 0 and 2 remain and it gives 3.
    EXPECT_EQ(add(s.id).idx, 2) << "the highest is reused";
    ASSERT_TRUE(repo().deleteExchange(e1.id).ok());
    add(s.id);
    EXPECT_EQ(indexes(s.id), (QList<qint64> { 0, 2, 3 })) << "a middle gap stays";
    // Deleting an id that does not exist counts as success and changes nothing.
    EXPECT_TRUE(repo().deleteExchange(QStringLiteral("no such")).ok());
    EXPECT_EQ(repo().exchanges(s.id)->first(), e0);
}

TEST_F(AskRepositoryTest, TwoThreadsAddingAtOnceGetDifferentIndexes)
{
    const AskSession s = session();
    constexpr int kEach = 20;
    std::latch start(2);
    auto worker = [&] {
        start.arrive_and_wait();
        // Finding the next index and inserting the row have to happen in one write. Otherwise both
        // threads could read the same highest index and use it twice.
        for (int i = 0; i < kEach; ++i)
            EXPECT_TRUE(AskRepository(m_database).addExchange(s.id, QStringLiteral("q"), {}).ok());
    };
    std::thread a(worker), b(worker);
    a.join();
    b.join();
    // Two times 20 exchanges must fill 0 to 39 with no gap and no repeat.
    QList<qint64> expected;
    for (int i = 0; i < 2 * kEach; ++i)
        expected << i;
    EXPECT_EQ(indexes(s.id), expected);
}

TEST_F(AskRepositoryTest, UpdatesSetOnlyWhatIsGiven)
{
    const AskSession s = session();
    const AskExchange e = add(s.id);
    ASSERT_TRUE(repo()
                    .updateExchange(e.id, QStringLiteral("answer"), AskExchange::Status::done,
                        std::optional<QString>(QStringLiteral("openai/gpt-5-mini")), std::optional<double>(0.0021))
                    .ok());
    // The outer optional says whether to touch the column, the inner one what to put there.
    // std::nullopt leaves the model alone, while a present but empty std::optional<QString>()
    // clears it.
    struct Case
    {
        const char* name;
        std::optional<std::optional<QString>> model;
        std::optional<std::optional<double>> cost;
        std::optional<QString> expectedModel;
        std::optional<double> expectedCost;
    };
    // The order matters, as the cases change the same row in turn: the second clears the model, so
    // the third expects it to be none still and takes away only the cost.
    const Case cases[] = {
        { "absent keeps both", std::nullopt, std::nullopt, QStringLiteral("openai/gpt-5-mini"), 0.0021 },
        { "present none clears the model", std::optional<QString>(), std::nullopt, std::nullopt, 0.0021 },
        { "present none clears the cost", std::nullopt, std::optional<double>(), std::nullopt, std::nullopt },
        { "values are stored", QStringLiteral("m"), 1.5, QStringLiteral("m"), 1.5 },
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(repo().updateExchange(e.id, std::nullopt, std::nullopt, c.model, c.cost).ok()) << c.name;
        const AskExchange stored = repo().exchanges(s.id)->first();
        EXPECT_EQ(stored.model, c.expectedModel) << c.name;
        EXPECT_EQ(stored.costUSD, c.expectedCost) << c.name;
        EXPECT_EQ(stored.answerMarkdown, QStringLiteral("answer")) << c.name;
        EXPECT_EQ(stored.status, QStringLiteral("done")) << c.name;
    }
    // A status none of ours, as a restored backup may hold it, survives a rewrite.
    ASSERT_TRUE(exec(QStringLiteral("UPDATE ask_exchange SET status = 'archived'")).ok());
    // The whole exchange is compared below, so a rewrite that replaced the unknown status with a
    // known one would show.
    const AskExchange before = repo().exchanges(s.id)->first();
    ASSERT_TRUE(repo().updateExchange(e.id, std::nullopt, std::nullopt).ok());
    EXPECT_EQ(repo().exchanges(s.id)->first(), before);
    EXPECT_FALSE(before.statusValue());
    EXPECT_TRUE(repo().updateExchange(QStringLiteral("missing"), QStringLiteral("x"), std::nullopt).ok());
}

TEST_F(AskRepositoryTest, UpdatingASessionMovesItsTimeEvenWithNothingGiven)
{
    // A clock moved by hand, one millisecond at a time, gives the steps distinct times. With the
    // real clock two writes could share a time, and the order by updatedAt would be left open.
    m_now = QDateTime(QDate(2024, 5, 1), QTime(9, 0), Qt::UTC);
    const AskSession older = session("older");
    m_now = m_now->addMSecs(1);
    const AskSession newer = session("newer");
    EXPECT_EQ(repo().sessions(50)->first().id, newer.id);
    m_now = m_now->addMSecs(1);
    // With no value given, the new time alone brings the older session to the top of the list.
    ASSERT_TRUE(repo().updateSession(older.id, std::nullopt, std::nullopt).ok());
    const AskSession moved = repo().session(older.id)->value();
    EXPECT_GT(moved.updatedAt, older.updatedAt);
    EXPECT_EQ(moved.title, older.title);
    EXPECT_EQ(repo().sessions(50)->first().id, older.id) << "newest updatedAt first";
    EXPECT_EQ(repo().sessions(1)->size(), 1);
    ASSERT_TRUE(repo().updateSession(older.id, QStringLiteral("claude-1"), std::nullopt).ok());
    EXPECT_EQ(repo().session(older.id)->value().claudeSessionId, QStringLiteral("claude-1"));
    EXPECT_EQ(repo().session(older.id)->value().title, QStringLiteral("older"));
    EXPECT_TRUE(repo().updateSession(QStringLiteral("missing"), QStringLiteral("x"), std::nullopt).ok());
    // Updating a missing session succeeds without creating one.
    EXPECT_EQ(repo().sessions(50)->size(), 2);
}

TEST_F(AskRepositoryTest, DeletingASessionTakesItsExchangesOnly)
{
    const AskSession a = session("a"), b = session("b");
    add(a.id);
    add(a.id);
    const AskExchange kept = add(b.id);
    ASSERT_TRUE(repo().deleteSession(a.id).ok());
    // Three exchanges were added; the two of session a go with it, though only the session was
    // named.
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM ask_exchange")), 1);
    EXPECT_EQ(repo().exchanges(b.id)->first(), kept);
    // Reading the exchanges of a deleted session gives an empty list, not an error.
    EXPECT_TRUE(repo().exchanges(a.id)->isEmpty());
    EXPECT_TRUE(repo().deleteSession(QStringLiteral("missing")).ok());
}

TEST_F(AskRepositoryTest, AnExchangeForAMissingSessionIsRefused)
{
    // Updates and deletes let an unknown id pass, but an added exchange would belong to no
    // session, so this is an error and nothing is stored.
    EXPECT_FALSE(repo().addExchange(QStringLiteral("never made"), QStringLiteral("q"), {}).ok());
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM ask_exchange")), 0);
}

TEST(AskExchangeContext, StoredTextThatDoesNotReadGivesNoItems)
{
    // Reading is all or nothing: in the case with two elements the first is complete, but the
    // second has no label, and neither is returned. Broken text gives the same empty list as no
    // text, so the caller cannot tell the two apart from the result.
    const struct
    {
        const char* name;
        std::optional<QString> json;
    } cases[] = {
        { "null", std::nullopt },
        { "empty array", QStringLiteral("[]") },
        { "not JSON", QStringLiteral("{oops") },
        { "an object", QStringLiteral("{\"id\":\"1\"}") },
        { "one element without a label",
            QStringLiteral(R"([{"id":"1","kind":"reading","label":"a","content":"x"},)"
                           R"({"id":"2","kind":"reading","content":"y"}])") },
        { "an unknown kind", QStringLiteral(R"([{"id":"1","kind":"video","label":"a","content":"x"}])") },
    };
    for (const auto& c : cases) {
        AskExchange e;
        e.contextJSON = c.json;
        EXPECT_TRUE(e.contextItems().isEmpty()) << c.name;
    }
}
