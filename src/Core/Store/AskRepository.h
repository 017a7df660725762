#pragma once

#include "Core/ClaudeBridge/AskContextItem.h"
#include "Core/Store/AskExchange.h"
#include "Core/Store/AskSession.h"
#include "Core/Support/Result.h"

#include <QDateTime>
#include <QList>

#include <functional>
#include <memory>
#include <optional>

class AppDatabase;

// The store of Ask conversations (ask_session) and their exchanges (ask_exchange). A small value over the library
// database; synchronous on the caller's thread, one read or one write transaction per call. Ids that name no row
// are no error: updates and deletes of them change nothing. The conversations' folders are not its business.
class AskRepository
{
public:
    explicit AskRepository(std::shared_ptr<AppDatabase> database);

    const std::shared_ptr<AppDatabase>& database() const { return m_database; }

    // The most recently updated first, at most limit.
    Result<QList<AskSession>> sessions(int limit) const;
    Result<std::optional<AskSession>> session(const QString& id) const;
    Result<AskSession> createSession(const std::optional<QString>& title) const;
    // Sets each field given and moves updatedAt to now, also when neither is given.
    Status updateSession(
        const QString& id, const std::optional<QString>& claudeSessionId, const std::optional<QString>& title) const;
    // Its exchanges go with it through the foreign key.
    Status deleteSession(const QString& id) const;

    // In idx order.
    Result<QList<AskExchange>> exchanges(const QString& sessionId) const;
    // A pending exchange after the session's highest idx; the read of that idx and the insert are one transaction,
    // so two writers adding at once get different numbers. A session that does not exist fails the insert.
    Result<AskExchange> addExchange(
        const QString& sessionId, const QString& question, const QList<AskContextItem>& context) const;
    // model and costUSD: absent leaves the field, a present none clears it.
    Status updateExchange(const QString& id, const std::optional<QString>& answer,
        const std::optional<AskExchange::Status>& status,
        const std::optional<std::optional<QString>>& model = std::nullopt,
        const std::optional<std::optional<double>>& costUSD = std::nullopt) const;
    Status deleteExchange(const QString& id) const;

    static QString newId();

    // For tests: the clock of the writes.
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

private:
    QDateTime now() const;

    std::shared_ptr<AppDatabase> m_database;
    std::function<QDateTime()> m_clock;
};
