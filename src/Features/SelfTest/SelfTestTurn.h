#pragma once

#include "Features/SelfTest/SelfTestCheck.h"

#include <QString>

// Self-tests of one library take turns for the checks that read the whole library, start the web pages and time
// them, so that many runs at once (scripts, the users of one machine, a window's sheet) neither start a web engine
// each at the same moment nor slow one another's timed checks. An flock(2) on <library folder>/self-test.lock,
// dropped by the kernel however its holder ends, so a killed run never keeps the turn. A waiting run sleeps on its
// worker thread until the lock file is closed somewhere, then tries again: it uses no CPU to speak of, takes over as
// soon as the turn ends, and its wait has an end. Not thread-safe: one run uses it.
class SelfTestTurn
{
public:
    static constexpr const char* kFileName = "self-test.lock";
    // How long a run waits for its turn before the checks that need it are skipped.
    static constexpr int kWaitLimitMs = 600000;

    explicit SelfTestTurn(QString folder, int waitLimitMs = kWaitLimitMs);
    ~SelfTestTurn();
    SelfTestTurn(const SelfTestTurn&) = delete;
    SelfTestTurn& operator=(const SelfTestTurn&) = delete;

    // Waits for the turn; blocks, so never on the main thread. Fails with a skip when other self-tests held it for
    // the whole wait. A lock file that cannot be opened lets the run go on without taking turns (the log says why):
    // taking turns spares the machine, no check depends on it.
    Result<void, SelfTestError> take();
    // Ends the turn, if it is held.
    void end();
    // How long the last take() waited for another self-test; 0 when the turn was free.
    qint64 waitedMs() const { return m_waitedMs; }
    // "waited 41.2 s for another self-test of this library", or empty when take() did not wait.
    QString waitNote() const;

private:
    QString m_folder;
    int m_waitLimitMs;
    int m_fd = -1;
    qint64 m_waitedMs = 0;
};
