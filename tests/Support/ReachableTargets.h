#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class QThread;
class LoopbackHttpServer;

// Loopback stand-ins for the self-test's network targets, answering on a thread of their own, so that a test may
// block on a child process while the child's network checks reach them.
//
//   ReachableTargets targets;
//   runVerdanth({ "--self-test", "--headless" }, { targets.environmentEntry(), … });
class ReachableTargets
{
public:
    ReachableTargets();
    ~ReachableTargets();
    ReachableTargets(const ReachableTargets&) = delete;
    ReachableTargets& operator=(const ReachableTargets&) = delete;

    // The addresses, in the order of the built-in targets.
    QStringList addresses() const { return m_addresses; }
    // "VERDANTH_SELFTEST_NETWORK_TARGETS=" and the addresses.
    QString environmentEntry() const;

private:
    std::unique_ptr<QThread> m_thread;
    LoopbackHttpServer* m_server;
    QStringList m_addresses;
};
