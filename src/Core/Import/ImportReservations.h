#pragma once

#include "Core/Support/Result.h"

#include <QSet>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

// What imports into one library hold while they run: the content hashes they are installing and the version
// ids they chose. Two imports of the same file then cannot both pass the duplicate check, and two imports that
// derive the same id cannot overwrite each other's version and stored copy. Entries live from the duplicate
// check until the save has committed (or the import failed).
class ImportReservations
{
public:
    class Lease;

    // The reservations of the library whose data root is `key`; shared by every importer of that library.
    static std::shared_ptr<ImportReservations> forLibrary(const QString& key);

    // Waits while another import holds the hash, then holds it. False when cancelled while waiting.
    bool holdHash(Lease& lease, const QString& hash, const std::atomic_bool* cancelled);
    // Chooses an id with `choose`, given the ids held by running imports, and holds it; the choice runs under
    // the lock so that no other import can choose the same id meanwhile.
    Result<QString> holdNewId(Lease& lease, const std::function<Result<QString>(const QSet<QString>& held)>& choose);
    // Waits while another import holds exactly this id (a re-import of the same version), then holds it.
    bool holdId(Lease& lease, const QString& id, const std::atomic_bool* cancelled);

    // Releases what it holds when destroyed.
    class Lease
    {
    public:
        explicit Lease(std::shared_ptr<ImportReservations> owner)
            : m_owner(std::move(owner))
        {
        }
        ~Lease() { release(); }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        void release();

    private:
        friend class ImportReservations;
        std::shared_ptr<ImportReservations> m_owner;
        QSet<QString> m_hashes;
        QSet<QString> m_ids;
    };

private:
    bool waitUntilFree(
        std::unique_lock<std::mutex>& lock, const std::function<bool()>& isFree, const std::atomic_bool* cancelled);

    std::mutex m_mutex;
    std::condition_variable m_released;
    QSet<QString> m_hashes;
    QSet<QString> m_ids;
};
