#pragma once

#include "Core/Support/BundleResources.h"
#include "Features/SelfTest/SelfTestCheck.h"
#include "Features/SelfTest/SelfTestReport.h"

#include <QList>

#include <cstdint>
#include <memory>

class AppDatabase;
class Canon;

// Runs the self-test's checks and reports them.
namespace SelfTestRunner {

// Whether the live assistant checks may send a real prompt; starts as VERDANTH_SELFTEST_LIVE == "1".
bool liveClaudeRoundTrip();
void setLiveClaudeRoundTrip(bool on);

// Every check, in run order. Builds the list only; no check runs.
QList<SelfTestCheck> checks(const std::shared_ptr<AppDatabase>& database);

// "Database" and "Resources": the library's health, then the resource folder and the licence document.
QList<SelfTestCheck> coreChecks(
    const std::shared_ptr<AppDatabase>& database, const QString& resourcesDirectory = BundleResources::directory());
// "Canon": the canon must outlive the checks.
QList<SelfTestCheck> canonChecks();
QList<SelfTestCheck> canonChecks(const Canon& canon, const QString& resourcesDirectory);
// "Versions": one check per installed version, read when called.
QList<SelfTestCheck> versionChecks(const std::shared_ptr<AppDatabase>& database);
QList<SelfTestCheck> versionChecks(const std::shared_ptr<AppDatabase>& database, const Canon& canon);
// "Performance": the scripture search time.
SelfTestCheck searchCheck(const std::shared_ptr<AppDatabase>& database);

// Runs the checks one at a time on the calling thread, which must not be the main thread (the page probes wait
// for it). Never fails.
SelfTestReport run(const QList<SelfTestCheck>& checks);

// Opens the library of AppPaths::shared() itself; prints the report on standard output.
// Returns 0 when no check failed, 1 when one did, 2 when the library did not open.
int32_t runHeadless();

} // namespace SelfTestRunner
