/*
 * Prepares a server's routes and addresses on the calling thread, then hands it to a thread of its
 * own, which deletes it on finishing.
 */
#include "Support/ReachableTargets.h"

#include "Support/LoopbackHttpServer.h"

#include <QThread>

ReachableTargets::ReachableTargets()
    : m_thread(std::make_unique<QThread>())
    , m_server(new LoopbackHttpServer())
{
    for (const char* path : { "/catalogue", "/books", "/tiles" }) {
        m_server->route(path, LoopbackHttpServer::Response::bytes(200, {}));
        m_addresses << m_server->url(QString::fromLatin1(path)).toString();
    }
    // Routes are set without a lock, so they must be complete before the thread starts. Only an
    // object without a parent can be moved.
    m_server->moveToThread(m_thread.get());
    QObject::connect(m_thread.get(), &QThread::finished, m_server, &QObject::deleteLater);
    m_thread->start();
}

ReachableTargets::~ReachableTargets()
{
    // quit() ends the event loop; wait() returns once the server's deferred deletion has run too.
    m_thread->quit();
    m_thread->wait();
}

QString ReachableTargets::environmentEntry() const
{
    return QStringLiteral("VERDANTH_SELFTEST_NETWORK_TARGETS=") + m_addresses.join(u' ');
}
