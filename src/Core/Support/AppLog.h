#pragma once

#include <QString>

class LogWriter;

// The application's log: syslog, and logs/app.log under the data root of AppPaths::shared().
namespace AppLog {
inline constexpr const char* kBundleIdentifier = "org.verdanth.Verdanth";

void info(const QString& message);
void error(const QString& message);
// Waits until every line logged so far is in the file.
void flush();
} // namespace AppLog
