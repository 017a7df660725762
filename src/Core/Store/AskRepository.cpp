/*
 * Stores Ask sessions and their numbered exchanges as rows and reads them back as records. Reads
 * and writes go through the database's writer, and the helpers at the top share the work of
 * preparing, binding and running a statement. Updates read the whole record, change the given
 * fields and write it back within one write call, so the row written builds on the row just read.
 * Columns are matched to fields by position, so the column lists, the readers and the bindings
 * must change together.
 */
#include "Core/Store/AskRepository.h"

#include "Core/Store/AppDatabase.h"
#include "Core/Store/SqlDate.h"

#include <QUuid>

namespace {

// readSession picks these columns by position, so a column added or moved here must be added or
// moved there too.
constexpr const char* kSessionColumns = "id, claudeSessionId, title, createdAt, updatedAt";
// The order serves readExchange by position and also the INSERT in addExchange, whose ten
// placeholders and bound values follow it.
constexpr const char* kExchangeColumns
    = "id, sessionId, idx, question, answerMarkdown, contextJSON, createdAt, status, model, costUSD";

AskSession readSession(const SqliteStatement& s)
{
    AskSession session;
    session.id = s.text(0);
    // Read as optional so that NULL stays distinct from empty text.
    session.claudeSessionId = s.optionalText(1);
    session.title = s.optionalText(2);
    session.createdAt = SqlDate::parse(s.text(3));
    session.updatedAt = SqlDate::parse(s.text(4));
    return session;
}

AskExchange readExchange(const SqliteStatement& s)
{
    AskExchange exchange;
    exchange.id = s.text(0);
    exchange.sessionId = s.text(1);
    exchange.idx = s.int64(2);
    exchange.question = s.text(3);
    exchange.answerMarkdown = s.text(4);
    exchange.contextJSON = s.optionalText(5);
    exchange.createdAt = SqlDate::parse(s.text(6));
    exchange.status = s.text(7);
    exchange.model = s.optionalText(8);
    exchange.costUSD = s.optionalReal(9);
    return exchange;
}

// Runs one query and turns its rows into records. bind is called once before the first step, read
// once per row. If stepping fails midway, the rows gathered so far are dropped and only the error
// is returned.
template <typename T, typename Bind>
Result<QList<T>> readAll(SqliteConnection& c, const QString& sql, Bind&& bind, T (*read)(const SqliteStatement&))
{
    auto statement = c.prepare(sql);
    if (!statement)
        return fail(statement.error());
    bind(*statement);
    QList<T> rows;
    const Status done = statement->forEachRow([&] { rows.append(read(*statement)); });
    if (!done)
        return fail(done.error());
    return rows;
}

// An unknown id is a success with an empty optional; an error means that the query itself failed.
Result<std::optional<AskSession>> fetchSession(SqliteConnection& c, const QString& id)
{
    auto rows = readAll<AskSession>(
        c, QStringLiteral("SELECT %1 FROM ask_session WHERE id = ?").arg(QLatin1String(kSessionColumns)),
        [&](SqliteStatement& s) { s.bindAll(id); }, readSession);
    if (!rows)
        return fail(rows.error());
    return rows->isEmpty() ? std::optional<AskSession>() : std::optional<AskSession>(rows->first());
}

Result<std::optional<AskExchange>> fetchExchange(SqliteConnection& c, const QString& id)
{
    auto rows = readAll<AskExchange>(
        c, QStringLiteral("SELECT %1 FROM ask_exchange WHERE id = ?").arg(QLatin1String(kExchangeColumns)),
        [&](SqliteStatement& s) { s.bindAll(id); }, readExchange);
    if (!rows)
        return fail(rows.error());
    return rows->isEmpty() ? std::optional<AskExchange>() : std::optional<AskExchange>(rows->first());
}

Status run(SqliteConnection& c, const QString& sql, const std::function<void(SqliteStatement&)>& bind)
{
    auto statement = c.prepare(sql);
    if (!statement)
        return fail(statement.error());
    bind(*statement);
    return statement->run();
}

// The whole row from the record, so a status text none of ours reads is written back as it was.
Status writeExchange(SqliteConnection& c, const AskExchange& e)
{
    return run(c,
        QStringLiteral("UPDATE ask_exchange SET sessionId = ?, idx = ?, question = ?, answerMarkdown = ?, "
                       "contextJSON = ?, createdAt = ?, status = ?, model = ?, costUSD = ? WHERE id = ?"),
        [&](SqliteStatement& s) {
            // Values follow the order of the placeholders, so the id comes last, for the WHERE
            // clause.
            s.bindAll(e.sessionId, e.idx, e.question, e.answerMarkdown, e.contextJSON, SqlDate::format(e.createdAt),
                e.status, e.model, e.costUSD, e.id);
        });
}

} // namespace

AskRepository::AskRepository(std::shared_ptr<AppDatabase> database)
    : m_database(std::move(database))
{
}

// A clock that has been set replaces the system time for all the timestamps written here.
QDateTime AskRepository::now() const
{
    return m_clock ? m_clock() : QDateTime::currentDateTimeUtc();
}

QString AskRepository::newId()
{
    // Gives 36 characters: 32 upper-case hexadecimal digits and four hyphens.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

Result<QList<AskSession>> AskRepository::sessions(int limit) const
{
    return m_database->writer().read([&](SqliteConnection& c) {
        // The latest update comes first, and among equal times the row inserted later. SQLite
        // takes a negative LIMIT as no limit at all, so -1 is raised to 0 and returns no rows.
        return readAll<AskSession>(
            c,
            QStringLiteral("SELECT %1 FROM ask_session ORDER BY updatedAt DESC, rowid DESC LIMIT ?")
                .arg(QLatin1String(kSessionColumns)),
            [&](SqliteStatement& s) { s.bindAll(qint64(std::max(limit, 0))); }, readSession);
    });
}

Result<std::optional<AskSession>> AskRepository::session(const QString& id) const
{
    return m_database->writer().read([&](SqliteConnection& c) { return fetchSession(c, id); });
}

Result<AskSession> AskRepository::createSession(const std::optional<QString>& title) const
{
    AskSession session;
    session.id = newId();
    session.title = title;
    session.createdAt = now();
    // Copied rather than read from the clock again, so a new session starts with two equal times.
    session.updatedAt = session.createdAt;
    const Status written = m_database->writer().write([&](SqliteConnection& c) {
        return run(c,
            QStringLiteral("INSERT INTO ask_session(id, claudeSessionId, title, createdAt, updatedAt) "
                           "VALUES (?, NULL, ?, ?, ?)"),
            [&](SqliteStatement& s) {
                s.bindAll(
                    session.id, session.title, SqlDate::format(session.createdAt), SqlDate::format(session.updatedAt));
            });
    });
    if (!written)
        return fail(written.error());
    // This is the record built above, not one read back from the table.
    return session;
}

// An absent argument leaves its field alone, so this method can set or replace the two texts but
// cannot clear them to NULL.
Status AskRepository::updateSession(
    const QString& id, const std::optional<QString>& claudeSessionId, const std::optional<QString>& title) const
{
    return m_database->writer().write([&](SqliteConnection& c) -> Status {
        auto found = fetchSession(c, id);
        if (!found)
            return fail(found.error());
        // An id without a row counts as success and nothing is written.
        if (!found->has_value())
            return {};
        AskSession session = **found;
        if (claudeSessionId)
            session.claudeSessionId = claudeSessionId;
        if (title)
            session.title = title;
        // Stamped even when both arguments are absent, so any call that finds the session moves it
        // towards the front of sessions().
        session.updatedAt = now();
        return run(c,
            QStringLiteral(
                "UPDATE ask_session SET claudeSessionId = ?, title = ?, createdAt = ?, updatedAt = ? WHERE id = ?"),
            [&](SqliteStatement& s) {
                s.bindAll(session.claudeSessionId, session.title, SqlDate::format(session.createdAt),
                    SqlDate::format(session.updatedAt), session.id);
            });
    });
}

Status AskRepository::deleteSession(const QString& id) const
{
    return m_database->writer().write([&](SqliteConnection& c) {
        return run(
            c, QStringLiteral("DELETE FROM ask_session WHERE id = ?"), [&](SqliteStatement& s) { s.bindAll(id); });
    });
}

Result<QList<AskExchange>> AskRepository::exchanges(const QString& sessionId) const
{
    return m_database->writer().read([&](SqliteConnection& c) {
        // Sorted by conversation number; rowid settles the order should two rows share one.
        return readAll<AskExchange>(
            c,
            QStringLiteral("SELECT %1 FROM ask_exchange WHERE sessionId = ? ORDER BY idx, rowid")
                .arg(QLatin1String(kExchangeColumns)),
            [&](SqliteStatement& s) { s.bindAll(sessionId); }, readExchange);
    });
}

Result<AskExchange> AskRepository::addExchange(
    const QString& sessionId, const QString& question, const QList<AskContextItem>& context) const
{
    AskExchange exchange;
    exchange.id = newId();
    exchange.sessionId = sessionId;
    exchange.question = question;
    exchange.contextJSON = QString::fromUtf8(AskContextItem::encodeList(context));
    exchange.createdAt = now();
    exchange.status = AskExchange::rawValue(AskExchange::Status::pending);
    const Status written = m_database->writer().write([&](SqliteConnection& c) -> Status {
        // The number is worked out inside the same write as the INSERT, so another add cannot take
        // it in between. With 0, 1 and 2 stored, the next is 3, also after 1 is deleted; if 2 is
        // deleted instead, the next is 2 again.
        auto highest = c.prepare(QStringLiteral("SELECT max(idx) FROM ask_exchange WHERE sessionId = ?"));
        if (!highest)
            return fail(highest.error());
        highest->bindAll(sessionId);
        auto row = highest->step();
        if (!row)
            return fail(row.error());
        // max() over no rows still returns one row, holding NULL, so the null test is what gives
        // the first exchange 0. The number is set on the captured record, which the caller then
        // gets back.
        exchange.idx = (*row && !highest->isNull(0)) ? highest->int64(0) + 1 : 0;
        return run(c,
            QStringLiteral("INSERT INTO ask_exchange(%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                .arg(QLatin1String(kExchangeColumns)),
            [&](SqliteStatement& s) {
                s.bindAll(exchange.id, exchange.sessionId, exchange.idx, exchange.question, exchange.answerMarkdown,
                    exchange.contextJSON, SqlDate::format(exchange.createdAt), exchange.status, exchange.model,
                    exchange.costUSD);
            });
    });
    if (!written)
        return fail(written.error());
    return exchange;
}

// Model and cost are doubly optional: an absent outer value keeps what is stored, an outer value
// holding an empty one writes NULL, and a full one replaces it. Passing a cost of 0.02 and no
// model therefore changes the cost alone.
Status AskRepository::updateExchange(const QString& id, const std::optional<QString>& answer,
    const std::optional<AskExchange::Status>& status, const std::optional<std::optional<QString>>& model,
    const std::optional<std::optional<double>>& costUSD) const
{
    return m_database->writer().write([&](SqliteConnection& c) -> Status {
        auto found = fetchExchange(c, id);
        if (!found)
            return fail(found.error());
        if (!found->has_value())
            return {};
        AskExchange exchange = **found;
        if (answer)
            exchange.answerMarkdown = *answer;
        // Without a new status the stored text is kept, even if it matches none of the known
        // states.
        if (status)
            exchange.status = AskExchange::rawValue(*status);
        if (model)
            exchange.model = *model;
        if (costUSD)
            exchange.costUSD = *costUSD;
        return writeExchange(c, exchange);
    });
}

// The other exchanges keep their numbers, so their order in exchanges() does not change.
Status AskRepository::deleteExchange(const QString& id) const
{
    return m_database->writer().write([&](SqliteConnection& c) {
        return run(
            c, QStringLiteral("DELETE FROM ask_exchange WHERE id = ?"), [&](SqliteStatement& s) { s.bindAll(id); });
    });
}
