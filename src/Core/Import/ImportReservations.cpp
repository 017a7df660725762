/*
 * Imports into one library share an object with two sets, hashes and ids, under a single mutex. A
 * hold waits until its value is absent, then records it in the shared set and in the caller's
 * lease; releasing the lease takes it out again and wakes the waiters. Cancelling is a plain
 * atomic flag that does not signal the condition variable, so waiters also wake on a timer to look
 * at it.
 */
#include "Core/Import/ImportReservations.h"

#include <QHash>

#include <chrono>

namespace {
constexpr auto kCancelPoll = std::chrono::milliseconds(100);
}

std::shared_ptr<ImportReservations> ImportReservations::forLibrary(const QString& key)
{
    // The map keeps weak pointers, so an entry lives only while an importer or lease owns it; an
    // expired one locks to null and is replaced. Lookup and insertion share one lock, or two first
    // callers could each create their own object.
    static std::mutex mutex;
    static QHash<QString, std::weak_ptr<ImportReservations>> libraries;
    std::lock_guard lock(mutex);
    std::shared_ptr<ImportReservations> found = libraries.value(key).lock();
    if (!found) {
        found = std::make_shared<ImportReservations>();
        libraries.insert(key, found);
    }
    return found;
}

bool ImportReservations::waitUntilFree(
    std::unique_lock<std::mutex>& lock, const std::function<bool()>& isFree, const std::atomic_bool* cancelled)
{
    // The wait gives up the mutex and takes it back before the test runs again, so a value found
    // free is still free when the caller inserts it.
    while (!isFree()) {
        if (cancelled && cancelled->load())
            return false;
        m_released.wait_for(lock, kCancelPoll);
    }
    // Cancelling wins even when the value has just come free; the caller then holds nothing.
    return !(cancelled && cancelled->load());
}

bool ImportReservations::holdHash(Lease& lease, const QString& hash, const std::atomic_bool* cancelled)
{
    std::unique_lock lock(m_mutex);
    if (!waitUntilFree(
            lock, [&] { return !m_hashes.contains(hash); }, cancelled))
        return false;
    m_hashes.insert(hash);
    lease.m_hashes.insert(hash);
    return true;
}

Result<QString> ImportReservations::holdNewId(
    Lease& lease, const std::function<Result<QString>(const QSet<QString>& held)>& choose)
{
    // The mutex is not recursive, so `choose` must not call back into this object. A failed choice
    // reserves nothing.
    std::lock_guard lock(m_mutex);
    auto id = choose(m_ids);
    if (id) {
        m_ids.insert(*id);
        lease.m_ids.insert(*id);
    }
    return id;
}

bool ImportReservations::holdId(Lease& lease, const QString& id, const std::atomic_bool* cancelled)
{
    std::unique_lock lock(m_mutex);
    if (!waitUntilFree(
            lock, [&] { return !m_ids.contains(id); }, cancelled))
        return false;
    m_ids.insert(id);
    lease.m_ids.insert(id);
    return true;
}

void ImportReservations::Lease::release()
{
    if (!m_owner || (m_hashes.isEmpty() && m_ids.isEmpty()))
        return;
    {
        std::lock_guard lock(m_owner->m_mutex);
        for (const QString& hash : std::as_const(m_hashes))
            m_owner->m_hashes.remove(hash);
        for (const QString& id : std::as_const(m_ids))
            m_owner->m_ids.remove(id);
    }
    m_hashes.clear();
    m_ids.clear();
    m_owner->m_released.notify_all();
}
